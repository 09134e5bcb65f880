#pragma once
// The thin synchronous HTTP(S) client of the cloud services: one GET or POST per call, answered
// by a result code (the HTTP status, or a negated WinHTTP-style error code) and the body.
#include <atomic>
#include <cstdint>
#include <string>

namespace murvik {

// Error codes in the WinHTTP numbering, so results and their texts read the same everywhere.
namespace winhttp {
constexpr int kTimeout = 12002;
constexpr int kInternalError = 12004;
constexpr int kInvalidUrl = 12005;
constexpr int kUnrecognizedScheme = 12006;
constexpr int kNameNotResolved = 12007;
constexpr int kCannotConnect = 12029;
constexpr int kConnectionError = 12030;
constexpr int kSecureCertDateInvalid = 12037;
constexpr int kSecureCertCnInvalid = 12038;
constexpr int kSecureInvalidCa = 12045;
constexpr int kInvalidServerResponse = 12152;
constexpr int kSecureChannelError = 12157;
constexpr int kSecureInvalidCert = 12169;
constexpr int kSecureFailure = 12175;
}  // namespace winhttp

// The parts of a URL; host, path and extra each shorter than 256 characters.
struct TwhParsedURL {
  std::int32_t scheme = 0;  // 1 HTTP, 2 HTTPS
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::string extra;  // the query, starting with '?', or empty
};

// Splits a URL, escaping unsafe characters; answers 0 or the negated error code.
int CrackUrl(const std::string& url, TwhParsedURL& out);

struct TwhSession {
  std::string userAgent;
  bool useProxy = false;  // false: direct, whatever the environment's proxy settings say
  std::string caFile;     // a private CA bundle for HTTPS; empty for the system's
  // Time limits like the platform's defaults; a request that makes no progress fails.
  long connectTimeoutS = 60;
  long stallTimeoutS = 30;
  // When set, a request under way gives up soon after it turns true (the program is ending).
  const std::atomic<bool>* cancel = nullptr;
};

class ZnWinHTTP {
 public:
  explicit ZnWinHTTP(std::string userAgent = "DlxHTTP", bool useProxy = false);
  ZnWinHTTP(const ZnWinHTTP&) = delete;
  ZnWinHTTP& operator=(const ZnWinHTTP&) = delete;

  TwhSession& Session() { return session_; }
  const TwhSession& Session() const { return session_; }

 private:
  TwhSession session_;
};

// The body is filled whenever a response came, whatever its status.
int HttpGet(const ZnWinHTTP& session, const std::string& url, std::string& body);
// An empty content type sends no Content-Type header.
int HttpPost(const ZnWinHTTP& session, const std::string& url, const std::string& body, const std::string& contentType,
             std::string& response);

std::string HttpErrorText(int result);
// A transfer's outcome as a result code: the status, or the negated WinHTTP-style error of a
// libcurl code (certificate failures told apart by the verification result).
int WinHttpResultOf(int curlCode, long certVerifyResult, long status);
// The "WINHTTP_..." name of an error code, or "" when the table has none.
std::string WinHttpErrorName(int code);

}  // namespace murvik
