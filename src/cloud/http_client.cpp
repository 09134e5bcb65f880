/*
 * Carries out each GET or POST with libcurl through the lazily loaded function table and reports
 * the outcome in WinHTTP's numbering: a positive HTTP status, or a negated WinHTTP error code.
 * CrackUrl validates and splits the URL first, which also makes sure the library is loaded.
 * Perform then configures one easy handle from the session's settings, runs it and maps the
 * outcome with WinHttpResultOf. HttpErrorText turns any result into the text of an error box,
 * looking up names in the sorted table.
 */
#include "cloud/http_client.h"

#include "cloud/curl_library.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

namespace murvik {

namespace {

// Host, path and query must each stay shorter than this, as TwhParsedURL promises.
constexpr std::size_t kMaxPart = 256;

struct ErrorName {
  int code;
  const char* name;
};

// Sorted by code, for the halving search.
constexpr std::array<ErrorName, 39> kErrorNames{{
    {12002, "WINHTTP_TIMEOUT "},
    {12004, "WINHTTP_INTERNAL_ERROR "},
    {12005, "WINHTTP_INVALID_URL "},
    {12006, "WINHTTP_UNRECOGNIZED_SCHEME "},
    {12007, "WINHTTP_NAME_NOT_RESOLVED "},
    {12009, "WINHTTP_INVALID_OPTION "},
    {12011, "WINHTTP_OPTION_NOT_SETTABLE "},
    {12012, "WINHTTP_SHUTDOWN "},
    {12015, "WINHTTP_LOGIN_FAILURE "},
    {12017, "WINHTTP_OPERATION_CANCELLED "},
    {12018, "WINHTTP_INCORRECT_HANDLE_TYPE "},
    {12019, "WINHTTP_INCORRECT_HANDLE_STATE "},
    {12029, "WINHTTP_CANNOT_CONNECT "},
    {12030, "WINHTTP_CONNECTION_ERROR "},
    {12032, "WINHTTP_RESEND_REQUEST "},
    {12037, "WINHTTP_SECURE_CERT_DATE_INVALID "},
    {12038, "WINHTTP_SECURE_CERT_CN_INVALID "},
    {12044, "WINHTTP_CLIENT_AUTH_CERT_NEEDED "},
    {12045, "WINHTTP_SECURE_INVALID_CA "},
    {12057, "WINHTTP_SECURE_CERT_REV_FAILED "},
    {12100, "WINHTTP_CANNOT_CALL_BEFORE_OPEN "},
    {12101, "WINHTTP_CANNOT_CALL_BEFORE_SEND "},
    {12102, "WINHTTP_CANNOT_CALL_AFTER_SEND "},
    {12103, "WINHTTP_CANNOT_CALL_AFTER_OPEN "},
    {12150, "WINHTTP_HEADER_NOT_FOUND "},
    {12152, "WINHTTP_INVALID_SERVER_RESPONSE "},
    {12156, "WINHTTP_REDIRECT_FAILED "},
    {12157, "WINHTTP_SECURE_CHANNEL_ERROR "},
    {12166, "WINHTTP_BAD_AUTO_PROXY_SCRIPT "},
    {12167, "WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT "},
    {12169, "WINHTTP_SECURE_INVALID_CERT "},
    {12170, "WINHTTP_SECURE_CERT_REVOKED "},
    {12175, "WINHTTP_SECURE_FAILURE "},
    {12178, "WINHTTP_AUTO_PROXY_SERVICE_ERROR "},
    {12179, "WINHTTP_SECURE_CERT_WRONG_USAGE "},
    {12180, "WINHTTP_AUTODETECTION_FAILED "},
    {12181, "WINHTTP_HEADER_COUNT_EXCEEDED "},
    {12182, "WINHTTP_HEADER_SIZE_OVERFLOW "},
    {12183, "WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW "},
}};

// Only called once Curl() has loaded.
struct UrlDeleter {
  void operator()(CURLU* u) const { Curl()->url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { Curl()->easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { Curl()->slist_free_all(l); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies one part out and frees curl's string. A part curl reports as absent (for example, no
// port) gives "", which callers read as not given.
std::string UrlPart(const CurlLibrary& curl, CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl.url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl.free(text);
  return out;
}

// The certificate checks' verdicts (OpenSSL's verify results) in WinHTTP's terms.
int CertificateError(long verifyResult) {
  // Each verify code folds into one of four certificate errors; any code not listed becomes the
  // generic invalid certificate.
  switch (verifyResult) {
    case 9:   // not yet valid
    case 10:  // expired
      return winhttp::kSecureCertDateInvalid;
    case 2:   // issuer unknown
    case 18:  // self-signed
    case 19:  // self-signed in chain
    case 20:  // issuer not held locally
    case 21:  // leaf not verifiable
      return winhttp::kSecureInvalidCa;
    case 0:   // the chain held: curl's own name check failed
    case 62:  // host name mismatch
      return winhttp::kSecureCertCnInvalid;
    default: return winhttp::kSecureInvalidCert;
  }
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning the same size*count that was appended tells curl the chunk was taken; any other
  // count would abort the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

int AbortWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which WinHttpResultOf's
  // default turns into a connection error.
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

int Perform(const ZnWinHTTP& session, const std::string& url, const std::string* postBody,
            const std::string& contentType, std::string& response) {
  response.clear();
  TwhParsedURL parts;
  // Parsing first both validates the URL and loads the library; its error code is returned
  // unchanged.
  if (int r = CrackUrl(url, parts); r != 0) return r;
  const CurlLibrary* api = Curl();  // CrackUrl succeeded, so it is loaded
  UrlHandle u(api->url());
  std::unique_ptr<CURL, EasyDeleter> curl(api->easy_init());
  if (!u || !curl) return -winhttp::kInternalError;
  // This handle is the one the request uses; CURLU_URLENCODE escapes unsafe characters as CrackUrl
  // did.
  api->url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE);

  const TwhSession& s = session.Session();
  CURL* c = curl.get();
  api->easy_setopt(c, CURLOPT_CURLU, u.get());
  api->easy_setopt(c, CURLOPT_USERAGENT, s.userAgent.c_str());
  // An empty proxy string makes curl ignore the proxy environment variables, so the request goes
  // direct.
  if (!s.useProxy) api->easy_setopt(c, CURLOPT_PROXY, "");
  // Redirects are not followed: a 3xx comes back as its status.
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops curl from using signals for name-resolution time-outs, which a program with several
  // threads must avoid.
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.connectTimeoutS);
  // A response that stalls is given up, as the platform's receive time-out would.
  api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With a limit of 1 byte per second, a transfer that gets less than that for stallTimeoutS
  // seconds (30 by default) fails as timed out.
  api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.stallTimeoutS);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // Value 2 checks the certificate's name against the host; a mismatch comes back as
  // CURLE_PEER_FAILED_VERIFICATION.
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caFile.empty()) api->easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &response);
  if (s.cancel != nullptr) {
    api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenCancelled);
    api->easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(s.cancel));
    // The progress callback runs only with NOPROGRESS cleared, so without a cancel flag it is
    // never installed.
    api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  // Only the headers the service expects: no Accept, no Expect: 100-continue, and a
  // Content-Type exactly as given or none at all.
  curl_slist* headers = api->slist_append(nullptr, "Accept:");
  headers = api->slist_append(headers, "Expect:");
  if (postBody != nullptr) {
    const std::string type = "Content-Type:" + contentType;
    headers = api->slist_append(headers, type.c_str());
    api->easy_setopt(c, CURLOPT_POST, 1L);
    // The size is set explicitly, so a body holding NUL bytes is sent whole. curl reads the body
    // in place, and the caller's string outlives easy_perform.
    api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    api->easy_setopt(c, CURLOPT_POSTFIELDS, postBody->data());
  } else {
    api->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Ownership is taken only after the last append and released when this scope ends, after the
  // transfer.
  std::unique_ptr<curl_slist, ListDeleter> headerList(headers);
  api->easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = api->easy_perform(c);
  long status = 0;
  // The status stays 0 when no response arrived; CURLE_OK with status 0 then maps to an invalid
  // server response.
  api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  long verify = 0;
  api->easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
  const int result = WinHttpResultOf(static_cast<int>(code), verify, status);
  // Example: a 404 keeps its body and returns 404, while a time-out returns -12002 with whatever
  // had arrived dropped.
  if (result <= 0) response.clear();  // a body cut short is not handed on as if whole
  return result;
}

}  // namespace

int CrackUrl(const std::string& url, TwhParsedURL& out) {
  const CurlLibrary* api = Curl();
  if (api == nullptr) return -winhttp::kInternalError;
  UrlHandle u(api->url());
  if (!u) return -winhttp::kInternalError;
  const CURLUcode set = api->url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
  if (set != CURLUE_OK) return -winhttp::kInvalidUrl;
  const std::string scheme = UrlPart(*api, u.get(), CURLUPART_SCHEME);
  TwhParsedURL p;
  if (scheme == "http") {
    p.scheme = 1;
    p.port = 80;
  } else if (scheme == "https") {
    p.scheme = 2;
    p.port = 443;
  } else {
    return -winhttp::kUnrecognizedScheme;
  }
  p.host = UrlPart(*api, u.get(), CURLUPART_HOST);
  const std::string port = UrlPart(*api, u.get(), CURLUPART_PORT);
  if (!port.empty()) p.port = static_cast<std::uint16_t>(std::stoul(port));  // curl checked 1..65535
  p.path = UrlPart(*api, u.get(), CURLUPART_PATH);
  const std::string query = UrlPart(*api, u.get(), CURLUPART_QUERY);
  if (!query.empty()) p.extra = "?" + query;
  // If any part reaches 256 characters, the whole URL is rejected as invalid.
  if (p.host.empty() || p.host.size() >= kMaxPart || p.path.size() >= kMaxPart || p.extra.size() >= kMaxPart)
    return -winhttp::kInvalidUrl;
  out = std::move(p);
  return 0;
}

int WinHttpResultOf(int curlCode, long certVerifyResult, long status) {
  switch (static_cast<CURLcode>(curlCode)) {
    // A completed transfer passes its HTTP status through unchanged, error statuses included.
    case CURLE_OK: return status > 0 ? static_cast<int>(status) : -winhttp::kInvalidServerResponse;
    case CURLE_URL_MALFORMAT: return -winhttp::kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return -winhttp::kNameNotResolved;
    case CURLE_COULDNT_CONNECT: return -winhttp::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return -winhttp::kTimeout;
    // Only a verification failure consults the verify result; every other code ignores it.
    case CURLE_PEER_FAILED_VERIFICATION: return -CertificateError(certVerifyResult);
    case CURLE_SSL_CONNECT_ERROR: return -winhttp::kSecureChannelError;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return -winhttp::kSecureFailure;
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before: a reply without an HTTP status line
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return -winhttp::kInvalidServerResponse;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN: return -winhttp::kInternalError;
    default:  // sends and receives that broke off, a body shorter than announced, and the rest
      return -winhttp::kConnectionError;
  }
}

ZnWinHTTP::ZnWinHTTP(std::string userAgent, bool useProxy) {
  session_.userAgent = std::move(userAgent);
  session_.useProxy = useProxy;
}

int HttpGet(const ZnWinHTTP& session, const std::string& url, std::string& body) {
  return Perform(session, url, nullptr, "", body);
}

int HttpPost(const ZnWinHTTP& session, const std::string& url, const std::string& body, const std::string& contentType,
             std::string& response) {
  return Perform(session, url, &body, contentType, response);
}

std::string WinHttpErrorName(int code) {
  // A binary search over the code-sorted table, so 39 entries take at most six probes; an unsorted
  // entry would make lookups miss.
  std::size_t lo = 0, hi = kErrorNames.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (kErrorNames[mid].code == code) return kErrorNames[mid].name;
    if (kErrorNames[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return "";
}

std::string HttpErrorText(int result) {
  // Positive results are HTTP statuses; zero and below are negated error codes, so 0 gives
  // "#SOCKET#0".
  if (result > 0) {
    switch (result) {
      case 200: return "HTTP_200_OK";
      case 403: return "HTTP_403_Forbidden";
      case 404: return "HTTP_404_NotFound";
      case 500: return "HTTP_500_InternalServerError";
      case 503: return "HTTP_503_ServiceUnavailable";
      default: return "HTTP_" + std::to_string(result);
    }
  }
  // This system keeps no message texts for these codes, so the table's name stands in.
  const long long e = -static_cast<long long>(result);
  // Negated in 64 bits so INT_MIN cannot overflow; a value beyond int range gets no name.
  const std::string name = e <= 0x7fffffff ? WinHttpErrorName(static_cast<int>(e)) : "";
  if (name.empty()) return "#SOCKET#" + std::to_string(e);
  // Example: -12029 gives "#12029:WINHTTP_CANNOT_CONNECT " with the table's trailing space, and an
  // unnamed -5 gives "#SOCKET#5".
  return "#" + std::to_string(e) + ":" + name;
}

}  // namespace murvik
