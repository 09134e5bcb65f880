#include "tunnel/receive_pump.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "diagnostics/server_log.h"
#include "tunnel/wire_format.h"

namespace murvik {

using platform::SockAddrV4;

static_assert(TReceivePump::kReceiveBuffer == wire::kMaxReceivedDatagram);

TReceivePump::TReceivePump(platform::EventLoop& loop, Receiver& receiver, bool direct)
    : loop_(loop), receiver_(receiver), ring_(new RingSlot[kRingSlots]), direct_(direct) {}

TReceivePump::~TReceivePump() {
  SignalStop();
  Join();
}

bool TReceivePump::Open() {
  if (!socket_.Open()) return false;
  if (!socket_.Bind(0, 0)) {
    LogF(3, "bind():errcode = %d\r\n", platform::LastSystemError());
    socket_.Close();
    return false;
  }
  try {
    stopEvent_ = std::make_unique<platform::StopEvent>();
    sourceChanged_ = std::make_unique<platform::StopEvent>();
    {
      std::lock_guard lock(sourceMutex_);
      receiving_ = true;
    }
    thread_ = std::thread([this] { ReceiveLoop(); });
  } catch (const std::exception&) {
    EndReceiving();
    stopEvent_.reset();
    sourceChanged_.reset();
    socket_.Close();
    return false;
  }
  return true;
}

void TReceivePump::SendTo(const SockAddrV4& to, const std::uint8_t* data, std::size_t size) {
  if (socket_.IsOpen()) socket_.SendTo(to, data, size);
}

void TReceivePump::SetServer(const SockAddrV4& server) { server_.store(platform::PackAddress(server)); }

SockAddrV4 TReceivePump::LastForeignSender() const { return platform::UnpackAddress(lastForeignSender_.load()); }

void TReceivePump::SetDirect(bool on) {
  std::lock_guard lock(directMutex_);
  direct_ = on;
}

void TReceivePump::SignalStop() {
  stopRequest_ = true;
  if (stopEvent_) stopEvent_->Signal();
}

void TReceivePump::Join() {
  if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- receive thread and ring

void TReceivePump::ReceiveLoop() {
  const int stopFd = stopEvent_->Fd();
  const int changedFd = sourceChanged_->Fd();
  while (!stopRequest_.load()) {
    std::uint64_t generation = 0;
    const int sourceFd = TakeFrameSource(&generation);
    const std::uint32_t waiting = (ringWrite_.load() - ringRead_.load(std::memory_order_acquire)) % kRingSlots;
    if (waiting > 1020) {
      PostDrain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int fds[4] = {socket_.Fd(), stopFd, changedFd, sourceFd};
    bool ready[4] = {};
    if (!platform::WaitReadable(fds, ready, 4)) continue;
    if (ready[1]) break;
    if (ready[2]) sourceChanged_->Clear();
    if (ready[3]) RunFrameSource(generation);
    // One slot always stays free, so the writer never reaches unread slots.
    if (ready[0]) ReceiveDatagrams(kRingSlots - 1 - waiting);
  }
  EndReceiving();
}

void TReceivePump::ReceiveDatagrams(std::uint32_t room) {
  const int limit = socketReadAhead_.Limit(static_cast<int>(std::min<std::uint32_t>(100, room)));
  int reads = 0;
  bool any = false;
  while (reads < limit) {
    RingSlot& slot = ring_[ringWrite_.load() % kRingSlots];
    SockAddrV4 from;
    bool truncated = false;
    long n = socket_.TryReceive(slot.data, sizeof slot.data, &from, &truncated);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ++reads;
    if (n <= 0 || truncated) continue;  // failed, empty or larger than the buffer: skipped
    // Every datagram of a session comes from its server: anything else could feed the serial
    // ports or end the session.
    if (platform::PackAddress(from) != server_.load()) {
      lastForeignSender_.store(platform::PackAddress(from), std::memory_order_relaxed);
      foreignDropped_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (TryDeliverDirect(slot.data, static_cast<std::size_t>(n))) continue;
    slot.size = static_cast<std::uint32_t>(n);
    ringWrite_.store(ringWrite_.load() + 1, std::memory_order_release);
    any = true;
  }
  socketReadAhead_.EndTurn(reads, limit);
  if (any) PostDrain();
}

bool TReceivePump::TryDeliverDirect(std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(directMutex_);
  if (!direct_) return false;
  // Anything still waiting in the ring, or being dispatched, goes first: the datagram queues.
  // The loop counts itself in before it takes a slot, so an empty ring seen here with no
  // drain counted means every earlier datagram has been handled.
  if (ringRead_.load(std::memory_order_acquire) != ringWrite_.load()) return false;
  if (draining_.load() != 0) return false;
  return receiver_.DeliverDirect(data, size);
}

void TReceivePump::PostDrain() {
  if (drainPosted_.exchange(true)) return;  // one wake-up is enough for everything waiting
  std::weak_ptr<int> alive = alive_;
  loop_.Post([this, alive] {
    if (alive.expired()) return;
    Drain();
  });
}

void TReceivePump::Drain() {
  struct Counted {
    std::atomic<int>& n;
    explicit Counted(std::atomic<int>& n) : n(n) { ++n; }
    ~Counted() { --n; }
  } counted(draining_);
  drainPosted_ = false;
  std::uint8_t copy[kReceiveBuffer];
  // A datagram may stop the session: what is left in the ring then belongs to nobody.
  while (!stopRequest_.load()) {
    std::uint32_t read = ringRead_.load();
    if (read == ringWrite_.load(std::memory_order_acquire)) break;
    const RingSlot& slot = ring_[read % kRingSlots];
    std::size_t size = std::min<std::size_t>(slot.size, sizeof copy);
    std::memcpy(copy, slot.data, size);
    ringRead_.store(read + 1, std::memory_order_release);
    receiver_.OnDatagram(copy, size);
  }
}

// ---------------------------------------------------------------- frame source

bool TReceivePump::AttachFrameSource(int fd, Ready ready) {
  std::lock_guard lock(sourceMutex_);
  if (!receiving_) return false;
  sourceFd_ = fd;
  sourceReady_ = std::move(ready);
  ++sourceGeneration_;
  sourceChanged_->Signal();
  return true;
}

void TReceivePump::DetachFrameSource() {
  std::unique_lock lock(sourceMutex_);
  sourceFd_ = -1;
  sourceReady_ = nullptr;
  const std::uint64_t generation = ++sourceGeneration_;
  if (!receiving_ || std::this_thread::get_id() == thread_.get_id()) return;
  sourceChanged_->Signal();
  sourceTaken_.wait(lock, [&] { return sourceSeen_ >= generation || !receiving_; });
}

int TReceivePump::TakeFrameSource(std::uint64_t* generation) {
  std::lock_guard lock(sourceMutex_);
  *generation = sourceGeneration_;
  if (sourceSeen_ != sourceGeneration_) {
    sourceSeen_ = sourceGeneration_;
    sourceTaken_.notify_all();
  }
  return sourceFd_;
}

void TReceivePump::RunFrameSource(std::uint64_t generation) {
  // Under the lock, so a detach waits for the frames being read.
  std::lock_guard lock(sourceMutex_);
  if (generation != sourceGeneration_ || !sourceReady_) return;  // replaced while waiting
  if (!sourceReady_()) {
    // Failed for good: waiting on it would only spin.
    sourceFd_ = -1;
    sourceReady_ = nullptr;
  }
}

void TReceivePump::EndReceiving() {
  std::lock_guard lock(sourceMutex_);
  receiving_ = false;
  sourceTaken_.notify_all();
}

}  // namespace murvik
