#include "daemon/cloud_commands.h"

#include <cstdio>
#include <optional>

#include "app/client_config_file.h"
#include "cloud/group_api.h"
#include "cloud/group_commands.h"
#include "config/config_file.h"
#include "config/global_conf.h"
#include "config/group_login_store.h"
#include "platform/console.h"
#include "platform/key_store.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "platform/text.h"
#include "tunnel/client_mgr.h"

namespace murvik {

namespace {

constexpr const char* kNotLoggedIn = "未登录用户";

int Usage(const char* why) {
  std::fprintf(stderr,
               "murvikd: %s\nUsage: murvikd [--home DIR] login GROUP [PASSWORD]\n"
               "       murvikd [--home DIR] upload [--yes]\n"
               "       murvikd [--home DIR] download [--yes]\n"
               "       murvikd [--home DIR] cloud-state [--watch]\n"
               "       murvikd [--home DIR] change-password\n",
               why);
  return 2;
}

bool IsYes(const std::string& answer) {
  const std::string a = TrimBlanks(answer);
  return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES";
}

// What the boxes of a command said, for the commands that end without a box of their own.
struct BoxesShown {
  bool error = false;
  bool declined = false;
} g_boxes;

// Errors on stderr as murvikd prints every box, the confirmations on stdout. The question is
// answered by --yes, else by the person at the terminal; nobody to ask means no.
void InstallCommandMessages(bool yes) {
  SetMessageHandler([yes](MessageKind kind, const std::string& caption, const std::string& text) {
    g_boxes.error |= kind == MessageKind::Error;
    if (kind == MessageKind::Info) {
      std::printf("%s\n", platform::EscapeControls(text).c_str());
      std::fflush(stdout);
      return true;
    }
    const std::string box = "murvikd: " + platform::EscapeControls(caption + (caption.empty() ? "" : ": ") + text);
    bool answer = true;
    if (kind == MessageKind::Error) {
      std::fprintf(stderr, "%s\n", box.c_str());
      if (text == kNotLoggedIn) std::fputs("murvikd: run 'murvikd login GROUP' first\n", stderr);
    } else if (yes) {
      std::fprintf(stderr, "%s yes\n", box.c_str());
    } else if (!platform::StdinIsTerminal()) {
      std::fprintf(stderr, "%s no\nmurvikd: no terminal to ask on; add --yes to answer yes\n", box.c_str());
      answer = false;
    } else {
      std::fprintf(stderr, "%s [y/N] ", box.c_str());
      std::fflush(stderr);
      answer = IsYes(platform::ReadStdinLine().value_or(""));
    }
    std::fflush(stderr);
    g_boxes.declined |= !answer;
    return answer;
  });
}

// One password line from standard input, asked for by name at a terminal.
std::string ReadPassword(const std::string& prompt) {
  if (platform::StdinIsTerminal()) {
    std::fprintf(stderr, "%s: ", prompt.c_str());
    std::fflush(stderr);
  }
  return platform::ReadStdinLine(false).value_or("");
}

TGroupCommands Commands(TLoginState& login, const TGlobalConf& settings) {
  TGroupCommands c;
  c.cloudHost = settings.cloudApiHost;
  c.http.caFile = settings.caFile;
  c.login = &login;
  c.configPath = ConfigFilePath();
  return c;
}

int Login(const std::vector<std::string>& args, const TGlobalConf& settings) {
  if (args.empty() || args.size() > 2) return Usage("login wants GROUP and, optionally, PASSWORD");
  TGivenGroupLogin dialog{"", ""};
  // Trimmed as the login dialog reads its edits.
  dialog.group = TrimBlanks(args[0]);
  if (dialog.group.empty()) return Usage("the group name is empty");
  if (args.size() == 2) {
    dialog.password = TrimBlanks(args[1]);
  } else {
    dialog.password = TrimBlanks(ReadPassword("Password of group " + dialog.group));
  }
  if (dialog.password.empty()) return Usage("the password is empty");

  InstallCommandMessages(false);
  TLoginState login;
  TGroupCommands c = Commands(login, settings);
  if (!btnLoginClick(c, dialog)) return 1;
  // Remembered as the login dialog does with its box ticked: the next commands use it.
  try {
    WriteGroupLogin(platform::KeyStore::User(), GroupLogin{true, login.group, login.password});
  } catch (const platform::KeyStoreError& e) {
    std::fprintf(stderr, "murvikd: logged in, but the login cannot be remembered: %s\n", e.what());
    return 1;
  }
  std::printf("logged in to group %s; upload and download use this login\n", login.group.c_str());
  return 0;
}

// A downloaded file, loaded into a manager of its own before it may replace the one in use.
bool Loads(const std::string& bytes, std::string& error) {
  TClientMgr scratch;
  TMainWindowState state;
  const ConfigLoadResult r = LoadConfigBytes(bytes, scratch, state);
  if (r.status == ConfigLoadResult::Loaded) return true;
  error = r.error;
  return false;
}

int Transfer(const std::string& command, const std::vector<std::string>& args, const TGlobalConf& settings) {
  bool yes = false;
  for (const auto& a : args) {
    if (a != "--yes") return Usage(("unknown argument '" + a + "'").c_str());
    yes = true;
  }
  InstallCommandMessages(yes);
  const GroupLogin stored = ReadGroupLogin(platform::KeyStore::User());
  TLoginState login{!stored.name.empty(), stored.name, stored.pwd};
  TGroupCommands c = Commands(login, settings);
  if (command == "upload") {
    if (!platform::FileExists(c.configPath)) {
      std::fprintf(stderr, "murvikd: no configuration file at %s\n", c.configPath.c_str());
      return 2;
    }
    return btnUpConfClick(c) ? 0 : 1;
  }
  // Held for the whole command: a murvikd that starts meanwhile waits for the new file instead of
  // loading the old one while it is replaced.
  platform::MakeDirs(platform::ConfigDir());
  std::optional<platform::ExclusiveRunLock> lock;
  c.anySessionRunning = [&lock] {
    lock.emplace(SessionLockPath());
    if (!lock->Held() && !lock->Busy())
      std::fprintf(stderr, "murvikd: cannot lock %s (%s); going on\n", SessionLockPath().c_str(),
                   lock->Error().c_str());
    return lock->Busy();
  };
  c.checkConfig = Loads;  // no sessions run here, so nothing to reload afterwards
  if (btnDnConfClick(c)) return 0;
  // The command ends silently when the group holds no configuration.
  if (!g_boxes.error && !g_boxes.declined)
    std::fputs("murvikd: the group account holds no configuration; nothing changed\n", stderr);
  return 1;
}

// The password dialog's OK on the remembered login: the new password twice from standard input.
int ChangePassword(const std::vector<std::string>& args, const TGlobalConf& settings) {
  if (!args.empty()) return Usage("change-password reads the new password from standard input");
  InstallCommandMessages(false);
  GroupLogin stored = ReadGroupLogin(platform::KeyStore::User());
  if (stored.name.empty() || stored.pwd.empty()) {
    ShowError("组名和密码不能为空");
    return 1;
  }
  const std::string entry = ReadPassword("New password");
  const std::string again = ReadPassword("Again");
  TLoginState login{true, stored.name, stored.pwd};
  if (!ChangeGroupPassword(Commands(login, settings), stored.name, stored.pwd, entry, again)) return 1;
  // As the login dialog does with its box ticked: the next commands log in with the new one.
  stored.save = true;
  stored.pwd = TrimBlanks(entry);
  try {
    WriteGroupLogin(platform::KeyStore::User(), stored);
  } catch (const platform::KeyStoreError& e) {
    std::fprintf(stderr, "murvikd: the password changed, but it cannot be remembered: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

bool IsCloudCommand(const std::string& word) {
  return word == "login" || word == "upload" || word == "download" || word == "cloud-state" ||
         word == "change-password";
}

int RunCloudCommand(const std::string& command, const std::vector<std::string>& args, const TGlobalConf& settings) {
  if (command == "login") return Login(args, settings);
  if (command == "change-password") return ChangePassword(args, settings);
  if (command == "cloud-state") return RunCloudStateCommand(args, settings);
  return Transfer(command, args, settings);
}

}  // namespace murvik
