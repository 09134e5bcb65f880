/*
 * Parses HTTP/1.x request heads and "a=1&b=2" text without any sockets. ParseRequestHead checks
 * the request line, splits the target into path and query, lowercases header names, and takes the
 * body length from Content-Length, answering 0 or the status to refuse with; the body field is
 * left empty. FormItems and FormValue split query and form text at '&' and '=' without decoding,
 * and QueryValue applies them to the query.
 */
#include "http_request.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "numbers.h"

namespace murvik::sim {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimSpaces(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // Only spaces and tabs are trimmed, e.g. " a b " gives "a b".
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A token is non-empty printable ASCII with none of the listed separators.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  return true;
}

// The head is split at CR LF only: a lone CR or LF left in a value would start a line for any
// reader that splits at either.
bool IsFieldText(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::QueryValue(const std::string& name) const { return FormValue(query, name); }

bool HttpRequest::KeepAlive() const {
  const auto it = headers.find("connection");
  // A missing header counts as keep-alive; "Close" in any case asks to close.
  return it == headers.end() || Lower(it->second) != "close";
}

std::vector<FormItem> FormItems(std::string_view text) {
  std::vector<FormItem> items;
  // Looping while at <= size gives "" one empty item and "a&" the items "a" and an empty one.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(at, end - at);
    const auto eq = item.find('=');
    FormItem& f = items.emplace_back();
    // With no '=', substr(0, npos) keeps the whole item as the name; "a=b=c" gives name "a" and
    // value "b=c".
    f.name = item.substr(0, eq);
    if (eq != std::string_view::npos) f.value = std::string(item.substr(eq + 1));
    at = end + 1;
  }
  return items;
}

std::optional<std::string> FormValue(std::string_view text, const std::string& name) {
  for (auto& item : FormItems(text))
    if (item.name == name) return item.value.value_or("");
  return std::nullopt;
}

int ParseRequestHead(const std::string& head, HttpRequest& out) {
  HttpRequest r;
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
  // The request line needs exactly two spaces; "GET  / HTTP/1.1", with three, is refused.
  if (sp2 == std::string::npos || requestLine.find(' ', sp2 + 1) != std::string::npos) return 400;
  r.method = requestLine.substr(0, sp1);
  r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  if (!IsToken(r.method) || r.target.empty() || r.target[0] != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return 400;
  // The target may hold no space, control or non-ASCII byte.
  for (unsigned char c : r.target)
    if (c <= 0x20 || c >= 0x7F) return 400;
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);

  // Every later line must be a header, and the last runs to the end of head; a head holding only
  // the request line skips this loop.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos || !IsToken(line.substr(0, colon)) || !IsFieldText(line)) return 400;
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = TrimSpaces(line.substr(colon + 1));
    // For a repeated header the first value is kept, and only repeated content-length values are
    // compared.
    const auto [it, inserted] = r.headers.emplace(name, value);
    // Two lengths that disagree leave the body's end open to either reading.
    if (!inserted && name == "content-length" && it->second != value) return 400;
  }
  // Transfer-Encoding is refused with 501, whatever its value.
  if (r.headers.count("transfer-encoding") != 0) return 501;
  if (const auto it = r.headers.find("content-length"); it != r.headers.end()) {
    std::uint64_t length = 0;
    // More than ten digits is refused before parsing, and a length over kMaxRequestBody (4 MiB)
    // gives 413.
    if (it->second.size() > 10 || !ParseUnsigned(it->second, UINT64_MAX, length)) return 400;
    if (length > kMaxRequestBody) return 413;
    r.contentLength = static_cast<std::size_t>(length);
  } else if (r.method == "POST" || r.method == "PUT") {
    // A POST without a length would be read to the end of the connection; the clients we serve
    // always send one.
    return 411;
  }
  // emplace keeps any Connection header the client sent; only a missing one gets the default for
  // its version.
  r.headers.emplace("connection", version == "HTTP/1.0" ? "close" : "keep-alive");
  out = std::move(r);
  return 0;
}

}  // namespace murvik::sim
