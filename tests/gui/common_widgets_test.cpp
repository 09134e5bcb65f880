// The pieces every window uses: the IP address edit's value and typing, the busy runner (window
// keeps running, the job's exception comes back), and the base dialog's buttons under a script.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "ui/busy_work.h"
#include "ui/ip_address_edit.h"
#include "widgets/base_dlg.h"
#include "widgets/modal.h"

using namespace murvik::ui;

class CommonWidgetsTest : public QObject {
  Q_OBJECT
 private slots:
  // The highest byte of the value shows in octet 0 and the lowest in octet 3, and Address()
  // returns the same value.
  void IpEditHoldsHostOrderAndMovesOnTyping() {
    TIPAddressEdit edit;
    edit.SetAddress(0xC0A80102);
    QCOMPARE(edit.Octet(0)->text(), QString("192"));
    QCOMPARE(edit.Octet(3)->text(), QString("2"));
    QCOMPARE(edit.Address(), 0xC0A80102u);

    edit.show();
    edit.activateWindow();
    // Typed keys go to the focused widget, so the window must be active before any key events are
    // sent.
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    for (int i = 0; i < 4; ++i) edit.Octet(i)->clear();
    edit.Octet(0)->setFocus();
    QTest::keyClicks(edit.Octet(0), "10");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Period);
    QTest::keyClicks(QApplication::focusWidget(), "255");  // three digits move on by themselves
    QTest::keyClicks(QApplication::focusWidget(), "256");  // refused past "25"
    // Worked through: octet 0 holds 10, the period moves to octet 1, "255" fills it and moves to
    // octet 2, only "25" of "256" is kept there, and octet 3 stays empty and counts as 0.
    QCOMPARE(edit.Address(), (10u << 24) | (255u << 16) | (25u << 8));
  }

  void BusyRunnerKeepsTheLoopRunningAndRethrows() {
    QWidget owner;
    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    RunWithBusyIndicator(&owner, "请稍后...", [&] {
      // The job sleeps 200 ms while the 20 ms timer is due, so value is 1 only if events kept
      // being delivered while the job ran.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      int value = 0;
      CallOnGuiThread([&] { value = ticked ? 1 : 2; });
      QVERIFY(value == 1);
    });
    QVERIFY(ticked);
    bool thrown = false;
    try {
      // The job's exception leaves RunWithBusyIndicator with its own type and is caught here.
      RunWithBusyIndicator(&owner, "x", [] { throw std::runtime_error("bad reply"); });
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    QVERIFY(thrown);
  }

  void BaseDialogClosesThroughItsButtons() {
    TfrmBaseDlg dialog;
    // Each script answers the dialog while ExecModal runs; the second run reopens the same dialog
    // and rejects it with Escape.
    SetModalScript([](QDialog& d) { d.findChild<QPushButton*>("btnDlgOk")->click(); });
    QCOMPARE(ExecModal(dialog), int(QDialog::Accepted));
    SetModalScript([](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    QCOMPARE(ExecModal(dialog), int(QDialog::Rejected));
    // Clearing the script keeps later ExecModal calls from being answered by this lambda.
    SetModalScript(nullptr);
  }
};

QTEST_MAIN(CommonWidgetsTest)
#include "common_widgets_test.moc"
