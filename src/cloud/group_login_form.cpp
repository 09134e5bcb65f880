#include "cloud/group_login_form.h"

#include "cloud/group_api.h"
#include "config/group_login_store.h"
#include "platform/message_box.h"

namespace murvik {

namespace {

// Both edits trimmed; false after the error box when one is empty.
bool TakeEdits(TGroupLoginForm& form) {
  form.group = TrimBlanks(form.group);
  form.password = TrimBlanks(form.password);
  if (!form.group.empty() && !form.password.empty()) return true;
  ShowError("组名和密码不能为空");
  return false;
}

// A store that cannot be written is said, not thrown through the dialog.
bool Remember(platform::KeyStore& store, const GroupLogin& login) {
  try {
    WriteGroupLogin(store, login);
    return true;
  } catch (const platform::KeyStoreError& e) {
    ShowError(e.what());
    return false;
  }
}

}  // namespace

TGroupLoginForm GroupLoginFormShow(platform::KeyStore& store) {
  const GroupLogin stored = ReadGroupLogin(store);
  TGroupLoginForm form;
  form.save = stored.save;
  if (stored.save) {
    form.group = stored.name;
    form.password = stored.pwd;
  }
  return form;
}

bool GroupLoginFormOk(TGroupLoginForm& form, platform::KeyStore& store) {
  if (!TakeEdits(form)) return false;
  return Remember(store, form.save ? GroupLogin{true, form.group, form.password} : GroupLogin{false, "", ""});
}

bool GroupLoginFormChangePassword(TGroupLoginForm& form, platform::KeyStore& store, const GroupPasswordDialog& dialog) {
  if (!TakeEdits(form)) return false;
  const auto newPassword = dialog(form.group, form.password);
  if (!newPassword) return false;
  form.password = *newPassword;
  // The change is done on the service: a store that cannot be written does not undo it.
  if (form.save) Remember(store, GroupLogin{true, form.group, form.password});
  return true;
}

}  // namespace murvik
