#pragma once
// The user commands on the group account (login, upload and download of the configuration) and
// the group password change, free of any toolkit: the GUI and murvikd give them their dialogs
// and program state through the small interfaces below. Messages go through the common boxes.
#include <functional>
#include <string>
#include <utility>

#include "cloud/http_client.h"

namespace murvik {

// Set only by the user login; not saved.
struct TLoginState {
  bool loggedIn = false;
  std::string group;
  std::string password;
};

// The group login dialog: true with the group name and password when it closed with OK.
class IGroupLoginDialog {
 public:
  virtual ~IGroupLoginDialog() = default;
  virtual bool Execute(std::string& group, std::string& password) = 0;
};

// A login already known (asked for beforehand, or from a command line): the dialog answers it.
struct TGivenGroupLogin : IGroupLoginDialog {
  TGivenGroupLogin(std::string g, std::string p) : group(std::move(g)), password(std::move(p)) {}
  bool Execute(std::string& g, std::string& p) override {
    g = group;
    p = password;
    return true;
  }
  std::string group, password;
};

struct TGroupCommands {
  std::string cloudHost;
  TwhSession http;  // CA file and time limits; the user agent is always DlxHTTP
  TLoginState* login = nullptr;
  std::string configPath;
  std::function<bool()> anySessionRunning;
  // The upload's and download's confirmation; AskYesNo when empty (the GUI shows its query dialog).
  std::function<bool(const std::string& question)> confirm;
  // Before a download replaces the file: whether the program loads these bytes; false with error.
  std::function<bool(const std::string& fileBytes, std::string& error)> checkConfig;
  // After a download replaced the file: load it and rebuild what shows it; false with error.
  std::function<bool(std::string& error)> reloadConfig;
};

// Each answers whether it did its work; every failure has shown its one box.
bool btnLoginClick(TGroupCommands& c, IGroupLoginDialog& dialog);
bool btnUpConfClick(TGroupCommands& c);
bool btnDnConfClick(TGroupCommands& c);

// The group password dialog's OK: the rules on the two entries, then the change on the service.
bool ChangeGroupPassword(const TGroupCommands& c, const std::string& group, const std::string& currentPassword,
                         const std::string& entry, const std::string& again);

}  // namespace murvik
