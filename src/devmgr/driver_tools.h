#pragma once
// The driver manager's runs of the pair tool and the adapter tool in the driver folder. Each call
// runs its tools to their end, so the window calls them on a worker thread. A tool is ended at
// the time limit; a tool that fails says why in `error` (the tools' own lines, which start with
// the tool's name), so the window can tell the user instead of showing an unchanged list.
#include <string>
#include <vector>

#include "devices/vir_com_mgr.h"

namespace murvik::devmgr {

class TDriverTools {
 public:
  struct Run {
    std::string output;  // standard output without the tool's own message lines
    std::string error;   // "" when the tool ran and succeeded
  };

  // driverFolder ends in "/"; timeLimitMs bounds each single tool run.
  TDriverTools(std::string driverFolder, int timeLimitMs);

  const std::string& DriverFolder() const { return driverFolder_; }
  int TimeLimitMs() const { return timeLimitMs_; }

  Run ListPorts() const;
  Run InstallPortPair() const;
  Run RemovePortPair(int pairIndex) const;
  Run FindAdapters() const;
  Run InstallAdapter() const;
  Run RemoveAdapter(const std::string& pnpInstanceId) const;
  Run RemoveAllAdapters() const;

 private:
  Run Execute(const char* tool, const std::string& arguments) const;

  std::string driverFolder_;
  int timeLimitMs_;
};

}  // namespace murvik::devmgr
