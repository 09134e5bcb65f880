// The S7-200 settings dialog (what it accepts and what it writes into the channel) and the
// prompt window that only its owner can end.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/recorded_boxes.h"
#include "tunnel/client_mgr.h"
#include "tunnel/com_chanel.h"
#include "ui/dialogs/prompt_dlg.h"
#include "ui/dialogs/s7200_dlg.h"
#include "widgets/modal.h"

using namespace murvik;
using namespace murvik::ui;

class S7200PromptDlgTest : public QObject {
  Q_OBJECT
 private slots:
  void S7200ChecksAndWrites() {
    // Each case sets the channel's rate, optionally picks a rate entry, types the addresses and
    // presses OK.
    const struct {
      const char* what;
      int baud;            // the channel's rate when the dialog opens
      const char* chosen;  // the entry chosen, nullptr: left as shown
      const char* addresses;
      const char* box;  // "" = accepted
    } cases[] = {
        {"two addresses", 9600, "19200", "2;3", ""},
        {"full-width semicolon", 19200, nullptr, "2；3", ""},
        {"blanks separate too", 9600, nullptr, "2 3; 4", ""},
        {"no address", 9600, nullptr, "", ""},
        {"empty entry between semicolons", 9600, nullptr, "2;;3", "PLC地址非法"},
        {"trailing semicolon", 9600, nullptr, "2;3;", "PLC地址非法"},
        {"not a number", 9600, nullptr, "2;x", "PLC地址非法"},
        {"a fraction", 9600, nullptr, "2.5", "PLC地址非法"},
        {"rate not offered, none chosen", 4800, nullptr, "2", "波特率不能为空"},
        {"rate not offered, one chosen", 4800, "9600", "2", ""},
    };
    // Old addresses, with byte size 7, stop bits 2 and parity 0, let each case see whether the
    // dialog wrote the channel.
    const std::string kOldAddresses = "5";
    TfrmS7200Dlg dialog;
    for (const auto& c : cases) {
      auto module = TClientMgr::CreateIOServer(0);
      TComChanel& chanel = *module->ComChanelByNumber(0);
      chanel.BaudRate = c.baud;
      chanel.Other = kOldAddresses;
      chanel.ByteSize = 7;
      chanel.StopBits = 2;
      chanel.Parity = 0;
      dialog.SetChanel(&chanel);
      std::vector<std::string> boxes;
      test::RecordedBoxes record(boxes);
      bool open = false;
      QString shownBaud, shownAddresses;
      // The script records what the dialog showed, fills it in and clicks OK; open records whether
      // the dialog was still visible after the click.
      SetModalScript([&](QDialog& d) {
        auto* baud = d.findChild<QComboBox*>("cbBaud");
        auto* edit = d.findChild<QLineEdit*>("EditPlcAddr");
        shownBaud = baud->currentText();
        shownAddresses = edit->text();
        if (c.chosen) baud->setCurrentText(c.chosen);
        edit->setText(QString::fromUtf8(c.addresses));
        d.findChild<QPushButton*>("btnDlgOk")->click();
        open = d.isVisible();
      });
      const int result = ExecModal(dialog);
      SetModalScript(nullptr);
      QVERIFY2(shownAddresses == "5", c.what);
      // 4800 is not among the offered rates, so the combo opens empty; other rates show as their
      // number.
      QVERIFY2(shownBaud == (c.baud == 4800 ? QString() : QString::number(c.baud)), c.what);
      if (*c.box) {
        // A refusal keeps the dialog open, ends Rejected, shows only that box and writes nothing
        // to the channel.
        QVERIFY2(open && result == QDialog::Rejected, c.what);
        QVERIFY2(boxes == std::vector<std::string>{c.box}, c.what);
        QVERIFY2(chanel.Other == kOldAddresses && chanel.BaudRate == c.baud && chanel.Parity == 0, c.what);
      } else {
        QVERIFY2(result == QDialog::Accepted && boxes.empty(), c.what);
        // The addresses are stored as typed, a full-width semicolon included.
        QVERIFY2(chanel.Other == c.addresses, c.what);  // as typed
        // For example the first case starts at 9600 and chooses 19200, so the channel ends at
        // 19200.
        QVERIFY2(chanel.BaudRate == (c.chosen ? atoi(c.chosen) : c.baud), c.what);
        // Accepting always sets byte size 8, stop bits 0 and parity 2, whatever the channel held.
        QVERIFY2(chanel.ByteSize == 8 && chanel.StopBits == 0 && chanel.Parity == 2, c.what);
      }
    }
  }

  void PromptEndsOnlyByItsOwner() {
    TfrmPromptDlg prompt;
    prompt.SetMessage("正在安装本地串口，请稍后...");
    QCOMPARE(prompt.windowTitle(), QString("提示"));
    QVERIFY(!(prompt.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(prompt.findChild<QLabel*>("LabelMsg")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    const struct { int result; } cases[] = {{QDialog::Accepted}, {QDialog::Rejected}};
    for (const auto& c : cases) {
      SetModalScript([&](QDialog& d) {
        // Neither Escape nor close ends the prompt; only Finish, called 10 ms later, hides it, and
        // ExecModal returns the value passed to Finish.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        QVERIFY(d.isVisible());
        QTimer::singleShot(10, &prompt, [&] { prompt.Finish(c.result); });
        QTRY_VERIFY(!d.isVisible());
      });
      QCOMPARE(ExecModal(prompt), c.result);
      SetModalScript(nullptr);
    }
  }
};

QTEST_MAIN(S7200PromptDlgTest)
#include "s7200_prompt_dlg_test.moc"
