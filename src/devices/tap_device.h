#pragma once
// The program's handle on one local TAP adapter: its settings act on the Linux interface, Open
// attaches to it and hands every frame to the network channel, read on the host's thread when
// one is given (the session's receive thread), else on a reader thread of its own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/tap_port.h"
#include "platform/net.h"
#include "platform/read_ahead.h"
#include "platform/tap.h"

namespace murvik {

class TTapDevice : public ITapDevice {
 public:
  // The interface behind an adapter description; "" when the manager does not list it.
  using InterfaceLookup = std::function<std::string(const std::string& description)>;

  TTapDevice(std::string adapterName, Receiver receiver, InterfaceLookup lookup, IFrameSourceHost* host = nullptr);
  ~TTapDevice() override;

  bool SetIpAddress(std::uint32_t address, std::uint32_t mask) override;
  bool SetMtu(int mtu) override;
  bool SetMacAddress(const std::string* text) override;
  bool Open() override;
  bool Write(const std::uint8_t* frame, std::size_t count) override;
  bool Close() override;

  static constexpr std::size_t kFrameBuffer = 1560;

 private:
  std::string Interface() const;
  // Logs a failed operation; the first one of each object also reaches the user, since a
  // missing capability would otherwise leave the adapter silently unconfigured.
  bool Report(const std::string& errorText);
  void ReaderLoop();
  // On the host's thread: the frames waiting now, a bounded number so the datagrams get a turn.
  bool ReadWaitingFrames();

  const std::string adapterName_;
  Receiver receiver_;
  InterfaceLookup lookup_;
  IFrameSourceHost* const host_;
  bool hosted_ = false;  // the host reads; Open and Close only
  platform::TapAttachment tap_;
  platform::ReadAhead readAhead_;  // the host's thread only
  std::unique_ptr<platform::StopEvent> stop_;
  std::thread reader_;
  std::atomic<bool> open_{false};
  // Writes come from the loop and from the session's receive thread; Open and Close swap the
  // attachment under the same lock, so no write lands on a descriptor being closed.
  std::mutex writeMutex_;
  bool reported_ = false;
};

}  // namespace murvik
