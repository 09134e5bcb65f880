/*
 * Opens the hidden end of a virtual serial pair for a visible COM name and runs a thread that
 * passes everything read from it to the request's receiver. Open resolves the name through the
 * lookup and takes the end, starting the pair's holder through setupc when none runs. It then
 * reads the line settings and starts ServiceLoop, which refreshes them after every read, so Line
 * reports the latest values. Close signals the stop event and joins the thread before it releases
 * the end.
 */
#include "devices/vir_com.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "devices/vir_com_mgr.h"
#include "diagnostics/server_log.h"
#include "platform/paths.h"

namespace murvik {

namespace {

// The owner takes at most kChunk bytes per call (one COM_DATA). Reading more at once and handing
// it over in slices saves a wake-up, a read and a line query per slice when the program streams.
constexpr std::size_t kChunk = 512;
// 4096 bytes per read, which reach the receiver in at most eight slices.
constexpr std::size_t kReadSize = 8 * kChunk;

}  // namespace

TVirCom::TVirCom(VirComPortRequest request, HiddenNameLookup lookup, std::string driverFolder)
    : request_(std::move(request)), lookup_(std::move(lookup)), driverFolder_(std::move(driverFolder)) {
  // Without a lookup every name resolves to "", which Open rejects.
  if (!lookup_) lookup_ = [](const std::string&) { return std::string(); };
  if (driverFolder_.empty()) driverFolder_ = platform::DriverFolder();
  // The empty case is replaced by the platform folder first, so back() is never called on an empty
  // string.
  if (driverFolder_.back() != '/') driverFolder_ += '/';
}

TVirCom::~TVirCom() { Close(); }

bool TVirCom::Open() {
  std::string device = lookup_(request_.portName);
  // Requires CNCB followed only by a decimal number: CNCB3 gives pair 3, while CNCB, CNCB3x and
  // CNCB-1 all fail.
  if (device.size() < 5 || device.compare(0, 4, "CNCB") != 0) return false;
  char* end = nullptr;
  long index = std::strtol(device.c_str() + 4, &end, 10);
  if (end == device.c_str() + 4 || *end != '\0' || index < 0) return false;
  std::string state = platform::DriverStateDir();
  int n = static_cast<int>(index);
  std::string error;
  if (!end_.Take(state, n, &error)) {
    // After a reboot (or a killed holder) the first user brings the holder back.
    if (platform::PairHolderRunning(state, n)) {
      LogF(3, "TVirCom::%s: %s", device.c_str(), error.c_str());
      return false;
    }
    platform::StartDetached({driverFolder_ + "setupc", "hold", std::to_string(n)});
    // Polls up to 200 times at 25 ms intervals, about 5 seconds, for the holder to appear. The
    // take below is retried even if the holder never shows up.
    for (int i = 0; i < 200 && !platform::PairHolderRunning(state, n); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!end_.Take(state, n, &error)) {
      LogF(3, "TVirCom::%s: %s", device.c_str(), error.c_str());
      return false;
    }
  }
  TakeLine();
  LogF(3, "m_BaudRate=%u, m_ByteSize=%d, m_Parity=%d, m_StopBits=%d\n", m_BaudRate.load(), m_ByteSize.load(),
       m_Parity.load(), m_StopBits.load());
  // Clearing the event lets a reopen after Close start a loop that does not stop at once on the
  // old signal.
  stop_.Clear();
  thread_ = std::thread([this] { ServiceLoop(); });
  return true;
}

void TVirCom::TakeLine() {
  platform::SerialLine line;
  if (!end_.Line(&line)) return;
  m_BaudRate = line.baud;
  // Until the driver has observed a format, the requested byte size and parity stand. Baud rate
  // and stop bits always come from the line. A failed query keeps all the previous values.
  m_ByteSize = line.formatObserved ? line.byteSize : request_.byteSize;
  m_Parity = line.formatObserved ? line.parity : request_.parity;
  m_StopBits = line.stopBits;
}

void TVirCom::ServiceLoop() {
  std::uint8_t buf[kReadSize];
  for (;;) {
    long n = end_.Read(buf, sizeof buf, stop_.Fd());
    // A zero or negative count, from the stop event or from an error, ends the thread.
    if (n <= 0) return;
    TakeLine();
    // A 1300-byte read, for example, reaches the receiver as 512, 512 and 276 bytes.
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += kChunk) {
      std::size_t size = std::min(kChunk, static_cast<std::size_t>(n) - at);
      LogF(3, "TVirCom::type=COM, Read data,length=%d", static_cast<int>(size));
      if (request_.receiver) request_.receiver(buf + at, size);
    }
  }
}

bool TVirCom::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!end_.IsOpen()) return false;
  LogF(3, "TVirCom::type=COM, Write data,length=%d", static_cast<int>(count));
  // Only a write of the full count counts as success.
  return end_.Write(bytes, count) == static_cast<long>(count);
}

bool TVirCom::Close() {
  if (thread_.joinable()) {
    stop_.Signal();
    thread_.join();
  }
  end_.Release();
  return true;
}

wire::LineSettings TVirCom::Line() const {
  wire::LineSettings s;
  s.baudRate = m_BaudRate;
  s.byteSize = m_ByteSize;
  s.parity = m_Parity;
  s.stopBits = m_StopBits;
  return s;
}

}  // namespace murvik
