#pragma once
// The group login dialog's behaviour, free of any toolkit: what it shows, its OK and its
// "修改密码" button. The GUI draws the edits and the check box and calls these.
#include <functional>
#include <optional>
#include <string>

#include "platform/key_store.h"

namespace murvik {

// The dialog's edits and its "记住组名和密码" box.
struct TGroupLoginForm {
  std::string group;
  std::string password;
  bool save = true;
};

// When the dialog is made and each time it is shown: the remembered login, or empty edits when
// the box was cleared.
TGroupLoginForm GroupLoginFormShow(platform::KeyStore& store);

// OK: true when the dialog closes with OK (edits trimmed, the store written as the box says);
// false after its error box, the dialog staying open.
bool GroupLoginFormOk(TGroupLoginForm& form, platform::KeyStore& store);

// The password dialog, given the group name and current password: the new password (its first
// edit, trimmed) when it closed with OK after a successful change, else nullopt.
using GroupPasswordDialog =
    std::function<std::optional<std::string>(const std::string& group, const std::string& current)>;

// "修改密码": on success the password edit holds the new password and, with the box set, the
// store has it at once. False when nothing changed.
bool GroupLoginFormChangePassword(TGroupLoginForm& form, platform::KeyStore& store, const GroupPasswordDialog& dialog);

}  // namespace murvik
