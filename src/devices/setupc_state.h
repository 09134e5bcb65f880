#pragma once
// The persistent record of the port pairs: which pair indexes exist, the COM number of each A
// end, the pin options last asked for, and the bitmap of taken COM numbers.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murvik::driver {

struct PairRecord {
  int index = 0;
  int com = 0;
  // Per end ("CNCA", "CNCB"): option name -> value, as the change command set them.
  std::map<std::string, std::map<std::string, std::string>> pins;
};

struct PairState {
  std::vector<PairRecord> pairs;  // ascending index
  // Bit k (byte k / 8, bit k % 8) set = COM(k + 1) taken, as the system's COM name database has it.
  std::array<std::uint8_t, 32> comDb{};

  PairRecord* Find(int index);
  int FreeIndex() const;
  // Lowest free COM number from COM1; 0 when all are taken.
  int FreeCom() const;
  // Marked in the bitmap or held by a recorded pair.
  bool ComTaken(int com) const;
  void SetCom(int com, bool taken);
};

// Pair indexes run from 0 to kMaxPairIndex (the command lines take at most six digits).
inline constexpr int kMaxPairIndex = 999999;

std::string StateToJson(const PairState& state);
// nullopt when the text is not a state record or a record is malformed (an index or COM number
// out of range or given twice).
std::optional<PairState> StateFromJson(const std::string& text);

// The state file and its lock file in the driver state directory.
std::string StateFilePath();
std::string StateLockPath();
// An absent file is an empty state (first use). A damaged one answers nullopt with errorText:
// starting empty would forget pairs whose holders and visible paths live on, and the next save
// would lose their records for good.
std::optional<PairState> LoadState(std::string* errorText);
bool SaveState(const PairState& state, std::string* errorText);
// Copies the state file to the first free name of pairs.json.bad, pairs.json.bad.1, ... (an
// earlier copy is never replaced); answers that path, or empty with errorText.
std::string KeepDamagedState(std::string* errorText);

}  // namespace murvik::driver
