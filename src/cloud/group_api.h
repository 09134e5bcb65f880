#pragma once
// The account service's group API: requests, and the checks of its replies that every user
// command shares. Error and information boxes go through the common message handler.
#include <optional>
#include <string>
#include <vector>

namespace murvik {

// What a passed group login check takes from the reply.
struct TGroupLogin {
  std::string sid;
  std::string addr;
};

// The group login check: false after its error box, or true with SID and ADDR.
bool CheckGroupLogin(int result, const std::string& reply, TGroupLogin& out);

std::string GroupLoginBody(const std::string& group, const std::string& password);
std::string ServiceLoginBody();
// The download's login names no port; the others name ":443".
std::string GroupLoginUrl(const std::string& cloudHost, bool explicitPort = true);
std::string UploadConfigUrl(const TGroupLogin& login);
std::string DownloadConfigUrl(const TGroupLogin& login);
std::string EditPassUrl(const TGroupLogin& login);
std::string ModuleStatesUrl(const TGroupLogin& login);

// Blanks and control characters at either end removed, as the dialogs read their edits.
std::string TrimBlanks(const std::string& text);

// The group password rules, on the two entries as typed: the message of the first rule broken,
// or nullopt when the new password may be sent.
std::optional<std::string> NewPasswordProblem(const std::string& entry, const std::string& again);

// The change of password request: a JSON object without spaces, members in the service's order.
std::string EditPassBody(const std::string& current, const std::string& newPassword);

// The change of password reply: nullopt when done, else the message for the error box.
std::optional<std::string> EditPassRefusal(const std::string& reply);

// The module states reply: the state list (each line's first item, CR LF after each), or
// nullopt when line 0 is not "OK".
std::optional<std::string> ModuleStateList(const std::string& reply);

}  // namespace murvik
