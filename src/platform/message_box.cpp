#include "platform/message_box.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"

namespace murvik {

namespace {
const char kErrorCaption[] = "错误";
const char kQuestionCaption[] = "询问";

struct MessageState {
  std::mutex mutex;  // guards the fields, never held while a box is shown
  std::shared_ptr<MessageHandler> handler;
  platform::EventLoop* loop = nullptr;
  std::string title = "MURVIK3";
};

// Never destroyed: detached workers may still report while the program exits.
MessageState& Messages() {
  static auto* state = new MessageState;
  return *state;
}

bool Show(const std::shared_ptr<MessageHandler>& handler, MessageKind kind, const std::string& caption,
          const std::string& text) {
  if (handler && *handler) return (*handler)(kind, caption, text);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return false;
}

// A question's answer from the loop; No when the loop ends without asking it.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool yes = false;
  void Set(bool answer) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      yes = answer;
    }
    cv.notify_all();
  }
};
struct AnswerGuard {
  AnswerGuard() = default;
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  std::shared_ptr<PendingAnswer> pending;
  ~AnswerGuard() {
    if (pending) pending->Set(false);
  }
};

bool Dispatch(MessageKind kind, const std::string& caption, const std::string& text) {
  MessageState& s = Messages();
  std::shared_ptr<MessageHandler> handler;
  platform::EventLoop* loop;
  {
    std::lock_guard lock(s.mutex);
    handler = s.handler;
    loop = s.loop;
  }
  if (loop == nullptr) return Show(handler, kind, caption, text);
  if (kind != MessageKind::Question) {
    loop->Post([handler, kind, caption, text] { Show(handler, kind, caption, text); });
    return true;
  }
  if (loop->IsLoopThread()) return Show(handler, kind, caption, text);
  auto pending = std::make_shared<PendingAnswer>();
  auto guard = std::make_shared<AnswerGuard>();
  guard->pending = pending;
  loop->Post(
      [handler, caption, text, guard] { guard->pending->Set(Show(handler, MessageKind::Question, caption, text)); });
  guard.reset();
  std::unique_lock lock(pending->mutex);
  pending->cv.wait(lock, [&] { return pending->done; });
  return pending->yes;
}
}  // namespace

void SetMessageHandler(MessageHandler handler) {
  MessageState& s = Messages();
  std::lock_guard lock(s.mutex);
  s.handler = handler ? std::make_shared<MessageHandler>(std::move(handler)) : nullptr;
}

void SetMessageLoop(platform::EventLoop* loop) {
  MessageState& s = Messages();
  std::lock_guard lock(s.mutex);
  s.loop = loop;
}

void SetApplicationTitle(const std::string& title) {
  MessageState& s = Messages();
  std::lock_guard lock(s.mutex);
  s.title = title;
}

std::string ApplicationTitle() {
  MessageState& s = Messages();
  std::lock_guard lock(s.mutex);
  return s.title;
}

void ShowError(const std::string& text) { Dispatch(MessageKind::Error, kErrorCaption, text); }

void ShowInfo(const std::string& text) { Dispatch(MessageKind::Info, ApplicationTitle(), text); }

bool AskYesNo(const std::string& text) { return Dispatch(MessageKind::Question, kQuestionCaption, text); }

}  // namespace murvik
