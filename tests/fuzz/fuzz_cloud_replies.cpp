// Feeds arbitrary service replies to the cloud clients' reply checks and the downloaded
// configuration to its conversion, and checks that a download the program accepts can be
// uploaded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/config_transfer.h"
#include "cloud/group_api.h"
#include "cloud/reply_lines.h"
#include "platform/message_box.h"

using namespace murvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    SetMessageHandler([](MessageKind, const std::string&, const std::string&) { return true; });
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);

  TGroupLogin login;
  (void)CheckGroupLogin(200, text, login);
  (void)EditPassRefusal(text);
  (void)ModuleStateList(text);
  const auto lines = SplitReplyLines(text);
  (void)ReplyValue(lines, "SID");

  // The two halves as the password dialog's entries: the body must stay one JSON object.
  const std::string first = text.substr(0, size / 2), second = text.substr(size / 2);
  (void)NewPasswordProblem(first, second);
  const auto body = nlohmann::json::parse(EditPassBody(first, second), nullptr, false);
  if (body.is_discarded() || body.size() != 5) std::abort();

  std::string error;
  if (const auto file = ConfigFileFromDownload(text, error)) {
    if (!ConfigUploadText(*file, error)) std::abort();  // saved, but could not be read back
  }
  return 0;
}
