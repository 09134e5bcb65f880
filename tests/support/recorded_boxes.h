#pragma once
// Collects the text of every message box the code under test shows, for as long as it lives.
#include <string>
#include <vector>

#include "devices/zn_common_fun.h"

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

}  // namespace murvik::test
