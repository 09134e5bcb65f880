#include "platform/message_box.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace murvik {

namespace {
const char kErrorCaption[] = "错误";
const char kQuestionCaption[] = "询问";

struct MessageState {
  std::mutex dataMutex;            // guards handler and title
  std::recursive_mutex callMutex;  // one box at a time; a handler may raise another
  std::shared_ptr<MessageHandler> handler;
  std::string title = "MURVIK3";
};

// Never destroyed: detached workers may still report while the program exits.
MessageState& Messages() {
  static auto* state = new MessageState;
  return *state;
}

bool Dispatch(MessageKind kind, const std::string& caption, const std::string& text) {
  MessageState& s = Messages();
  std::shared_ptr<MessageHandler> handler;
  {
    std::lock_guard<std::mutex> lock(s.dataMutex);
    handler = s.handler;
  }
  std::lock_guard<std::recursive_mutex> call(s.callMutex);
  if (handler && *handler) return (*handler)(kind, caption, text);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return false;
}
}  // namespace

void SetMessageHandler(MessageHandler handler) {
  MessageState& s = Messages();
  std::lock_guard<std::mutex> lock(s.dataMutex);
  s.handler = handler ? std::make_shared<MessageHandler>(std::move(handler)) : nullptr;
}

void SetApplicationTitle(const std::string& title) {
  MessageState& s = Messages();
  std::lock_guard<std::mutex> lock(s.dataMutex);
  s.title = title;
}

const std::string& ApplicationTitle() { return Messages().title; }

void ShowError(const std::string& text) { Dispatch(MessageKind::Error, kErrorCaption, text); }

void ShowInfo(const std::string& text) {
  std::string caption;
  {
    MessageState& s = Messages();
    std::lock_guard<std::mutex> lock(s.dataMutex);
    caption = s.title;
  }
  Dispatch(MessageKind::Info, caption, text);
}

bool AskYesNo(const std::string& text) { return Dispatch(MessageKind::Question, kQuestionCaption, text); }

}  // namespace murvik
