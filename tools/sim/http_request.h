#pragma once
// Reading the requests of the simulated web services: the head, and "a=1&b=2" items of queries,
// form bodies and reply patterns. No sockets here, so hostile input can be fed in directly.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvik::sim {

constexpr std::size_t kMaxRequestBody = 4 * 1024 * 1024;  // configuration files are far smaller

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::size_t contentLength = 0;               // 0 without the header
  std::string body;

  // The first value of a query item, undecoded; nullopt when absent.
  std::optional<std::string> QueryValue(const std::string& name) const;
  // False when the client asked to close after this request (or spoke HTTP/1.0 without asking).
  bool KeepAlive() const;
};

struct FormItem {
  std::string name;
  std::optional<std::string> value;  // nullopt for an item without '='
};

// The '&'-separated items of "a=1&b=2" text, undecoded; "" holds one empty item.
std::vector<FormItem> FormItems(std::string_view text);

// The first value of `name` in "a=1&b=2" text (a query or a form body), undecoded; "" for an
// item without '='.
std::optional<std::string> FormValue(std::string_view text, const std::string& name);

// Parses a request head (request line and headers, without the blank line). Answers 0, or the
// status to refuse it with.
int ParseRequestHead(const std::string& head, HttpRequest& out);

}  // namespace murvik::sim
