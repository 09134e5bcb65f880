/*
 * Reads the module's information reply and turns it into the lines the debug dialog writes.
 * CapabilitiesOf takes the session's port, Wi-Fi and mobile flags; TModuleInfo::Read fills fields
 * from fixed reply lines using them; VersionLine and InfoLines then format the fields, the
 * capabilities choosing which lines appear.
 */
#include "probe/module_info.h"

#include <cstdlib>

#include "tunnel/client.h"

namespace murvik {

namespace {

// An optional sign and leading digits; a line without them reads as 0.
int LineValue(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  // Examples: " -12abc" gives -12, "abc" gives 0.
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  long long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    // Clamping keeps both value and -value within int.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;  // a runaway number stays an int
  }
  return static_cast<int>(negative ? -value : value);
}

const std::string* LineAt(const std::vector<std::string>& lines, std::size_t n) {
  return n < lines.size() ? &lines[n] : nullptr;
}

}  // namespace

TModuleCapabilities CapabilitiesOf(const TClient& session) {
  return {session.model, session.FirstPortFlag(), session.SecondPortFlag(), session.WifiFlag(), session.CellularFlag()};
}

void TModuleInfo::Read(const std::vector<std::string>& lines, const TModuleCapabilities& caps) {
  const std::string* roles = LineAt(lines, 52);
  const bool reversed = roles && LineValue(*roles) != 0;
  if (caps.firstPort && caps.secondPort) {
    firstPortFunction = reversed ? 2 : 1;
    secondPortFunction = reversed ? 1 : 2;
  } else if (caps.firstPort) {
    firstPortFunction = reversed ? 2 : 1;
    secondPortFunction = 0;
  }
  auto take = [&lines](std::size_t n, auto&& store) {
    if (const std::string* line = LineAt(lines, n); line && !line->empty()) store(LineValue(*line));
  };
  for (int port = 0; port < 3; ++port) take(53 + port, [this, port](int v) { connected[port] = v != 0; });
  take(56, [this](int v) { wifiEnable = v; });
  take(57, [this](int v) { wifiSignal = wifiEnable < 0 ? -1 : v; });
  take(58, [this](int v) { mobileSignal = v; });
  take(59, [this](int v) { cloudLink = v; });
}

std::string VersionLine(const std::string& devType, const std::string& devSubType, int firmware) {
  // Type strings of three characters or fewer leave an empty type. Firmware 23 prints as V2.3.
  const std::string type = devType.size() > 3 ? devType.substr(3) : "";
  return type + "-" + devSubType + " V" + std::to_string(firmware / 10) + "." + std::to_string(firmware % 10);
}

std::vector<std::string> InfoLines(const TModuleInfo& info, const TModuleCapabilities& caps) {
  std::vector<std::string> out;
  // Any function other than 1, including 0, reads as connecting devices.
  auto function = [](int f) { return f == 1 ? std::string("连接服务器") : std::string("连接设备"); };
  auto linked = [](bool on) { return on ? std::string("已连接") : std::string("未连接"); };
  // Model 0 names the ports NET1 and NET2; model 1 names WAN and LAN1/LAN2, the second port's
  // function covering both LANs; other models get no port lines.
  if (caps.model == 0) {
    if (caps.firstPort) {
      out.push_back("NET1功能:" + function(info.firstPortFunction));
      out.push_back("NET1" + linked(info.connected[0]));
    }
    if (caps.secondPort) {
      out.push_back("NET2功能:" + function(info.secondPortFunction));
      out.push_back("NET2" + linked(info.connected[1]));
    }
  } else if (caps.model == 1) {
    if (caps.firstPort) {
      out.push_back("WAN功能:" + function(info.firstPortFunction));
      out.push_back("WAN" + linked(info.connected[0]));
    }
    if (caps.secondPort) {
      out.push_back("LAN1 LAN2功能:" + function(info.secondPortFunction));
      out.push_back("LAN1" + linked(info.connected[1]));
      out.push_back("LAN2" + linked(info.connected[2]));
    }
  }
  if (caps.wifi) out.push_back("WIFI信号(0-100):" + std::to_string(info.wifiSignal));
  if (caps.cellular) out.push_back("3G/4G信号(0-31):" + std::to_string(info.mobileSignal));
  switch (info.cloudLink) {
    case 2: out.push_back("连接云服务器:2G"); break;
    case 3: out.push_back("连接云服务器:3G"); break;
    case 4: out.push_back("连接云服务器:4G"); break;
    case 5:
      // For model 0 the link names the port whose function is 1; if neither has it, no cloud line
      // is written.
      if (caps.model != 0)
        out.push_back("连接云服务器:WAN");
      else if (info.firstPortFunction == 1)
        out.push_back("连接云服务器:NET1");
      else if (info.secondPortFunction == 1)
        out.push_back("连接云服务器:NET2");
      break;
    case 6: out.push_back("连接云服务器:WIFI"); break;
    default: break;
  }
  return out;
}

}  // namespace murvik
