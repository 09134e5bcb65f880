/*
 * Keeps the port-pair record on disk as JSON and answers the lookups the pair commands make on it.
 * PairState finds pairs and picks the lowest free index and COM number; a COM number counts as
 * taken when its ComDB bit is set or a recorded pair holds it. StateToJson writes ComDB as 64
 * lower-case hex digits, followed by the pair list. StateFromJson checks every field, refuses
 * duplicate indexes or COM numbers, sorts the pairs by index, and rebuilds ComDB from the pairs
 * when a record has no version. LoadState, SaveState and KeepDamagedState move that text between
 * memory and the state file.
 */
#include "devices/setupc_state.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/paths.h"

namespace murvik::driver {

namespace {
// At most 255 pairs, one per COM number: a few tens of KB with their pin options.
constexpr std::size_t kMaxStateBytes = 1u << 20;
// 2: bit k of ComDB marks COM(k + 1). Records without a version marked COMn with bit n.
constexpr int kStateVersion = 2;
}  // namespace

// A linear search. The pointer aims into pairs, so it goes stale once the vector reallocates.
PairRecord* PairState::Find(int index) {
  for (auto& p : pairs) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

// Tries 0, 1, 2 and so on until no pair has the number, so gaps are reused: with indexes 0, 1 and
// 3 it answers 2.
int PairState::FreeIndex() const {
  int index = 0;
  while (std::any_of(pairs.begin(), pairs.end(), [&](const PairRecord& p) { return p.index == index; })) ++index;
  return index;
}

bool PairState::ComTaken(int com) const {
  // Numbers outside 1..255 count as taken, so FreeCom never offers them.
  if (com < 1 || com > 255) return true;
  // Bits count from zero: COM9 is bit 8, which is byte 1, bit 0.
  if ((comDb[static_cast<std::size_t>((com - 1) / 8)] >> ((com - 1) % 8)) & 1) return true;
  // A number released by hand while its pair lives is still that pair's.
  return std::any_of(pairs.begin(), pairs.end(), [&](const PairRecord& p) { return p.com == com; });
}

void PairState::SetCom(int com, bool taken) {
  // Numbers outside 1..255 are ignored, as ComTaken treats them as taken anyway.
  if (com < 1 || com > 255) return;
  auto bit = static_cast<std::uint8_t>(1u << ((com - 1) % 8));
  auto& byte = comDb[static_cast<std::size_t>((com - 1) / 8)];
  byte = static_cast<std::uint8_t>(taken ? (byte | bit) : (byte & ~bit));
}

int PairState::FreeCom() const {
  for (int com = 1; com <= 255; ++com) {
    if (!ComTaken(com)) return com;
  }
  // 0 is not a COM number, so it stands for none free.
  return 0;
}

std::string StateToJson(const PairState& state) {
  static const char* hex = "0123456789abcdef";
  std::string db;
  for (auto b : state.comDb) {
    // Each byte becomes two hex digits, high nibble first: 0x0A gives "0a".
    db += hex[b >> 4];
    db += hex[b & 15];
  }
  nlohmann::json j;
  j["version"] = kStateVersion;
  j["ComDB"] = db;
  j["pairs"] = nlohmann::json::array();
  for (const auto& p : state.pairs) j["pairs"].push_back({{"index", p.index}, {"com", p.com}, {"pins", p.pins}});
  return j.dump(2) + "\n";
}

std::optional<PairState> StateFromJson(const std::string& text) {
  // Parsing without exceptions: bad JSON gives a discarded value instead of throwing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PairState state;
  std::set<int> indexes, coms;
  try {
    // A version other than 2 is refused. A record with no version is read as the older format.
    if (j.contains("version") && j["version"] != kStateVersion) return std::nullopt;
    const auto db = j.at("ComDB").get<std::string>();
    // Exactly 64 hex digits are needed, two for each byte of comDb.
    if (db.size() != 2 * state.comDb.size() ||
        !std::all_of(db.begin(), db.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    for (std::size_t i = 0; i < state.comDb.size(); ++i)
      state.comDb[i] = static_cast<std::uint8_t>(std::stoul(db.substr(2 * i, 2), nullptr, 16));
    const auto& list = j.at("pairs");
    if (!list.is_array()) return std::nullopt;
    for (const auto& p : list) {
      const auto& index = p.at("index");
      const auto& com = p.at("com");
      if (!index.is_number_integer() || !com.is_number_integer()) return std::nullopt;
      const auto i = index.get<std::int64_t>(), c = com.get<std::int64_t>();
      // The ranges are checked on the 64-bit values before narrowing to int, so a huge number
      // cannot wrap into range.
      if (i < 0 || i > kMaxPairIndex || c < 1 || c > 255) return std::nullopt;
      PairRecord r;
      r.index = static_cast<int>(i);
      r.com = static_cast<int>(c);
      // A repeated index or COM number makes the whole record invalid.
      if (!indexes.insert(r.index).second || !coms.insert(r.com).second) return std::nullopt;
      if (p.contains("pins")) r.pins = p["pins"].get<decltype(r.pins)>();
      state.pairs.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Sorting restores the ascending-index order that pairs is declared to keep.
  std::sort(state.pairs.begin(), state.pairs.end(),
            [](const PairRecord& a, const PairRecord& b) { return a.index < b.index; });
  if (!j.contains("version")) {
    // Those records only ever marked the numbers of their pairs.
    state.comDb.fill(0);
    for (const auto& p : state.pairs) state.SetCom(p.com, true);
  }
  return state;
}

std::string StateFilePath() { return platform::JoinPath(platform::DriverStateDir(), "pairs.json"); }
std::string StateLockPath() { return platform::JoinPath(platform::DriverStateDir(), "pairs.lock"); }

std::optional<PairState> LoadState(std::string* errorText) {
  const std::string path = StateFilePath();
  std::string text, reason;
  // The read is capped at kMaxStateBytes; a refused read fills errorText.
  switch (platform::ReadRegularFile(path, kMaxStateBytes, &text, &reason)) {
    case platform::FileRead::Absent: return PairState{};
    case platform::FileRead::Refused:
      if (errorText != nullptr) *errorText = "cannot read " + path + ": " + reason;
      return std::nullopt;
    case platform::FileRead::Read: break;
  }
  auto state = StateFromJson(text);
  // A damaged file is not replaced by an empty state. errorText names the repair path instead.
  if (!state && errorText != nullptr)
    *errorText = path +
                 " is damaged; fix it, or run 'setupc repair' to keep it as pairs.json.bad and rebuild the "
                 "record from the running pairs";
  return state;
}

bool SaveState(const PairState& state, std::string* errorText) {
  return platform::WriteFileAtomic(StateFilePath(), StateToJson(state), 0600, errorText);
}

std::string KeepDamagedState(std::string* errorText) {
  const std::string path = StateFilePath();
  const std::string kept = platform::UnusedBadName(path);
  // UnusedBadName answers empty when every candidate name is already used.
  if (kept.empty()) {
    if (errorText != nullptr) *errorText = "every name from " + path + ".bad to .bad.999 is taken";
    return std::string();
  }
  // copy_options::none refuses a name taken since the look.
  std::error_code ec;
  if (!std::filesystem::copy_file(path, kept, std::filesystem::copy_options::none, ec)) {
    if (errorText != nullptr) *errorText = kept + ": " + ec.message();
    return std::string();
  }
  return kept;
}

}  // namespace murvik::driver
