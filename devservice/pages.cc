/*
 * Builds and sends the service's few browser pages. page wraps a given body in one fixed styled
 * document and escapes only the title, and send_page delivers the result as HTML.
 */
#include "pages.h"

namespace devservice {

// Replaces the five characters that matter in HTML text and quoted attributes, so "a<b" becomes
// "a&lt;b"; all other bytes, UTF-8 included, pass through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The approval page must not be framed by another site (a disguised Approve
// button) and needs nothing but its own inline style and form.
void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  res.set_content(html, "text/html; charset=utf-8");
}

// The body goes in verbatim, so any request-derived text in it must already be escaped; the title
// is escaped at both places it appears.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><style>body{font-family:system-ui,sans-serif;background:#14161a;color:#e8e6e1;display:flex;"
         "justify-content:center;padding-top:12vh}main{max-width:28rem;padding:2rem;border-radius:12px;"
         "background:#1d2026}button{font:inherit;padding:.6rem 1.2rem;margin-right:.6rem;border-radius:8px;"
         "border:0;cursor:pointer}button[value=approve]{background:#d6a743;color:#14161a}</style></head><body><main>"
         "<h1>" + html_escape(title) + "</h1>" + body + "</main></body></html>";
}

}  // namespace devservice
