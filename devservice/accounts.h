// Development accounts: who exists, what they own, whether they are suspended,
// and their passwords. The account list lives in the data folder; passwords are
// settings: one shared password given on the command line or in the
// environment, or else per-account passwords kept in the state folder
// (generated at random on first start, readable only by the user).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devservice {

struct Account {
  std::string email;  // lower case
  std::string display_name;
  std::vector<std::string> products;
  bool suspended = false;
  std::string password;
};

class Accounts {
 public:
  // Throws std::runtime_error naming the file and the faulty entry.
  static Accounts load(const std::filesystem::path& accounts_file, const std::filesystem::path& passwords_file,
                       const std::optional<std::string>& shared_password);

  // By e-mail address, ignoring letter case and surrounding white space.
  const Account* find(std::string_view email) const;
  // The account when the password matches, else none.
  const Account* sign_in(std::string_view email, std::string_view password) const;
  const std::vector<Account>& all() const { return accounts_; }

 private:
  std::vector<Account> accounts_;
};

std::string normalized_email(std::string_view email);

}  // namespace devservice
