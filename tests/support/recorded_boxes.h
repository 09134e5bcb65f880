#pragma once
// Collects every message box the code under test shows, for as long as the collector lives.
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace murvik::test {

class RecordedBoxes {
 public:
  // Questions are answered `answer`.
  explicit RecordedBoxes(std::vector<std::string>& into, bool answer = false) {
    SetMessageHandler([&into, answer](MessageKind, const std::string&, const std::string& text) {
      into.push_back(text);
      return answer;
    });
  }
  ~RecordedBoxes() { SetMessageHandler(nullptr); }
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;
};

struct RecordedMessage {
  MessageKind kind;
  std::string caption, text;
};

// Kind, caption and text of each box, from any thread. Questions are answered `answer`.
class RecordMessages {
 public:
  explicit RecordMessages(bool answer = false) {
    SetMessageHandler([this, answer](MessageKind kind, const std::string& caption, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({kind, caption, text});
      return answer;
    });
  }
  ~RecordMessages() { SetMessageHandler(nullptr); }
  RecordMessages(const RecordMessages&) = delete;
  RecordMessages& operator=(const RecordMessages&) = delete;
  std::vector<RecordedMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<RecordedMessage> messages_;
};

}  // namespace murvik::test
