#pragma once
// Image buttons: a picture instead of a caption, one picture per state (normal, pressed, pointer
// over it) from a shared table. Still a real button: it takes focus, Space and Enter press it, and
// a screen reader reads its hint.
#include <QAbstractButton>
#include <QImage>
#include <array>
#include <vector>

namespace murvik::ui {

// The three pictures of one button: resource base name + "1" (normal), "2" (pressed), "3" (hover).
struct TStateBtnImage {
  explicit TStateBtnImage(const QString& baseName);
  // n is 1, 2 or 3; a missing picture is a null image.
  const QImage& Image(int n) const;

  std::array<QImage, 3> images;
};

// The table of the module frames' buttons; an image button's Tag is its row.
enum StateBtnRow { kBtnRun = 0, kBtnStop = 1, kBtnSet = 2, kBtnGauge = 3, kBtnClose = 4 };
// Loaded on first use, after the application object exists; lives until the program ends.
const std::vector<TStateBtnImage>& StateBtnImages();

class TImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  // hint is the tooltip and the name a screen reader reads.
  TImageButton(const QString& hint, QWidget* parent = nullptr);

  // Row of StateBtnImages(), or -1 for a button that shows the picture given by SetImage.
  int Tag = -1;
  // Shows picture n (1 normal, 2 pressed, 3 hover) of the button's row.
  void ShowImage(int n);
  int ShownImage() const { return shown_; }
  void SetImage(const QImage& image);

  QSize sizeHint() const override { return QSize(34, 34); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int shown_ = 1;
  QImage own_;
};

}  // namespace murvik::ui
