// The module tree: groups, modules under their group (or at the top), devices under modules.
#include <QIcon>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/core.h"
#include "config/record_items.h"
#include "tunnel/client.h"
#include "ui/main_window.h"
#include "ui/tree_nodes.h"

namespace murvik::ui {

namespace {
// Loaded once: a tree of a hundred modules would otherwise decode the same image a hundred times.
const QIcon& KindImage(int kind) {
  // The array is indexed by TreeNodeKind, whose values 0, 1 and 2 follow the order of the images.
  static const QIcon images[] = {QIcon(":/TREE_GROUP"), QIcon(":/TREE_MODULE"), QIcon(":/TREE_DEVICE")};
  return images[kind];
}
}  // namespace

QTreeWidgetItem* MakeNode(int kind, const std::string& text) {
  auto* node = new QTreeWidgetItem;
  node->setText(0, QString::fromStdString(text));
  // The kind lives in kKindRole, which is what KindOf reads.
  node->setData(0, kKindRole, kind);
  node->setIcon(0, KindImage(kind));
  return node;
}

// A null node gives -1, so a command that checks for a kind returns when nothing is selected.
int KindOf(const QTreeWidgetItem* node) { return node ? node->data(0, kKindRole).toInt() : -1; }

TClient* TfrmMain::SessionOf(const QTreeWidgetItem* node) const {
  if (!node || KindOf(node) != kModuleNode) return nullptr;
  // Only module nodes carry the session pointer, stored as a quintptr by AddModuleNode.
  return reinterpret_cast<TClient*>(node->data(0, kSessionRole).value<quintptr>());
}

void TfrmMain::BuildTree() {
  tree_->setUpdatesEnabled(false);
  // clear deletes every item, so clicked_ is reset with it. Groups go in first so that
  // AddModuleNode can find them; a module whose group is not listed lands at the top level.
  tree_->clear();
  clicked_ = nullptr;
  for (const std::string& group : state_.groupList) tree_->addTopLevelItem(MakeNode(kGroupNode, group));
  TClientMgr& mgr = core_.Sessions();
  for (int i = 0; i < mgr.Count(); ++i) AddModuleNode(mgr.At(i));
  tree_->setUpdatesEnabled(true);
}

QTreeWidgetItem* TfrmMain::AddModuleNode(TClient* session) {
  QTreeWidgetItem* node = MakeNode(kModuleNode, session->NAME);
  node->setData(0, kSessionRole, QVariant::fromValue(reinterpret_cast<quintptr>(session)));
  node->setToolTip(0, QString::fromStdString(session->NAME + "(SN:" + session->SN + ")"));
  if (QTreeWidgetItem* group = FindGroupNode(session->GROUP))
    group->addChild(node);
  else
    tree_->addTopLevelItem(node);
  // Each of the session's net devices becomes a child node named after the device.
  for (int i = 0; i < session->NetDeviceCount(); ++i)
    node->addChild(MakeNode(kDeviceNode, session->GetNetDevice(i)->name));
  return node;
}

QTreeWidgetItem* TfrmMain::FindGroupNode(const std::string& name) const {
  // An empty name means no group. The whole tree is walked, and the first group node with that
  // text wins.
  if (name.empty()) return nullptr;
  const QString text = QString::fromStdString(name);
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if (KindOf(*it) == kGroupNode && (*it)->text(0) == text) return *it;
  return nullptr;
}

QTreeWidgetItem* TfrmMain::FindIOServerNode(const std::string& sn) const {
  if (sn.empty()) return nullptr;
  auto matches = [&](QTreeWidgetItem* node) {
    TClient* s = SessionOf(node);
    return s && s->SN == sn;
  };
  // Module nodes sit only at the top level or directly under a group, so two levels are searched.
  // The first module whose SN matches wins.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree_->topLevelItem(i);
    if (matches(top)) return top;
    if (KindOf(top) != kGroupNode) continue;
    for (int j = 0; j < top->childCount(); ++j)
      if (matches(top->child(j))) return top->child(j);
  }
  return nullptr;
}

void TfrmMain::TreeDoubleClick() {
  QTreeWidgetItem* node = clicked_;
  if (!node) return;
  switch (KindOf(node)) {
    case kModuleNode: {
      TClient* session = SessionOf(node);
      // Opening a frame that is already open is avoided, and editing happens only while the
      // session is stopped.
      if (!FrameOf(session)) OpenIOServerFrame(session);
      if (!session->IsRunning()) EditModule(session, false);
      break;
    }
    case kDeviceNode: EditNetDevice(); break;
    default: break;
  }
}

void TfrmMain::Search() {
  // The typed text must equal a serial number exactly. If nothing matches, the tree is left as it
  // was.
  QTreeWidgetItem* node = FindIOServerNode(editSN_->text().toStdString());
  if (!node) return;
  if (node->parent()) node->parent()->setExpanded(true);
  tree_->setCurrentItem(node);
  tree_->setFocus();
}

}  // namespace murvik::ui
