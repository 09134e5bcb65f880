#pragma once
// The module tree's nodes: a node's kind is its image index, a module node carries its session.
#include <QTreeWidgetItem>
#include <string>

namespace murvik::ui {

inline constexpr int kSessionRole = Qt::UserRole;
inline constexpr int kKindRole = Qt::UserRole + 1;

// A node of the kind (group, module, device) with its image; -1 is the kind of no node.
QTreeWidgetItem* MakeNode(int kind, const std::string& text);
int KindOf(const QTreeWidgetItem* node);

}  // namespace murvik::ui
