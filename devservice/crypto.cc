/*
 * Wraps OpenSSL for the service: random tokens, SHA-256, base64, RSA PKCS#1 v1.5 signing and
 * verifying, and PEM import and export of keys and certificates. It also builds a two-level chain,
 * in which a self-signed CA issues a short-lived server certificate for 127.0.0.1. OpenSSL results
 * pass through check, which turns a null pointer or a result of zero or less into
 * std::runtime_error carrying the first queued OpenSSL reason. verify_sha256 instead reports any
 * failure as false. OpenSSL objects are held in unique_ptr types with custom deleters, so they are
 * freed on every exit, including a throw.
 */
#include "crypto.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace devservice {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Ext = std::unique_ptr<X509_EXTENSION, ExtFree>;

// Only the earliest queued error is named. The rest of the queue is cleared so that a later
// failure does not report a stale reason.
[[noreturn]] void fail(const char* what) {
  std::string message = what;
  if (unsigned long code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

template <class T>
T* check(T* value, const char* what) {
  if (!value) fail(what);
  return value;
}

// Zero and negative results count as failure.
void check(int result, const char* what) {
  if (result <= 0) fail(what);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // Copies out of the memory BIO while it is still alive; the caller frees it afterwards.
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

Bio read_bio(const std::string& text) {
  // The BIO reads directly from `text`, so `text` must outlive it; each caller uses the BIO while
  // its PEM string is still in scope.
  return Bio(check(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), "BIO_new_mem_buf"));
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is set so that the "hash" and "keyid:always" values can be computed from the
  // subject and issuer certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext(check(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value), "X509V3_EXT_conf_nid"));
  check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

Cert new_certificate(EVP_PKEY* subject_key, long days) {
  Cert cert(check(X509_new(), "X509_new"));
  // The version is zero-based, so 2 means an X.509 v3 certificate, which extensions require.
  check(X509_set_version(cert.get(), 2), "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* bn = check(BN_bin2bn(serial, sizeof serial, nullptr), "BN_bin2bn");
  ASN1_INTEGER* asn1 = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  // The BIGNUM is freed before the result is checked, so it does not leak when the conversion
  // fails.
  BN_free(bn);
  check(asn1, "BN_to_ASN1_INTEGER");
  // The start is set an hour in the past, so the certificate is already valid to a clock up to an
  // hour behind. The returned pointer is mapped to 1 or 0 for check.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ? 1 : 0, "X509_gmtime_adj");
  // For the CA's 3650 days this is 315,360,000 seconds.
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600) ? 1 : 0, "X509_gmtime_adj");
  check(X509_set_pubkey(cert.get(), subject_key), "X509_set_pubkey");
  return cert;
}

void set_common_name(X509_NAME* name, std::string_view common_name) {
  // The subject always gets the same organization, followed by the given common name in UTF-8.
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Zelvanor development"), -1, -1, 0),
        "X509_NAME_add_entry_by_txt");
  std::string cn(common_name);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                   -1, -1, 0),
        "X509_NAME_add_entry_by_txt");
}

}  // namespace

// Standard base64 is turned into its URL-safe form without padding. For example, 32 random bytes
// give 44 characters with one '=', leaving a 43-character token.
std::string random_token(size_t bytes) {
  std::string raw(bytes, '\0');
  check(RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)), "RAND_bytes");
  std::string token = base64_encode(raw);
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!token.empty() && token.back() == '=') token.pop_back();
  return token;
}

std::string sha256_raw(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  check(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), "EVP_Digest");
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string sha256_hex(std::string_view data) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : sha256_raw(data)) {
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  // Allows room for 4 characters per started group of 3 bytes plus the NUL that EVP_EncodeBlock
  // writes. For 5 bytes that is 9; the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(size));
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Hashing first makes the comparison independent of the lengths as well.
  std::string ha = sha256_raw(a), hb = sha256_raw(b);
  // CRYPTO_memcmp compares all 32 digest bytes without stopping early.
  return CRYPTO_memcmp(ha.data(), hb.data(), ha.size()) == 0;
}

Pkey generate_rsa_key(unsigned bits) { return Pkey(check(EVP_RSA_gen(bits), "EVP_RSA_gen")); }

Pkey generate_ec_key() { return Pkey(check(EVP_EC_gen("P-256"), "EVP_EC_gen")); }

// Written without a cipher, so the PEM holds the key unencrypted.
std::string private_key_pem(EVP_PKEY* key) {
  Bio bio(check(BIO_new(BIO_s_mem()), "BIO_new"));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM_write_bio_PrivateKey");
  return bio_text(bio.get());
}

std::string public_key_pem(EVP_PKEY* key) {
  Bio bio(check(BIO_new(BIO_s_mem()), "BIO_new"));
  check(PEM_write_bio_PUBKEY(bio.get(), key), "PEM_write_bio_PUBKEY");
  return bio_text(bio.get());
}

Pkey read_private_key_pem(const std::string& pem) {
  Bio bio = read_bio(pem);
  return Pkey(check(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), "PEM_read_bio_PrivateKey"));
}

Pkey read_public_key_pem(const std::string& pem) {
  Bio bio = read_bio(pem);
  return Pkey(check(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), "PEM_read_bio_PUBKEY"));
}

std::string sign_sha256(EVP_PKEY* key, std::string_view data) {
  MdCtx ctx(check(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  EVP_PKEY_CTX* pctx = nullptr;
  check(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key), "EVP_DigestSignInit");
  // PKCS#1 v1.5 padding is set explicitly. Setting it fails, and therefore throws, for a key that
  // is not RSA.
  check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING), "EVP_PKEY_CTX_set_rsa_padding");
  size_t size = 0;
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The first call, with a null buffer, only reports the maximum size; the second writes the
  // signature and stores its actual length in size.
  check(EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()), "EVP_DigestSign");
  std::string signature(size, '\0');
  check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()),
        "EVP_DigestSign");
  signature.resize(size);
  return signature;
}

bool verify_sha256(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // Only a result of exactly 1 counts as a valid signature. Any allocation, setup or verification
  // failure gives false instead of throwing.
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  // Clears queued errors so they cannot show up in a later fail() message.
  ERR_clear_error();
  return ok;
}

Cert make_ca_certificate(EVP_PKEY* ca_key, std::string_view common_name) {
  Cert cert = new_certificate(ca_key, 3650);
  X509_NAME* name = X509_get_subject_name(cert.get());
  set_common_name(name, common_name);
  // Self-signed: the issuer is its own subject, the extensions name this certificate as their
  // issuer, and it is signed with its own key. pathlen:0 lets it sign only end-entity
  // certificates.
  check(X509_set_issuer_name(cert.get(), name), "X509_set_issuer_name");
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), ca_key, EVP_sha256()), "X509_sign");
  return cert;
}

Cert make_server_certificate(EVP_PKEY* server_key, X509* ca_cert, EVP_PKEY* ca_key) {
  // Short-lived on purpose: a fresh one is issued at every start.
  Cert cert = new_certificate(server_key, 30);
  set_common_name(X509_get_subject_name(cert.get()), "127.0.0.1");
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert)), "X509_set_issuer_name");
  add_extension(cert.get(), ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca_cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca_cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(cert.get(), ca_cert, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), ca_cert, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), ca_key, EVP_sha256()), "X509_sign");
  return cert;
}

std::string certificate_pem(X509* cert) {
  Bio bio(check(BIO_new(BIO_s_mem()), "BIO_new"));
  check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
  return bio_text(bio.get());
}

Cert read_certificate_pem(const std::string& pem) {
  Bio bio = read_bio(pem);
  return Cert(check(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), "PEM_read_bio_X509"));
}

bool certificate_valid_for(X509* cert, long seconds) {
  time_t when = time(nullptr) + seconds;
  // X509_cmp_time returns a positive value when notAfter lies after `when`; its error result, 0,
  // counts as not valid.
  return X509_cmp_time(X509_get0_notAfter(cert), &when) > 0;
}

}  // namespace devservice
