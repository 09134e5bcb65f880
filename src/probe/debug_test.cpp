/*
 * Runs the debug work as a state machine driven by a 10 ms loop timer and the session's receive
 * hook. The test walks phase_ from relay echo to module ping to an optional device ping, each
 * stage a TProbeStage filled by sends and matching replies; the query waits on the same hook and
 * timer. Device pings and scan addresses run on worker threads that post results back through
 * PostHere, so counters and output are only touched on the loop thread. UpdateHookAndTimer must
 * follow every change to phase_ or queryPending_ so the hook and timer exist exactly while needed.
 */
#include "probe/debug_test.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/icmp_echo.h"
#include "tunnel/client.h"
#include "tunnel/net_chanel.h"
#include "tunnel/session_states.h"
#include "tunnel/wire_format.h"

namespace murvik {

namespace {

// The value's low byte prints first: e.g. 0x0101A8C0 gives 192.168.1.1.
std::string Dotted(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                address >> 24);
  return text;
}

std::int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TDebugTest::TDebugTest(platform::EventLoop& loop, Host host) : TDebugTest(loop, std::move(host), Options{}) {}

TDebugTest::TDebugTest(platform::EventLoop& loop, Host host, Options options)
    : loop_(loop), host_(std::move(host)), options_(std::move(options)), self_(std::make_shared<TDebugTest*>(this)) {
  // The platform's availability check is defaulted only with the platform's pinger, so a caller's
  // own pinger is not judged by it.
  if (!options_.wallClockMs) options_.wallClockMs = SystemClockMs;
  if (!options_.pinger) {
    options_.pinger = [](std::uint32_t address) { return platform::IcmpEchoOnce(address); };
    if (!options_.pingerUnavailable)
      options_.pingerUnavailable = [] { return platform::IcmpEchoAvailability().reason; };
  }
}

TDebugTest::~TDebugTest() {
  // Order matters: the idle phase ends the device thread's loop before the join, scanCancel_ ends
  // the scan threads after their current attempt, and self_ is reset only after all joins so later
  // posts find nothing.
  phase_ = kIdle;
  if (deviceThread_.joinable()) deviceThread_.join();
  queryPending_ = false;
  if (hooked_) hooked_->RemoveHook();
  if (timer_ != 0) loop_.CancelTimer(timer_);
  scanCancel_ = true;
  JoinScanThreads();
  self_.reset();
}

void TDebugTest::PostHere(std::function<void(TDebugTest&)> task) {
  std::weak_ptr<TDebugTest*> weak = self_;
  loop_.Post([weak, task = std::move(task)] {
    // A task posted before destruction runs only if the object still exists when the loop reaches
    // it.
    if (auto self = weak.lock()) task(**self);
  });
}

void TDebugTest::Write(const std::string& line) const {
  if (host_.writeLine) host_.writeLine(line);
}

void TDebugTest::Changed() const {
  if (host_.stateChanged) host_.stateChanged();
}

std::string TDebugTest::Stamped(const char* text) const { return "[" + FormatStamp(WallNow()) + "]" + text; }

bool TDebugTest::SessionReady(const TClient& session) {
  // A stopped module has no port that is not ready, yet nothing of it answers.
  return session.IsRunning() && session.RegState() == AsNumber(Registration::Registered) &&
         session.LinkState() == AsNumber(Link::Online) && session.AllChannelsReady();
}

void TDebugTest::SetSession(TClient* session) {
  if (session == session_) return;
  // Stop and EndQuery remove the hook from the old session through hooked_ before session_
  // changes.
  Stop();
  if (queryPending_) EndQuery();
  session_ = session;
}

void TDebugTest::Close() {
  Stop();
  if (queryPending_) EndQuery();
}

// ---------------------------------------------------------------- the three-stage test

void TDebugTest::btnTestClick() {
  MURVIK_ON_LOOP_THREAD(loop_);
  if (TestRunning()) {
    Stop();
    return;
  }
  // A pending query blocks starting a test; the test button still stops a running one.
  if (queryPending_) return;
  if (!SessionReady()) {
    Write("模块未连接，不能测试");
    return;
  }
  std::uint32_t device = 0;
  if (const TNetChanel* net = session_->NetChanel(); net && net->USE != 0) {
    const TNetDevice* selected = net->SelectedDevice();
    const std::uint32_t proposed = selected ? selected->IP : net->IPMIN;
    // A cancelled address dialog leaves device at 0, which later skips the device stage.
    if (host_.askDeviceAddress)
      if (std::optional<std::uint32_t> chosen = host_.askDeviceAddress(proposed)) device = *chosen;
  }
  StartTest(device);
}

void TDebugTest::StartTest(std::uint32_t deviceAddress) {
  Write(Stamped("测试启动，请稍后..."));
  relay_.Clear();
  module_.Clear();
  device_.Clear();
  // Clearing all three stages first keeps counts from an earlier run out of this one's summaries.
  deviceAddress_ = deviceAddress;
  lastSendTick_ = loop_.Now() - kProbeSpacingMs;  // the first probe goes out on the first tick
  phase_ = kRelayEcho;
  UpdateHookAndTimer();
  Changed();
}

void TDebugTest::Stop() {
  // The phase is read once so the summary decision uses the phase that was running.
  const int phase = phase_.load();
  if (phase == kIdle) return;
  phase_ = kIdle;
  const char* closing = "测试终止";
  if (phase == kDevicePing) {
    // Joining before reading device_ makes every value the worker wrote visible here.
    if (deviceThread_.joinable()) deviceThread_.join();
    // Summaries appear only after a full device stage; any earlier end says the test was aborted.
    if (device_.sent >= TProbeStage::kProbes) {
      Write(relay_.Summary("云服务器"));
      Write(module_.Summary("模块"));
      Write(device_.Summary("设备"));
      closing = "测试结束";
    }
  }
  Write(Stamped(closing));
  UpdateHookAndTimer();
  Changed();
}

void TDebugTest::OnTick() {
  // The query deadline is checked on every tick, so it ends at the first tick more than 1500 ms
  // after sending.
  if (queryPending_ && platform::TickDiff(loop_.Now(), queryTick_) > kQueryTimeoutMs) EndQuery();
  switch (CurrentPhase()) {
    case kRelayEcho: StepProbeStage(relay_, true); break;
    case kModulePing: StepProbeStage(module_, false); break;
    default: break;
  }
}

void TDebugTest::StepProbeStage(TProbeStage& stage, bool relay) {
  const std::uint32_t now = loop_.Now();
  if (stage.sent >= TProbeStage::kProbes) {
    // With no reply at all the test stops at once instead of waiting out the settle time.
    if (stage.replies == 0) {
      Write(relay ? "云服务器无响应" : "模块无响应");
      Stop();
      return;
    }
    // Waits kStageSettleMs after the last probe so late replies still count. lastSendTick_ is not
    // reset on the move to kModulePing, so the first module probe goes out on the next tick, since
    // 1000 ms already exceed the 300 ms spacing.
    if (platform::TickDiff(now, lastSendTick_) < kStageSettleMs) return;
    for (int i = 0; i < TProbeStage::kProbes; ++i) Write(stage.ProbeLine(i, relay ? "云服务器" : "模块"));
    if (relay) {
      phase_ = kModulePing;
    } else if (deviceAddress_ != 0) {
      StartDeviceStage();
    } else {
      Stop();
    }
    return;
  }
  if (platform::TickDiff(now, lastSendTick_) < kProbeSpacingMs) return;
  const int index = stage.sent;
  // The send time and count are set before sending, so Answer accepts the reply for this index.
  stage.sendTime[index] = WallNow();
  ++stage.sent;
  lastSendTick_ = now;
  wire::Bytes probe = relay ? wire::EncodeEcho(index) : wire::EncodePing(index);
  if (relay)
    session_->SendToServer(probe.data(), probe.size());
  else
    session_->SendToModule(probe.data(), probe.size());
}

void TDebugTest::TellIfPingerUnavailable() const {
  if (!options_.pingerUnavailable) return;
  // Otherwise every device would look absent, with nothing to say why.
  if (const std::string reason = options_.pingerUnavailable(); !reason.empty())
    Write("无法发送ICMP回显请求：" + reason);
}

void TDebugTest::StartDeviceStage() {
  Write(Stamped(("ping " + Dotted(deviceAddress_)).c_str()));
  TellIfPingerUnavailable();
  device_.Clear();
  phase_ = kDevicePing;
  try {
    // Each ping blocks the worker, and the phase is checked before each one, so a stop ends the
    // loop after the ping under way. The final post with kProbes makes the loop thread stop the
    // test.
    deviceThread_ = std::thread([this] {
      for (int i = 0; i < TProbeStage::kProbes && phase_.load() == kDevicePing; ++i) {
        device_.sendTime[i] = WallNow();
        device_.sent = i + 1;
        if (options_.pinger(deviceAddress_)) {
          device_.replyTime[i] = WallNow();
          ++device_.replies;
        }
        PostHere([i](TDebugTest& t) { t.OnDeviceProbe(i); });
      }
      PostHere([](TDebugTest& t) { t.OnDeviceProbe(TProbeStage::kProbes); });
    });
  } catch (const std::system_error&) {
    // No thread could start: the test ends as aborted because device_.sent is still 0.
    Stop();
  }
}

void TDebugTest::OnDeviceProbe(int index) {
  // Posts arriving after a stop or during a later stage are ignored.
  if (CurrentPhase() != kDevicePing) return;
  if (index >= TProbeStage::kProbes) {
    Stop();
    return;
  }
  Write(device_.ProbeLine(index, "设备"));
}

// ---------------------------------------------------------------- module information

void TDebugTest::btnQueryConfClick() {
  MURVIK_ON_LOOP_THREAD(loop_);
  if (queryPending_) {
    EndQuery();
    return;
  }
  if (TestRunning()) return;
  if (!SessionReady()) {
    Write("模块未连接，不能查询");
    return;
  }
  // Firmware without the query flag gets its version and an upgrade hint instead of a query.
  if (!session_->InfoQueryFlag()) {
    Write(VersionLine(session_->DevType(), session_->DevSubType(), session_->FirmwareVersion()));
    Write("模块固件版本低，请升级到最新版本");
    return;
  }
  queryPending_ = true;
  queryTick_ = loop_.Now();
  // The hook is installed before the query is sent so the reply cannot arrive unseen.
  UpdateHookAndTimer();
  Write(Stamped("正在查询模块信息，请稍后..."));
  Changed();
  wire::Bytes query = wire::EncodeQueryInfo();
  session_->SendToModule(query.data(), query.size());
}

void TDebugTest::EndQuery() {
  queryPending_ = false;
  UpdateHookAndTimer();
  Changed();
}

void TDebugTest::OnInfoReply(const std::uint8_t* packet, std::size_t size) {
  std::optional<wire::InfoAck> reply = wire::DecodeInfoAck(packet, size);
  if (!reply) return;  // too short to read: the query waits on for a good one or its time-out
  // hooked_ is the session the hook sits on, which is where the reply came from.
  const TModuleCapabilities caps = CapabilitiesOf(*hooked_);
  info_.Read(reply->lines, caps);
  Write(VersionLine(hooked_->DevType(), hooked_->DevSubType(), hooked_->FirmwareVersion()));
  for (const std::string& line : InfoLines(info_, caps)) Write(line);
  EndQuery();
}

// ---------------------------------------------------------------- device scan

void TDebugTest::btnScanDeviceClick() {
  MURVIK_ON_LOOP_THREAD(loop_);
  if (scanRunning_) {
    if (host_.showError) host_.showError("搜索中，请等待搜索结束");
    return;
  }
  if (!SessionReady()) {
    Write("模块未连接，不能搜索设备");
    return;
  }
  const TNetChanel* net = session_->NetChanel();
  if (!net || net->USE == 0) {
    Write("未配置网口设备");
    return;
  }
  Write("搜索范围" + Dotted(net->IPMIN) + "-" + Dotted(net->IPMAX) +
        "，开始搜索（远程搜索可能需要几分钟，请等待提示搜索结束）");
  TellIfPingerUnavailable();
  // No scan is running, so joining only reaps threads that posted their end.
  JoinScanThreads();  // the last scan's, all ended
  cursor_.Reset(net->IPMIN, net->IPMAX);
  scanCancel_ = false;
  for (int i = 0; i < options_.scanThreads; ++i) {
    try {
      scanThreads_.emplace_back([this] {
        for (;;) {
          const std::uint32_t address = cursor_.Next();
          if (address == TScanCursor::kNotStarted || address == TScanCursor::kExhausted) break;
          try {
            // Up to kScanAttempts tries per address; the first answer reports it and moves on, and
            // cancellation is checked between tries.
            for (int attempt = 0; attempt < kScanAttempts && !scanCancel_.load(); ++attempt)
              if (options_.pinger(address)) {
                PostHere([address](TDebugTest& t) { t.OnScanFound(address); });
                break;
              }
          } catch (...) {
            // One address that fails oddly must not end the scan.
          }
          if (scanCancel_.load()) break;
        }
        PostHere([](TDebugTest& t) { t.OnScanThreadEnded(); });
      });
    } catch (const std::system_error&) {
      // Thread creation failing stops starting more; those already running carry the scan.
      break;
    }
  }
  scanThreadsLive_ = static_cast<int>(scanThreads_.size());
  // With no thread started the scan never shows as running.
  if (scanThreadsLive_ > 0) {
    scanRunning_ = true;
    Changed();
  }
}

void TDebugTest::OnScanFound(std::uint32_t address) { Write("找到设备" + Dotted(address)); }

void TDebugTest::OnScanThreadEnded() {
  // The count is touched only by loop-thread posts, so the last thread's end finishes the scan.
  if (--scanThreadsLive_ > 0) return;
  scanRunning_ = false;
  JoinScanThreads();
  Write("搜索结束");
  Changed();
}

void TDebugTest::JoinScanThreads() {
  for (std::thread& t : scanThreads_)
    if (t.joinable()) t.join();
  scanThreads_.clear();
}

// ---------------------------------------------------------------- the session's receive hook

bool TDebugTest::OnPacket(const std::uint8_t* packet, std::size_t size) {
  std::optional<wire::Header> head = wire::ReadHeader(packet, size);
  if (!head) return false;
  switch (head->command) {
    case wire::ECHO_ACK:
      // These three replies are claimed (true) even outside their phase; Answer drops indexes not
      // yet sent and duplicates.
      if (CurrentPhase() == kRelayEcho) relay_.Answer(head->seqId, WallNow());
      return true;
    case wire::PING_ACK:
      if (CurrentPhase() == kModulePing) module_.Answer(head->seqId, WallNow());
      return true;
    case wire::INFO_ACK:
      if (queryPending_) OnInfoReply(packet, size);
      return true;
    default: return false;
  }
}

void TDebugTest::UpdateHookAndTimer() {
  const bool needed = TestRunning() || queryPending_;
  // The hook goes on the session current at install time and is remembered in hooked_, so removal
  // reaches that same session.
  if (needed && !hooked_ && session_) {
    hooked_ = session_;
    hooked_->InstallHook([this](const std::uint8_t* p, std::size_t n, void*) { return OnPacket(p, n); }, this);
  } else if (!needed && hooked_) {
    hooked_->RemoveHook();
    hooked_ = nullptr;
  }
  if (needed && timer_ == 0) {
    timer_ = loop_.AddTimer(kTickMs, [this] { OnTick(); });
  } else if (!needed && timer_ != 0) {
    loop_.CancelTimer(timer_);
    timer_ = 0;
  }
}

}  // namespace murvik
