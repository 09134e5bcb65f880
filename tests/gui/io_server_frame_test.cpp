// The module frame on real sessions driven through a scripted server on the manual loop: its
// texts per configuration and session state, the run/stop pair, the requests to its host, the
// button pictures and collapsing.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "platform/manual_loop.h"
#include "platform/net.h"
#include "support/ready_chanels.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "tunnel/client.h"
#include "tunnel/client_state_text.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"
#include "ui/image_button.h"
#include "ui/io_server_frame.h"

using namespace murvik;
using namespace murvik::ui;

namespace {

using test::ReadyComChanel;
using test::ReadyNetChanel;

// Stands in for the main window and records each call with its frame and session. Run starts the
// session only when asked to, while stop always stops it, so a click's effect on the session is
// known before the click returns.
struct RecordingHost : IIOServerFrameHost {
  struct Call {
    QString what;
    TfraIOServer* frame;
    TClient* session;
  };
  std::vector<Call> calls;
  bool startOnRun = false;  // false: the start is refused, as by the conflict check

  void IOServerRun(TfraIOServer* f, TClient* s) override {
    calls.push_back({"run", f, s});
    if (startOnRun) s->Start();
  }
  void IOServerStop(TfraIOServer* f, TClient* s) override {
    calls.push_back({"stop", f, s});
    s->Stop();
  }
  void IOServerEdit(TfraIOServer* f, TClient* s) override { calls.push_back({"edit", f, s}); }
  void IOServerClose(TfraIOServer* f, TClient* s) override { calls.push_back({"close", f, s}); }
  void IOServerTest(TfraIOServer* f, TClient* s) override { calls.push_back({"test", f, s}); }
  // Relayout is sent for a session without a frame, so nullptr is recorded there.
  void IOServerRelayout(TClient* s) override { calls.push_back({"relayout", nullptr, s}); }
  QStringList Names() const {
    QStringList names;
    for (const auto& c : calls) names << c.what;
    return names;
  }
};

// How far a session is taken: stopped, registration state 1, 2, 4, and the module online.
enum Stage { kStopped = 0, kReg1 = 1, kReg2 = 2, kReg4 = 4, kOnline = 5 };

// One session against its own scripted server. com and net point at channels owned by
// session->channels. The server is declared first, so the session is destroyed before it.
struct Module {
  test::ScriptedServer server;
  std::unique_ptr<TClient> session;
  ReadyComChanel* com[3] = {};
  ReadyNetChanel* net = nullptr;
};

// The session logs in to the scripted server on loopback. It gets three enabled COM channels with
// virtual ports COM5 to COM7, then one enabled network channel, TAP-1, pushed last, so
// channels.pop_back removes exactly that one. For example i=1 gives "COM2" on "COM6", the port
// shown as "本地串口COM6".
std::unique_ptr<Module> MakeModule() {
  auto m = std::make_unique<Module>();
  m->session = std::make_unique<TClient>(0);
  TClient& s = *m->session;
  s.NAME = "一号车间";
  s.SN = "12345678901";
  s.LOGNAME = "127.0.0.1";
  s.LOGPORT = m->server.Port();
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<ReadyComChanel>("COM" + std::to_string(i + 1));
    c->USE = 1;
    c->VPORT = "COM" + std::to_string(i + 5);
    m->com[i] = c.get();
    s.channels.push_back(std::move(c));
  }
  auto n = std::make_unique<ReadyNetChanel>();
  n->USE = 1;
  n->NETNAME = "TAP-1";
  m->net = n.get();
  s.channels.push_back(std::move(n));
  return m;
}

// A missing name ends the whole run with the control's name, rather than failing later on a null
// pointer. The default type is enough for the isHidden checks.
template <typename T = QWidget>
T* Child(QWidget& frame, const QString& name) {
  T* w = frame.findChild<T*>(name);
  if (w == nullptr) qFatal("no control %s", qPrintable(name));
  return w;
}

}  // namespace

class IoServerFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> home_;
  // The loop runs nothing by itself: posted work and timers happen only when the test calls
  // RunPending, WaitForPosted or Advance. This lets Drive deliver each packet at a known point.
  // Declared after home_ and before core_, it is destroyed after the core and before the temporary
  // directory.
  std::unique_ptr<platform::ManualLoop> loop_;
  std::unique_ptr<TCore> core_;

  // Starts the session and takes it as far as stage; false when a step did not come.
  bool Drive(Module& m, Stage stage) {
    TClient& s = *m.session;
    if (stage == kStopped) return true;
    if (!s.Start()) return false;
    // The device refresh and the name look-up run on the core's workers.
    for (int i = 0; i < 100 && s.IsStarting(); ++i) {
      loop_->WaitForPosted(50);
      loop_->RunPending();
    }
    if (!m.server.NextOf(wire::REGISTER) || s.RegState() != 1) return false;
    if (stage == kReg1) return true;
    // The challenge must bring REG_RESPONSE and state 2. REG_OK must bring QUERY_IOSERVER and
    // state 4. Going online takes the query answer, then QUERY_PARAM and the parameter answer,
    // ending with LinkState 2.
    if (!test::DeliverTo(*loop_, m.server, test::RegChallenge(5, {})) || !m.server.NextOf(wire::REG_RESPONSE) ||
        s.RegState() != 2)
      return false;
    if (stage == kReg2) return true;
    if (!test::DeliverTo(*loop_, m.server, test::Packet(wire::REG_OK, {})) || !m.server.NextOf(wire::QUERY_IOSERVER) ||
        s.RegState() != 4)
      return false;
    if (stage == kReg4) return true;
    return test::DeliverTo(*loop_, m.server, test::QueryAck(0, 1, 1, 1234)) && m.server.NextOf(wire::QUERY_PARAM) &&
           test::DeliverTo(*loop_, m.server, test::ParamAck("DLXK2-4G", "N2W", 31, 1)) && s.LinkState() == 2;
  }

  // Advancing the manual loop lets the goodbye's timed repeats go out, so the session has finished
  // before its module is destroyed.
  void Stop(Module& m) {
    m.session->Stop();
    loop_->Advance(10);  // the repeated goodbye
  }

 private slots:
  // The environment is set before the core exists, so the home, the driver state and the device
  // directory all resolve into the temporary directory.
  void initTestCase() {
    home_ = std::make_unique<test::TempDir>();
    setenv("MURVIK_HOME", home_->Path().c_str(), 1);
    setenv("MURVIK_DRIVER_STATE", home_->File("state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", home_->File("dev").c_str(), 1);
    loop_ = std::make_unique<platform::ManualLoop>();
    TCore::Options options;
    options.driverFolder = home_->File("no-driver-folder");  // empty device lists; starts go on
    // The missing device tools are reported once per refresh; nothing here is about them.
    options.messages = [](MessageKind, const std::string&, const std::string&) { return false; };
    core_ = std::make_unique<TCore>(*loop_, options);
  }

  // Order: stop the sessions, advance so their goodbyes go out, then shut the core down before
  // resetting it while the loop is still alive.
  void cleanupTestCase() {
    core_->StopSessions();
    loop_->Advance(10);
    core_->Shutdown(1000);
    core_.reset();
  }

  // A session's network channel is described by its presence, USE, selectedDevice and the range
  // ends. The COM2 channel is described by USE, PlcType and TransMode. The two text columns are
  // what labelConfig3 and labelConfig1 must show.
  void PortTextsFollowTheConfiguration_data() {
    QTest::addColumn<bool>("withNet");
    QTest::addColumn<int>("netUse");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("ipMin");
    QTest::addColumn<QString>("ipMax");
    QTest::addColumn<QString>("netText");  // empty: only "未启用" shows
    QTest::addColumn<int>("comUse");
    QTest::addColumn<int>("plcType");
    QTest::addColumn<int>("transMode");
    QTest::addColumn<QString>("comText");

    const QString dl = "本地串口COM6,默认,下载模式";
    QTest::newRow("no network channel") << false << 1 << 0 << ""
                                        << ""
                                        << "" << 1 << 1 << 1 << dl;
    QTest::newRow("device wins over a range")
        << true << 1 << 1 << "192.168.1.10"
        << "192.168.1.50"
        << "TAP-1(PLC1=>192.168.1.20)" << 1 << 2 << 0 << "本地串口COM6,S7-200系列,透明模式";
    QTest::newRow("range") << true << 1 << 0 << "192.168.1.10"
                           << "192.168.1.50"
                           << "TAP-1(192.168.1.10--192.168.1.50)" << 1 << 4 << 1 << "本地串口COM6,三菱Q系列,下载模式";
    QTest::newRow("range low end 0.0.0.0") << true << 1 << 0 << "0.0.0.0"
                                           << "192.168.1.50"
                                           << "TAP-1" << 1 << 1 << 1 << dl;
    QTest::newRow("range high end 0.0.0.0") << true << 1 << 0 << "192.168.1.10"
                                            << "0.0.0.0"
                                            << "TAP-1" << 1 << 1 << 1 << dl;
    // Selection 2 with one device falls back to the range, as selection 0 does.
    QTest::newRow("selection past the device list") << true << 1 << 2 << "192.168.1.10"
                                                    << "192.168.1.50"
                                                    << "TAP-1(192.168.1.10--192.168.1.50)" << 1 << 1 << 1 << dl;
    // Both channels are disabled, so only "未启用" shows. The empty expected texts are never
    // compared, because config texts are checked only for enabled boxes.
    QTest::newRow("disabled channels") << true << 0 << 1 << "192.168.1.10"
                                       << "192.168.1.50"
                                       << "" << 0 << 1 << 1 << "";
  }

  // The frame is made with every port enabled, then refilled after the row's change, so that a
  // refill hides what the first fill showed.
  void PortTextsFollowTheConfiguration() {
    QFETCH(bool, withNet);
    QFETCH(int, netUse);
    QFETCH(int, selected);
    QFETCH(QString, ipMin);
    QFETCH(QString, ipMax);
    QFETCH(QString, netText);
    QFETCH(int, comUse);
    QFETCH(int, plcType);
    QFETCH(int, transMode);
    QFETCH(QString, comText);

    auto m = MakeModule();
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    // The title is built as NAME followed by " (SN:" and the serial number.
    QCOMPARE(Child<QLabel>(frame, "labelMainTitle")->text(), QString("一号车间 (SN:12345678901)"));
    // The network box shows on the first fill, so its being hidden later can only come from
    // FillStaticTexts.
    QVERIFY(!Child(frame, "gbNET")->isHidden());

    if (withNet) {
      m->net->USE = netUse;
      m->net->devices.push_back(
          std::make_unique<TNetDevice>(TNetDevice{"PLC1", "", platform::Ipv4FromText("192.168.1.20")}));
      m->net->selectedDevice = selected;
      m->net->IPMIN = platform::Ipv4FromText(ipMin.toStdString());
      m->net->IPMAX = platform::Ipv4FromText(ipMax.toStdString());
    } else {
      // Removes the network channel, which is the last one MakeModule pushed.
      m->session->channels.pop_back();
    }
    m->com[1]->USE = comUse;
    m->com[1]->PlcType = plcType;
    m->com[1]->TransMode = transMode;
    frame.FillStaticTexts();

    QCOMPARE(Child(frame, "gbNET")->isHidden(), !withNet);
    struct Box {
      int index;
      bool enabled;
      QString text;
    };
    // Index 1 is COM2 and index 3 the network box. The enable label shows only when the channel is
    // off, while config and traffic show only when it is on.
    std::vector<Box> boxes = {{1, comUse != 0, comText}};
    if (withNet) boxes.push_back({3, netUse != 0, netText});
    for (const Box& b : boxes) {
      const QString n = QString::number(b.index);
      QCOMPARE(Child(frame, "labelEnable" + n)->isHidden(), b.enabled);
      QCOMPARE(Child(frame, "labelConfig" + n)->isHidden(), !b.enabled);
      QCOMPARE(Child(frame, "labelTraffic" + n)->isHidden(), !b.enabled);
      if (b.enabled) QCOMPARE(Child<QLabel>(frame, "labelConfig" + n)->text(), b.text);
    }
    // The enable label keeps its text even while it is hidden.
    QCOMPARE(Child<QLabel>(frame, "labelEnable1")->text(), QString("未启用"));
    // COM1 is untouched: virtual port COM5, default type, download mode.
    QCOMPARE(Child<QLabel>(frame, "labelConfig0")->text(), QString("本地串口COM5,默认,下载模式"));
  }

  // Run shows only when stopped. Traffic figures appear only from registration state 4 on, not in
  // states 1 and 2.
  void LiveStatusFollowsTheSession_data() {
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("runShown");
    QTest::addColumn<bool>("figures");  // traffic labels updated
    QTest::newRow("stopped") << int(kStopped) << true << false;
    QTest::newRow("registration 1") << int(kReg1) << false << false;
    QTest::newRow("registration 2") << int(kReg2) << false << false;
    QTest::newRow("registration 4") << int(kReg4) << false << true;
    QTest::newRow("online") << int(kOnline) << false << true;
  }

  void LiveStatusFollowsTheSession() {
    QFETCH(int, stage);
    QFETCH(bool, runShown);
    QFETCH(bool, figures);
    auto m = MakeModule();
    // COM2 is disabled, so its traffic label must keep the placeholder whatever the stage.
    m->com[1]->USE = 0;
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    QVERIFY(Drive(*m, static_cast<Stage>(stage)));
    // 2048 bytes received is 2048/1024 = 2.00 KB and 512 sent is 0.50 KB. The network's 1048576
    // bytes give 1024.00 KB.
    for (int i : {0, 1}) {
      m->com[i]->bytesFromModule = 2048;
      m->com[i]->bytesToModule = 512;
    }
    m->net->bytesFromModule = 1024 * 1024;
    frame.RefreshLiveStatus();

    QCOMPARE(Child<QLabel>(frame, "labelConnState")->text(), QString::fromStdString(ClientStateText(*m->session)));
    QCOMPARE(Child(frame, "imgBtnRun")->isHidden(), !runShown);
    QCOMPARE(Child(frame, "imgBtnStop")->isHidden(), runShown);
    // The placeholder from the layout writes "Kb", while refreshes write "KB". An equal text
    // therefore shows that no refresh wrote figures.
    const QString layoutText = "R:0.00Kb/T:0.00Kb";
    QCOMPARE(Child<QLabel>(frame, "labelTraffic0")->text(), figures ? QString("R:2.00KB/T:0.50KB") : layoutText);
    QCOMPARE(Child<QLabel>(frame, "labelTraffic3")->text(), figures ? QString("R:1024.00KB/T:0.00KB") : layoutText);
    QCOMPARE(Child<QLabel>(frame, "labelTraffic1")->text(), layoutText);  // disabled port

    // After the stop the figures stay as they were last shown.
    m->com[0]->bytesFromModule = 4096;
    // The count was raised to 4096 before the stop. A refresh that still wrote figures would show
    // R:4.00KB instead of the expected 2.00KB.
    Stop(*m);
    frame.RefreshLiveStatus();
    QVERIFY(!Child(frame, "imgBtnRun")->isHidden());
    QVERIFY(Child(frame, "imgBtnStop")->isHidden());
    QCOMPARE(Child<QLabel>(frame, "labelTraffic0")->text(), figures ? QString("R:2.00KB/T:0.50KB") : layoutText);
  }

  // Each of the four buttons is pressed by mouse, by Space and by Return. Each way must bring
  // exactly one host call, carrying this frame and session.
  void ButtonsAskTheHost_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("way");  // 0 mouse, 1 Space, 2 Enter
    QTest::addColumn<QString>("call");
    const char* ways[] = {"mouse", "Space", "Enter"};
    for (int way = 0; way < 3; ++way) {
      QTest::addRow("edit by %s", ways[way]) << "imgBtnEdit" << way << "edit";
      QTest::addRow("close by %s", ways[way]) << "imgBtnDel" << way << "close";
      QTest::addRow("run by %s", ways[way]) << "imgBtnRun" << way << "run";
      QTest::addRow("debug by %s", ways[way]) << "imgBtnTest" << way << "test";
    }
  }

  void ButtonsAskTheHost() {
    QFETCH(QString, button);
    QFETCH(int, way);
    QFETCH(QString, call);
    auto m = MakeModule();
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    // The box is shown so clicks and key presses reach the focused button.
    box.show();
    auto* b = Child<TImageButton>(frame, button);
    b->setFocus();
    if (way == 0) QTest::mouseClick(b, Qt::LeftButton);
    if (way == 1) QTest::keyClick(b, Qt::Key_Space);
    if (way == 2) QTest::keyClick(b, Qt::Key_Return);
    // Exactly one call is expected: edit, close and test only record, and run is refused because
    // startOnRun is false.
    QCOMPARE(host.Names(), QStringList{call});
    QCOMPARE(host.calls[0].frame, &frame);
    QCOMPARE(host.calls[0].session, m->session.get());
  }

  // Run and stop are answered before the click returns, and the pair follows the running flag at once.
  void RunAndStopFollowTheHostsAnswer() {
    auto m = MakeModule();
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    box.show();
    // Waits until the window is active, so that the Space key presses below reach the focused
    // button.
    QVERIFY(QTest::qWaitForWindowActive(&box));
    auto* run = Child<TImageButton>(frame, "imgBtnRun");
    auto* stop = Child<TImageButton>(frame, "imgBtnStop");

    // The host records the run without starting the session, so the pair stays as it was.
    run->click();  // refused
    QCOMPARE(host.Names(), QStringList{"run"});
    QVERIFY(!run->isHidden() && stop->isHidden());

    host.startOnRun = true;
    run->setFocus();
    // This time the host starts the session inside the key press, so the pair must already have
    // flipped when keyClick returns.
    QTest::keyClick(run, Qt::Key_Space);
    QVERIFY(m->session->IsRunning());
    QVERIFY(run->isHidden() && !stop->isHidden());
    QVERIFY2(stop->hasFocus(), "the keyboard stays on the pair");

    // Stop has the focus taken over from run, so Space reaches it. The host stops the session and
    // the pair flips back.
    QTest::keyClick(stop, Qt::Key_Space);
    QCOMPARE(host.Names(), (QStringList{"run", "run", "stop"}));
    QVERIFY(!m->session->IsRunning());
    QVERIFY(!run->isHidden() && stop->isHidden());
    // Lets the stop's goodbye go out before the module is destroyed.
    loop_->Advance(10);
  }

  // Tags run from 0 to 4 in the order run, stop, edit, debug, close. The tooltip is also the
  // accessible name.
  void ButtonsAreNamedControls_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("run") << "imgBtnRun"
                         << "启动模块连接" << 0 << true;
    QTest::newRow("stop") << "imgBtnStop"
                          << "断开模块连接" << 1 << true;
    QTest::newRow("edit") << "imgBtnEdit"
                          << "编辑模块" << 2 << true;
    QTest::newRow("debug") << "imgBtnTest"
                           << "调试" << 3 << true;
    QTest::newRow("close") << "imgBtnDel"
                           << "关闭模块" << 4 << true;
  }

  void ButtonsAreNamedControls() {
    QFETCH(QString, button);
    QFETCH(QString, hint);
    QFETCH(int, tag);
    QFETCH(bool, enabled);
    auto m = MakeModule();
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    auto* b = Child<TImageButton>(frame, button);
    QCOMPARE(b->Tag, tag);
    QCOMPARE(b->toolTip(), hint);
    QCOMPARE(b->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(b->isEnabled(), enabled);
    // Image 1 is the resting picture, shown before any pointer event.
    QCOMPARE(b->ShownImage(), 1);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    QVERIFY(a != nullptr);
    QCOMPARE(a->text(QAccessible::Name), hint);
    QCOMPARE(a->role(), QAccessible::Button);
  }

  void ImagesFollowThePointer_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("shown");  // after enter, press, release, leave
    // Entering shows image 3, pressing shows 2, releasing over the button goes back to 3, and
    // leaving shows 1.
    const QList<int> lit = {3, 2, 3, 1};
    QTest::newRow("run") << "imgBtnRun" << lit;
    QTest::newRow("edit") << "imgBtnEdit" << lit;
    QTest::newRow("close") << "imgBtnDel" << lit;
    // The debug dialog closed by the time the click returns: image 1 again.
    QTest::newRow("debug") << "imgBtnTest" << QList<int>{3, 2, 1, 1};
  }

  void ImagesFollowThePointer() {
    QFETCH(QString, button);
    QFETCH(QList<int>, shown);
    auto m = MakeModule();
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    box.show();
    auto* b = Child<TImageButton>(frame, button);
    const QPointF centre(17, 17);
    // The events are sent straight to the button, so no real pointer position takes part. An enter
    // event needs local, window and global positions.
    QEnterEvent enter(centre, b->mapTo(b->window(), centre), b->mapToGlobal(centre));
    QApplication::sendEvent(b, &enter);
    QCOMPARE(b->ShownImage(), shown[0]);
    QMouseEvent press(QEvent::MouseButtonPress, centre, b->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(b, &press);
    QCOMPARE(b->ShownImage(), shown[1]);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, b->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(b, &release);
    QCOMPARE(b->ShownImage(), shown[2]);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    QCOMPARE(b->ShownImage(), shown[3]);
  }

  // At width 1060 the full height is 249. Image1 is the expand button, and each toggle asks the
  // host to relayout this session.
  void CollapsedHeightHoldsUntilExpanded() {
    auto m = MakeModule();
    RecordingHost host;
    QWidget box;
    TfraIOServer frame(host, m->session.get(), &box);
    frame.resize(1060, frame.height());
    box.show();
    QCOMPARE(frame.height(), 249);
    QCOMPARE(frame.FullHeight(), 249);
    auto* title = Child(frame, "titleBar");
    auto* expand = Child<TImageButton>(frame, "Image1");
    QCOMPARE(expand->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(expand, Qt::LeftButton);
    QVERIFY(!frame.Expanded());
    // Collapsed, the frame ends 2 pixels below the title bar.
    const int collapsed = title->y() + title->height() + 2;
    QCOMPARE(frame.height(), collapsed);
    QCOMPARE(host.Names(), QStringList{"relayout"});
    QCOMPARE(host.calls[0].session, m->session.get());

    // Timer ticks, a refill and the main window's relayout leave the height alone.
    QVERIFY(Drive(*m, kReg4));
    frame.RefreshLiveStatus();
    m->net->USE = 0;
    frame.FillStaticTexts();
    // Setting the geometry stands in for the main window's relayout, which hands the frame its
    // current height.
    frame.setGeometry(0, 0, 1000, frame.height());
    QApplication::processEvents();
    QCOMPARE(frame.height(), collapsed);
    // The title bar keeps its fixed height while collapsed.
    QCOMPARE(title->height(), TfraIOServer::kTitleBarHeight);

    expand->setFocus();
    // Space on the focused expand button restores the full 249 and sends a second relayout.
    QTest::keyClick(expand, Qt::Key_Space);
    QVERIFY(frame.Expanded());
    QCOMPARE(frame.height(), 249);
    QCOMPARE(host.Names(), (QStringList{"relayout", "relayout"}));
    // The session driven to registration state 4 is stopped before the module goes.
    Stop(*m);
  }

  // Pictures for a person to look at, when asked for.
  void Screenshots() {
    const QString dir = qEnvironmentVariable("MURVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("MURVIK_SCREENSHOT_DIR not set");
    QDir().mkpath(dir);
    RecordingHost host;
    // Each shot builds its own frame in a local box that is destroyed when the lambda returns. A
    // collapse goes through btnExpandClick directly, without a click.
    auto shoot = [&](Module& m, const QString& name, bool collapse) {
      QWidget box;
      TfraIOServer frame(host, m.session.get(), &box);
      frame.resize(1060, frame.height());
      frame.RefreshLiveStatus();
      if (collapse) frame.btnExpandClick();
      box.show();
      QApplication::processEvents();
      QVERIFY(frame.grab().save(dir + "/io_server_frame_" + name + ".png"));
    };

    auto stopped = MakeModule();
    // Stopped, without a network channel, and with COM3 disabled.
    stopped->session->channels.pop_back();
    stopped->com[2]->USE = 0;
    shoot(*stopped, "stopped", false);

    auto online = MakeModule();
    online->session->relays.push_back({7, "华东中继", "电信", "relay.example:7250"});
    // The relay with id 7 is the selected one.
    online->session->selectedRelayId = 7;
    online->net->devices.push_back(
        std::make_unique<TNetDevice>(TNetDevice{"PLC1", "", platform::Ipv4FromText("192.168.1.20")}));
    online->net->selectedDevice = 1;
    online->com[1]->PlcType = 2;
    online->com[1]->TransMode = 0;
    // Driven online before the shots, so that each RefreshLiveStatus inside shoot writes the
    // figures set below.
    QVERIFY(Drive(*online, kOnline));
    online->com[0]->bytesFromModule = 123456;
    online->com[0]->bytesToModule = 7890;
    online->net->bytesFromModule = 9876543;
    online->net->bytesToModule = 345678;
    shoot(*online, "online", false);
    shoot(*online, "collapsed", true);
    Stop(*online);
  }
};

QTEST_MAIN(IoServerFrameTest)
#include "io_server_frame_test.moc"
