// The HTTP client against a loopback server that answers with exact bytes.
#include "cloud/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/http_test_server.h"

namespace murvik {
namespace {

// Requiring CRLF on both sides matches only a whole header line: never the request line, nor a
// header whose value merely starts with the text.
bool Has(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// One raw reply, the status or negated error HttpGet should return, and the body it should leave.
struct BodyCase {
  const char* what;
  const char* reply;
  int result;
  const char* body;
};

// Length, chunked and close framing must give the same whole body; a 404 keeps its body, a 302
// comes back unfollowed, and a short body or a reply that is not HTTP becomes a negated error with
// an empty body.
TEST(HttpClientTest, GetHandsBackStatusAndWholeBodyWhateverTheFraming) {
  const BodyCase cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", 200,
       "abcdefg"},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", 200, "to the end"},
      {"error status keeps its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, "gone"},
      {"no redirect followed", "HTTP/1.1 302 Found\r\nLocation: /else\r\nContent-Length: 0\r\n\r\n", 302, ""},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", -winhttp::kConnectionError, ""},
      {"not HTTP", "SSH-2.0-something\r\n", -winhttp::kInvalidServerResponse, ""},
  };
  test::HttpTestServer server;
  ZnWinHTTP http;
  for (const auto& c : cases) {
    server.Reply(c.reply);
    // The stale text shows HttpGet replaces the body, emptying it on failure.
    std::string body = "stale";
    EXPECT_EQ(HttpGet(http, server.Url("/serverlist?SN=1"), body), c.result) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // rfind at position 0 checks that the request starts with this line.
  EXPECT_EQ(requests[0].rfind("GET /serverlist?SN=1 HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_TRUE(Has(requests[0], "User-Agent: DlxHTTP")) << requests[0];
  EXPECT_EQ(requests[0].find("Accept:"), std::string::npos) << requests[0];
  // One request per case: no redirect followed and no retry.
  EXPECT_EQ(requests.size(), std::size(cases)) << "one request each, no redirect followed";
}

TEST(HttpClientTest, PostSendsTheBodyWithExactlyTheGivenContentTypeOrNone) {
  test::HttpTestServer server;
  server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ZnWinHTTP http;
  std::string response;
  // The content type goes out exactly as given, with no blank after the colon, and an empty body
  // still sends Content-Length: 0.
  EXPECT_EQ(HttpPost(http, server.Url("/group?OP=SetTransCfg"), "", "text/xml", response), 200);
  EXPECT_EQ(response, "ok");
  const std::string big(5000, 'x');  // large enough that a client might ask to continue first
  EXPECT_EQ(HttpPost(http, server.Url("/loguser"), "\xe4\xb8\xad=1&" + big, "", response), 200);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("POST /group?OP=SetTransCfg HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(Has(requests[0], "Content-Type:text/xml")) << requests[0];
  EXPECT_TRUE(Has(requests[0], "Content-Length: 0")) << requests[0];
  // An empty content type sends no Content-Type header; the large body goes without an Expect
  // header and arrives byte for byte after the blank line.
  EXPECT_EQ(requests[1].find("Content-Type"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("Expect:"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), "\xe4\xb8\xad=1&" + big);
}

TEST(HttpClientTest, FailuresAreNegatedErrorCodesWithoutABody) {
  ZnWinHTTP http;
  std::string body = "stale";
  int closedPort;
  {
    // The server is destroyed at the end of this block, leaving a port nothing listens on.
    test::HttpTestServer gone;
    closedPort = gone.Port();
  }
  EXPECT_EQ(HttpGet(http, "http://127.0.0.1:" + std::to_string(closedPort) + "/", body), -winhttp::kCannotConnect);
  EXPECT_EQ(body, "");
  EXPECT_EQ(HttpGet(http, "ftp://127.0.0.1/", body), -winhttp::kUnrecognizedScheme);
  EXPECT_EQ(HttpGet(http, "not a url", body), -winhttp::kInvalidUrl);
  // A path of 300 characters is refused as an invalid URL though its form is valid.
  EXPECT_EQ(HttpGet(http, "http://127.0.0.1/" + std::string(300, 'p'), body), -winhttp::kInvalidUrl);

  test::HttpTestServer silent;
  silent.Reply("", true);
  http.Session().stallTimeoutS = 1;
  // With the stall timeout lowered to one second, a server that sends nothing ends the request as
  // a timeout.
  EXPECT_EQ(HttpGet(http, silent.Url("/"), body), -winhttp::kTimeout);
}

// The cases show scheme 1 as http and 2 as https; a missing port takes 80 or 443, the query keeps
// its ? in extra, and a blank in the path becomes %20.
TEST(HttpClientTest, UrlsSplitIntoSchemePortPathAndQuery) {
  struct Case {
    const char* url;
    int scheme;
    int port;
    const char* host;
    const char* path;
    const char* extra;
  } cases[] = {
      {"https://cloud.example/group?OP=GetTransCfg", 2, 443, "cloud.example", "/group", "?OP=GetTransCfg"},
      {"https://cloud.example:443/loguser", 2, 443, "cloud.example", "/loguser", ""},
      {"http://10.0.0.1:7080/serverlist?SN=12", 1, 7080, "10.0.0.1", "/serverlist", "?SN=12"},
      {"http://h/a b", 1, 80, "h", "/a%20b", ""},
  };
  for (const auto& c : cases) {
    TwhParsedURL p;
    ASSERT_EQ(CrackUrl(c.url, p), 0) << c.url;
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
    EXPECT_EQ(p.extra, c.extra) << c.url;
  }
}

// WinHttpResultOf takes the curl result, the certificate verify result and the HTTP status; a
// failed peer verification is told apart by the verify result, and CURLE_OK hands back the status
// itself.
TEST(HttpClientTest, CurlOutcomesMapOntoWinHttpCodes) {
  const struct {
    CURLcode code;
    long verify;
    int result;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, -12007},      {CURLE_OPERATION_TIMEDOUT, 0, -12002},
      {CURLE_COULDNT_CONNECT, 0, -12029},           {CURLE_RECV_ERROR, 0, -12030},
      {CURLE_SSL_CONNECT_ERROR, 0, -12157},         {CURLE_PEER_FAILED_VERIFICATION, 20, -12045},  // issuer not trusted
      {CURLE_PEER_FAILED_VERIFICATION, 18, -12045},                                                // self-signed
      {CURLE_PEER_FAILED_VERIFICATION, 10, -12037},                                                // expired
      {CURLE_PEER_FAILED_VERIFICATION, 62, -12038},                                                // another host's
      {CURLE_PEER_FAILED_VERIFICATION, 0, -12038},  // chain good, name checked by curl
  };
  for (const auto& c : cases) EXPECT_EQ(WinHttpResultOf(c.code, c.verify, 0), c.result) << c.code;
  EXPECT_EQ(WinHttpResultOf(CURLE_OK, 0, 401), 401);
  EXPECT_EQ(WinHttpResultOf(CURLE_OK, 0, 0), -12152) << "a response without a status is a failure";
}

// Known statuses get a name, others only the number; negated WinHTTP errors give number, name and
// a trailing blank; any other result, 0 included, gives its magnitude after #SOCKET#.
TEST(HttpClientTest, ErrorTexts) {
  const struct {
    int result;
    const char* text;
  } cases[] = {
      {200, "HTTP_200_OK"},
      {403, "HTTP_403_Forbidden"},
      {404, "HTTP_404_NotFound"},
      {500, "HTTP_500_InternalServerError"},
      {503, "HTTP_503_ServiceUnavailable"},
      {401, "HTTP_401"},
      {-12002, "#12002:WINHTTP_TIMEOUT "},
      {-12007, "#12007:WINHTTP_NAME_NOT_RESOLVED "},
      {-12183, "#12183:WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW "},
      {-10061, "#SOCKET#10061"},
      {0, "#SOCKET#0"},
      {-2147483647 - 1, "#SOCKET#2147483648"},
  };
  // The lowest int is written as -2147483647 - 1 because 2147483648 is no int literal; its text
  // shows the magnitude taken without overflow.
  for (const auto& c : cases) EXPECT_EQ(HttpErrorText(c.result), c.text) << c.result;
  // A number without a known name gives an empty string.
  EXPECT_EQ(WinHttpErrorName(12003), "");
  EXPECT_EQ(WinHttpErrorName(12045), "WINHTTP_SECURE_INVALID_CA ");
}

}  // namespace
}  // namespace murvik
