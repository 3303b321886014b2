/*
 * Serves the sign-in routes: a password login, a bearer-token check, and a device sign-in that a
 * browser approves. Sessions are kept under the SHA-256 of their token, so the raw token only ever
 * leaves in a response. A device sign-in runs in order: start_sign_in creates a flow,
 * authorize_page shows its approval form, authorize_decision records the answer and creates the
 * session, and sign_in_status hands that session to the poller once. The sessions and flows maps
 * are shared, and every read or change of them happens under mutex.
 */
#include "pages.h"
#include "service_impl.h"

namespace devservice {

using json = nlohmann::json;

// Callers must hold mutex, since this writes sessions; login and authorize_decision both lock
// before calling it.
json DevService::Impl::new_session(const Account& account) {
  std::string token = random_token(32);
  time_point expires = now() + options.session_lifetime;
  sessions[sha256_hex(token)] = Session{account.email, expires};
  return {{"accessToken", token},
          {"email", account.email},
          {"displayName", account.display_name},
          {"expiresAt", iso_time(expires)}};
}

const Account* DevService::Impl::bearer_account(const httplib::Request& req, httplib::Response& res) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // The header must be strictly longer than "Bearer ", so an empty token is rejected, and the
  // scheme match is case-sensitive.
  if (header.size() <= scheme.size() || header.compare(0, scheme.size(), scheme) != 0) {
    send_error(res, 401, "Sign in to continue");
    return nullptr;
  }
  // The presented token is hashed the same way new_session hashed it, so the lookup works on
  // hashes alone.
  std::string token_hash = sha256_hex(std::string_view(header).substr(scheme.size()));
  std::string email;
  {
    // Only the e-mail is copied out under the lock; the account lookup below runs after the lock
    // is released.
    std::lock_guard lock(mutex);
    sweep(now());
    auto it = sessions.find(token_hash);
    if (it != sessions.end()) email = it->second.email;
  }
  // An empty email means no live session matched the token hash.
  const Account* account = email.empty() ? nullptr : accounts.find(email);
  if (!account) {
    send_error(res, 401, "Your session has expired. Sign in again.");
    return nullptr;
  }
  // A suspended account gets 403, not 401, because its session itself is still valid.
  if (account->suspended) {
    send_error(res, 403, "This account is suspended. Contact Zelvanor support to restore it.");
    return nullptr;
  }
  return account;
}

void DevService::Impl::login(const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto email = text_member(*body, "email");
  auto password = text_member(*body, "password");
  // An address that normalizes to nothing counts as missing.
  if (!email || !password || normalized_email(*email).empty() || password->empty())
    return send_error(res, 400, "Enter your e-mail address and password");
  const Account* account = accounts.sign_in(*email, *password);
  // Any failure of sign_in gives the same message, whichever of the two fields was wrong.
  if (!account) return send_error(res, 401, "Incorrect e-mail address or password");
  std::lock_guard lock(mutex);
  send_json(res, 200, new_session(*account));
}

void DevService::Impl::start_sign_in(const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto email = text_member(*body, "email");
  if (!email || normalized_email(*email).empty()) return send_error(res, 400, "Enter your e-mail address");
  const Account* account = accounts.find(*email);
  if (!account) return send_error(res, 404, "No Zelvanor account uses this e-mail address");
  // The poll token goes only to the polling client and the approve code only into the browser
  // link, so holding the link alone cannot collect the session.
  SignInFlow flow{account->email, random_token(32), random_token(32), now() + options.sign_in_lifetime,
                  FlowState::pending, nullptr};
  std::string flow_id = random_token(16);
  // answer reads flow.poll_token and flow.expires, so it must be built before flow is moved into
  // flows below.
  json answer = {{"flowId", flow_id},
                 {"pollToken", flow.poll_token},
                 // The Hub opens only https addresses in the browser, so the
                 // approval page is handed out on the HTTPS port.
                 {"authorizeUrl", files_url() + "/auth/shopify/authorize?flow=" + flow_id + "&code=" + flow.approve_code},
                 {"expiresAt", iso_time(flow.expires)}};
  std::lock_guard lock(mutex);
  // Expired entries are swept before the insert, so abandoned flows do not pile up.
  sweep(now());
  flows.emplace(flow_id, std::move(flow));
  send_json(res, 200, answer);
}

void DevService::Impl::sign_in_status(const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto flow_id = text_member(*body, "flowId");
  auto poll_token = text_member(*body, "pollToken");
  if (!flow_id || !poll_token) return send_error(res, 400, "The sign-in status request needs flowId and pollToken");
  std::lock_guard lock(mutex);
  time_point t = now();
  sweep(t);
  auto it = flows.find(*flow_id);
  // An unknown id and a wrong poll token give the same 404, so a caller cannot tell which one
  // failed.
  if (it == flows.end() || !constant_time_equal(it->second.poll_token, *poll_token))
    return send_error(res, 404, "This sign-in request could not be found. Start again.");
  SignInFlow& flow = it->second;
  // An approval counts even when the poll that collects it comes after the deadline.
  if (flow.state == FlowState::approved) {
    // The session is moved out and the flow erased, so exactly one poll receives the token and any
    // later poll gets 404.
    json answer = {{"status", "authenticated"}, {"session", std::move(flow.session)}};
    flows.erase(it);
    return send_json(res, 200, answer);
  }
  // The expiry check follows the approval check; a denial that is read after the deadline reports
  // 410, not 400.
  if (t > flow.expires) return send_error(res, 410, "This sign-in request has expired. Start again.");
  if (flow.state == FlowState::denied) return send_error(res, 400, "Sign-in was declined in the browser");
  send_json(res, 200, {{"status", "pending"}});
}

// Nothing is swept here, so expiry is checked explicitly. The state is tested first, which means
// an answered flow reports 409 even after it expires.
void DevService::Impl::authorize_page(const httplib::Request& req, httplib::Response& res) {
  std::string flow_id = req.get_param_value("flow");
  std::string code = req.get_param_value("code");
  std::lock_guard lock(mutex);
  time_point t = now();
  auto it = flows.find(flow_id);
  if (it == flows.end() || !constant_time_equal(it->second.approve_code, code)) {
    return send_page(res, 404, page("Sign-in link not valid", "<p>Start the sign-in again in Zelvanor Hub.</p>"));
  }
  const SignInFlow& flow = it->second;
  if (flow.state != FlowState::pending) {
    return send_page(res, 409, page("Already answered", "<p>This sign-in request has already been answered.</p>"));
  }
  if (t > flow.expires) {
    return send_page(res, 410, page("Sign-in expired", "<p>Start the sign-in again in Zelvanor Hub.</p>"));
  }
  const Account* account = accounts.find(flow.email);
  // Every interpolated value is HTML-escaped, and the flow id and code are echoed into hidden
  // fields so the POST can prove it holds the link.
  std::string body = "<p>Zelvanor Hub asks to sign in as <strong>" + html_escape(account->display_name) + "</strong> (" +
                     html_escape(account->email) +
                     ").</p><form method=\"post\" action=\"/auth/shopify/authorize\">"
                     "<input type=\"hidden\" name=\"flow\" value=\"" + html_escape(flow_id) + "\">"
                     "<input type=\"hidden\" name=\"code\" value=\"" + html_escape(code) + "\">"
                     "<button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
                     "<button type=\"submit\" name=\"decision\" value=\"deny\">Cancel</button></form>";
  send_page(res, 200, page("Sign in to Zelvanor Hub", body));
}

// The page may be stale by the time it is submitted, so the link, state and expiry are all checked
// again under the lock.
void DevService::Impl::authorize_decision(const httplib::Request& req, httplib::Response& res) {
  std::string flow_id = req.get_param_value("flow");
  std::string code = req.get_param_value("code");
  std::string decision = req.get_param_value("decision");
  auto html = [&](int status, const std::string& title, const std::string& text) {
    send_page(res, status, page(title, "<p>" + text + "</p>"));
  };
  // The decision is validated before the lock is taken; any value other than the two buttons gets
  // 400.
  if (decision != "approve" && decision != "deny") return html(400, "Unknown answer", "Choose Approve or Cancel.");
  std::lock_guard lock(mutex);
  auto it = flows.find(flow_id);
  if (it == flows.end() || !constant_time_equal(it->second.approve_code, code))
    return html(404, "Sign-in link not valid", "Start the sign-in again in Zelvanor Hub.");
  SignInFlow& flow = it->second;
  if (flow.state != FlowState::pending)
    return html(409, "Already answered", "This sign-in request has already been answered.");
  if (now() > flow.expires) return html(410, "Sign-in expired", "Start the sign-in again in Zelvanor Hub.");
  if (decision == "deny") {
    flow.state = FlowState::denied;
    return html(200, "Sign-in cancelled", "You can close this window.");
  }
  flow.state = FlowState::approved;
  // The session is created now and parked in the flow until sign_in_status collects it.
  flow.session = new_session(*accounts.find(flow.email));
  html(200, "Signed in", "You are signed in to Zelvanor Hub. You can close this window and return to the Hub.");
}

}  // namespace devservice
