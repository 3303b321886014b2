// Thin RAII layer over OpenSSL for what the service needs: random tokens,
// SHA-256, base64, the manifest signing key, and a development certificate
// authority with a loopback server certificate.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace devservice {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Every function throws std::runtime_error carrying OpenSSL's reason when the
// library fails; none of them can fail on valid input otherwise.

// `bytes` random bytes from RAND_bytes, as unpadded base64url.
std::string random_token(size_t bytes = 32);
std::string sha256_hex(std::string_view data);
std::string sha256_raw(std::string_view data);
std::string base64_encode(std::string_view data);
// Compares in time independent of where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

Pkey generate_rsa_key(unsigned bits);
Pkey generate_ec_key();
std::string private_key_pem(EVP_PKEY* key);
// SubjectPublicKeyInfo ("BEGIN PUBLIC KEY"), 64 characters a line.
std::string public_key_pem(EVP_PKEY* key);
Pkey read_private_key_pem(const std::string& pem);
Pkey read_public_key_pem(const std::string& pem);

// RSASSA-PKCS1-v1_5 with SHA-256.
std::string sign_sha256(EVP_PKEY* key, std::string_view data);
bool verify_sha256(EVP_PKEY* key, std::string_view data, std::string_view signature);

// A self-signed certificate authority valid for ten years.
Cert make_ca_certificate(EVP_PKEY* ca_key, std::string_view common_name);
// A server certificate for 127.0.0.1 and localhost, issued by the CA.
Cert make_server_certificate(EVP_PKEY* server_key, X509* ca_cert, EVP_PKEY* ca_key);
std::string certificate_pem(X509* cert);
Cert read_certificate_pem(const std::string& pem);
// Whether the certificate is still valid `seconds` from now.
bool certificate_valid_for(X509* cert, long seconds);

}  // namespace devservice
