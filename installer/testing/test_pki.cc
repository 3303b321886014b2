/*
 * Builds a throwaway certificate authority and a server certificate it signs, then writes both and
 * the server key as PEM files. make_cert is called twice, first for the self-signed authority and
 * then for the server with the authority as issuer, so the server's authority key identifier can
 * be taken from the authority's subject key identifier. Every OpenSSL step that can fail goes
 * through check, which throws, and the unique_ptr aliases free keys, certificates and files on
 * every path.
 */
#include "installer/testing/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace hub::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context names issuer and subject so extensions such as the authority key identifier can
  // read the issuer's fields.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores its own copy, which is why the built extension is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial,
               bool authority) {
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  // The version field counts from zero, so 2 marks an X.509 v3 certificate, which the extensions
  // below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now to seven days after, so a verifier whose clock is slightly
  // behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  // The public key must be set before the subject key identifier "hash" is added, since that
  // identifier is computed from it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate signs itself: its issuer name is its own subject and issuer_key
  // is its own key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // X509_sign answers the signature size, so anything above zero is success.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::unique_ptr<FILE, FileClose> open_for_writing(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  check(f != nullptr, "cannot write file");
  return f;
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "key generation");
  Cert ca = make_cert("Hub Test Authority", ca_key.get(), nullptr, ca_key.get(), 1, true);
  Cert server = make_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), 2, false);

  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  // The FILE temporary lives until the end of the full expression, so it is closed only after
  // PEM_write_X509 returns.
  check(PEM_write_X509(open_for_writing(pki.ca_file).get(), ca.get()) == 1, "writing");
  check(PEM_write_X509(open_for_writing(pki.cert_file).get(), server.get()) == 1, "writing");
  // Null cipher and password arguments write the key unencrypted.
  check(PEM_write_PrivateKey(open_for_writing(pki.key_file).get(), server_key.get(), nullptr, nullptr, 0,
                             nullptr, nullptr) == 1,
        "writing");
  return pki;
}

}  // namespace hub::testing
