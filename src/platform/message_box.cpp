/*
 * Routes error, information and question boxes to an installable handler or, without one, to
 * stderr, optionally handing them to an event loop. One never-freed state, guarded by its mutex,
 * holds the handler, loop and title; Dispatch copies the handler and loop under the lock and shows
 * boxes with the lock released.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"

namespace murvik {

namespace {
const char kErrorCaption[] = "错误";
const char kQuestionCaption[] = "询问";

struct MessageState {
  std::mutex mutex;  // guards the fields, never held while a box is shown
  // Shared, so a box already posted keeps its handler after SetMessageHandler replaces it.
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
  // Without a handler, a question is answered No.
  return false;
}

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
    // Errors and notes report true without waiting; ShowError and ShowInfo ignore the result.
    return true;
  }
  // Blocking here on a posted question would stall the loop thread that must answer it.
  if (loop->IsLoopThread()) return Show(handler, kind, caption, text);
  // A question the loop drops unasked (it ended first) breaks the promise: No.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> asked = answer->get_future();
  loop->Post(
      [handler, caption, text, answer] { answer->set_value(Show(handler, MessageKind::Question, caption, text)); });
  answer.reset();  // the posted question alone holds the promise now
  try {
    return asked.get();
  } catch (const std::future_error&) {
    return false;
  }
}
}  // namespace

void SetMessageHandler(MessageHandler handler) {
  MessageState& s = Messages();
  std::lock_guard lock(s.mutex);
  // An empty function stores nullptr, which makes Show fall back to stderr.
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

// The title is read, under its own lock, when the box is raised, so a later SetApplicationTitle
// does not change a box already posted.
void ShowInfo(const std::string& text) { Dispatch(MessageKind::Info, ApplicationTitle(), text); }

bool AskYesNo(const std::string& text) { return Dispatch(MessageKind::Question, kQuestionCaption, text); }

}  // namespace murvik
