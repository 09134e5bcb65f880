// driver/setupc: creates, lists, changes and removes virtual serial port pairs. Each pair has a
// holder process that keeps its hidden end, so the visible path works with no session running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/setupc_state.h"
#include "platform/paths.h"
#include "platform/serial_pair.h"
#include "platform/text.h"

namespace {

using murvik::driver::PairRecord;
using murvik::driver::PairState;
namespace platform = murvik::platform;

// Printed to standard error with exit 2 on most malformed commands, and to standard output with
// exit 0 for --help.
const char kUsage[] =
    "Usage: setupc <command>\n"
    "  LIST                          list the port pairs, one line per port end\n"
    "  INSTALL PortName=COM# -       create a pair; its A end gets the lowest free COM name\n"
    "  INSTALL PortName=COM<n> -     create a pair whose A end is COM<n>\n"
    "  remove <n>                    remove pair n\n"
    "  change CNCA<n>|CNCB<n> <opts> record pin options (cts=...,dsr=...) of one port end\n"
    "  hold <n>                      keep the hidden end of pair n (started by the other commands)\n"
    "  repair                        rebuild a damaged pair record from the running pairs; the\n"
    "                                damaged file is kept as pairs.json.bad\n"
    "  --help                        this text\n"
    "Linux pseudo-terminals have no modem lines: pin options are recorded, not wired.\n";

// Accepts digits only, one to six of them, so stoi cannot overflow and signs or spaces are
// refused; "007" gives 7.
bool ParseNumber(const std::string& s, int* out) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(s);
  return true;
}

// Writes each pin as ",name=value" in name order, so {cts: on, dsr: off} gives ",cts=on,dsr=off",
// ready to append to a port line.
std::string Options(const std::map<std::string, std::string>& pins) {
  std::string out;
  for (const auto& [name, value] : pins) out += "," + name + "=" + value;
  return out;
}

// Prints two lines per pair: the A end with its COM number and the B end with no name; pin options
// appear only for ends that have them.
void PrintPair(const PairRecord& p) {
  auto a = p.pins.find("CNCA");
  auto b = p.pins.find("CNCB");
  std::printf("       CNCA%d PortName=COM#,RealPortName=COM%d%s\n", p.index, p.com,
              a == p.pins.end() ? "" : Options(a->second).c_str());
  std::printf("       CNCB%d PortName=-%s\n", p.index, b == p.pins.end() ? "" : Options(b->second).c_str());
}

// Starts the pair's holder when none answers, and waits until one does.
bool EnsureHolder(int index) {
  std::string state = platform::DriverStateDir();
  if (platform::PairHolderRunning(state, index)) return true;
  // The holder is this same program run as "setupc hold <n>", taken from the running program's
  // directory.
  std::string self = platform::JoinPath(platform::ProgramDir(), "setupc");
  if (!platform::StartDetached({self, "hold", std::to_string(index)})) return false;
  // Polls 200 times at 25 ms intervals, so a holder gets about five seconds to answer.
  for (int i = 0; i < 200; ++i) {
    if (platform::PairHolderRunning(state, index)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

bool Save(const PairState& state) {
  std::string error;
  if (murvik::driver::SaveState(state, &error)) return true;
  std::fprintf(stderr, "setupc: cannot write %s: %s\n", murvik::driver::StateFilePath().c_str(), error.c_str());
  return false;
}

// Every command except hold takes this lock before loading the record and keeps it for the rest of
// the command, so two runs cannot both change the record and lose one of the changes.
bool Locked(const platform::FileLock& lock) {
  if (lock.Locked()) return true;
  std::fprintf(stderr, "setupc: cannot lock %s\n", murvik::driver::StateLockPath().c_str());
  return false;
}

// A damaged record stops the command: taken as empty, it would hand out the numbers of pairs
// that still exist and forget them at the next save.
std::optional<PairState> Load() {
  std::string error;
  auto state = murvik::driver::LoadState(&error);
  if (!state) std::fprintf(stderr, "setupc: %s\n", error.c_str());
  return state;
}

// Listing also restarts any holder that has stopped; a pair is printed even when its holder does
// not start.
int List() {
  platform::FileLock lock(murvik::driver::StateLockPath());
  if (!Locked(lock)) return 1;
  auto state = Load();
  if (!state) return 1;
  for (const auto& p : state->pairs) {
    if (!EnsureHolder(p.index)) std::fprintf(stderr, "setupc: pair %d: holder did not start\n", p.index);
    PrintPair(p);
  }
  return 0;
}

int Install(const std::vector<std::string>& args) {
  // Only the first argument's form is checked; the second just has to be present. The prefix test
  // ignores case, so "portname=com5" passes.
  if (args.size() != 2 || platform::AsciiUpper(args[0]).rfind("PORTNAME=COM", 0) != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::FileLock lock(murvik::driver::StateLockPath());
  if (!Locked(lock)) return 1;
  auto loaded = Load();
  if (!loaded) return 1;
  PairState& state = *loaded;
  // Drops the 12 characters of "PORTNAME=COM": "portname=com5" leaves "5", and "PortName=COM#"
  // leaves "#".
  std::string wanted = platform::AsciiUpper(args[0]).substr(12);
  int com = 0;
  if (wanted == "#") {
    com = state.FreeCom();
  } else if (!ParseNumber(wanted, &com) || com < 1 || com > 255 || state.ComTaken(com)) {
    std::fprintf(stderr, "setupc: COM%s is not free\n", wanted.c_str());
    return 1;
  }
  // Only FreeCom can leave 0 here, since an explicit number below 1 was refused above.
  if (com == 0) {
    std::fputs("setupc: no free COM number\n", stderr);
    return 1;
  }
  PairRecord pair;
  pair.index = state.FreeIndex();
  pair.com = com;
  state.SetCom(com, true);
  state.pairs.push_back(pair);
  std::sort(state.pairs.begin(), state.pairs.end(),
            [](const PairRecord& a, const PairRecord& b) { return a.index < b.index; });
  // The record is saved before the holder starts, because the holder loads the record to find its
  // pair and would exit if the pair were not there yet.
  if (!Save(state)) return 1;
  // A holder that does not start only produces a warning: the pair stays recorded and the command
  // succeeds.
  if (!EnsureHolder(pair.index)) std::fprintf(stderr, "setupc: pair %d: holder did not start\n", pair.index);
  PrintPair(pair);
  return 0;
}

int Remove(const std::vector<std::string>& args) {
  int index = 0;
  if (args.size() != 1 || !ParseNumber(args[0], &index)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::FileLock lock(murvik::driver::StateLockPath());
  if (!Locked(lock)) return 1;
  auto loaded = Load();
  if (!loaded) return 1;
  PairState& state = *loaded;
  PairRecord* pair = state.Find(index);
  if (pair == nullptr) {
    std::fprintf(stderr, "setupc: no pair %d\n", index);
    return 1;
  }
  // The holder is stopped before its visible path is deleted; the result of the delete is ignored.
  platform::StopPairHolder(platform::DriverStateDir(), index);
  std::remove(platform::PairVisiblePath(platform::DevDir(), pair->com).c_str());
  // pair points into state.pairs, so its COM number is freed before erase_if moves the elements.
  state.SetCom(pair->com, false);
  std::erase_if(state.pairs, [&](const PairRecord& p) { return p.index == index; });
  return Save(state) ? 0 : 1;
}

int Change(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string end = platform::AsciiUpper(args[0]);
  int index = 0;
  // Requires a number after the four letters: "cnca3" becomes "CNCA3" and index 3, while "CNCA"
  // alone is refused.
  if (end.size() < 5 || (end.rfind("CNCA", 0) != 0 && end.rfind("CNCB", 0) != 0) ||
      !ParseNumber(end.substr(4), &index)) {
    std::fprintf(stderr, "setupc: bad port end %s\n", args[0].c_str());
    return 2;
  }
  platform::FileLock lock(murvik::driver::StateLockPath());
  if (!Locked(lock)) return 1;
  auto loaded = Load();
  if (!loaded) return 1;
  PairState& state = *loaded;
  PairRecord* pair = state.Find(index);
  if (pair == nullptr) {
    std::fprintf(stderr, "setupc: no pair %d\n", index);
    return 1;
  }
  // Keyed by "CNCA" or "CNCB"; the entry is created if that end had no options yet, and options
  // not named in this call are kept.
  auto& pins = pair->pins[end.substr(0, 4)];
  std::string opts = args[1];
  std::size_t pos = 0;
  // The <= visits the empty field after a trailing comma. Fields without "=" or with an empty name
  // are skipped, and later repeats win, so "cts=on,,dsr,cts=off" sets cts to off and nothing else.
  while (pos <= opts.size()) {
    std::size_t comma = opts.find(',', pos);
    if (comma == std::string::npos) comma = opts.size();
    std::string field = opts.substr(pos, comma - pos);
    pos = comma + 1;
    auto eq = field.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    pins[field.substr(0, eq)] = field.substr(eq + 1);
  }
  if (!Save(state)) return 1;
  PrintPair(*pair);
  return 0;
}

int Hold(const std::vector<std::string>& args) {
  int index = 0;
  // Takes no lock, because the command that starts the holder keeps the lock while it waits for
  // the holder to answer.
  if (args.size() != 1 || !ParseNumber(args[0], &index)) return 2;
  auto state = Load();
  if (!state) return 1;
  PairRecord* pair = state->Find(index);
  if (pair == nullptr) return 1;
  // Answers the holder's own exit status.
  return platform::RunPairHolder(platform::DriverStateDir(), platform::DevDir(), index, pair->com);
}

// Starts the record over from the holders that still run: each knows its pair index and the COM
// number of its visible path. The damaged file stays beside it; pin options are not rebuilt.
int Repair(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::FileLock lock(murvik::driver::StateLockPath());
  if (!Locked(lock)) return 1;
  const std::string path = murvik::driver::StateFilePath();
  // With no record file, the rebuild simply starts from empty.
  if (platform::FileExists(path)) {
    std::string error;
    if (murvik::driver::LoadState(&error)) {
      std::printf("%s is sound; nothing to repair\n", path.c_str());
      return 0;
    }
    // An empty name means no copy was made, and the command stops before writing anything.
    std::string kept = murvik::driver::KeepDamagedState(&error);
    if (kept.empty()) {
      std::fprintf(stderr, "setupc: cannot keep a copy of %s (%s); nothing was changed\n", path.c_str(), error.c_str());
      return 1;
    }
    std::printf("kept the damaged %s as %s\n", path.c_str(), kept.c_str());
  }
  PairState state;
  for (const auto& h : platform::RunningPairHolders(platform::DriverStateDir())) {
    // A holder outside 1-255 is left running but kept out of the record.
    if (h.comNumber < 1 || h.comNumber > 255) {
      std::fprintf(stderr, "setupc: pair %d: its holder does not tell its COM number; left out\n", h.index);
      continue;
    }
    if (state.ComTaken(h.comNumber)) {
      // Both visible paths are one symlink: it leads to only one of them.
      std::fprintf(stderr, "setupc: pair %d: COM%d is taken by a lower pair already; left out\n", h.index, h.comNumber);
      continue;
    }
    PairRecord pair;
    pair.index = h.index;
    pair.com = h.comNumber;
    state.SetCom(pair.com, true);
    state.pairs.push_back(pair);
  }
  // The rebuilt record holds no pin options.
  if (!Save(state)) return 1;
  for (const auto& p : state.pairs) PrintPair(p);
  std::printf("%zu pair(s) rebuilt from their running holders.\n", state.pairs.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Whole lines reach a reader that takes standard error on the same pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  // With no arguments, the usage goes to standard error with exit 2; asked for with --help or -h,
  // it goes to standard output with exit 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  // Commands are matched in any case, so "list" and "LIST" are the same.
  std::string command = platform::AsciiUpper(args[0]);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // The directory is created before any command runs, hold included, so no command has to handle
  // its absence.
  if (!platform::MakeDirs(platform::DriverStateDir())) {
    std::fprintf(stderr, "setupc: cannot create the driver state directory %s\n", platform::DriverStateDir().c_str());
    return 1;
  }
  if (command == "LIST") return List();
  if (command == "INSTALL") return Install(rest);
  if (command == "REMOVE") return Remove(rest);
  if (command == "CHANGE") return Change(rest);
  if (command == "HOLD") return Hold(rest);
  if (command == "REPAIR") return Repair(rest);
  // Anything else is an unknown command, with exit 2.
  std::fprintf(stderr, "setupc: unknown command %s\n", args[0].c_str());
  std::fputs(kUsage, stderr);
  return 2;
}
