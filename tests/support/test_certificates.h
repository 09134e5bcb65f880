#pragma once
// A CA, a server certificate it signed for one IP address, and an unrelated second CA, made with
// the openssl program into a folder: ca.pem, srv.pem, srv.key, other.pem.
#include <unistd.h>

#include <cstdlib>
#include <string>

// For tests of an HTTPS service on port 443 (root) with certificates made by openssl: skipped
// without them, failed under CI where they must be there. Use in SetUp or the test body.
#define MURVIK_REQUIRE_PORT_443_AND_OPENSSL()                                                      \
  do {                                                                                             \
    if (::geteuid() != 0 || std::system("command -v openssl >/dev/null") != 0) {                   \
      if (std::getenv("CI")) FAIL() << "needs root (port 443) and openssl: run bootstrap as root"; \
      GTEST_SKIP() << "needs root for port 443, and openssl";                                      \
    }                                                                                              \
  } while (false)

namespace murvik::test {

inline bool MakeTestCertificates(const std::string& dir, const std::string& address) {
  const std::string command =
      "cd '" + dir +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -days 2 -subj /CN=ca"
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout other.key -out other.pem -days 2 -subj /CN=other"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout srv.key -out srv.csr -subj /CN=cloud"
      " && printf 'subjectAltName=IP:" +
      address +
      "\\n' > ext"
      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext";
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace murvik::test
