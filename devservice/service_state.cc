#include <regex>
#include <stdexcept>

#include <openssl/x509.h>

#include "service_impl.h"
#include "state_files.h"

namespace devservice {
namespace {

using json = nlohmann::json;

constexpr const char* manifest_key_id = "production";

// A start that was killed while writing leaves its temporary files (a private
// key among them) behind; nothing else ever reads them.
void remove_temporary_files(const std::filesystem::path& dir) {
  static const std::regex temporary(R"(.+\.tmp-[A-Za-z0-9_-]{8})");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (std::regex_match(entry.path().filename().string(), temporary)) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

void DevService::Impl::prepare_state() {
  namespace fs = std::filesystem;
  const fs::path& dir = options.state_dir;
  // A folder made here is private; one that exists keeps the permissions its owner chose.
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  remove_temporary_files(dir);
  remove_temporary_files(dir / "installers");

  // The manifest signing key: RSA-3072, made once and kept private.
  const fs::path key_file = dir / "manifest-signing-key.pem";
  if (auto pem = read_file(key_file)) {
    manifest_key = read_private_key_pem(*pem);
    if (EVP_PKEY_get_base_id(manifest_key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(manifest_key.get()) != 3072)
      throw std::runtime_error(key_file.string() + " is not a 3072-bit RSA key; remove it to make a new one");
  } else {
    manifest_key = generate_rsa_key(3072);
    write_file_atomic(key_file, private_key_pem(manifest_key.get()), 0600);
  }
  std::string public_pem = public_key_pem(manifest_key.get());
  if (read_file(dir / "manifest-public-key.pem") != public_pem)
    write_file_atomic(dir / "manifest-public-key.pem", public_pem, 0644);

  // The development CA, kept while it has a year to run; the server
  // certificate is issued afresh at every start and never stored.
  const fs::path ca_key_file = dir / "ca-key.pem";
  const fs::path ca_cert_file = dir / "ca-cert.pem";
  auto ca_key_pem = read_file(ca_key_file);
  auto ca_cert_pem = read_file(ca_cert_file);
  if (ca_key_pem && ca_cert_pem) {
    ca_key = read_private_key_pem(*ca_key_pem);
    ca_cert = read_certificate_pem(*ca_cert_pem);
    if (X509_check_private_key(ca_cert.get(), ca_key.get()) != 1 || !certificate_valid_for(ca_cert.get(), 365L * 86400)) {
      ca_key.reset();
      ca_cert.reset();
    }
  }
  if (!ca_cert) {
    ca_key = generate_ec_key();
    ca_cert = make_ca_certificate(ca_key.get(), "Zelvanor development CA");
    write_file_atomic(ca_key_file, private_key_pem(ca_key.get()), 0600);
    write_file_atomic(ca_cert_file, certificate_pem(ca_cert.get()), 0644);
  }
  server_key = generate_ec_key();
  server_cert = make_server_certificate(server_key.get(), ca_cert.get(), ca_key.get());

  accounts = Accounts::load(options.data_dir / "accounts.json", dir / "passwords.json", options.dev_password);
  catalogue = load_catalogue(options.data_dir / "catalogue.json");
  for (const auto& account : accounts.all())
    for (const auto& id : account.products)
      if (!catalogue.product(id))
        throw std::runtime_error("accounts.json: " + account.email + " owns the unknown product \"" + id + "\"");
  prepare_installers(catalogue, dir / "installers");
  hub_updates = std::make_unique<HubUpdates>(dir, options.hub_updates);
}

void DevService::Impl::build_manifests() {
  publish_at(catalogue, files_url());
  json plain = unsigned_manifest(catalogue, iso_time(now()));
  json good = signed_manifest(plain, manifest_key.get(), manifest_key_id);
  manifest_signed = good.dump();
  manifest_unsigned = plain.dump();
  manifest_wrong_key = signed_manifest(plain, manifest_key.get(), "staging").dump();
  // Tampering as an attacker would: point a release at other bytes, keep the signature.
  json tampered = good;
  tampered["releases"][0]["sha256"] = sha256_hex("tampered installer");
  manifest_tampered = tampered.dump();
}

void DevService::Impl::sweep(time_point t) {
  std::erase_if(sessions, [&](const auto& s) { return s.second.expires <= t; });
  std::erase_if(links, [&](const auto& l) { return l.second.expires <= t; });
  // Flows linger a while after expiry, so a late poll still hears "expired".
  std::erase_if(flows, [&](const auto& f) { return f.second.expires + std::chrono::minutes(10) <= t; });
  for (auto& [email, history] : download_history)
    while (!history.empty() && history.front() + options.download_window <= t) history.pop_front();
}

}  // namespace devservice
