/*
 * Runs the relay commands from a terminal. It checks the argument count and the relay id, loads
 * the configuration, finds the module by NAME, and then talks to that module's login server
 * through TTransServerMgr. set-relay sends the new relay id together with the module's SN and PWD.
 * relays prints the server's list, marking the current relay with '*' when the module's relay
 * state could be queried, and ends with a state line.
 */
#include "daemon/relay_commands.h"

#include <cstdio>
#include <cstdlib>

#include "cloud/trans_server_mgr.h"
#include "config/config_file.h"
#include "config/decimal.h"
#include "config/global_conf.h"
#include "daemon/command_config.h"
#include "platform/text.h"
#include "tunnel/client.h"
#include "tunnel/client_mgr.h"

namespace murvik {

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "murvikd: %s\nUsage: murvikd [--home DIR] relays NAME\n       murvikd [--home DIR] set-relay NAME ID\n",
               why);
  return 2;
}

// A relay text from the server as one tab-separated column: no line breaks, no tabs, no controls.
std::string Column(const std::string& text) {
  std::string out;
  for (char c : platform::EscapeControls(text)) {
    if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

}  // namespace

int RunRelayCommand(const std::string& command, const std::vector<std::string>& args, const TGlobalConf& settings) {
  // relays takes only NAME, and set-relay takes NAME and ID: "set-relay box 3" gives args {"box",
  // "3"}.
  const std::size_t wanted = command == "relays" ? 1 : 2;
  if (args.size() != wanted) return Usage("wrong number of arguments");
  std::int32_t relayId = 0;
  // Text that ParseDecimalInt32 rejects exits with 2, and so does a number that parses but is
  // negative, such as -1.
  if (command == "set-relay" && (!ParseDecimalInt32(args[1], &relayId) || relayId < 0))
    return Usage(("'" + args[1] + "' is not a relay id").c_str());

  TClientMgr mgr;
  if (const auto failed = LoadConfigForCommand(mgr)) return *failed;
  const std::string path = ConfigFilePath();
  const TClient* module = nullptr;
  // The first module whose NAME matches is used, and the loop stops as soon as it is found.
  for (int i = 0; i < mgr.Count() && module == nullptr; ++i)
    if (mgr.At(i)->NAME == args[0]) module = mgr.At(i);
  if (module == nullptr) {
    std::fprintf(stderr, "murvikd: no module named '%s' in %s\n", args[0].c_str(), path.c_str());
    return 2;
  }
  // A module with an empty LOGNAME falls back to the global default login server.
  const std::string host = module->LOGNAME.empty() ? settings.defaultLoginServer : module->LOGNAME;

  TTransServerMgr service;
  if (command == "set-relay") {
    if (service.SetRelay(host, module->SN, module->PWD, relayId) != 0) return 1;
    std::printf("%s: relay %d set\n", platform::EscapeControls(module->NAME + " (SN:" + module->SN + ")").c_str(),
                relayId);
    return 0;
  }
  std::vector<TransServerItem> relays;
  if (service.GetServerList(host, relays) != 0) {
    std::fprintf(stderr, "murvikd: %s:7080 gave no relay list\n", host.c_str());
    return 1;
  }
  std::int32_t current = 0, moduleState = 0;
  // A failed state query does not fail the command. The list still prints, with no '*' marker, and
  // the last line says "state unknown".
  const bool known = service.QueryRelayState(host, module->SN, module->PWD, current, moduleState) == 0;
  for (const auto& r : relays)
    std::printf("%c %d\t%s\t%s\t%s\n", known && r.id == current ? '*' : ' ', r.id, Column(r.title).c_str(),
                Column(r.note).c_str(), Column(r.address).c_str());
  if (known)
    std::printf("state %d, current relay %d\n", moduleState, current);
  else
    std::printf("state unknown\n");
  return 0;
}

}  // namespace murvik
