#pragma once
// The debug dialog's work, free of any toolkit: the three-stage test (relay echo, module ping,
// device ping), the module information query and the device scan, for one session at a time.
// Everything but the ping and scan threads runs on the loop thread; front-ends (the dialog,
// murvikd's test, info and scan commands) give it a place to write lines and a way to ask for
// the device address.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "probe/module_info.h"
#include "probe/probe_stage.h"
#include "probe/scan_cursor.h"

namespace murvik {

class TClient;

class TDebugTest {
 public:
  // One echo attempt to an address in network byte order; true when the device answered.
  using Pinger = std::function<bool(std::uint32_t address)>;

  struct Host {
    std::function<void(const std::string& line)> writeLine;
    // The test IP dialog, preset with the proposed address (network byte order); nullopt when
    // the user cancels it.
    std::function<std::optional<std::uint32_t>(std::uint32_t proposed)> askDeviceAddress;
    std::function<void(const std::string& text)> showError;
    // The test running, the query pending or the scan running changed (button captions, enables).
    std::function<void()> stateChanged;
  };
  struct Options {
    Pinger pinger;  // default: the platform's ICMP echo
    // Why the pinger cannot work, empty when it can; asked before a device stage or scan.
    std::function<std::string()> pingerUnavailable;
    std::function<std::int64_t()> wallClockMs;  // default: the system clock
    int scanThreads = 10;
  };

  enum Phase { kIdle = 0, kRelayEcho = 1, kModulePing = 2, kDevicePing = 3 };

  TDebugTest(platform::EventLoop& loop, Host host, Options options);
  TDebugTest(platform::EventLoop& loop, Host host);
  // Aborts a test, ends a query, and ends a running scan after the attempts under way.
  ~TDebugTest();
  TDebugTest(const TDebugTest&) = delete;
  TDebugTest& operator=(const TDebugTest&) = delete;

  // Online with every enabled port configured: what the test, the query and the scan need.
  static bool SessionReady(const TClient& session);

  // Before each show; a query still pending on the previous session ends first.
  void SetSession(TClient* session);
  TClient* Session() const { return session_; }

  // "启动测试" / "停止测试".
  void btnTestClick();
  // "模块信息".
  void btnQueryConfClick();
  // "搜索设备".
  void btnScanDeviceClick();
  // The dialog closes: a running test stops, a pending query ends; a scan goes on.
  void Close();

  Phase CurrentPhase() const { return static_cast<Phase>(phase_.load()); }
  bool TestRunning() const { return CurrentPhase() != kIdle; }
  bool QueryPending() const { return queryPending_; }
  bool ScanRunning() const { return scanRunning_; }
  // Whether the 10 ms timer is armed (only while a test or query needs it).
  bool TimerArmed() const { return timer_ != 0; }

  static constexpr std::uint32_t kProbeSpacingMs = 300;
  static constexpr std::uint32_t kStageSettleMs = 1000;
  static constexpr std::uint32_t kQueryTimeoutMs = 1500;
  static constexpr std::uint32_t kTickMs = 10;
  static constexpr int kScanAttempts = 4;

 private:
  bool SessionReady() const { return session_ && SessionReady(*session_); }
  std::int64_t WallNow() const { return options_.wallClockMs(); }
  void Write(const std::string& line) const;
  void Changed() const;
  std::string Stamped(const char* format) const;

  void StartTest(std::uint32_t deviceAddress);
  void Stop();
  void OnTick();
  void StepProbeStage(TProbeStage& stage, bool relay);
  void StartDeviceStage();
  // Writes why no device can answer, when the pinger cannot work.
  void TellIfPingerUnavailable() const;
  void OnDeviceProbe(int index);

  void EndQuery();
  void OnInfoReply(const std::uint8_t* packet, std::size_t size);

  void OnScanFound(std::uint32_t address);
  void OnScanThreadEnded();
  void JoinScanThreads();

  bool OnPacket(const std::uint8_t* packet, std::size_t size);
  void UpdateHookAndTimer();

  // Runs task on the loop unless this object is gone by then. Any thread: self_ changes only after
  // the worker threads have been joined.
  void PostHere(std::function<void(TDebugTest&)> task);

  platform::EventLoop& loop_;
  Host host_;
  Options options_;
  TClient* session_ = nullptr;
  TClient* hooked_ = nullptr;
  platform::EventLoop::TimerId timer_ = 0;
  std::shared_ptr<TDebugTest*> self_;  // the posted tasks' way back, reset when destroyed

  std::atomic<int> phase_{kIdle};
  TProbeStage relay_, module_, device_;
  std::uint32_t lastSendTick_ = 0;
  std::uint32_t deviceAddress_ = 0;
  std::thread deviceThread_;

  bool queryPending_ = false;
  std::uint32_t queryTick_ = 0;
  TModuleInfo info_;

  bool scanRunning_ = false;
  int scanThreadsLive_ = 0;
  TScanCursor cursor_;
  std::atomic<bool> scanCancel_{false};
  std::vector<std::thread> scanThreads_;
};

}  // namespace murvik
