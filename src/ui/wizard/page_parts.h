#pragma once
// What the wizard's pages share: their texts and how a labelled control is laid out.
#include <QString>

class QGridLayout;
class QLabel;
class QWidget;

namespace murvik::ui {

// The last entry of the port and adapter lists: picking it makes a new device.
inline const QString kAutoCreate = "自动新建";

extern const char* const kComNote;
extern const char* const kNetNote;

// The width every page is laid out for; the notes wrap inside it.
constexpr int kPageWidth = 560;

// A label in column 0 buddied to control in column 1; the label's text names the control.
QLabel* AddLabelled(QGridLayout* grid, int row, const QString& text, QWidget* control);
// A note that wraps inside the page.
QLabel* NoteLabel(QWidget* parent, const char* text);

}  // namespace murvik::ui
