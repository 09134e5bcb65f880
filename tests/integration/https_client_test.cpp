// The HTTP client over real TLS: a certificate made here, served by openssl's test server on
// port 443 of a loopback address of its own. Needs root for the port, as CI runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "cloud/http_client.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/wait_for.h"

namespace murvik {
namespace {

// A loopback address used only by this test, so its port 443 does not clash with the servers of
// tests running alongside.
constexpr const char* kAddress = "127.0.0.9";

// Reports whether a TCP connect to address:port succeeds; SetUp polls it until s_server is
// listening.
bool Accepts(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MURVIK_REQUIRE_PORT_443_AND_OPENSSL();
    const std::string d = dir_.Path();
    ASSERT_TRUE(test::MakeTestCertificates(d, kAddress));
    // The child silences its output and becomes openssl s_server; with -www it answers a GET with
    // a page, which is why the body is not empty. _exit(127) is reached only if exec fails.
    server_ = ::fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      const std::string accept = std::string(kAddress) + ":443";
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", (d + "/srv.pem").c_str(), "-key",
               (d + "/srv.key").c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(test::WaitFor([] { return Accepts(kAddress, 443); }, std::chrono::seconds(5)))
        << "openssl s_server did not listen on " << kAddress << ":443";
  }
  // SIGTERM stops s_server, and waitpid reaps it so no zombie outlives the test.
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  test::TempDir dir_;
  pid_t server_ = -1;
};

TEST_F(HttpsClientTest, VerifiesTheServerAgainstTheNamedCaOnTheDefaultPort) {
  const std::string url = "https://" + std::string(kAddress) + "/group?OP=GetTransCfg";
  ZnWinHTTP http;
  std::string body;

  http.Session().caFile = dir_.File("ca.pem");
  EXPECT_EQ(HttpGet(http, url, body), 200);
  EXPECT_FALSE(body.empty());

  // With other.pem the chain check fails: the result is the negated WinHTTP-style error code, and
  // the body is emptied even though the previous call had filled it.
  http.Session().caFile = dir_.File("other.pem");
  EXPECT_EQ(HttpGet(http, url, body), -winhttp::kSecureInvalidCa);
  EXPECT_EQ(body, "");
  EXPECT_EQ(HttpErrorText(-winhttp::kSecureInvalidCa), "#12045:WINHTTP_SECURE_INVALID_CA ");

  http.Session().caFile.clear();  // the system's store does not know the test's CA either
  EXPECT_EQ(HttpGet(http, url, body), -winhttp::kSecureInvalidCa);
}

}  // namespace
}  // namespace murvik
