// The debug dialog's window over the core's debug test: its controls, the test IP dialog it asks,
// the captions while a test or query runs, and closing, on a session online against a scripted
// server and the manual loop.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "gui/dialog_test_util.h"
#include "platform/manual_loop.h"
#include "platform/message_box.h"
#include "probe/debug_test.h"
#include "support/ready_chanels.h"
#include "support/scripted_server.h"
#include "tunnel/client.h"
#include "tunnel/wire_format.h"
#include "ui/dialogs/ip_dlg.h"
#include "ui/dialogs/test_dlg.h"
#include "widgets/modal.h"

using namespace murvik;
using namespace murvik::ui;

// Drives the debug dialog over a TClient session whose server is scripted and whose timers move
// only when the manual loop is advanced. init builds a fresh session with three ready serial
// channels and one network channel with an address plan, then the test IP dialog and the debug
// dialog bound to that session. cleanup tears these down in reverse order and resets the shared
// client services, modal script and message handler. Online walks the session through registration
// and two acknowledgements until LinkState reads 2, which the test and query cases run first.
class TestDlgTest : public QObject {
  Q_OBJECT

  platform::ManualLoop loop_;
  std::unique_ptr<test::ScriptedServer> server_;
  // The dialog is handed this session's raw pointer, so cleanup resets the dialogs before the
  // session.
  std::unique_ptr<TClient> session_;
  std::unique_ptr<TIpDlg> ipDlg_;
  // Built on the loop and ipDlg_, so both must outlive it; cleanup therefore resets dlg_ first.
  std::unique_ptr<TfrmTestDlg> dlg_;

  // Returns null when the dialog has no child of that objectName, which ControlsAndTexts checks
  // before reading the text.
  QPushButton* Button(const char* name) { return dlg_->findChild<QPushButton*>(name); }
  // The steps must pass in order: registration, the query acknowledgement, the parameter query the
  // client then sends, and its answer. A failed QVERIFY only returns from this helper, so callers
  // check currentTestFailed themselves.
  void Online() {
    QVERIFY(test::RegisterWith(loop_, *server_, *session_));
    QVERIFY(test::DeliverTo(loop_, *server_, test::QueryAck(0, 1, 1, 77)));
    QVERIFY(server_->NextOf(wire::QUERY_PARAM));
    QVERIFY(test::DeliverTo(loop_, *server_, test::ParamAck("DLXK2-4G", "N2W", 31, 1)));
    QCOMPARE(session_->LinkState(), 2);
  }
  // Each new memo message is checked through the last line; an empty memo gives an empty string.
  QString LastLine() {
    const QStringList lines = dlg_->Memo1()->toPlainText().split('\n');
    return lines.isEmpty() ? QString() : lines.last();
  }

 private slots:
  void init() {
    // The client services are process-wide, so they are reset before each case and pointed at this
    // case's manual loop.
    ClientServices() = TClientServices{};
    ClientServices().loop = &loop_;
    // Message boxes go to a handler that returns false for every one.
    SetMessageHandler([](MessageKind, const std::string&, const std::string&) { return false; });
    server_ = std::make_unique<test::ScriptedServer>();
    session_ = std::make_unique<TClient>(0);
    session_->LOGNAME = "127.0.0.1";
    // The session logs in to the scripted server on loopback at the port that server chose.
    session_->LOGPORT = server_->Port();
    session_->SN = "12345678901";
    // The three serial channels come first and the network channel is pushed fourth.
    for (int i = 0; i < 3; ++i) session_->channels.push_back(std::make_unique<test::ReadyComChanel>("COM1"));
    auto net = std::make_unique<test::ReadyNetChanel>();
    net->USE = 1;
    net->IPMIN = 0x0101A8C0;  // 192.168.1.1
    net->IPMAX = 0x0501A8C0;
    session_->channels.push_back(std::move(net));
    ipDlg_ = std::make_unique<TIpDlg>();
    dlg_ = std::make_unique<TfrmTestDlg>(loop_, *ipDlg_);
    dlg_->SetSession(session_.get());
  }
  void cleanup() {
    // The modal script is cleared first so that no scripted answer outlives its case.
    SetModalScript(nullptr);
    dlg_.reset();
    ipDlg_.reset();
    session_.reset();
    server_.reset();
    ClientServices() = TClientServices{};
    SetMessageHandler(nullptr);
  }

  void ControlsAndTexts() {
    QCOMPARE(dlg_->windowTitle(), QString("调试"));
    QVERIFY(dlg_->Memo1()->isReadOnly());
    QCOMPARE(dlg_->Memo1()->objectName(), QString("Memo1"));
    const std::pair<const char*, const char*> buttons[] = {{"btnQueryConf", "模块信息"},
                                                           {"btnScanDevice", "搜索设备"},
                                                           {"btnTest", "启动测试"},
                                                           {"btnClear", "清除显示"},
                                                           {"btnDlgCancel", "退出"}};
    for (auto [name, text] : buttons) {
      QVERIFY2(Button(name), name);
      QCOMPARE(Button(name)->text(), QString(text));
    }
    dlg_->show();
    dlg_->Memo1()->setFocus();
    // Each entry pairs an objectName with its visible text, listed in focus order starting from
    // the memo.
    QCOMPARE(test::TabChain(*dlg_), (QStringList{"Memo1=调试结果", "btnQueryConf=模块信息", "btnScanDevice=搜索设备",
                                                 "btnTest=启动测试", "btnClear=清除显示", "btnDlgCancel=退出"}));
    // Offline: the refusals land in the memo; 清除显示 empties it.
    Button("btnTest")->click();
    // Online was never called, so the session is not linked and the test button only writes a
    // refusal.
    QCOMPARE(LastLine(), QString("模块未连接，不能测试"));
    Button("btnClear")->click();
    QVERIFY(dlg_->Memo1()->toPlainText().isEmpty());
  }

  // The test IP dialog proposes IPMIN; the address entered is pinged. While the test runs the
  // button stops it and 模块信息 waits; closing the dialog aborts the test.
  void TestRunsAndClosingAbortsIt() {
    Online();
    // A failure inside Online does not end this slot, so it has to return here.
    if (QTest::currentTestFailed()) return;
    std::uint32_t proposed = 0;
    // Answers the test IP dialog when it opens: it records the proposed IP, sets the edit at index
    // 3 to 7 and accepts.
    SetModalScript([&proposed](QDialog& d) {
      auto* ip = qobject_cast<TIpDlg*>(&d);
      QVERIFY(ip);
      proposed = ip->IP;
      ip->IpEdit(3)->setText("7");
      test::ClickOk(d);
    });
    dlg_->show();
    Button("btnTest")->click();
    // The proposal equals the network channel's IPMIN set in init.
    QCOMPARE(proposed, 0x0101A8C0u);
    QVERIFY(LastLine().endsWith("]测试启动，请稍后..."));
    QCOMPARE(Button("btnTest")->text(), QString("停止测试"));
    QVERIFY(!Button("btnQueryConf")->isEnabled());
    // Time stands still until it is advanced; 20 ms lets the running test send an echo, which the
    // server must see within 500.
    loop_.Advance(20);
    auto echo = server_->NextOf(wire::ECHO, 500);
    QVERIFY(echo);
    QCOMPARE(echo->header().seqId, 0u);
    test::Screenshot(*dlg_, "test_dlg_running");

    // Escape closes the dialog, and the checks below require that closing also stops the test,
    // disarms its timer and restores both buttons.
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    QVERIFY(!dlg_->isVisible());
    QVERIFY(!dlg_->Work().TestRunning());
    QVERIFY(!dlg_->Work().TimerArmed());
    QVERIFY(LastLine().endsWith("]测试终止"));
    QCOMPARE(Button("btnTest")->text(), QString("启动测试"));
    QVERIFY(Button("btnQueryConf")->isEnabled());
  }

  void QueryHoldsTheTestButton() {
    Online();
    if (QTest::currentTestFailed()) return;
    dlg_->show();
    // While the module query is pending, the test button stays disabled.
    Button("btnQueryConf")->click();
    QVERIFY(dlg_->Work().QueryPending());
    QVERIFY(!Button("btnTest")->isEnabled());
    QVERIFY(server_->NextOf(wire::QUERY_INFO));
    loop_.Advance(1600);  // unanswered: ends silently
    QVERIFY(!dlg_->Work().QueryPending());
    QVERIFY(Button("btnTest")->isEnabled());
    // No timeout message follows, so the waiting line remains the last one.
    QVERIFY(LastLine().endsWith("]正在查询模块信息，请稍后..."));
  }
};

// QTEST_MAIN creates the application and runs each private slot, with init before and cleanup
// after every case.
QTEST_MAIN(TestDlgTest)
#include "test_dlg_test.moc"
