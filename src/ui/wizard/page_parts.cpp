/*
 * Builds what the wizard pages repeat: a labelled control in a two-column grid and a wrapping
 * note, with the notes' texts.
 */
#include "ui/wizard/page_parts.h"

#include <QGridLayout>
#include <QLabel>

namespace murvik::ui {

const char* const kComNote =
    "1.PLC编程软件、组态运行系统等上位机使用选定的本地串口与模块串口连接的PLC/HMI通讯\n"
    "2.选择“自动新建”时系统会新建并选用新建的本地串口\n"
    "3.\"下载模式\"常用于下载和调试PLC程序";

const char* const kNetNote =
    "1.虚拟网口IP不能与本机其他网卡适配器IP在同一网段\n"
    "2.虚拟网口IP必须与模块网口连接的设备IP在同一网段\n"
    "3.例：现场PLC IP为192.168.1.2，HMI IP为192.168.1.5，则虚拟网口IP可设为192.168.1.100，"
    "连接的IP段可设为192.168.1.2-192.168.1.5";

QLabel* AddLabelled(QGridLayout* grid, int row, const QString& text, QWidget* control) {
  auto* label = new QLabel(text, control->parentWidget());
  label->setBuddy(control);
  // An accessible name set before, as AddressEdit sets one, is kept; otherwise the label's text
  // names the control.
  if (control->accessibleName().isEmpty()) control->setAccessibleName(text);
  grid->addWidget(label, row, 0);
  grid->addWidget(control, row, 1);
  return label;
}

QLabel* NoteLabel(QWidget* parent, const char* text) {
  auto* note = new QLabel(QString::fromUtf8(text), parent);
  note->setObjectName("LabelNote");
  note->setWordWrap(true);
  // The note wraps at 536 px, inside the page width; focus and selection let keyboard users reach
  // and copy it.
  note->setFixedWidth(kPageWidth - 24);
  note->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  note->setFocusPolicy(Qt::StrongFocus);
  note->setAccessibleName(QString::fromUtf8(text));
  return note;
}

}  // namespace murvik::ui
