/*
 * Keeps a relay box, the module's relay list and its selected id in step. Each entry carries its
 * relay id as item data; FillBox leaves the box without a selection and EnsureSelection ends with
 * one. Service calls run inside RunWithBusyIndicator and write into locals read after it returns;
 * a result of 0 counts as success.
 */
#include "ui/wizard/relay_box.h"

#include <QComboBox>
#include <cstdint>
#include <vector>

#include "cloud/trans_server_mgr.h"
#include "tunnel/client.h"
#include "ui/busy_work.h"

namespace murvik::ui {

namespace {

void FillBox(QComboBox* box, const std::vector<TransServerItem>& relays) {
  box->clear();
  for (const auto& r : relays) {
    QString text = QString::fromStdString(r.title);
    if (!r.note.empty()) text += "," + QString::fromStdString(r.note);
    box->addItem(text, r.id);
  }
  box->setCurrentIndex(-1);
}

// A box without a selection selects its first entry; an empty one offers "默认" alone.
void EnsureSelection(QComboBox* box) {
  if (box->count() == 0) box->addItem("默认");
  if (box->currentIndex() < 0) box->setCurrentIndex(0);
}

}  // namespace

void ShowStoredRelays(QComboBox* box, const TClient& module) {
  FillBox(box, module.relays);
  // An id not in the list gives -1, and EnsureSelection then picks the first entry.
  box->setCurrentIndex(box->findData(module.selectedRelayId));
  EnsureSelection(box);
}

void RefreshRelays(QWidget* owner, QComboBox* box, TClient& module, const RelayLogin& login) {
  std::vector<TransServerItem> relays;
  int listed = -1;
  RunWithBusyIndicator(owner, "正在获取加速服务器列表，请稍后...", [&] {
    TTransServerMgr service;
    listed = service.GetServerList(login.host, relays);
  });
  // A failed fetch leaves box and module as they were; a successful one resets the selected id to
  // 0 until the state query names the relay in use.
  if (listed == 0) {
    FillBox(box, relays);
    module.relays = relays;
    module.selectedRelayId = 0;
    std::int32_t current = 0;
    std::int32_t state = 0;
    int queried = -1;
    RunWithBusyIndicator(owner, "正在查询加速服务器，请稍后...", [&] {
      TTransServerMgr service;
      queried = service.QueryRelayState(login.host, login.sn, login.password, current, state);
    });
    if (queried == 0) {
      box->setCurrentIndex(box->findData(current));
      module.selectedRelayId = current;
    }
  }
  EnsureSelection(box);
}

void MoveToChosenRelay(QWidget* owner, const QComboBox* box, const TClient& module, const RelayLogin& login) {
  // "默认" carries no id: it names no relay to move to.
  const QVariant chosen = box->currentData();
  // With relays 3 and 7, 3 selected and the box on 7, the module moves to 7; one relay, "默认" or
  // the same id does nothing. selectedRelayId is not updated here.
  if (module.relays.size() <= 1 || !chosen.isValid() || chosen.toInt() == module.selectedRelayId) return;
  const std::int32_t id = chosen.toInt();
  RunWithBusyIndicator(owner, "正在设置加速服务器，请稍后...", [&] {
    TTransServerMgr service;
    service.SetRelay(login.host, login.sn, login.password, id);  // it reports its own refusals
  });
}

}  // namespace murvik::ui
