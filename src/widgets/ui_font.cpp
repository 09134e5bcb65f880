#include "widgets/ui_font.h"

#include <QStringList>

namespace murvik::ui {

QFont UiFont() {
  QFont font;
  // Without SimSun, fontconfig's substitutes for a Chinese serif font come next; any glyph still
  // missing falls back per character.
  font.setFamilies(QStringList{"SimSun", "宋体", "AR PL UMing CN", "Noto Serif CJK SC"});
  font.setPixelSize(16);
  return font;
}

}  // namespace murvik::ui
