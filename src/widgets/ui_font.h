#pragma once
// The program's font: SimSun first, then whatever CJK font fontconfig finds for the texts.
#include <QFont>

namespace murvik::ui {

// 宋体 16 px, the size every window is laid out for.
QFont UiFont();

}  // namespace murvik::ui
