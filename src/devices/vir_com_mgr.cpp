/*
 * Manages virtual serial pairs and TAP adapters by running the setupc and tapinstall tools and
 * parsing their text output. A worker thread runs one job at a time, chosen by taskCode_ and
 * guarded by busy_: it creates either a port pair or an adapter and stores the result for
 * TakeNewPort or TakeNewAdapter. A command thread runs queued pin and enable/disable commands in
 * order. The port and adapter lists sit behind their own mutexes and are replaced whole, so
 * readers see either the old list or the new one.
 */
#include "devices/vir_com_mgr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "devices/tapinstall_state.h"
#include "devices/zn_common_fun.h"
#include "diagnostics/server_log.h"
#include "platform/command_runner.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tap.h"
#include "platform/text.h"

namespace murvik {

namespace {

// The decimal number formed by the leading digits of s (0 when none): the way a plain
// conversion of "COM12" from its fourth character, or of "CNCA2" from its fifth, reads it.
int LeadingNumber(const std::string& s) {
  // Stops once past one million so the value fits in an int. "12abc" gives 12, and "" gives 0.
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > 1000000) break;
  }
  return static_cast<int>(v);
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!cur.empty()) lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

SSerInfo ParsePortLine(const std::string& line) {
  SSerInfo info;
  // Blanks and tabs become commas, so all three act as separators. "CNCA3 PortName=COM#
  // RealPortName=COM7" yields side 1, pair 3, PortName COM# and RealPortName COM7.
  std::string fields = ReplaceAll(ReplaceAll(line, " ", ","), "\t", ",");
  std::size_t pos = 0;
  // The <= lets the field after the last comma be read. pos then passes the end and the loop
  // stops.
  while (pos <= fields.size()) {
    std::size_t comma = fields.find(',', pos);
    if (comma == std::string::npos) comma = fields.size();
    std::string field = fields.substr(pos, comma - pos);
    pos = comma + 1;
    if (field.empty()) continue;
    auto eq = field.find('=');
    if (eq != std::string::npos) {
      std::string name = platform::AsciiUpper(field.substr(0, eq));
      std::string value = platform::AsciiUpper(field.substr(eq + 1));
      if (name == "PORTNAME") info.PortName = value;
      if (name == "REALPORTNAME") info.RealPortName = value;
      continue;
    }
    bool a = field.find("CNCA") != std::string::npos;
    bool b = field.find("CNCB") != std::string::npos;
    if (!a && !b) continue;
    // Side 1 is the CNCA end and 0 the CNCB end. When a line holds several device fields, the last
    // one wins.
    info.side = a ? 1 : 0;
    // A field that names a device but no number is no port at all.
    std::string digits = field.size() > 4 ? field.substr(4) : std::string();
    // The device name is taken to start the field: "CNCA12" gives 12, but "xCNCA1" gives -1
    // because "A1" is not all digits.
    info.pairIndex = AllDigits(digits) ? LeadingNumber(digits) : -1;
  }
  return info;
}

std::string TrimBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::vector<SSerInfo> ParsePortList(const std::string& text) {
  std::vector<SSerInfo> out;
  for (const auto& line : SplitLines(text)) out.push_back(ParsePortLine(line));
  return out;
}

bool HasComName(const SSerInfo& port) {
  // A choosable port is a CNCA end installed with PortName=COM# that has already received a real
  // COM name.
  return port.side == 1 && port.PortName == "COM#" && port.RealPortName.find("COM") != std::string::npos;
}

int ParseCreatedPairIndex(const std::string& text) {
  // Only the first whitespace-separated token counts. "CNCA4 ..." gives 4, while a token lacking
  // CNCA, or with nothing or non-digits after its first four characters, gives -1.
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return -1;
  std::size_t end = text.find_first_of(" \t\r\n", start);
  std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (token.find("CNCA") == std::string::npos || token.size() <= 4) return -1;
  std::string digits = token.substr(4);
  return AllDigits(digits) ? LeadingNumber(digits) : -1;
}

std::vector<ADAPTERINFO> ParseAdapterFind(const std::string& text) {
  std::vector<ADAPTERINFO> out;
  for (const auto& line : SplitLines(text)) {
    auto colon = line.find(':');
    // Lines with no colon or with more than one are skipped. "ROOT\NET\0001 : X #2" splits into
    // the id ROOT\NET\0001 and the description X #2.
    if (colon == std::string::npos || line.find(':', colon + 1) != std::string::npos) continue;
    ADAPTERINFO a;
    a.PnpInstanceID = TrimBlanks(line.substr(0, colon));
    a.Description = TrimBlanks(line.substr(colon + 1));
    out.push_back(std::move(a));
  }
  return out;
}

CVirComMgr::CVirComMgr(std::string driverFolder, ToolRunner runner)
    : driverFolder_(std::move(driverFolder)), runner_(std::move(runner)) {
  if (!driverFolder_.empty() && driverFolder_.back() != '/') driverFolder_ += '/';
  // Quoted once here, so each command line later only appends its arguments.
  setupcPrefix_ = platform::QuoteCommandWord(driverFolder_ + "setupc") + " ";
  tapinstallPrefix_ = platform::QuoteCommandWord(driverFolder_ + "tapinstall") + " ";
  if (!runner_) {
    runner_ = [](const std::string& commandLine) {
      std::string sink;
      // A failed run yields "", which every parser reads as no entries and ParseCreatedPairIndex
      // reads as -1.
      return RunCommand(commandLine, sink, 10) ? sink : std::string();
    };
  }
  worker_ = std::thread([this] { WorkerLoop(); });
  commandThread_ = std::thread([this] { CommandLoop(); });
}

CVirComMgr::~CVirComMgr() {
  {
    std::lock_guard lock(jobMutex_);
    // The pauses in CreatePortPair and CreateAdapter wait on terminate_, so join does not have to
    // sit out a whole polling run.
    terminate_ = true;
  }
  jobCv_.notify_all();
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lock(commandMutex_);
    commandsEnd_ = true;  // what is queued still runs: an adapter left enabled stays up for good
  }
  commandCv_.notify_all();
  if (commandThread_.joinable()) commandThread_.join();
}

void CVirComMgr::Enqueue(std::function<void()> command) {
  {
    std::lock_guard lock(commandMutex_);
    commands_.push_back(std::move(command));
  }
  commandCv_.notify_all();
}

void CVirComMgr::CommandLoop() {
  std::unique_lock lock(commandMutex_);
  for (;;) {
    commandCv_.wait(lock, [&] { return commandsEnd_ || !commands_.empty(); });
    // The loop returns only once the queue is empty, so setting commandsEnd_ drains pending
    // commands rather than discarding them.
    if (commands_.empty()) return;
    auto command = std::move(commands_.front());
    commands_.pop_front();
    // Covers the gap after the pop, when the queue is already empty but the command is still
    // running, so WaitForQueuedCommands does not report completion too early.
    commandRunning_ = true;
    // The lock is released while the command runs, so Enqueue can add commands in the meantime.
    lock.unlock();
    try {
      command();
    } catch (...) {
      // A tool that cannot be run leaves the device as it was; the next command still goes.
    }
    lock.lock();
    commandRunning_ = false;
    commandCv_.notify_all();
  }
}

// The queue is first in, first out, so then runs on the command thread after every command queued
// before it.
void CVirComMgr::AfterQueuedCommands(std::function<void()> then) { Enqueue(std::move(then)); }

bool CVirComMgr::WaitForQueuedCommands(int ms) {
  std::unique_lock lock(commandMutex_);
  // True once the queue is empty and nothing is running within ms milliseconds; false on timeout.
  return commandCv_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return commands_.empty() && !commandRunning_; });
}

std::string CVirComMgr::RunTool(const std::string& commandLine) { return runner_(commandLine); }

void CVirComMgr::RefreshPorts() {
  std::vector<SSerInfo> list = ParsePortList(RunTool(setupcPrefix_ + "LIST"));
  std::lock_guard lock(portsMutex_);
  ports_ = std::move(list);
}

std::vector<SSerInfo> CVirComMgr::Ports() const {
  std::lock_guard lock(portsMutex_);
  return ports_;
}

bool CVirComMgr::GetChoosablePorts(std::vector<SSerInfo>& out) {
  // Leaves out untouched and returns false while a worker job is pending.
  if (busy_) return false;
  out.clear();
  std::vector<int> numbers;
  std::lock_guard lock(portsMutex_);
  for (const auto& p : ports_) {
    if (!HasComName(p)) continue;
    int n = p.RealPortName.size() > 3 ? LeadingNumber(p.RealPortName.substr(3)) : 0;
    // Orders ports numerically by insertion. List order COM10, COM2a, COM2b becomes COM2a, COM2b,
    // COM10, with the two COM2 entries kept in their list order.
    auto at = std::upper_bound(numbers.begin(), numbers.end(), n);  // equal numbers keep list order
    out.insert(out.begin() + (at - numbers.begin()), p);
    numbers.insert(at, n);
  }
  return true;
}

std::string CVirComMgr::HiddenPortName(const std::string& comName) {
  std::lock_guard lock(portsMutex_);
  for (const auto& p : ports_)
    if (p.RealPortName == comName) return "CNCB" + std::to_string(p.pairIndex);
  return std::string();
}

void CVirComMgr::RequestNewPort() {
  {
    std::lock_guard lock(jobMutex_);
    // A request made while a job is pending is dropped, not queued.
    if (busy_) return;
    taskCode_ = 2;
    busy_ = true;
  }
  jobCv_.notify_all();
}

void CVirComMgr::SetNewPortWaitLimit(int attempts, int pauseMs) {
  std::lock_guard lock(jobMutex_);
  waitAttempts_ = attempts;
  waitPauseMs_ = pauseMs;
}

int CVirComMgr::NewPortWaitMs() const {
  std::lock_guard lock(jobMutex_);
  return waitAttempts_ * waitPauseMs_;
}

int CVirComMgr::NewAdapterWaitMs() const {
  std::lock_guard lock(jobMutex_);
  return 2 * adapterPauseMs_;  // three looks, two pauses
}

void CVirComMgr::CreatePortPair() {
  int index = ParseCreatedPairIndex(RunTool(setupcPrefix_ + "INSTALL PortName=COM# -"));
  SSerInfo found;
  if (index >= 0) {
    int attempts, pauseMs;
    {
      std::lock_guard lock(jobMutex_);
      attempts = waitAttempts_;
      pauseMs = waitPauseMs_;
    }
    bool ok = false;
    // Every attempt reloads the list and then pauses, including the attempt that found the port.
    // Twenty attempts of 500 ms bound the wait at about 10 seconds, the figure NewPortWaitMs
    // reports.
    for (int i = 0; i < attempts && !ok; ++i) {
      RefreshPorts();
      {
        std::lock_guard lock(portsMutex_);
        for (const auto& p : ports_) {
          if (p.side == 1 && p.pairIndex == index && p.RealPortName.find("COM") != std::string::npos) {
            found = p;
            ok = true;
            break;
          }
        }
      }
      std::unique_lock lock(jobMutex_);
      // Returning on shutdown skips the store below, so newPort_ stays as it was.
      if (jobCv_.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return terminate_; })) return;
    }
    if (!ok) {
      // Without a limit a pair that never gets its COM name would keep the wizard waiting for good.
      LogF(3, "CVirComMgr: pair CNCA%d got no COM name after %d attempts\r\n", index, attempts);
      found = SSerInfo{};
    }
  }
  std::lock_guard lock(jobMutex_);
  // An index of -1 from the INSTALL output also stores an empty result here.
  newPort_ = found;
}

bool CVirComMgr::TakeNewPort(SSerInfo& out) {
  std::lock_guard lock(jobMutex_);
  // The same test CreatePortPair uses to accept a port. Clearing afterwards means each result is
  // handed out only once.
  if (newPort_.side != 1 || newPort_.pairIndex == -1 || newPort_.RealPortName.find("COM") == std::string::npos)
    return false;
  out = newPort_;
  newPort_ = SSerInfo{};
  return true;
}

void CVirComMgr::ChangePins(const std::string& comName, const char* options) {
  int index = -1;
  {
    std::lock_guard lock(portsMutex_);
    for (const auto& p : ports_) {
      if (p.RealPortName == comName) {
        index = p.pairIndex;
        break;
      }
    }
  }
  if (index < 0) return;
  char line[64];
  // The same options go to both ends of the pair, CNCA first. A COM name missing from the list
  // changes nothing.
  std::snprintf(line, sizeof line, " change CNCA%d %s", index, options);
  RunTool(setupcPrefix_ + line);
  std::snprintf(line, sizeof line, " change CNCB%d %s", index, options);
  RunTool(setupcPrefix_ + line);
}

void CVirComMgr::SetPinsOnOpen(const std::string& comName) {
  // Queued, so pin changes run in the order they were asked for and the caller never waits for the
  // tool.
  Enqueue([this, comName] { ChangePins(comName, "cts=lopen,dsr=lopen"); });
}
void CVirComMgr::RestorePins(const std::string& comName) {
  Enqueue([this, comName] { ChangePins(comName, "cts=rrts,dsr=rdtr"); });
}

void CVirComMgr::RefreshAdapters() {
  // The adapter tool's records are the adapters; its find output describes them.
  std::vector<ADAPTERINFO> list;
  std::string error;
  if (auto state = driver::LoadAdapterState(&error)) {
    for (const auto& r : state->adapters) {
      // Only records with the TAP component id count. Each description starts empty and is filled
      // in from the find output below.
      if (r.componentId == driver::kTapComponentId) list.push_back({"", r.guid, r.instanceId, r.connectionName});
    }
  } else {
    // An unreadable or damaged state file leaves the list empty, so every lookup by description
    // fails until the file is fixed.
    LogF(3, "CVirComMgr: %s\r\n", error.c_str());
  }
  for (const auto& line : ParseAdapterFind(RunTool(tapinstallPrefix_ + "find tap0901"))) {
    for (auto& a : list) {
      // Matched on the exact instance id text. A record the find output does not list keeps an
      // empty description, which FindAdapter never matches.
      if (a.PnpInstanceID == line.PnpInstanceID) {
        a.Description = line.Description;
        break;
      }
    }
  }
  std::lock_guard lock(adaptersMutex_);
  adapters_ = std::move(list);
}

std::vector<ADAPTERINFO> CVirComMgr::Adapters() const {
  std::lock_guard lock(adaptersMutex_);
  return adapters_;
}

bool CVirComMgr::GetAdapters(std::vector<ADAPTERINFO>& out) {
  if (busy_) return false;
  out = Adapters();
  return true;
}

bool CVirComMgr::FindAdapter(const std::string& description, ADAPTERINFO* out) const {
  // An empty name names no adapter, not one the find output left undescribed.
  if (description.empty()) return false;
  std::lock_guard lock(adaptersMutex_);
  for (const auto& a : adapters_) {
    // The first adapter with exactly this description is returned.
    if (a.Description == description) {
      if (out != nullptr) *out = a;
      return true;
    }
  }
  return false;
}

bool CVirComMgr::AdapterExists(const std::string& description) { return FindAdapter(description, nullptr); }

std::string CVirComMgr::AdapterGuid(const std::string& description) {
  ADAPTERINFO a;
  return FindAdapter(description, &a) ? a.InstanceGuid : std::string();
}

std::string CVirComMgr::AdapterConnectionName(const std::string& description) {
  ADAPTERINFO a;
  return FindAdapter(description, &a) ? a.ConnectionName : std::string();
}

void CVirComMgr::RequestNewAdapter() {
  {
    std::lock_guard lock(jobMutex_);
    if (busy_) return;
    taskCode_ = 7;
    busy_ = true;
  }
  jobCv_.notify_all();
}

void CVirComMgr::SetNewAdapterPause(int pauseMs) {
  std::lock_guard lock(jobMutex_);
  adapterPauseMs_ = pauseMs;
}

void CVirComMgr::CreateAdapter() {
  // The list from before the install is the baseline: the new adapter is the first described one
  // whose description is not in it.
  const std::vector<ADAPTERINFO> snapshot = Adapters();
  RunTool(tapinstallPrefix_ + "install OemWin2k.inf tap0901");
  int pauseMs;
  {
    std::lock_guard lock(jobMutex_);
    pauseMs = adapterPauseMs_;
  }
  // Three looks with two pauses between them, so a pause of 1000 ms gives the 2000 ms that
  // NewAdapterWaitMs reports. Finding nothing leaves newAdapter_ unchanged.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RefreshAdapters();
    const std::vector<ADAPTERINFO> list = Adapters();
    for (const auto& a : list) LogF(3, "%s\r\n", a.Description.c_str());
    for (const auto& a : list) {
      // One without a description cannot be chosen by name; a later look may describe it.
      if (a.Description.empty()) continue;
      bool known = std::any_of(snapshot.begin(), snapshot.end(),
                               [&](const ADAPTERINFO& s) { return s.Description == a.Description; });
      if (!known) {
        std::lock_guard lock(jobMutex_);
        newAdapter_ = a;
        return;
      }
    }
    if (attempt == 2) break;
    std::unique_lock lock(jobMutex_);
    if (jobCv_.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return terminate_; })) return;
  }
}

bool CVirComMgr::TakeNewAdapter(ADAPTERINFO& out) {
  std::lock_guard lock(jobMutex_);
  // Both a description and a GUID are required, and clearing them afterwards makes the result
  // one-shot.
  if (newAdapter_.Description.empty() || newAdapter_.InstanceGuid.empty()) return false;
  out = newAdapter_;
  newAdapter_.Description.clear();
  newAdapter_.InstanceGuid.clear();
  return true;
}

bool CVirComMgr::SwitchCarrier(const std::string& description, bool on) {
  ADAPTERINFO a;
  // Does nothing when the description is unknown or its interface no longer exists.
  if (!FindAdapter(description, &a) || !platform::InterfaceExists(a.ConnectionName)) return false;
  std::string error;
  if (platform::SetAttachedCarrier(a.ConnectionName, on, &error)) return true;
  LogF(3, "CVirComMgr: %s\r\n", error.c_str());
  return false;
}

bool CVirComMgr::DisconnectAdapter(const std::string& description) { return SwitchCarrier(description, false); }
bool CVirComMgr::ConnectAdapter(const std::string& description) { return SwitchCarrier(description, true); }

void CVirComMgr::RunAdapterCommand(const std::string& description, const char* command) {
  ADAPTERINFO a;
  if (!FindAdapter(description, &a) || a.PnpInstanceID.empty()) return;
  // Builds, for example, the quoted tapinstall path followed by disable @ROOT\NET\0001.
  RunTool(tapinstallPrefix_ + " " + command + " @" + a.PnpInstanceID);
}

void CVirComMgr::DisableAdapter(const std::string& description) {
  Enqueue([this, description] { RunAdapterCommand(description, "disable"); });
}
void CVirComMgr::EnableAdapter(const std::string& description) {
  Enqueue([this, description] { RunAdapterCommand(description, "enable"); });
}

void CVirComMgr::WorkerLoop() {
  std::unique_lock lock(jobMutex_);
  for (;;) {
    jobCv_.wait(lock, [&] { return terminate_ || taskCode_ != 0; });
    // terminate_ is tested before taskCode_, so a job still pending at shutdown never runs.
    if (terminate_) return;
    int task = taskCode_;
    lock.unlock();
    // Code 2 comes from RequestNewPort and code 7 from RequestNewAdapter.
    if (task == 2) CreatePortPair();
    if (task == 7) CreateAdapter();
    lock.lock();
    taskCode_ = 0;
    // busy_ is cleared only after the job has stored its result, so a caller that sees busy_ false
    // can take the result at once.
    busy_ = false;
  }
}

}  // namespace murvik
