#include "platform/event_loop.h"

#include <cstdio>
#include <cstdlib>

namespace murvik::platform {

void CheckLoopThread(const EventLoop& loop, const char* operation) {
  if (loop.IsLoopThread()) return;
  // Loop state has no lock: a call from another thread is a race, caught here before it corrupts.
  std::fprintf(stderr, "%s called off the event loop thread\n", operation);
  std::abort();
}

}  // namespace murvik::platform
