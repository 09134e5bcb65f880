// The user's commands on modules, groups and the devices behind a module's Ethernet port.
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>

#include "app/core.h"
#include "config/record_items.h"
#include "platform/message_box.h"
#include "tunnel/client.h"
#include "tunnel/net_chanel.h"
#include "ui/dialogs_set.h"
#include "ui/main_window.h"
#include "ui/tree_nodes.h"
#include "widgets/modal.h"

namespace murvik::ui {

namespace {
// Compares pointers only and never dereferences them, so a request queued for a session that
// DeleteModule has since removed finds no match and can be dropped.
bool Holds(const TClientMgr& mgr, const TClient* session) {
  for (int i = 0; i < mgr.Count(); ++i)
    if (mgr.At(i) == session) return true;
  return false;
}
}  // namespace

TClientDlg& TfrmMain::Wizard() { return Dialogs().Wizard(); }

void TfrmMain::BtnNewClick() {
  // The wizard gives back null when cancelled.
  std::unique_ptr<TClient> created = Dialogs().RunWizardNew(state_.groupList);
  if (!created) return;
  // The raw pointer is read before ownership passes to the session manager, and it stays valid for
  // the node and frame built below.
  TClient* session = created.get();
  core_.Sessions().Add(std::move(created));
  SaveConfiguration();
  // This runs after the module is in the manager, so the cloud-state worker starts polling the new
  // serial number.
  PublishSerialNumbers();
  QTreeWidgetItem* node = AddModuleNode(session);
  // A module that has a group lands under that group's node, which is expanded so the new node is
  // visible.
  if (node->parent()) node->parent()->setExpanded(true);
  CreateFrame(session);
  LayoutFrames();
  tree_->setCurrentItem(node);
  tree_->setFocus();
}

void TfrmMain::EditModule(TClient* session, bool fromFrame) {
  if (!Holds(core_.Sessions(), session)) return;  // deleted while the request waited
  // Only a request from a frame is refused while the session runs, because TreeDoubleClick already
  // skips editing a running session.
  if (fromFrame && session->IsRunning()) {
    ShowError("模块连接中，不能编辑");
    return;
  }
  if (!Dialogs().RunWizardEdit(session, state_.groupList)) return;
  SaveConfiguration();
  PublishSerialNumbers();
  if (TfraIOServer* frame = FrameOf(session)) frame->FillStaticTexts();
  // The lookup goes through each node's session pointer, so it finds this module's node even when
  // the edit changed its SN. The node is rebuilt rather than renamed because the group may have
  // changed.
  if (QTreeWidgetItem* old = FindIOServerNode(session->SN)) {
    // Deleting the node also deletes its device children, so clicked_ is cleared when it points at
    // either and cannot dangle.
    if (clicked_ == old || (clicked_ && clicked_->parent() == old)) clicked_ = nullptr;
    delete old;
  }
  QTreeWidgetItem* node = AddModuleNode(session);
  if (node->parent()) node->parent()->setExpanded(true);
  node->setExpanded(true);
  tree_->setCurrentItem(node);
}

void TfrmMain::DeleteModule() {
  // This acts on the current item, not clicked_; SessionOf gives null for anything but a module
  // node.
  QTreeWidgetItem* node = tree_->currentItem();
  TClient* session = SessionOf(node);
  if (!session) return;
  if (session->IsRunning()) {
    ShowError("模块连接中，不能删除");
    return;
  }
  if (!AskYesNo("确认删除模块?")) return;
  // The frame holds the session pointer, so it goes before the session is removed.
  if (TfraIOServer* frame = FrameOf(session)) {
    frames_.erase(std::find(frames_.begin(), frames_.end(), frame));
    delete frame;
  }
  if (clicked_ == node || (clicked_ && clicked_->parent() == node)) clicked_ = nullptr;
  delete node;
  core_.Sessions().Remove(session);
  PublishSerialNumbers();
  LayoutFrames();
  SaveConfiguration();
}

void TfrmMain::NewGroup() {
  std::string name;
  if (!Dialogs().RunNewGroup(name)) return;
  // A duplicate name is refused because FindGroupNode matches by text and returns the first match,
  // so a second node with the same name would never receive modules.
  if (std::find(state_.groupList.begin(), state_.groupList.end(), name) != state_.groupList.end()) {
    ShowError("分组名\"" + name + "\"已存在");
    return;
  }
  state_.groupList.push_back(name);
  SaveConfiguration();
  QTreeWidgetItem* node = MakeNode(kGroupNode, name);
  tree_->addTopLevelItem(node);
  tree_->setCurrentItem(node);
}

void TfrmMain::DeleteGroup() {
  QTreeWidgetItem* group = clicked_;
  if (KindOf(group) != kGroupNode) return;
  // Each module is re-added at the top level because its GROUP is now empty. The group's child
  // count does not change during the loop, and the old module nodes go with the group.
  for (int i = 0; i < group->childCount(); ++i) {
    TClient* session = SessionOf(group->child(i));
    if (!session) continue;
    session->GROUP.clear();
    AddModuleNode(session);
  }
  const std::string name = group->text(0).toStdString();
  auto it = std::find(state_.groupList.begin(), state_.groupList.end(), name);
  if (it != state_.groupList.end()) state_.groupList.erase(it);
  clicked_ = nullptr;
  delete group;
  SaveConfiguration();
}

void TfrmMain::RenameGroup() {
  QTreeWidgetItem* group = clicked_;
  if (KindOf(group) != kGroupNode) return;
  const std::string old = group->text(0).toStdString();
  std::string name = old;
  // Cancelling or keeping the same name changes nothing.
  if (!Dialogs().RunEditGroup(name) || name == old) return;
  group->setText(0, QString::fromStdString(name));
  // The modules' GROUP is updated so that the save writes the new name.
  for (int i = 0; i < group->childCount(); ++i)
    if (TClient* session = SessionOf(group->child(i))) session->GROUP = name;
  auto it = std::find(state_.groupList.begin(), state_.groupList.end(), old);
  if (it != state_.groupList.end()) *it = name;
  SaveConfiguration();
}

void TfrmMain::NewNetDevice() {
  QTreeWidgetItem* node = clicked_;
  TClient* session = SessionOf(node);
  if (!session) return;
  // A model without an Ethernet port and a port that is switched off (USE == 0) get separate
  // messages.
  if (!session->HasNetChanel()) {
    ShowError("此型号无网口通道");
    return;
  }
  TNetChanel* net = session->NetChanel();
  if (!net || net->USE == 0) {
    ShowError("未启用网口通道");
    return;
  }
  auto device = std::make_unique<TNetDevice>();
  // The IP field starts at the lowest address of the port's range. If the dialog is cancelled, the
  // unique_ptr frees the device.
  device->IP = net->IPMIN;
  if (!Dialogs().RunNetDevice(session, device.get())) return;
  // The node takes the name before the device is moved into the port's list.
  QTreeWidgetItem* deviceNode = MakeNode(kDeviceNode, device->name);
  node->addChild(deviceNode);
  tree_->setCurrentItem(deviceNode);
  net->devices.push_back(std::move(device));
  SaveConfiguration();
}

void TfrmMain::DeleteNetDevice() {
  QTreeWidgetItem* node = clicked_;
  if (KindOf(node) != kDeviceNode) return;
  TClient* session = SessionOf(node->parent());
  // The device is found by its node's text, which therefore has to stay equal to its name.
  TNetDevice* device = session ? session->FindNetDevice(node->text(0).toStdString()) : nullptr;
  if (!device) return;
  session->RemoveNetDevice(device);  // destroyed here
  clicked_ = nullptr;
  delete node;
  RefreshIOServerFrame(session);
  SaveConfiguration();
}

void TfrmMain::EditNetDevice() {
  QTreeWidgetItem* node = clicked_;
  if (KindOf(node) != kDeviceNode) return;
  TClient* session = SessionOf(node->parent());
  TNetDevice* device = session ? session->FindNetDevice(node->text(0).toStdString()) : nullptr;
  if (!device) return;
  if (!Dialogs().RunNetDevice(session, device)) return;
  // The node text follows the new name so that later lookups by text still find the device.
  node->setText(0, QString::fromStdString(device->name));
  RefreshIOServerFrame(session);
  SaveConfiguration();
}

}  // namespace murvik::ui
