#pragma once
// What the driver manager shows and acts on: the rows of the tools' lists, the adapters'
// connection names from the adapter tool's records, and the release of a taken COM number.
#include <optional>
#include <string>
#include <vector>

#include "devices/tapinstall_state.h"
#include "devices/vir_com_mgr.h"

namespace murvik::devmgr {

// One listed adapter: its connection name (the interface name), PnP instance id and description.
struct TAdapterRecord {
  std::string ConnectionName;
  std::string PnpInstanceID;
  std::string Description;
  bool operator==(const TAdapterRecord&) const = default;
};

// The RealPortName of every A end that carries a COM name, in list order.
std::vector<std::string> ShownComPorts(const std::vector<SSerInfo>& ports);
// The first record whose RealPortName is text, or nullptr.
const SSerInfo* FindComPort(const std::vector<SSerInfo>& ports, const std::string& text);

// The connection name of the adapter with that instance id (compared case-sensitively) in the
// adapter tool's records: "0" when the records cannot be read, "" when none matches, and ""
// as soon as a record without a name comes first.
std::string LookupConnectionName(const std::optional<driver::AdapterState>& state, const std::string& instanceId);
// The adapters of the find output, in its order, with their connection names.
std::vector<TAdapterRecord> AdapterList(const std::string& findOutput,
                                        const std::optional<driver::AdapterState>& state);
// The first adapter named text. An adapter without a name is never picked: its empty line
// names nothing.
const TAdapterRecord* FindAdapter(const std::vector<TAdapterRecord>& adapters, const std::string& text);

// Clears the taken mark of COM(k + 1) in the pair tool's bitmap, under the pair tool's lock
// (waited for up to lockWaitMs). Without a record nothing is taken and nothing is written. false
// with errorText when the lock is not had or the record cannot be read or written; nothing is
// changed then.
bool ReleaseComNumber(int k, int lockWaitMs, std::string* errorText);

}  // namespace murvik::devmgr
