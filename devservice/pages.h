// The few HTML pages the service shows in a browser (the sign-in approval).
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace devservice {

std::string html_escape(std::string_view text);
// A whole page in the service's look, with `title` escaped and `body` as given.
std::string page(const std::string& title, const std::string& body);
// Sends a page that no other site may frame and that runs nothing.
void send_page(httplib::Response& res, int status, const std::string& html);

}  // namespace devservice
