/*
 * Loads the shared table of per-state button pictures once and paints image buttons from it. A
 * button whose Tag names a row draws that row's picture for its shown state; any other Tag draws
 * the picture given by SetImage. With no picture present it draws a filled circle with the hint's
 * first letter instead. ShowImage and SetImage only store state and schedule a repaint, so
 * paintEvent is the single place that picks what is drawn.
 */
#include "ui/image_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace murvik::ui {

TStateBtnImage::TStateBtnImage(const QString& baseName) {
  // n runs 1 to 3 into slots 0 to 2, so base "PNG_RUN" fills the slots from PNG_RUN1, PNG_RUN2 and
  // PNG_RUN3; a resource that is not there leaves a null image.
  for (int n = 1; n <= 3; ++n) images[static_cast<std::size_t>(n - 1)] = QImage(":/" + baseName + QString::number(n));
}

const QImage& TStateBtnImage::Image(int n) const {
  // Any other n gets a reference to this function-local null image, so callers can always bind a
  // reference and test isNull.
  static const QImage none;
  return n >= 1 && n <= 3 ? images[static_cast<std::size_t>(n - 1)] : none;
}

const std::vector<TStateBtnImage>& StateBtnImages() {
  // QImage needs no application object to be freed, so a static may outlive it.
  static const std::vector<TStateBtnImage> table = [] {
    std::vector<TStateBtnImage> t;
    // The order of the names has to match StateBtnRow, since a button's Tag is used as an index
    // into this vector.
    for (const char* base : {"PNG_RUN", "PNG_STOP", "PNG_SET", "PNG_GAUGE", "PNG_CLOSE"}) t.emplace_back(base);
    return t;
  }();
  return table;
}

TImageButton::TImageButton(const QString& hint, QWidget* parent) : QAbstractButton(parent) {
  setToolTip(hint);
  setAccessibleName(hint);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(sizeHint());
}

void TImageButton::ShowImage(int n) {
  // Repeated requests for the same picture cost no repaint.
  if (n == shown_) return;
  shown_ = n;
  update();
}

void TImageButton::SetImage(const QImage& image) {
  own_ = image;
  update();
}

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!isEnabled()) p.setOpacity(0.35);
  const auto& table = StateBtnImages();
  // A Tag of -1, or one past the table's end, takes own_; Tag 3 with shown_ 2 draws the second
  // picture of PNG_GAUGE.
  const QImage& image = Tag >= 0 && static_cast<std::size_t>(Tag) < table.size()
                            ? table[static_cast<std::size_t>(Tag)].Image(shown_)
                            : own_;
  const QRect face = rect().adjusted(1, 1, -1, -1);
  if (!image.isNull()) {
    p.drawImage(face, image);
  } else {
    // Without its picture the button still says what it does.
    p.setPen(QPen(palette().color(QPalette::ButtonText), 1.5));
    // The fallback's fill follows the state: pressed (2) uses Mid, hover (3) uses Light, and
    // anything else uses Button.
    p.setBrush(shown_ == 2   ? palette().color(QPalette::Mid)
               : shown_ == 3 ? palette().color(QPalette::Light)
                             : palette().color(QPalette::Button));
    p.drawEllipse(face.adjusted(1, 1, -1, -1));
    p.drawText(face, Qt::AlignCenter, toolTip().left(1));
  }
  if (hasFocus()) {
    // The focus frame is drawn at full opacity even where the face was faded.
    p.setOpacity(1.0);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
}

void TImageButton::keyPressEvent(QKeyEvent* event) {
  // Return and Enter click here; every other key, including Space, goes on to QAbstractButton.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace murvik::ui
