#pragma once
// Helpers of the dialog tests: answering a dialog by its controls, walking its tab order, and
// screenshots for a person to look at when MURVIK_SCREENSHOT_DIR is set.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QStringList>
#include <QTest>

namespace murvik::test {

inline void ClickOk(QDialog& d) { d.findChild<QPushButton*>("btnDlgOk")->click(); }

// Saves the dialog as <dir>/<name>.png.
inline void Screenshot(QWidget& w, const QString& name) {
  const QString dir = qEnvironmentVariable("MURVIK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  QApplication::processEvents();
  w.grab().save(dir + "/" + name + ".png");
}

// The controls Tab visits from the focused one, as "objectName=accessible name", once round.
inline QStringList TabChain(QDialog& d) {
  d.activateWindow();
  if (!QTest::qWaitForWindowActive(&d)) return {"window not active"};
  QStringList chain;
  QWidget* first = QApplication::focusWidget();
  QWidget* w = first;
  for (int i = 0; i < 20 && w; ++i) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    chain << w->objectName() + "=" + (a ? a->text(QAccessible::Name) : QString());
    QTest::keyClick(w, Qt::Key_Tab);
    w = QApplication::focusWidget();
    if (w == first) break;
  }
  return chain;
}

}  // namespace murvik::test
