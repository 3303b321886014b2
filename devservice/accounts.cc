/*
 * Loads test-service accounts from a JSON list and validates every entry, stopping at the first
 * bad one. It gives each account a password from a separate file, generating and saving missing
 * ones so they survive restarts, unless a shared password overrides them all. Lookup and sign-in
 * both go through normalized_email, so addresses match regardless of surrounding white space and
 * ASCII case.
 */
#include "accounts.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "crypto.h"
#include "state_files.h"

namespace devservice {

std::string normalized_email(std::string_view email) {
  auto first = email.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = email.find_last_not_of(" \t\r\n");
  return hub::ascii_lower(email.substr(first, last - first + 1));
}

Accounts Accounts::load(const std::filesystem::path& accounts_file, const std::filesystem::path& passwords_file,
                        const std::optional<std::string>& shared_password) {
  const std::string where = accounts_file.filename().string();
  auto text = read_file(accounts_file);
  if (!text) throw std::runtime_error("accounts file " + accounts_file.string() + " does not exist");
  // Parsing without exceptions gives a discarded value for bad text, which then fails the object
  // check below.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("accounts") || !doc["accounts"].is_array())
    throw std::runtime_error(where + " must be a JSON object with the list `accounts`");

  Accounts result;
  for (size_t i = 0; i < doc["accounts"].size(); ++i) {
    const auto& a = doc["accounts"][i];
    // Accounts are numbered from 1 in messages.
    std::string at = where + ": account " + std::to_string(i + 1);
    if (!a.is_object() || !a.contains("email") || !a["email"].is_string() || !a.contains("displayName") ||
        !a["displayName"].is_string())
      throw std::runtime_error(at + " needs the texts `email` and `displayName`");
    Account account;
    account.email = normalized_email(a["email"].get<std::string>());
    account.display_name = a["displayName"].get<std::string>();
    if (a.contains("products")) {
      if (!a["products"].is_array()) throw std::runtime_error(at + ": `products` must be a list of product ids");
      for (const auto& p : a["products"]) {
        if (!p.is_string()) throw std::runtime_error(at + ": `products` must be a list of product ids");
        account.products.push_back(p.get<std::string>());
      }
    }
    account.suspended = a.value("suspended", false);
    // find normalizes too, so addresses that differ only in case or outer blanks count as repeats.
    if (account.email.empty() || result.find(account.email))
      throw std::runtime_error(at + " has an empty or repeated e-mail address");
    result.accounts_.push_back(std::move(account));
  }

  // Per-account passwords: kept across restarts, new accounts get a random one.
  nlohmann::json stored = nlohmann::json::object();
  // A missing passwords file counts as an empty object; present but unparsable text is an error.
  if (auto saved = read_file(passwords_file)) {
    stored = nlohmann::json::parse(*saved, nullptr, false);
    if (!stored.is_object()) throw std::runtime_error(passwords_file.string() + " must be a JSON object");
  }
  bool changed = false;
  for (auto& account : result.accounts_) {
    auto it = stored.find(account.email);
    // Missing, non-string or empty entries get a new random password. Entries for accounts that
    // are no longer listed stay in the file.
    if (it == stored.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      stored[account.email] = random_token(12);
      changed = true;
    }
    // A shared password replaces the stored one for sign-in, but stored ones are still generated
    // and kept.
    account.password = shared_password ? *shared_password : stored[account.email].get<std::string>();
  }
  // The file is rewritten only when something was added, with mode 0600.
  if (changed) write_file_atomic(passwords_file, stored.dump(2) + "\n", 0600);
  return result;
}

// A linear search; it returns a pointer into accounts_, valid as long as this Accounts object is.
const Account* Accounts::find(std::string_view email) const {
  std::string key = normalized_email(email);
  for (const auto& a : accounts_)
    if (a.email == key) return &a;
  return nullptr;
}

const Account* Accounts::sign_in(std::string_view email, std::string_view password) const {
  const Account* account = find(email);
  // Compare even for unknown addresses, so timing does not tell which exist.
  bool match = constant_time_equal(account ? account->password : std::string_view("\x01"), password);
  return account && match ? account : nullptr;
}

}  // namespace devservice
