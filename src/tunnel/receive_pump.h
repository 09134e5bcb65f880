#pragma once
// The socket side of a running session. One receive thread moves datagrams from the session's
// UDP socket into a fixed ring and wakes the loop, which hands them to the session in order;
// serial data and Ethernet frames may go straight to their channel from that thread while nothing
// waits in the ring. The same thread reads the network channel's adapter (the frame source).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devices/tap_port.h"
#include "platform/event_loop.h"
#include "platform/net.h"
#include "platform/read_ahead.h"

namespace murvik {

// What a session sends through and receives from while it runs.
class ISessionLink : public IFrameSourceHost {
 public:
  class Receiver {
   public:
    virtual ~Receiver() = default;
    // Loop thread, in arrival order.
    virtual void OnDatagram(std::uint8_t* data, std::size_t size) = 0;
    // Receive thread, when every earlier datagram has been handled: delivers it at once, or
    // answers false to have it queued.
    virtual bool DeliverDirect(std::uint8_t* data, std::size_t size) = 0;
  };

  // Socket, bind and the receive thread; false when one failed (bind failures are logged).
  virtual bool Open() = 0;
  // Any thread.
  virtual void SendTo(const platform::SockAddrV4& to, const std::uint8_t* data, std::size_t size) = 0;
  // Only datagrams from the server count; the others are counted and dropped.
  virtual void SetServer(const platform::SockAddrV4& server) = 0;
  // Off waits for a direct delivery under way.
  virtual void SetDirect(bool on) = 0;
  // Two steps, so that many links end together: tell the thread, then wait for it.
  virtual void SignalStop() = 0;
  virtual void Join() = 0;
  virtual std::uint64_t ForeignDatagrams() const = 0;
  virtual platform::SockAddrV4 LastForeignSender() const = 0;
};

using SessionLinkFactory =
    std::function<std::unique_ptr<ISessionLink>(platform::EventLoop& loop, ISessionLink::Receiver& receiver)>;

class TReceivePump : public ISessionLink {
 public:
  static constexpr int kRingSlots = 1024;
  static constexpr std::size_t kReceiveBuffer = 1540;  // wire::kMaxReceivedDatagram

  TReceivePump(platform::EventLoop& loop, Receiver& receiver, bool direct);
  ~TReceivePump() override;
  TReceivePump(const TReceivePump&) = delete;
  TReceivePump& operator=(const TReceivePump&) = delete;

  bool Open() override;
  void SendTo(const platform::SockAddrV4& to, const std::uint8_t* data, std::size_t size) override;
  void SetServer(const platform::SockAddrV4& server) override;
  void SetDirect(bool on) override;
  void SignalStop() override;
  void Join() override;
  std::uint64_t ForeignDatagrams() const override { return foreignDropped_.load(); }
  platform::SockAddrV4 LastForeignSender() const override;

  // The network channel's adapter, read on the receive thread.
  bool AttachFrameSource(int fd, Ready ready) override;
  void DetachFrameSource() override;

 private:
  // Trivially constructible, so the ring's pages stay untouched until datagrams arrive.
  struct RingSlot {
    std::uint32_t size;
    std::uint8_t data[kReceiveBuffer];
  };

  void ReceiveLoop();
  // Receive thread: the datagrams waiting now, at most `room` of them.
  void ReceiveDatagrams(std::uint32_t room);
  bool TryDeliverDirect(std::uint8_t* data, std::size_t size);
  // Receive thread: the frame source to wait for, from now on; acknowledges every change so far.
  int TakeFrameSource(std::uint64_t* generation);
  void RunFrameSource(std::uint64_t generation);
  void EndReceiving();
  void PostDrain();
  void Drain();

  platform::EventLoop& loop_;
  Receiver& receiver_;
  platform::UdpSocket socket_;
  std::atomic<std::uint64_t> server_{0};  // addr << 16 | port
  std::atomic<std::uint64_t> foreignDropped_{0};
  std::atomic<std::uint64_t> lastForeignSender_{0};

  // write index advanced only by the receive thread, read index only by the loop
  std::unique_ptr<RingSlot[]> ring_;
  std::atomic<std::uint32_t> ringWrite_{0};
  std::atomic<std::uint32_t> ringRead_{0};
  platform::ReadAhead socketReadAhead_;  // receive thread only
  std::atomic<bool> drainPosted_{false};
  std::atomic<int> draining_{0};  // the loop is inside Drain
  std::mutex directMutex_;        // held by a direct delivery
  bool direct_ = false;
  std::atomic<bool> stopRequest_{false};
  std::unique_ptr<platform::StopEvent> stopEvent_;
  std::thread thread_;

  // The frame source: changed under sourceMutex_ by any thread, taken by the receive thread at
  // the top of each turn; a change waits until the thread has taken it, so a detached source's
  // descriptor is neither waited for nor read once DetachFrameSource returns.
  std::mutex sourceMutex_;
  std::condition_variable sourceTaken_;
  int sourceFd_ = -1;
  Ready sourceReady_;
  std::uint64_t sourceGeneration_ = 0;
  std::uint64_t sourceSeen_ = 0;
  bool receiving_ = false;                                 // the receive thread runs its loop
  std::unique_ptr<platform::StopEvent> sourceChanged_;     // wakes the receive thread's wait
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted drains check it
};

}  // namespace murvik
