// A self-signed certificate for loopback TLS fakes: valid for 127.0.0.1 and
// localhost, and its own certificate authority (trust it by adding the
// certificate file to the roots).
#pragma once

#include <filesystem>
#include <string>

namespace qox::testing {

struct SelfSignedCert {
  std::filesystem::path certFile;  // PEM certificate
  std::filesystem::path keyFile;   // PEM private key
  std::string certPEM;
};

// Writes "<name>.crt" and "<name>.key" into dir.
SelfSignedCert MakeSelfSignedCert(const std::filesystem::path& dir, const std::string& name = "fake");

}  // namespace qox::testing
