/*
 * Drives one TAP adapter through its Linux interface, which the lookup resolves from the adapter
 * name on every call. Settings go straight to the interface. Open attaches the tap and raises the
 * carrier, then either registers ReadWaitingFrames with the host or starts ReaderLoop on a thread
 * of its own with a stop event. Both read paths hand each frame to the receiver. Write and the
 * attach and detach steps share writeMutex_, and Close undoes Open: it leaves the host or stops
 * and joins the reader, then detaches the tap.
 */
#include "devices/tap_device.h"

#include <poll.h>

#include "devices/ethernet_frame.h"
#include "diagnostics/server_log.h"
#include "platform/message_box.h"

namespace murvik {

namespace {
constexpr int kFramesPerTurn = 64;
}  // namespace

TTapDevice::TTapDevice(std::string adapterName, Receiver receiver, InterfaceLookup lookup, IFrameSourceHost* host)
    : adapterName_(std::move(adapterName)), receiver_(std::move(receiver)), lookup_(std::move(lookup)), host_(host) {}

TTapDevice::~TTapDevice() { Close(); }

// With no lookup, or an adapter the lookup does not list, the name is empty; each setter then
// answers false without a report.
std::string TTapDevice::Interface() const { return lookup_ ? lookup_(adapterName_) : std::string(); }

// Always answers false, so a setter can end in "|| Report(error)" and still report failure.
bool TTapDevice::Report(const std::string& errorText) {
  LogF(3, "TTapDevice(%s): %s\r\n", adapterName_.c_str(), errorText.c_str());
  if (!reported_) {
    reported_ = true;
    ShowError("Adapter \"" + adapterName_ + "\": " + errorText);
  }
  return false;
}

bool TTapDevice::SetIpAddress(std::uint32_t address, std::uint32_t mask) {
  const std::string name = Interface();
  if (name.empty()) return false;
  std::string error;
  return platform::SetInterfaceIpv4(name, address, mask, &error) || Report(error);
}

bool TTapDevice::SetMtu(int mtu) {
  const std::string name = Interface();
  if (name.empty()) return false;
  std::string error;
  return platform::SetInterfaceMtu(name, mtu, &error) || Report(error);
}

bool TTapDevice::SetMacAddress(const std::string* text) {
  const std::string name = Interface();
  if (name.empty()) return false;
  if (text == nullptr) return true;  // a Linux interface always has an address: nothing to remove
  auto mac = ethernet::ParseMacText(*text);
  if (!mac) return Report("bad MAC address text \"" + *text + "\"");
  std::string error;
  return platform::SetInterfaceMac(name, *mac, &error) || Report(error);
}

bool TTapDevice::Open() {
  if (open_) return true;
  const std::string name = Interface();
  if (name.empty()) return false;
  LogF(3, "TTapDevice::Open(), device_path=%s", ("/dev/net/tun:" + name).c_str());
  std::string error;
  // The lock is held through attach and carrier, so a concurrent Write never uses a half-set-up
  // tap. Every failure path unlocks before Report.
  std::unique_lock lock(writeMutex_);
  if (!tap_.Attach(name, false, &error)) {
    lock.unlock();
    return Report(error);
  }
  if (!tap_.SetCarrier(true, &error)) {
    tap_.Detach();
    lock.unlock();
    return Report(error);
  }
  // open_ is set before the reader starts, because ReaderLoop runs only while it is true.
  open_ = true;
  // When the host takes the descriptor, no thread or stop event is made, and the lock is released
  // on return.
  if (host_ != nullptr && host_->AttachFrameSource(tap_.Fd(), [this] { return ReadWaitingFrames(); })) {
    hosted_ = true;
    return true;
  }
  try {
    stop_ = std::make_unique<platform::StopEvent>();
    reader_ = std::thread([this] { ReaderLoop(); });
  } catch (const std::exception& e) {
    // If the thread cannot start, the steps so far are undone and open_ goes back to false.
    open_ = false;
    stop_.reset();
    tap_.Detach();
    lock.unlock();
    return Report(e.what());
  }
  return true;
}

bool TTapDevice::ReadWaitingFrames() {
  std::uint8_t frame[kFrameBuffer];
  // kFramesPerTurn is the figure given to readAhead_.Limit, and reads stop at the limit it
  // answers.
  const int limit = readAhead_.Limit(kFramesPerTurn);
  int reads = 0;
  while (reads < limit) {
    const long n = tap_.TryRead(frame, sizeof frame);
    // 0 means no frame is waiting now, which ends the turn.
    if (n == 0) break;
    if (n < 0) {
      LogF(3, "TTapDevice(%s): reading the adapter failed (errno %d); its frames are no longer read\r\n",
           adapterName_.c_str(), platform::LastSystemError());
      // Answering false tells the host to stop waiting on this descriptor for good.
      return false;
    }
    ++reads;
    if (receiver_) receiver_(frame, static_cast<std::size_t>(n));
  }
  // EndTurn is told how many reads this turn used out of the limit.
  readAhead_.EndTurn(reads, limit);
  return true;
}

void TTapDevice::ReaderLoop() {
  std::uint8_t frame[kFrameBuffer];
  const int stopFd = stop_->Fd();
  while (open_) {
    long n = tap_.Read(frame, sizeof frame, stopFd);
    // A 0 from Read ends the loop.
    if (n == 0) break;
    if (n < 0) {
      // The interface went away under us: try again at a calm pace until Close.
      pollfd p{stopFd, POLLIN, 0};
      // The poll paces retries at one every 200 ms, and it ends the loop as soon as stop is
      // signalled.
      if (::poll(&p, 1, 200) > 0) break;
      continue;
    }
    if (receiver_) receiver_(frame, static_cast<std::size_t>(n));
  }
}

bool TTapDevice::Write(const std::uint8_t* frame, std::size_t count) {
  std::lock_guard lock(writeMutex_);
  if (!open_) return false;
  return tap_.Write(frame, count) == static_cast<long>(count);
}

bool TTapDevice::Close() {
  // exchange lets the body run only once, even when Close is called again or from the destructor.
  if (!open_.exchange(false)) return true;
  if (hosted_) {
    // The host detaches first, so its thread no longer calls ReadWaitingFrames once the tap goes.
    host_->DetachFrameSource();
    hosted_ = false;
  }
  if (stop_) stop_->Signal();
  // The reader is joined before the tap is detached, so it never reads a closed descriptor.
  if (reader_.joinable()) reader_.join();
  stop_.reset();
  // This lock keeps a concurrent Write off the descriptor while it is being detached.
  std::lock_guard lock(writeMutex_);
  tap_.Detach();
  return true;
}

}  // namespace murvik
