// The keyboard alone on the real windows: Tab reaches every control of the main window and of each
// wizard page in reading order and comes round again, Shift+Tab walks the same round backwards,
// and the menus open without a mouse.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include "app/client_config_file.h"
#include "gui/wizard_fixture.h"
#include "support/recorded_boxes.h"
#include "ui/ip_address_edit.h"
#include "ui/main_window.h"
#include "ui/wizard/client_dlg.h"

using namespace murvik;
using namespace murvik::ui;

namespace {

// The widgets a user operates. Scroll bars follow the focus, a combo box's own edit is the combo.
bool IsControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;
  const QWidget* parent = w->parentWidget();
  if (qobject_cast<const QLineEdit*>(w) &&
      (qobject_cast<const QComboBox*>(parent) || qobject_cast<const QAbstractSpinBox*>(parent)))
    return false;
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

// What the window offers right now: shown and enabled.
QList<QWidget*> Controls(QWidget* window) {
  QList<QWidget*> out;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->window() == window && IsControl(w) && w->isVisibleTo(window) && w->isEnabled()) out << w;
  return out;
}

// An octet of an address edit is named after its edit: "IPEditMask.octet2".
QString Name(const QWidget* w) {
  if (w == nullptr) return "(no focus)";
  QString name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
  if (qobject_cast<const TIPAddressEdit*>(w->parentWidget())) name = w->parentWidget()->objectName() + "." + name;
  return name;
}

QStringList Names(const QList<QWidget*>& widgets) {
  QStringList out;
  for (const QWidget* w : widgets) out << Name(w);
  return out;
}

// The focus after each of n presses of Tab (or Shift+Tab), sent where a user's key would go.
QList<QWidget*> Press(QWidget* window, bool back, int n) {
  QList<QWidget*> path;
  for (int i = 0; i < n; ++i) {
    QWidget* at = QApplication::focusWidget();
    QTest::keyClick(at ? at : window, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    path << QApplication::focusWidget();
  }
  return path;
}

// Tab goes round every control and back to where it started, Shift+Tab goes the same round the
// other way, and the controls named in `order` come in that order.
void CheckRound(QWidget* window, const QStringList& order) {
  const QList<QWidget*> controls = Controls(window);
  QVERIFY(!controls.isEmpty());
  if (!window->isAncestorOf(QApplication::focusWidget())) controls.first()->setFocus(Qt::TabFocusReason);
  QWidget* start = QApplication::focusWidget();
  QVERIFY2(start, "nothing in the window takes the focus");

  const QList<QWidget*> forward = Press(window, false, 3 * static_cast<int>(controls.size()) + 10);
  const qsizetype length = forward.indexOf(start) + 1;  // the press that came back to the start
  QVERIFY2(length > 0, qPrintable("Tab never comes back: " + Names(forward).join(" ")));
  const QList<QWidget*> round = forward.mid(0, length);

  QStringList missing;
  for (QWidget* c : controls)
    if (!round.contains(c)) missing << Name(c);
  QVERIFY2(missing.isEmpty(),
           qPrintable("not reached by Tab: " + missing.join(", ") + "\nthe round: " + Names(round).join(" ")));

  QList<QWidget*> expectedBack;
  for (qsizetype i = length - 2; i >= 0; --i) expectedBack << round[i];
  expectedBack << start;
  start->setFocus(Qt::TabFocusReason);
  const QList<QWidget*> back = Press(window, true, static_cast<int>(length));
  QVERIFY2(Names(back) == Names(expectedBack),
           qPrintable("Shift+Tab: " + Names(back).join(" ") + "\nTab:       " + Names(round).join(" ")));

  // Reading order: the named controls in the round, beginning with the first of them.
  QStringList seen;
  for (const QString& n : Names(round))
    if (order.contains(n)) seen << n;
  const qsizetype first = seen.indexOf(order.first());
  QVERIFY2(first >= 0, qPrintable(order.first() + " is not in the round: " + Names(round).join(" ")));
  seen = seen.mid(first) + seen.mid(0, first);
  QStringList expected;
  for (const QString& n : order)
    if (seen.contains(n)) expected << n;
  QVERIFY2(seen == expected, qPrintable("Tab order: " + seen.join(" ") + "\nexpected:  " + expected.join(" ")));
}

void WaitForWork(TCore& core) {
  QElapsedTimer t;
  t.start();
  while (core.Work().Running() > 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents();
}

const QStringList kFrameButtons = {"Image1", "imgBtnRun", "imgBtnStop", "imgBtnEdit", "imgBtnTest", "imgBtnDel"};
const QStringList kDialogButtons = {"btnPrev", "btnNext", "btnDlgOk", "btnDlgCancel"};

QStringList Octets(const QString& edit) {
  QStringList out;
  for (int i = 1; i <= 4; ++i) out << QString("%1.octet%2").arg(edit).arg(i);
  return out;
}

}  // namespace

class KeyboardTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::WizardFixture> fx_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<std::string> boxes_;
  std::unique_ptr<test::RecordedBoxes> recorder_;

  void Activate(QWidget* w) {
    w->activateWindow();
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
  }

 private slots:
  void initTestCase() {
    fx_ = std::make_unique<test::WizardFixture>();
    recorder_ = std::make_unique<test::RecordedBoxes>(boxes_);
    // A group with one module, one module at the top, both frames open.
    TMainWindowState state;
    state.groupList = {"车间"};
    TClientMgr mgr;
    for (const char* sn : {"20231234567", "20237654321"}) {
      auto s = TClientMgr::CreateIOServer(1);
      s->SN = sn;
      s->NAME = std::string("模块") + sn;
      s->PWD = "pw";
      s->GROUP = mgr.Count() == 0 ? "车间" : "";
      mgr.Add(std::move(s));
      state.openList.push_back(sn);
    }
    std::string error;
    QVERIFY2(SaveConfigFile(ConfigFilePath(), mgr, state, &error), error.c_str());
    window_ = std::make_unique<TfrmMain>(fx_->Core());
    window_->Initialize({});
    window_->FinishStartup();
    WaitForWork(fx_->Core());
    window_->show();
    Activate(window_.get());
    QCOMPARE(static_cast<int>(window_->Frames().size()), 2);
  }
  void cleanupTestCase() {
    window_.reset();
    recorder_.reset();
    fx_.reset();
  }

  void MainWindowGoesRoundEveryControl() {
    Activate(window_.get());
    // The frames between the tree and the bottom bar, as they stand on the screen.
    QStringList order = {"EditSN", "btnSearch", "tvIOServer", "ScrollBox1"};
    order += kFrameButtons + kFrameButtons;
    order += QStringList{"BtnNew", "BtnExit"};
    CheckRound(window_.get(), order);
    QVERIFY2(boxes_.empty(), boxes_.empty() ? "" : boxes_.front().c_str());
  }

  void MenuBarOpensFromTheKeyboard() {
    Activate(window_.get());
    // Alt moves the keyboard into the menu bar, Down opens "管理模式".
    QMenuBar* bar = window_->menuBar();
    QTest::keyPress(window_.get(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(window_.get(), Qt::Key_Alt, Qt::NoModifier);
    QVERIFY2(bar->activeAction() != nullptr, "Alt does not move the keyboard into the menu bar");
    QTest::keyClick(bar, Qt::Key_Down);
    QMenu* admin = bar->activeAction()->menu();
    QVERIFY(admin);
    QTRY_VERIFY(admin->isVisible());
    QTest::keyClick(admin, Qt::Key_Escape);
    QTest::keyClick(bar, Qt::Key_Escape);
  }

  // The group and device commands live only in the tree's menu: it opens on the current node with
  // the Menu key and, on keyboards without one, with Shift+F10.
  void TreeMenuOpensFromTheKeyboard_data() {
    QTest::addColumn<bool>("menuKey");
    QTest::newRow("Menu key") << true;
    QTest::newRow("Shift+F10") << false;
  }
  void TreeMenuOpensFromTheKeyboard() {
    QFETCH(bool, menuKey);
    Activate(window_.get());
    QTreeWidget* tree = window_->Tree();
    tree->setFocus(Qt::TabFocusReason);
    tree->setCurrentItem(tree->topLevelItem(1));
    if (menuKey) {
      // What the X11 platform makes of the Menu key (the offscreen one makes nothing of it).
      QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
      QCoreApplication::sendEvent(window_->windowHandle(), &menu);
    } else {
      QTest::keyClick(window_->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    }
    QTRY_VERIFY(window_->Popup()->isVisible());
    QCOMPARE(window_->ClickedNode(), tree->topLevelItem(1));
    window_->Popup()->hide();
  }

  // Each page of the wizard as "新建模块  " opens it: the base page, a serial page, the Ethernet page.
  void WizardPagesGoRoundEveryControl() {
    bool ran = false;
    fx_->handlers_["TClientDlg"] = [&](QDialog& dialog) {
      ran = true;
      Activate(&dialog);
      auto* stack = dialog.findChild<QStackedWidget*>();
      CheckRound(&dialog, QStringList{"cbModel", "EditIOServerSN", "EditIOServerPWD", "EditIOServerName", "cbGroupList",
                                      "cbDefaultServer", "EditLoginServerName", "EditLoginServerPort", "cbServerList",
                                      "btnRefresh", "cbUseCom1", "cbUseCom2", "cbUseCom3", "cbUseNet"} +
                              kDialogButtons);
      if (QTest::currentTestFailed()) return;
      auto* com1 = dialog.findChild<QCheckBox*>("cbUseCom1");
      auto* net = dialog.findChild<QCheckBox*>("cbUseNet");
      QVERIFY(com1->isEnabled() && net->isEnabled());
      com1->click();
      if (!net->isChecked()) net->click();
      auto* next = dialog.findChild<QPushButton*>("btnNext");
      next->click();
      QCOMPARE(stack->currentWidget()->objectName(), QString("frmComChanel1"));
      CheckRound(&dialog,
                 QStringList{"cbVirCom", "cbPlcType", "BtnSetPLC", "cbTransMode", "LabelNote"} + kDialogButtons);
      if (QTest::currentTestFailed()) return;
      next->click();
      QCOMPARE(stack->currentWidget()->objectName(), QString("frmNetChanel"));
      CheckRound(&dialog, QStringList{"cbApaterName"} + Octets("IPEditIOServer") + Octets("IPEditMask") +
                              Octets("IPEditDevMin") + Octets("IPEditDevMax") + QStringList{"cbDevice", "LabelNote"} +
                              kDialogButtons);
    };
    window_->findChild<QPushButton*>("BtnNew")->click();
    fx_->handlers_.erase("TClientDlg");
    QVERIFY(ran);
  }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
