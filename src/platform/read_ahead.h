#pragma once
// How many frames or datagrams to read from a descriptor that poll found readable.
//
// Reading on until EAGAIN saves a wait per frame under load, but a lone frame then pays an extra
// system call before its thread sleeps, and on a single CPU whatever the frame woke waits for
// that sleep. So read ahead only while frames come in bursts, and look ahead now and then to
// notice a burst starting. One per descriptor, used by the one thread that reads it.
namespace murvik::platform {

class ReadAhead {
 public:
  // Reads to try this turn: `most` while bursts come or when it is time to look, else one.
  int Limit(int most) const { return bursting_ || turnsSinceLook_ >= kLookEvery ? most : 1; }

  // After a turn: `reads` frames were read with a limit of `limit`.
  void EndTurn(int reads, int limit) {
    if (limit > 1) {
      bursting_ = reads > 1;  // the look ahead found more: a burst
      turnsSinceLook_ = 0;
    } else if (reads > 0) {
      ++turnsSinceLook_;
    }
  }

 private:
  static constexpr int kLookEvery = 8;
  bool bursting_ = true;  // a fresh descriptor may hold a backlog
  int turnsSinceLook_ = 0;
};

}  // namespace murvik::platform
