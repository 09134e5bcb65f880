/*
 * Turns the tools' parsed output into the rows the driver manager shows, and finds the record
 * behind a selected row by its text. Port rows are the RealPortNames of A ends that carry a COM
 * name. Adapter rows pair the find output with connection names from the adapter tool's records.
 * ReleaseComNumber edits the pair tool's saved state while holding its lock file.
 */
#include "devmgr/dev_mgr_lists.h"

#include "devices/setupc_state.h"
#include "platform/paths.h"
#include "platform/serial_pair.h"

namespace murvik::devmgr {

std::vector<std::string> ShownComPorts(const std::vector<SSerInfo>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports) {
    if (HasComName(p)) names.push_back(p.RealPortName);
  }
  return names;
}

const SSerInfo* FindComPort(const std::vector<SSerInfo>& ports, const std::string& text) {
  for (const auto& p : ports) {
    // The pointer points into ports, so it is valid only while that vector is neither changed nor
    // destroyed.
    if (p.RealPortName == text) return &p;
  }
  return nullptr;
}

std::string LookupConnectionName(const std::optional<driver::AdapterState>& state, const std::string& instanceId) {
  if (!state) return "0";
  for (const auto& a : state->adapters) {
    if (a.connectionName.empty()) return std::string();
    if (a.instanceId == instanceId) return a.connectionName;
  }
  return std::string();
}

std::vector<TAdapterRecord> AdapterList(const std::string& findOutput,
                                        const std::optional<driver::AdapterState>& state) {
  std::vector<TAdapterRecord> list;
  for (const auto& found : ParseAdapterFind(findOutput))
    list.push_back({LookupConnectionName(state, found.PnpInstanceID), found.PnpInstanceID, found.Description});
  return list;
}

const TAdapterRecord* FindAdapter(const std::vector<TAdapterRecord>& adapters, const std::string& text) {
  // Without this check, empty text would match an adapter whose connection name is empty.
  if (text.empty()) return nullptr;
  for (const auto& a : adapters) {
    if (a.ConnectionName == text) return &a;
  }
  return nullptr;
}

bool ReleaseComNumber(int k, int lockWaitMs, std::string* errorText) {
  // k from 0 to 254 stands for COM1 to COM255; the message names the COM number, so k = 255
  // reports "no COM number 256".
  if (k < 0 || k > 254) {
    if (errorText != nullptr) *errorText = "no COM number " + std::to_string(k + 1);
    return false;
  }
  // This is checked before the lock is taken, so a missing record returns true without locking,
  // loading or saving anything.
  if (!platform::FileExists(driver::StateFilePath())) return true;
  platform::FileLock lock(driver::StateLockPath(), lockWaitMs);
  if (!lock.Locked()) {
    if (errorText != nullptr) *errorText = "cannot lock " + driver::StateLockPath() + " (a pair tool still runs)";
    return false;
  }
  auto state = driver::LoadState(errorText);
  if (!state) return false;
  // Only this one mark changes; the rest of the loaded state is saved back as it was read.
  state->SetCom(k + 1, false);
  return driver::SaveState(*state, errorText);
}

}  // namespace murvik::devmgr
