#pragma once
// What the module's information reply tells, and the lines the debug dialog writes from it.
#include <string>
#include <vector>

namespace murvik {

class TClient;

// The hardware a module reported in its device type reply.
struct TModuleCapabilities {
  int model = 0;  // 0 K2 series, 1 K5 series
  bool firstPort = false;
  bool secondPort = false;
  bool wifi = false;
  bool cellular = false;
};
TModuleCapabilities CapabilitiesOf(const TClient& session);

struct TModuleInfo {
  int firstPortFunction = 0;  // 1 connects to the server, 2 to devices, 0 none
  int secondPortFunction = 0;
  bool connected[3] = {false, false, false};
  int wifiEnable = 0;
  int wifiSignal = 0;
  int mobileSignal = 0;
  int cloudLink = 0;

  // Lines 52 to 59 of the reply's text; empty lines among 53 to 59 keep the earlier values.
  void Read(const std::vector<std::string>& lines, const TModuleCapabilities& caps);
};

// "DevType-DevSubType Vm.n", DevType without its first three characters.
std::string VersionLine(const std::string& devType, const std::string& devSubType, int firmware);
// The port, Wi-Fi, mobile and cloud-link lines after the version line.
std::vector<std::string> InfoLines(const TModuleInfo& info, const TModuleCapabilities& caps);

}  // namespace murvik
