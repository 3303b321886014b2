/*
 * Admin handlers for the failure drills and the login sessions. Both answer JSON: the drill
 * handler reports the board's settings after any change, and the session handler reports how many
 * sessions it removed.
 */
#include "service_impl.h"

namespace devservice {

using json = nlohmann::json;

// POST applies a drill body, DELETE restores the defaults, and any other method only reads. The
// reply always carries the board as it stands afterwards.
void DevService::Impl::admin_drills(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST") {
    // Parsing without exceptions turns bad JSON into a discarded value, which update rejects
    // because it is not an object.
    json body = json::parse(req.body, nullptr, false);
    if (auto error = drills.update(body)) return send_error(res, 400, *error);
  } else if (req.method == "DELETE") {
    drills.clear();
  }
  send_json(res, 200, drills.to_json());
}

void DevService::Impl::admin_expire_sessions(const httplib::Request& req, httplib::Response& res) {
  std::string email;
  if (!req.body.empty()) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || (body.contains("email") && !body["email"].is_string()))
      return send_error(res, 400, "The body must be empty or {\"email\": address}");
    // The address is normalized so that it matches the form the sessions store.
    email = normalized_email(body.value("email", ""));
  }
  std::lock_guard lock(mutex);
  size_t before = sessions.size();
  // With no email every session is removed; otherwise only the sessions of that address are
  // removed.
  std::erase_if(sessions, [&](const auto& s) { return email.empty() || s.second.email == email; });
  send_json(res, 200, {{"expired", before - sessions.size()}});
}

}  // namespace devservice
