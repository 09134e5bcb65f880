#pragma once
// The local TAP adapter as a network channel uses it, and the adapter control the channel needs
// from the device manager. Both sit behind interfaces so the channel runs against fakes in tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace murvik {

class ITapDevice {
 public:
  using Receiver = std::function<void(const std::uint8_t* frame, std::size_t count)>;
  virtual ~ITapDevice() = default;
  // Settings, applied while the device is closed. Addresses in network byte order.
  virtual bool SetIpAddress(std::uint32_t address, std::uint32_t mask) = 0;
  virtual bool SetMtu(int mtu) = 0;
  // Twelve hex digits ("001A2B3C4D5E"); nullptr removes the setting.
  virtual bool SetMacAddress(const std::string* text) = 0;
  // Attaches, switches the carrier on and starts delivering frames to the receiver.
  virtual bool Open() = 0;
  virtual bool Write(const std::uint8_t* frame, std::size_t count) = 0;
  // Stops the reader thread before it returns; true also when not open.
  virtual bool Close() = 0;
};

// A thread that already waits for the module's datagrams and can wait for an adapter's frames
// as well, so that both directions of the Ethernet path run on one thread: a round trip then
// wakes one thread on the PC side instead of two, which shortens it measurably.
class IFrameSourceHost {
 public:
  // Answers whether to keep waiting for the source; false after it failed for good.
  using Ready = std::function<bool()>;
  virtual ~IFrameSourceHost() = default;
  // From now on calls ready on the host's thread whenever fd is readable; false when the host
  // has no thread running. One source at a time; a new one replaces the old.
  virtual bool AttachFrameSource(int fd, Ready ready) = 0;
  // Returns once the host's thread neither waits for the source nor calls its ready any more.
  // Not from within ready.
  virtual void DetachFrameSource() = 0;
};

struct TapDeviceRequest {
  std::string adapterName;  // the adapter's description, as the channel stores it
  ITapDevice::Receiver receiver;
  IFrameSourceHost* host = nullptr;  // reads the adapter when set; else the device's own thread
};

// Makes the adapter object of a channel; nullptr when this build has none.
using TapDeviceFactory = std::function<std::unique_ptr<ITapDevice>(const TapDeviceRequest&)>;
TapDeviceFactory& TapDevices();

// What the device manager does for a network channel, by adapter description.
class IAdapterControl {
 public:
  virtual ~IAdapterControl() = default;
  virtual bool AdapterExists(const std::string& description) = 0;
  virtual bool ConnectAdapter(const std::string& description) = 0;
  virtual bool DisconnectAdapter(const std::string& description) = 0;
  // These two run the adapter tool: they may return before it has run, in the order asked.
  virtual void EnableAdapter(const std::string& description) = 0;
  virtual void DisableAdapter(const std::string& description) = 0;
  // then runs (on any thread) once everything asked before it has run.
  virtual void AfterQueuedCommands(std::function<void()> then) = 0;
};

}  // namespace murvik
