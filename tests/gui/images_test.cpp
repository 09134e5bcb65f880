// The program's images as the windows load them: every resource name resolves to a drawn image of
// its size, the three states of each button set tell apart, and the title bar stretches cleanly.
// With MURVIK_SCREENSHOT_DIR set it also leaves a contact sheet there for a person to look at.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "widgets/ui_font.h"

namespace {

const char* const kButtonSets[] = {"PNG_RUN", "PNG_STOP", "PNG_SET", "PNG_GAUGE", "PNG_CLOSE"};
const char* const kSmallImages[] = {"TREE_GROUP", "TREE_MODULE", "TREE_DEVICE", "ICON_OK", "ICON_CANCEL", "TRAY"};

QImage Load(const QString& name) { return QImage(":/" + name).convertToFormat(QImage::Format_ARGB32); }

int OpaquePixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) == 255;
  return n;
}

// How many pixels differ visibly (by more than a small rounding step in any channel).
int DifferentPixels(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      n += d > 24;
    }
  return n;
}

QImage Enlarged(const QImage& image, int factor) { return image.scaled(image.size() * factor); }

// Every image at four times its size (pixels kept square) with its real size beside it, the title
// bar stretched under buttons and a tree as the windows show them, and the logo at desktop sizes.
QImage ContactSheet(const QColor& background) {
  const int kPad = 16;
  QImage sheet(800, 1070, QImage::Format_ARGB32);
  sheet.fill(background);
  QPainter p(&sheet);
  int y = kPad;
  for (const char* set : kButtonSets) {
    for (int state = 1, x = kPad; state <= 3; ++state, x += 4 * 34 + 6 + 34 + kPad) {
      const QImage image = Load(QString("%1%2").arg(set).arg(state));
      p.drawImage(x, y, Enlarged(image, 4));
      p.drawImage(x + 4 * 34 + 6, y + 3 * 34, image);
    }
    y += 4 * 34 + 8;
  }
  const int column = kPad + 3 * (4 * 34 + 6 + 34 + kPad);
  int small_y = kPad;
  for (const char* name : kSmallImages) {
    const QImage image = Load(name);
    p.drawImage(column, small_y, Enlarged(image, 4));
    p.drawImage(column + 4 * image.width() + 6, small_y + 3 * image.height(), image);
    small_y += 4 * image.height() + 8;
  }

  y = std::max(y, small_y) + 8;
  const QImage bar = Load("TITLE_BAR");
  p.drawImage(QRect(kPad, y, sheet.width() - 2 * kPad, bar.height()), bar);
  int bx = sheet.width() - kPad - 4 * 36;
  for (const char* image : {"PNG_RUN1", "PNG_SET3", "PNG_GAUGE2", "PNG_CLOSE1"}) {
    p.drawImage(bx, y + 2, Load(image));
    bx += 36;
  }
  p.setFont(murvik::ui::UiFont());
  p.drawText(kPad + 8, y + 25, "模块:  车间一号");
  y += bar.height() + kPad;

  p.drawImage(kPad, y, Enlarged(bar.copy(0, 0, 40, bar.height()), 4));
  const QImage logo = Load("APP_ICON");
  int x = kPad + 4 * 40 + kPad;
  p.drawImage(x, y, logo);
  x += logo.width() + kPad;
  for (int size : {64, 48, 32, 24, 16}) {
    p.drawImage(x, y, logo.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    x += size + 12;
  }
  // A few tree rows at real size, with the texts a user reads beside them.
  x = kPad + 4 * 40 + kPad + logo.width() + kPad;
  int row = y + 100;
  for (auto [image, indent, text] : {std::tuple{"TREE_GROUP", 0, "默认分组"}, std::tuple{"TREE_MODULE", 20, "一号泵站"},
                                     std::tuple{"TREE_DEVICE", 40, "触摸屏 192.168.1.10"}}) {
    p.drawImage(x + indent, row, Load(image));
    p.drawText(x + indent + 20, row + 14, QString::fromUtf8(text));
    row += 20;
  }
  p.drawImage(x, row + 12, Load("ICON_OK"));
  p.drawText(x + 20, row + 26, "确认");
  p.drawImage(x + 80, row + 12, Load("ICON_CANCEL"));
  p.drawText(x + 100, row + 26, "取消");
  return sheet;
}

}  // namespace

class ImagesTest : public QObject {
  Q_OBJECT
 private slots:
  void EveryImageLoadsAtItsSizeAndIsDrawn_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    for (const char* set : kButtonSets)
      for (int state = 1; state <= 3; ++state) {
        const QString name = QString("%1%2").arg(set).arg(state);
        QTest::newRow(qPrintable(name)) << name << QSize(34, 34);
      }
    QTest::newRow("TITLE_BAR") << "TITLE_BAR" << QSize(256, 38);
    for (const char* name : {"TREE_GROUP", "TREE_MODULE", "TREE_DEVICE", "ICON_OK", "ICON_CANCEL"})
      QTest::newRow(name) << name << QSize(16, 16);
    QTest::newRow("TRAY") << "TRAY" << QSize(32, 32);
    QTest::newRow("APP_ICON") << "APP_ICON" << QSize(256, 256);
  }
  void EveryImageLoadsAtItsSizeAndIsDrawn() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image = Load(name);
    QVERIFY2(!image.isNull(), qPrintable(":/" + name + " is not among the resources"));
    QCOMPARE(image.size(), size);
    QVERIFY2(OpaquePixels(image) > 0, "nothing opaque is drawn");
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() >= 2, "a plain fill is no picture");
  }

  void ButtonStatesLookDifferent_data() {
    QTest::addColumn<QString>("set");
    for (const char* set : kButtonSets) QTest::newRow(set) << set;
  }
  void ButtonStatesLookDifferent() {
    QFETCH(QString, set);
    const QImage normal = Load(set + "1"), pressed = Load(set + "2"), hover = Load(set + "3");
    // A tenth of the button changing is what an eye catches at 34 px without searching for it.
    const int visible = 34 * 34 / 10;
    QVERIFY2(DifferentPixels(normal, pressed) > visible, "pressed looks like normal");
    QVERIFY2(DifferentPixels(normal, hover) > visible, "hover looks like normal");
    QVERIFY2(DifferentPixels(pressed, hover) > visible, "pressed looks like hover");
  }

  // The frame stretches the bar sideways; any change along a row would smear when it does.
  void TitleBarStretchesWithoutSmear() {
    const QImage bar = Load("TITLE_BAR");
    QVERIFY(!bar.isNull());
    for (int y = 0; y < bar.height(); ++y)
      for (int x = 1; x < bar.width(); ++x)
        if (bar.pixel(x, y) != bar.pixel(0, y)) QFAIL(qPrintable(QString("row %1 changes at column %2").arg(y).arg(x)));
    QCOMPARE(OpaquePixels(bar), bar.width() * bar.height());
  }

  void ContactSheetForAPerson() {
    const QString dir = qEnvironmentVariable("MURVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("MURVIK_SCREENSHOT_DIR is not set");
    QDir().mkpath(dir);
    QVERIFY(ContactSheet(Qt::white).save(dir + "/images_on_white.png"));
    QVERIFY(ContactSheet(QColor(0xA6, 0xCA, 0xF0)).save(dir + "/images_on_sky_blue.png"));
  }
};

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
