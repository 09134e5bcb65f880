#pragma once
// Late and missing replies to one kind of probe (ECHO or PING), so a test can see how the PC
// shows a slow path and a lost reply.
#include <cstdint>
#include <nlohmann/json.hpp>

namespace murvik::sim {

class ReplyShaping {
 public:
  void SetDelay(std::uint32_t ms) { delayMs_ = ms; }
  std::uint32_t delayMs() const { return delayMs_; }
  // The next n replies are withheld; 0 ends a drop still running.
  void SetDrop(std::uint32_t n) { dropLeft_ = n; }

  // Whether the next reply is withheld; counts it.
  bool TakeDrop() {
    if (dropLeft_ == 0) return false;
    --dropLeft_;
    ++dropped_;
    return true;
  }
  // How long the next reply waits (0: sent at once); counts a delayed one.
  std::uint32_t TakeDelay() {
    if (delayMs_ != 0) ++delayed_;
    return delayMs_;
  }

  nlohmann::ordered_json Stats() const {
    return {{"delay_ms", delayMs_}, {"drop_left", dropLeft_}, {"dropped", dropped_}, {"delayed", delayed_}};
  }

 private:
  std::uint32_t delayMs_ = 0;
  std::uint32_t dropLeft_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t delayed_ = 0;
};

}  // namespace murvik::sim
