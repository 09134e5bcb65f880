// The main window on the real widgets: the tree and its lookups, the popup per node kind, the
// refusals, the group commands, the cloud-state suffixes, closing with a running module.
#include <stdlib.h>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "app/client_config_file.h"
#include "app/core.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "tunnel/client_mgr.h"
#include "tunnel/net_chanel.h"
#include "ui/io_server_frame.h"
#include "ui/main_window.h"
#include "widgets/modal.h"
#include "widgets/qt_event_loop.h"

using namespace murvik;
using namespace murvik::ui;

namespace {

// One recorded box: its kind and the text shown.
struct Box {
  MessageKind kind;
  std::string text;
};

// A program of its own per test: a home folder, the core on the Qt loop, boxes recorded.
struct Program {
  test::TempDir home;
  std::unique_ptr<QtEventLoop> loop;
  std::unique_ptr<TCore> core;
  std::unique_ptr<TfrmMain> window;
  std::vector<Box> boxes;
  // Returned by the box callback, so every question box gets this answer; a test flips it to
  // refuse or allow.
  bool answer = true;

  struct Module {
    std::string name, sn, group;
  };
  // firstPaint: every frame open, and the rest of the start left to the window's first paint.
  Program(const std::vector<std::string>& groups, const std::vector<Module>& modules, bool firstPaint = false) {
    // Set before ConfigFilePath is used below, so each Program writes into its own temporary home.
    setenv("MURVIK_HOME", home.Path().c_str(), 1);
    setenv("MURVIK_DRIVER_STATE", home.File("driver").c_str(), 1);
    setenv("MURVIK_DEV_DIR", home.File("dev").c_str(), 1);
    {
      TClientMgr mgr;
      TMainWindowState state;
      state.groupList = groups;
      for (const Module& m : modules) {
        auto s = TClientMgr::CreateIOServer(0);
        s->NAME = m.name;
        s->SN = m.sn;
        s->PWD = "pw";
        s->GROUP = m.group;
        // Only with firstPaint are the modules listed as open, so only then are their frames part
        // of the start.
        if (firstPaint) state.openList.push_back(m.sn);
        mgr.Add(std::move(s));
      }
      std::string error;
      // qFatal ends the whole test binary, since no test can run without the file.
      if (!SaveConfigFile(ConfigFilePath(), mgr, state, &error)) qFatal("%s", error.c_str());
    }
    loop = std::make_unique<QtEventLoop>();
    TCore::Options options;
    options.driverFolder = home.File("no-driver/");
    options.messages = [this](MessageKind kind, const std::string&, const std::string& text) {
      boxes.push_back({kind, text});
      return answer;
    };
    core = std::make_unique<TCore>(*loop, options);
    window = std::make_unique<TfrmMain>(*core);
    window->Initialize({});
    // Without firstPaint the rest of the start runs now, so every frame exists before the test
    // looks.
    if (!firstPaint) window->FinishStartup();
    // The device lists fill in behind the window; without tools in the driver folder that ends in
    // a box of its own, which is not what the tests look at.
    QElapsedTimer t;
    t.start();
    while (core->Work().Running() > 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Boxes() processes events first, so boxes still queued from the start are cleared as well.
    Boxes().clear();
  }
  // The window goes before the core it uses, sessions are cleared before Shutdown, and the loop is
  // destroyed last because the core was built on it.
  ~Program() {
    window.reset();
    core->Sessions().Clear();
    core->Shutdown(2000);
    core.reset();
    loop.reset();
    unsetenv("MURVIK_HOME");
  }
  // Boxes raised on the loop thread are shown once the current handler has returned.
  std::vector<Box>& Boxes() {
    QCoreApplication::processEvents();
    return boxes;
  }
  QTreeWidget* Tree() { return window->Tree(); }
  QTreeWidgetItem* Top(int i) { return Tree()->topLevelItem(i); }
};

// Returns false for a name with no action, so a misspelled name reads the same as a hidden entry.
bool Visible(QMenu* menu, const char* name) {
  for (QAction* a : menu->actions())
    if (a->objectName() == name) return a->isVisible();
  return false;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void TreePlacesModulesAndFindsTheFirstOfAnSn() {
    // A and C share an SN; B's group is not in the list and C has none, so the top level holds the
    // group, B and C, three items.
    Program p({"车间"}, {{"A", "11111111111", "车间"}, {"B", "22222222222", "不存在"}, {"C", "11111111111", ""}});
    QCOMPARE(p.Tree()->topLevelItemCount(), 3);
    QCOMPARE(p.Top(0)->text(0), QString("车间"));
    QCOMPARE(p.Top(0)->child(0)->text(0), QString("A"));
    QCOMPARE(p.Top(1)->text(0), QString("B"));  // its group is not in the list
    QCOMPARE(p.Top(0)->child(0)->toolTip(0), QString("A(SN:11111111111)"));
    // The lookup returns the first module with the SN, A under the group, not C; an empty SN finds
    // nothing.
    QCOMPARE(p.window->FindIOServerNode("11111111111"), p.Top(0)->child(0));
    QCOMPARE(p.window->FindIOServerNode(""), nullptr);
  }

  // Frames below the first screen are built after the first paint; until then they still count
  // as open, and afterwards they stack in the open list's order.
  void FramesBelowTheFirstScreenFollowTheFirstPaint() {
    std::vector<Program::Module> modules;
    std::vector<std::string> sns;
    for (int i = 0; i < 12; ++i) {
      // Twelve SNs, 20240001000 to 20240001011, so the frames run past the first screen.
      sns.push_back("2024000" + std::to_string(1000 + i));
      modules.push_back({"M" + std::to_string(i), sns.back(), ""});
    }
    Program p({}, modules, true);
    const auto built = [&p] { return static_cast<std::size_t>(p.window->findChildren<TfraIOServer*>().size()); };
    // Before the window is shown, some frames are built but not all twelve.
    QVERIFY(built() > 0 && built() < sns.size());

    // Saved before the first paint, the open list still names all twelve in their original order.
    QVERIFY(p.window->SaveConfiguration());
    TClientMgr reread;
    TMainWindowState state;
    QCOMPARE(LoadConfigFile(ConfigFilePath(), reread, state).status, ConfigLoadResult::Loaded);
    QCOMPARE(state.openList, sns);

    p.window->show();
    // Showing the window triggers the first paint; QTRY waits until the remaining frames are
    // built.
    QTRY_COMPARE(built(), sns.size());
    int y = 0;
    for (std::size_t i = 0; i < sns.size(); ++i) {
      TfraIOServer* f = p.window->Frames()[i];
      QCOMPARE(f->Session()->SN, sns[i]);
      // Frames stack without gaps: each top equals the sum of the heights above it, so the third
      // sits at the first two heights added.
      QCOMPARE(f->y(), y);
      y += f->height();
    }
  }

  void PopupShowsTheEntriesOfTheNodeKind() {
    Program p({"G"}, {{"A", "11111111111", "G"}});
    QTreeWidgetItem* group = p.Top(0);
    QTreeWidgetItem* module = group->child(0);
    auto device = std::make_unique<TNetDevice>();
    device->name = "PLC";
    // The device is added straight to the session's Ethernet channel; BuildTree then makes new
    // items, so the module node is fetched again afterwards.
    p.core->Sessions().At(0)->NetChanel()->devices.push_back(std::move(device));
    p.window->BuildTree();
    module = p.Top(0)->child(0);
    QTreeWidgetItem* deviceNode = module->child(0);
    QVERIFY(deviceNode);
    struct Row {
      QTreeWidgetItem* node;
      bool group, module, device;
    } rows[] = {{p.Top(0), true, false, false},
                {module, false, true, false},
                {deviceNode, false, false, true},
                {nullptr, false, false, false}};
    for (const Row& r : rows) {
      p.window->UpdatePopupFor(r.node);
      QMenu* m = p.window->Popup();
      QCOMPARE(Visible(m, "N_DeleteGroup"), r.group);
      QCOMPARE(Visible(m, "N_RenameGroup"), r.group);
      QCOMPARE(Visible(m, "N_DeleteModule"), r.module);
      QCOMPARE(Visible(m, "N_NewNetDevice"), r.module);
      QCOMPARE(Visible(m, "N_DeleteNetDevice"), r.device);
      QCOMPARE(Visible(m, "N_EditNetDevice"), r.device);
      QVERIFY(Visible(m, "N_NewGroup") && Visible(m, "N_NewModule"));
    }
  }

  void RefusalsLeaveEverythingAsItWas() {
    Program p({"G"}, {{"NoNet", "11111111111", ""}, {"NetOff", "22222222222", ""}});
    p.core->Sessions().At(0)->channels.pop_back();  // as a model without an Ethernet port
    p.core->Sessions().At(1)->NetChanel()->USE = 0;
    QTreeWidgetItem* noNet = p.window->FindIOServerNode("11111111111");
    QTreeWidgetItem* netOff = p.window->FindIOServerNode("22222222222");
    struct Row {
      QTreeWidgetItem* node;
      const char* text;
    } rows[] = {{noNet, "此型号无网口通道"}, {netOff, "未启用网口通道"}};
    for (const Row& r : rows) {
      p.Boxes().clear();
      p.window->SetClickedNode(r.node);
      p.window->NewNetDevice();
      QCOMPARE(p.Boxes().size(), std::size_t(1));
      QCOMPARE(QString::fromStdString(p.Boxes()[0].text), QString(r.text));
      // After each refusal the module node still has no device child.
      QCOMPARE(r.node->childCount(), 0);
    }
    // A group name that exists is refused, case-sensitively.
    SetModalScript([](QDialog& d) {
      // The name dialog is filled by the script; "G" equals the existing group exactly.
      d.findChild<QLineEdit*>("EditGroupName")->setText("G");
      d.accept();
    });
    p.Boxes().clear();
    p.window->NewGroup();
    QCOMPARE(p.Boxes().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(p.Boxes()[0].text), QString("分组名\"G\"已存在"));
    // The refused name leaves the group list at its one entry.
    QCOMPARE(p.window->GroupList().size(), std::size_t(1));
    SetModalScript([](QDialog& d) {
      d.findChild<QLineEdit*>("EditGroupName")->setText("g");
      d.accept();
    });
    p.window->NewGroup();
    // "g" differs from "G" only in case and is added, giving two groups.
    QCOMPARE(p.window->GroupList().size(), std::size_t(2));
    SetModalScript(nullptr);
  }

  void ARunningModuleIsNeitherEditedNorDeleted() {
    test::ScriptedServer login;
    Program p({}, {{"A", "11111111111", ""}});
    TClient* s = p.core->Sessions().At(0);
    // With every channel off and the login pointing at the scripted server, the module can start
    // without real ports.
    for (auto& c : s->channels) c->USE = 0;
    s->LOGNAME = "127.0.0.1";
    s->LOGPORT = login.Port();
    QVERIFY(s->Start());
    // Both commands are refused while the module runs; as there are no groups, the first top item
    // is the module itself.
    p.window->EditModule(s, true);
    p.window->Tree()->setCurrentItem(p.Top(0));
    p.window->DeleteModule();
    QCOMPARE(p.Boxes().size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(p.Boxes()[0].text), QString("模块连接中，不能编辑"));
    QCOMPARE(QString::fromStdString(p.Boxes()[1].text), QString("模块连接中，不能删除"));
    // One box each, in call order, and the module is still there.
    QCOMPARE(p.core->Sessions().Count(), 1);
    // Stopped before the Program and the server are torn down.
    s->Stop();
  }

  void DeletingAGroupKeepsItsModulesAtTheTop() {
    Program p({"G", "H"}, {{"A", "11111111111", "G"}, {"B", "22222222222", "G"}});
    p.window->SetClickedNode(p.Top(0));
    // Deleting G moves A and B to the top level, so the top holds H, A and B, three items.
    p.window->DeleteGroup();
    QCOMPARE(p.window->GroupList(), std::vector<std::string>{"H"});
    QCOMPARE(p.Tree()->topLevelItemCount(), 3);
    QVERIFY(p.core->Sessions().At(0)->GROUP.empty());
    // The file says the same.
    TClientMgr reloaded;
    TMainWindowState state;
    QCOMPARE(LoadConfigFile(ConfigFilePath(), reloaded, state).status, ConfigLoadResult::Loaded);
    // The reloaded second module, B, has no group in the file either.
    QVERIFY(reloaded.At(1)->GROUP.empty());
    QCOMPARE(state.groupList, std::vector<std::string>{"H"});
  }

  void CloudStateSuffixes_data() {
    QTest::addColumn<int>("workerState");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("shownA");
    QTest::addColumn<QString>("shownB");
    // Each states line belongs to the SN on the same line of the SN list; across the rows, 1, 2
    // and 12 show online, 3 and 5 busy, 0 and 7 offline.
    QTest::newRow("online and busy") << 1 << "1\r\n3\r\n"
                                     << "A(在线)"
                                     << "B(忙)";
    QTest::newRow("12 and 5") << 1 << "12\r\n5\r\n"
                              << "A(在线)"
                              << "B(忙)";
    QTest::newRow("offline codes") << 1 << "0\r\n7\r\n"
                                   << "A(离线)"
                                   << "B(离线)";
    // With only one line, B has no state and keeps its plain name.
    QTest::newRow("missing line") << 1 << "2\r\n"
                                  << "A(在线)"
                                  << "B";
    // A line that is not a number leaves that module's name unchanged while the next line still
    // applies.
    QTest::newRow("not a number keeps the text") << 1 << "x\r\n2\r\n"
                                                 << "A"
                                                 << "B(在线)";
    // Worker state 0 adds no suffix, whatever the states say.
    QTest::newRow("not logged in") << 0 << "1\r\n1\r\n"
                                   << "A"
                                   << "B";
  }
  void CloudStateSuffixes() {
    QFETCH(int, workerState);
    QFETCH(QString, states);
    QFETCH(QString, shownA);
    QFETCH(QString, shownB);
    Program p({}, {{"A", "11111111111", ""}, {"B", "22222222222", ""}});
    // With the worker stopped, nothing overwrites the strings set below.
    p.window->StopCloudStateWorker();  // the states below are the test's
    {
      // The lists are written under the state's lock, the same lock its other users take.
      std::lock_guard lock(p.window->CloudState().lock);
      p.window->CloudState().CloudSNList = "11111111111\r\n22222222222\r\n";
      p.window->CloudState().CloudStateList = states.toStdString();
    }
    p.window->CloudState().workerState = workerState;
    // Runs the timer handler directly instead of waiting for the timer to fire.
    p.window->Timer1Timer();
    QCOMPARE(p.Top(0)->text(0), shownA);
    QCOMPARE(p.Top(1)->text(0), shownB);
  }

  void ClosingWithARunningModuleAsksAndSaysGoodbye() {
    test::ScriptedServer login;
    Program p({}, {{"A", "11111111111", ""}});
    TClient* s = p.core->Sessions().At(0);
    for (auto& c : s->channels) c->USE = 0;
    s->LOGNAME = "127.0.0.1";
    s->LOGPORT = login.Port();
    QVERIFY(s->Start());  // with every port off the start request's conflict check would refuse it
    QVERIFY(s->IsRunning());
    // The start's steps come back through the Qt loop.
    auto await = [&](std::uint16_t command) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (login.NextOf(command, 10)) return true;
      }
      return false;
    };
    QVERIFY(await(wire::REGISTER));
    // Challenge, response and REG_OK complete registration; the test then waits for RegState 4.
    login.Send(test::RegChallenge(5, {}));
    QVERIFY(await(wire::REG_RESPONSE));
    login.Send(test::Packet(wire::REG_OK, {}));
    QTRY_COMPARE(s->RegState(), 4);

    // Answering no to the box leaves the window open and the module running.
    p.answer = false;
    QVERIFY(!p.window->close());
    QCOMPARE(QString::fromStdString(p.Boxes().back().text), QString("模块连接中，是否退出？"));
    QVERIFY(s->IsRunning());

    p.answer = true;
    // Answering yes closes the window, which stops the module and sends the goodbye NAK.
    p.window->close();
    QVERIFY(!s->IsRunning());
    QVERIFY(await(wire::NAK));
    QVERIFY(await(wire::NAK));  // the repeated goodbye, 10 ms later from the loop
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
