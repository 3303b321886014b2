// Certificates made on the spot for loopback HTTPS servers in tests: a
// certificate authority of our own and a server certificate for 127.0.0.1.
#pragma once

#include <filesystem>

namespace hub::testing {

struct TestPki {
  std::filesystem::path ca_file;    // the authority's certificate (PEM)
  std::filesystem::path cert_file;  // the server's certificate for 127.0.0.1 (PEM)
  std::filesystem::path key_file;   // the server's private key (PEM)
};

// Writes the three files into `dir` (which must exist). Throws on failure.
TestPki make_test_pki(const std::filesystem::path& dir);

}  // namespace hub::testing
