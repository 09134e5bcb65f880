/*
 * Runs each group account command as a fixed sequence: local checks and the confirmation, then a
 * fresh login on a new HTTP session, then the one request that needs its SID and ADDR, then a
 * single box. The remembered name and password live in c.login, and only btnLoginClick writes
 * them. Hooks in TGroupCommands let the caller confirm, veto a download's bytes and reload
 * afterwards.
 */
#include "cloud/group_commands.h"

#include "cloud/config_transfer.h"
#include "cloud/group_api.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace murvik {

namespace {

// A session of its own for each command, as nothing is kept between them.
void Configure(ZnWinHTTP& http, const TGroupCommands& c) {
  // The caller's settings (CA file, time limits, cancel flag) are copied first, then the user
  // agent and direct connection overwrite whatever the copy held.
  http.Session() = c.http;
  http.Session().userAgent = "DlxHTTP";
  http.Session().useProxy = false;
}

bool GroupLogin(const TGroupCommands& c, const ZnWinHTTP& http, const std::string& group, const std::string& password,
                bool explicitPort, TGroupLogin& out) {
  std::string reply;
  const int r =
      HttpPost(http, GroupLoginUrl(c.cloudHost, explicitPort), GroupLoginBody(group, password), "text/plain", reply);
  return CheckGroupLogin(r, reply, out);
}

bool Confirm(const TGroupCommands& c, const std::string& question) {
  // An empty confirm hook falls back to the common yes/no box.
  return c.confirm ? c.confirm(question) : AskYesNo(question);
}

}  // namespace

bool btnLoginClick(TGroupCommands& c, IGroupLoginDialog& dialog) {
  std::string group, password;
  if (!dialog.Execute(group, password)) return false;
  ZnWinHTTP http;
  Configure(http, c);
  TGroupLogin login;
  if (!GroupLogin(c, http, group, password, true, login)) {
    c.login->loggedIn = false;  // the stored name and password stay
    return false;
  }
  c.login->group = group;
  c.login->password = password;
  c.login->loggedIn = true;
  return true;
}

bool btnUpConfClick(TGroupCommands& c) {
  // A missing configuration file ends the upload without any box.
  if (!platform::FileExists(c.configPath)) return false;
  if (!c.login->loggedIn) {
    ShowError("未登录用户");
    return false;
  }
  if (!Confirm(c, "上传配置会覆盖服务器上存储的旧配置，请确认是否继续？")) return false;
  std::string bytes, error;
  if (!platform::ReadFile(c.configPath, &bytes)) {
    ShowError("无法读取 " + c.configPath);
    return false;
  }
  // A file that does not parse stops here, before any request.
  const auto body = ConfigUploadText(bytes, error);
  if (!body) {
    ShowError(c.configPath + ": " + error);
    return false;
  }
  ZnWinHTTP http;
  Configure(http, c);
  TGroupLogin login;
  // A new login with the remembered name and password, since no SID is kept from the user's login.
  if (!GroupLogin(c, http, c.login->group, c.login->password, true, login)) return false;
  std::string reply;
  const int r = HttpPost(http, UploadConfigUrl(login), *body, "text/plain", reply);
  if (r != 200) {
    ShowError(HttpErrorText(r));
    return false;
  }
  ShowInfo("配置已上传到云端");
  return true;
}

bool btnDnConfClick(TGroupCommands& c) {
  // The running-sessions hook is optional; when it is unset the download goes ahead.
  if (c.anySessionRunning && c.anySessionRunning()) {
    ShowError("请断开正在连接的模块");
    return false;
  }
  if (!c.login->loggedIn) {
    ShowError("未登录用户");
    return false;
  }
  if (!Confirm(c, "下载配置会覆盖本机存储的旧配置，请确认是否继续？")) return false;
  ZnWinHTTP http;
  Configure(http, c);
  TGroupLogin login;
  // explicitPort false: this login URL names no port.
  if (!GroupLogin(c, http, c.login->group, c.login->password, false, login)) return false;
  std::string text;
  const int r = HttpGet(http, DownloadConfigUrl(login), text);
  if (r != 200) {
    ShowError(HttpErrorText(r));
    return false;
  }
  // A 200 reply with an empty body ends silently, leaving the file as it was.
  if (text.empty()) return false;
  // Checked whole before the file is touched: a reply that does not parse changes nothing.
  std::string error;
  const auto bytes = ConfigFileFromDownload(text, error);
  if (!bytes || (c.checkConfig && !c.checkConfig(*bytes, error))) {
    ShowError("下载的配置无法读取，本机配置未改变：" + error);
    return false;
  }
  // Mode 0600 gives read and write to the owner alone.
  if (!platform::WriteFileAtomic(c.configPath, *bytes, 0600, &error)) {
    ShowError(c.configPath + ": " + error);
    return false;
  }
  // The file is already replaced when the reload fails, so this box follows a changed file.
  if (c.reloadConfig && !c.reloadConfig(error)) {
    ShowError(c.configPath + ": " + error);
    return false;
  }
  ShowInfo("配置已从云端下载");
  return true;
}

bool ChangeGroupPassword(const TGroupCommands& c, const std::string& group, const std::string& currentPassword,
                         const std::string& entry, const std::string& again) {
  // The rules are checked before any request, so a rejected entry costs no login.
  if (const auto problem = NewPasswordProblem(entry, again)) {
    ShowError(*problem);
    return false;
  }
  ZnWinHTTP http;
  Configure(http, c);
  TGroupLogin login;
  if (!GroupLogin(c, http, group, currentPassword, true, login)) return false;
  std::string reply;
  const int r =
      HttpPost(http, EditPassUrl(login), EditPassBody(currentPassword, TrimBlanks(entry)), "text/plain", reply);
  if (r != 200) {
    ShowError(HttpErrorText(r));
    return false;
  }
  if (const auto refusal = EditPassRefusal(reply)) {
    ShowError(*refusal);
    return false;
  }
  ShowInfo("组密码已修改");
  return true;
}

}  // namespace murvik
