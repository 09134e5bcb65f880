// Feeds arbitrary bytes to murvik-sim's reading of requests (the head, "a=1&b=2" items) and of the
// "reply" command's escapes, and checks what a head that parses promises the server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "escapes.h"
#include "http_request.h"

using namespace murvik::sim;

namespace {

bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

void CheckHead(const std::string& head) {
  HttpRequest r;
  if (ParseRequestHead(head, r) != 0) return;
  if (const auto it = r.headers.find("content-length"); it != r.headers.end()) {
    // The server reads exactly this many body bytes, so the number must be what was sent.
    if (!AllDigits(it->second) || std::stoull(it->second) > kMaxRequestBody ||
        std::stoull(it->second) != r.contentLength)
      std::abort();
  } else if (r.contentLength != 0) {
    std::abort();
  }
  if (r.target.empty() || r.target[0] != '/') std::abort();
  const bool hasQuery = r.target.find('?') != std::string::npos;
  if ((hasQuery ? r.path + "?" + r.query : r.path) != r.target || (!hasQuery && !r.query.empty())) std::abort();
  // No value may hold a byte that another reader would take for a line break.
  for (const auto& [name, value] : r.headers)
    for (unsigned char c : name + value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
  (void)r.KeepAlive();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckHead(text);

  // The first line names an item to look for in the rest. The items put together again are the
  // text, and a value found is the first item's of that name.
  const auto cut = text.find('\n');
  const std::string name = text.substr(0, cut);
  const std::string form = cut == std::string::npos ? "" : text.substr(cut + 1);
  const auto items = FormItems(form);
  std::string rebuilt;
  std::optional<std::string> first;
  for (const auto& item : items) {
    if (&item != &items.front()) rebuilt += '&';
    rebuilt += item.value ? item.name + "=" + *item.value : item.name;
    if (!first && item.name == name) first = item.value.value_or("");
  }
  if (rebuilt != form || FormValue(form, name) != first) std::abort();

  std::string decoded = "untouched";
  if (DecodeEscapes(text, decoded)) {
    if (decoded.size() > text.size()) std::abort();
  } else if (decoded != "untouched") {
    std::abort();  // a refused body must not half-replace the last one
  }
  return 0;
}
