// The module wizard on its real widgets: the page walk, the checks of "完成" in their order, the
// PLC type list, the group choice, the undo of a cancelled edit, the relay box against a relay
// list server on loopback, and the creation of local devices through stand-in driver tools.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <pugixml.hpp>
#include <sstream>

#include "gui/wizard_fixture.h"
#include "support/http_test_server.h"
#include "support/recorded_boxes.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"
#include "ui/dialogs/prompt_dlg.h"
#include "ui/dialogs/s7200_dlg.h"
#include "ui/ip_address_edit.h"
#include "ui/wizard/client_dlg.h"
#include "ui/wizard/device_wait.h"
#include "ui/wizard/net_chanel_page.h"

using namespace murvik;
using namespace murvik::ui;

namespace {

// Packs four dotted-quad parts into a host-order 32-bit value, the first part highest: Ip(192,
// 168, 1, 100) is 0xC0A80164. AddModule passes such values through NetworkOrder before storing
// them in the channel. SetAddress on the address edits takes them as they are.
constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// Check box names in the order of the module's channels. PageListFollowsChannelBoxes matches index
// i here against channels[i] and against the i-th digit of its data strings, so these three orders
// must stay the same.
const char* const kBoxes[] = {"cbUseCom1", "cbUseCom2", "cbUseCom3", "cbUseNet"};

// The module's whole record as the configuration file would hold it.
std::string Snapshot(const TClient& module) {
  // Serializes through the module's own SaveConfig under one element. Two snapshots are equal only
  // if every field the configuration file keeps is unchanged, which is what
  // CancelledEditRestoresEverything uses to prove an undo.
  pugi::xml_document doc;
  pugi::xml_node element = doc.append_child("IOSERVER0");
  module.SaveConfig(element);
  std::ostringstream out;
  doc.save(out);
  return out.str();
}

// Only the text of each recorded box is kept, so expectations compare the wording and order of
// messages, not their kind or title.
QStringList Texts(test::RecordMessages& boxes) {
  QStringList out;
  for (const auto& m : boxes.Messages()) out << QString::fromStdString(m.text);
  return out;
}

}  // namespace

// One fixture and one dialog live for the whole test case, so every test reuses the same
// TClientDlg. Each test must remove the handlers it registers, and cleanup leaves the dialog
// without a module before the next test.
class ClientDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::WizardFixture> fx_;
  std::unique_ptr<TClientDlg> dlg_;

  // Looks a control up by object name, either anywhere in the dialog or only under the named page.
  // A missing control stops the run with qFatal and its name, instead of a null pointer crashing
  // inside the modal script.
  template <typename T>
  T* W(const QString& name, const QString& page = QString()) {
    QObject* in = page.isEmpty() ? static_cast<QObject*>(dlg_.get()) : dlg_->findChild<QWidget*>(page);
    T* w = in ? in->findChild<T*>(name) : nullptr;
    if (w == nullptr) qFatal("no control %s", qPrintable(name));
    return w;
  }
  // The first QStackedWidget found in the dialog is taken as the page stack, and its current
  // page's object name is returned.
  QString CurrentPage() { return dlg_->findChild<QStackedWidget*>()->currentWidget()->objectName(); }

  // A module in the session list: COM1 on COM5, the network channel on TAP Adapter 1 with
  // 192.168.1.100/24, login server where nothing answers.
  TClient* AddModule(const std::string& sn, const std::string& name) {
    auto module = TClientMgr::CreateIOServer(1);
    module->LOGNAME = "127.0.0.59";
    module->LOGPORT = 7250;
    module->SN = sn;
    module->PWD = "pw";
    module->NAME = name;
    module->GROUP = "组A";
    // Every channel is switched off first, so only COM1 and the network channel set below are in
    // use. The page walks in the other tests count on COM2 and COM3 having no page.
    for (auto& c : module->channels) c->USE = 0;
    TComChanel* com = module->ComChanelByNumber(0);
    com->USE = 1;
    com->VPORT = "COM5";
    TNetChanel* net = module->NetChanel();
    net->USE = 1;
    net->NETNAME = "TAP Adapter 1";
    net->IP = NetworkOrder(Ip(192, 168, 1, 100));
    net->NETMASK = NetworkOrder(Ip(255, 255, 255, 0));
    // The raw pointer is taken before ownership moves into the session list. It stays valid until
    // Sessions().Remove or the Clear in cleanup.
    TClient* s = module.get();
    fx_->Core().Sessions().Add(std::move(module));
    return s;
  }

  // Sets the mode, the module and the group list, then registers the script under the dialog's
  // class name so the fixture runs it once the dialog is shown modally. The handler is erased
  // afterwards, so later openings run nothing unless they register again. The result is the modal
  // one, Accepted only when "完成" passed its checks.
  int Open(int mode, TClient* module, const std::function<void()>& script,
           std::vector<std::string> groups = {"组A", "组B"}) {
    dlg_->SetMode(mode);
    dlg_->SetModule(module);
    dlg_->SetGroupList(std::move(groups));
    fx_->handlers_["TClientDlg"] = [script](QDialog&) { script(); };
    const int result = ExecModal(*dlg_);
    fx_->handlers_.erase("TClientDlg");
    return result;
  }

 private slots:
  // The dialog is built on the fixture's core, so the fixture must outlive it. cleanupTestCase
  // therefore resets dlg_ before fx_.
  void initTestCase() {
    fx_ = std::make_unique<test::WizardFixture>();
    dlg_ = std::make_unique<TClientDlg>(fx_->Core());
  }
  void cleanupTestCase() {
    dlg_.reset();
    fx_.reset();
  }
  // Each test starts with one other module, SN 20000000002 named 其他模块. The duplicate cases in
  // FinishChecksInOrder collide with this module.
  void init() { AddModule("20000000002", "其他模块"); }
  void cleanup() {
    // The module is detached first so the dialog does not keep pointing at a module that Clear
    // destroys.
    dlg_->SetModule(nullptr);
    fx_->Core().Sessions().Clear();
  }

  // Each digit of "boxes" is one box in kBoxes order, and '1' means checked. "pages" is the walk
  // expected from basePage onward: "0011" gives basePage, frmComChanel3, frmNetChanel.
  void PageListFollowsChannelBoxes_data() {
    QTest::addColumn<QString>("boxes");  // COM1 COM2 COM3 Ethernet
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("none") << "0000" << QStringList{"basePage"};
    QTest::newRow("COM1") << "1000" << QStringList{"basePage", "frmComChanel1"};
    QTest::newRow("COM3 and Ethernet") << "0011" << QStringList{"basePage", "frmComChanel3", "frmNetChanel"};
    QTest::newRow("Ethernet") << "0001" << QStringList{"basePage", "frmNetChanel"};
    QTest::newRow("all") << "1111"
                         << QStringList{"basePage", "frmComChanel1", "frmComChanel2", "frmComChanel3", "frmNetChanel"};
  }
  // New mode with no module given: the dialog makes its own module, reached through Module(), and
  // hands it over through TakeNewModule after acceptance.
  void PageListFollowsChannelBoxes() {
    QFETCH(QString, boxes);
    QFETCH(QStringList, pages);
    test::RecordMessages messages;
    const int result = Open(TClientDlg::kNew, nullptr, [&] {
      auto* next = W<QPushButton>("btnNext");
      auto* prev = W<QPushButton>("btnPrev");
      for (int i = 0; i < 4; ++i) {
        auto* box = W<QCheckBox>(kBoxes[i]);
        // Clicking only when the state differs keeps the test free of a new module's defaults.
        // Each click must change the module's USE flag at once, which the next line checks.
        if (box->isChecked() != (boxes[i] == '1')) box->click();
        QCOMPARE(dlg_->Module()->channels[static_cast<std::size_t>(i)]->USE, boxes[i] == '1' ? 1 : 0);
      }
      QStringList seen{CurrentPage()};
      QVERIFY(!prev->isEnabled());
      QCOMPARE(next->isEnabled(), pages.size() > 1);
      // The size bound stops the walk one page past the expected list. A Next button that never
      // disables then fails the comparison instead of looping forever.
      while (next->isEnabled() && seen.size() <= pages.size()) {
        next->click();
        seen << CurrentPage();
        QVERIFY(prev->isEnabled());
      }
      QCOMPARE(seen, pages);
      while (prev->isEnabled()) prev->click();
      QCOMPARE(CurrentPage(), QString("basePage"));
      QCOMPARE(next->isEnabled(), pages.size() > 1);
      W<QLineEdit>("EditIOServerSN")->setText("20000000009");
      W<QLineEdit>("EditIOServerPWD")->setText("pw");
      W<QPushButton>("btnDlgOk")->click();  // "完成" works from the base page
    });
    // An eleven-digit SN and a password, with the default login server, pass every check, so no
    // box is recorded.
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(Texts(messages).isEmpty());
    auto module = dlg_->TakeNewModule();
    QVERIFY(module);
    QCOMPARE(module->SN, std::string("20000000009"));
  }

  // Each case sets the base page fields and, optionally, the network range, then presses "完成"
  // once. It expects exactly one box or none. A refused case keeps the dialog open and ends
  // Rejected when the script returns, and an accepted case closes it. The cases follow the order
  // of the checks: "no host, no SN" must report the empty login server, not the empty SN.
  void FinishChecksInOrder() {
    const std::uint32_t none = 1;  // leave the range as it is
    const struct {
      const char* what;
      int mode;
      bool defaultServer;
      const char* name;
      const char* sn;
      const char* pwd;
      std::uint32_t min, max;
      const char* box;  // "" = accepted
    } cases[] = {
        {"no host, no SN", 0, false, "模块X", "", "pw", none, none, "登录服务器为空"},
        {"no name", 0, true, "", "20000000009", "pw", none, none, "模块名称、模块序号和模块密码不能为空"},
        {"no SN, another's name", 0, true, "其他模块", "", "pw", none, none, "模块名称、模块序号和模块密码不能为空"},
        {"no password", 0, true, "模块X", "20000000009", "", none, none, "模块名称、模块序号和模块密码不能为空"},
        {"short SN, another's name", 0, true, "其他模块", "2000000009", "pw", none, none, "模块序号非法"},
        {"new: another's SN and name", 0, true, "其他模块", "20000000002", "pw", none, none, "该序号对应的模块已存在"},
        {"new: another's name", 0, true, "其他模块", "20000000009", "pw", none, none, "模块名重复"},
        {"new: fresh", 0, true, "模块X", "20000000009", "pw", none, none, ""},
        {"edit: another's SN", 1, false, "模块A", "20000000002", "pw", none, none, "该序号对应的模块已存在"},
        {"edit: another's name, range outside", 1, false, "其他模块", "20000000001", "pw", Ip(10, 0, 0, 1),
         Ip(10, 0, 0, 9), "模块名重复"},
        {"edit: own SN and name", 1, false, "模块A", "20000000001", "pw", none, none, ""},
        {"edit: range outside the subnet", 1, false, "模块A", "20000000001", "pw", Ip(192, 168, 2, 1),
         Ip(192, 168, 2, 9), "IP地址不在同一个网段"},
        {"edit: one end outside", 1, false, "模块A", "20000000001", "pw", Ip(192, 168, 1, 2), Ip(192, 168, 2, 9),
         "IP地址不在同一个网段"},
        {"edit: range inside", 1, false, "模块A", "20000000001", "pw", Ip(192, 168, 1, 2), Ip(192, 168, 1, 5), ""},
        {"edit: lower end 0.0.0.0", 1, false, "模块A", "20000000001", "pw", 0, Ip(10, 0, 0, 9), ""},
        {"edit: upper end 0.0.0.0", 1, false, "模块A", "20000000001", "pw", Ip(10, 0, 0, 1), 0, ""},
    };
    for (const auto& c : cases) {
      // Edit cases get a fresh 模块A with SN 20000000001, which is removed at the end of the
      // iteration. Its own SN and name are then not taken for duplicates, while 其他模块 and
      // 20000000002 still are.
      TClient* edited = c.mode == 1 ? AddModule("20000000001", "模块A") : nullptr;
      const std::uint32_t oldMax = edited ? edited->NetChanel()->IPMAX : 0;
      test::RecordMessages messages;
      bool open = false;
      const int result = Open(c.mode, edited, [&] {
        auto* useDefault = W<QCheckBox>("cbDefaultServer");
        if (useDefault->isChecked() != c.defaultServer) useDefault->click();
        // Only in new mode is the server name cleared. Together with the unticked default server,
        // this makes the login server check fail first.
        if (!c.defaultServer && c.mode == 0) W<QLineEdit>("EditLoginServerName")->clear();
        W<QLineEdit>("EditIOServerName")->setText(c.name);
        W<QLineEdit>("EditIOServerSN")->setText(c.sn);
        W<QLineEdit>("EditIOServerPWD")->setText(c.pwd);
        if (c.min != none) W<TIPAddressEdit>("IPEditDevMin", "frmNetChanel")->SetAddress(c.min);
        if (c.max != none) W<TIPAddressEdit>("IPEditDevMax", "frmNetChanel")->SetAddress(c.max);
        W<QPushButton>("btnDlgOk")->click();
        // Read inside the script: after a refusal the dialog is still shown here, and after
        // acceptance it is already hidden.
        open = dlg_->isVisible();
      });
      const QStringList expected = *c.box ? QStringList{c.box} : QStringList{};
      QVERIFY2(Texts(messages) == expected, c.what);
      QVERIFY2(result == (*c.box ? int(QDialog::Rejected) : int(QDialog::Accepted)), c.what);
      QVERIFY2(open == (*c.box != 0), c.what);
      if (c.mode == 0) dlg_->TakeNewModule();
      if (edited) {
        // On acceptance the stored upper end is the network-order form of the typed one, and an
        // untouched range keeps its old value. In "range inside", IPMAX must equal
        // NetworkOrder(Ip(192, 168, 1, 5)).
        if (!*c.box) QVERIFY2(edited->NetChanel()->IPMAX == (c.max == none ? oldMax : NetworkOrder(c.max)), c.what);
        fx_->Core().Sessions().Remove(edited);
      }
    }
  }

  void PlcTypesAndTheirSettings() {
    TClient* module = AddModule("20000000001", "模块A");
    TComChanel* com = module->ComChanelByNumber(0);
    // A type id that is not in the list leaves the combo with no selection (index -1) and the
    // settings button disabled.
    com->PlcType = 3;  // not offered: only an edited file has it
    bool s7200Shown = false;
    // Answers the S7-200 dialog when it is shown modally. Its baud rate and address reach the
    // channel only through its OK button.
    fx_->handlers_["TfrmS7200Dlg"] = [&](QDialog& d) {
      s7200Shown = true;
      d.findChild<QComboBox*>("cbBaud")->setCurrentText("19200");
      d.findChild<QLineEdit*>("EditPlcAddr")->setText("2;3");
      d.findChild<QPushButton*>("btnDlgOk")->click();
    };
    Open(TClientDlg::kEdit, module, [&] {
      W<QPushButton>("btnNext")->click();
      QCOMPARE(CurrentPage(), QString("frmComChanel1"));
      auto* types = W<QComboBox>("cbPlcType", "frmComChanel1");
      auto* set = W<QPushButton>("BtnSetPLC", "frmComChanel1");
      QCOMPARE(types->currentIndex(), -1);
      QVERIFY(!set->isEnabled());
      QStringList offered;
      for (int i = 0; i < types->count(); ++i) offered << types->itemText(i);
      // Each item's data is the PlcType written to the channel on selection, and only type 2
      // enables the settings button.
      QCOMPARE(offered, (QStringList{"默认", "S7-200系列", "三菱Q系列"}));
      for (int i = 0; i < types->count(); ++i) {
        types->setCurrentIndex(i);
        QCOMPARE(com->PlcType, types->itemData(i).toInt());
        QCOMPARE(set->isEnabled(), com->PlcType == 2);
      }
      types->setCurrentIndex(types->findData(2));
      set->click();
      QVERIFY(s7200Shown);
      QCOMPARE(com->BaudRate, 19200);
      QCOMPARE(com->Other, std::string("2;3"));
      W<QComboBox>("cbTransMode", "frmComChanel1")->setCurrentIndex(0);
      QCOMPARE(com->TransMode, 0);
    });
    fx_->handlers_.erase("TfrmS7200Dlg");
    // Open returns without "完成" ever being pressed, so the wizard's cancel restores the earlier
    // baud rate and drops the 19200 set through the S7-200 dialog.
    QCOMPARE(com->BaudRate, 9600);  // undone with the wizard
  }

  // "shown" is the expected combo index: an empty group shows index 0, 组B shows index 2, and a
  // group not in the list shows no selection (-1). Cancelling leaves GROUP alone, while accepting
  // writes what the combo shows, so an unknown group becomes empty.
  void GroupChoice() {
    const struct {
      const char* group;
      int shown;
      const char* after;
    } cases[] = {{"", 0, ""}, {"组B", 2, "组B"}, {"旧组", -1, ""}};
    for (const auto& c : cases) {
      TClient* module = AddModule("20000000001", "模块A");
      module->GROUP = c.group;
      const int result =
          Open(TClientDlg::kEdit, module, [&] { QCOMPARE(W<QComboBox>("cbGroupList")->currentIndex(), c.shown); });
      QCOMPARE(result, int(QDialog::Rejected));
      QCOMPARE(module->GROUP, std::string(c.group));
      Open(TClientDlg::kEdit, module, [&] { W<QPushButton>("btnDlgOk")->click(); });
      QCOMPARE(module->GROUP, std::string(c.after));
      fx_->Core().Sessions().Remove(module);
    }
  }

  void CancelledEditRestoresEverything_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("取消") << "cancel";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("window closed") << "close";
  }
  // The edit touches base fields, a second COM channel, the COM1 page and the network page. "完成"
  // is then refused after the fields have been written to the module. Each of the three ways of
  // leaving must bring the snapshot back byte for byte.
  void CancelledEditRestoresEverything() {
    QFETCH(QString, how);
    TClient* module = AddModule("20000000001", "模块A");
    module->NetChanel()->devices.push_back(std::make_unique<TNetDevice>(TNetDevice{"PLC", "", 0x0201A8C0}));
    const std::string before = Snapshot(*module);
    test::RecordMessages messages;
    const int result = Open(TClientDlg::kEdit, module, [&] {
      W<QCheckBox>("cbDefaultServer")->click();
      W<QLineEdit>("EditIOServerName")->setText("改名");
      W<QLineEdit>("EditIOServerSN")->setText("20000000003");
      W<QComboBox>("cbGroupList")->setCurrentIndex(2);
      W<QCheckBox>("cbUseCom2")->click();
      W<QPushButton>("btnNext")->click();
      W<QComboBox>("cbVirCom", "frmComChanel1")->setCurrentText("COM6");
      W<QComboBox>("cbPlcType", "frmComChanel1")->setCurrentIndex(1);
      W<QPushButton>("btnNext")->click();
      W<QPushButton>("btnNext")->click();
      QCOMPARE(CurrentPage(), QString("frmNetChanel"));
      W<QComboBox>("cbApaterName", "frmNetChanel")->setCurrentText("TAP Adapter 2");
      W<QComboBox>("cbDevice", "frmNetChanel")->setCurrentIndex(1);
      W<TIPAddressEdit>("IPEditIOServer", "frmNetChanel")->SetAddress(Ip(10, 0, 0, 100));
      W<TIPAddressEdit>("IPEditDevMin", "frmNetChanel")->SetAddress(Ip(192, 168, 9, 1));
      // The lower end lies outside the module's subnet, so the range check refuses. The
      // comparisons that follow prove the module really changed before the undo.
      W<QPushButton>("btnDlgOk")->click();  // refused by the range, after writing the fields
      QCOMPARE(module->GROUP, std::string("组B"));
      QCOMPARE(module->NetChanel()->NETNAME, std::string("TAP Adapter 2"));
      QCOMPARE(module->ComChanelByNumber(0)->VPORT, std::string("COM6"));
      QVERIFY(Snapshot(*module) != before);
      if (how == "cancel") W<QPushButton>("btnDlgCancel")->click();
      if (how == "escape") QTest::keyClick(dlg_.get(), Qt::Key_Escape);
      if (how == "close") dlg_->close();
      QVERIFY(!dlg_->isVisible());
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(Texts(messages), QStringList{"IP地址不在同一个网段"});
    QCOMPARE(Snapshot(*module), before);
  }

  void CancelledNewModuleIsGone() {
    // Cancelling a new module discards the one the dialog made, so there is nothing left to take.
    const int result = Open(TClientDlg::kNew, nullptr, [&] { QVERIFY(dlg_->Module() != nullptr); });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(dlg_->Module() == nullptr);
    QVERIFY(!dlg_->TakeNewModule());
  }

  void RelayBoxFollowsTheRelayListService() {
    using test::HttpTestServer;
    // The loopback server answers the list fetch made when the dialog opens, and the login, data
    // and move routes used when "完成" applies another relay. The expectations below show how list
    // lines become entries: "1,East,fast,…" becomes "East,fast", and an empty quoted third field
    // leaves just "West".
    HttpTestServer server("127.0.0.61", 7080);
    server.Route("/serverlist", HttpTestServer::Ok("OK\r\n2\r\n1,East,fast,10.0.0.1\r\n7,West,\"\",10.0.0.7\r\n"));
    server.Route("/exlog", HttpTestServer::Ok("OK\r\n\r\n\r\nADDR=127.0.0.61:7080\r\nsid=77\r\n"));
    server.Route("/exdata", HttpTestServer::Ok("OK\r\nx\r\nx\r\nx\r\nx\r\n2\r\nx\r\nx\r\nx\r\n7\r\n"));
    server.Route("/manpass", HttpTestServer::Ok("OK\r\n"));
    TClient* module = AddModule("20000000001", "模块A");
    module->LOGNAME = "127.0.0.61";
    test::RecordMessages messages;
    const int result = Open(TClientDlg::kEdit, module, [&] {
      auto* relays = W<QComboBox>("cbServerList");
      QCOMPARE(relays->count(), 2);
      QCOMPARE(relays->itemText(0), QString("East,fast"));
      QCOMPARE(relays->currentText(), QString("West"));
      QCOMPARE(module->relays.size(), std::size_t{2});
      QCOMPARE(module->selectedRelayId, 7);

      // Refusals of "刷新", then a list that cannot be fetched: the box keeps its entries.
      W<QLineEdit>("EditIOServerPWD")->clear();
      W<QPushButton>("btnRefresh")->click();
      W<QLineEdit>("EditIOServerPWD")->setText("pw");
      W<QLineEdit>("EditLoginServerName")->clear();
      W<QPushButton>("btnRefresh")->click();
      W<QLineEdit>("EditLoginServerName")->setText("127.0.0.61");
      server.ClearRoutes();
      server.Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      W<QPushButton>("btnRefresh")->click();
      QCOMPARE(relays->count(), 2);
      QCOMPARE(relays->currentText(), QString("West"));
      QCOMPARE(Texts(messages), (QStringList{"序号和密码不能为空", "登录服务器为空"}));

      // The routes are set again so that the move on "完成" can go through after the failed refresh.
      server.Route("/exlog", HttpTestServer::Ok("OK\r\n\r\n\r\nADDR=127.0.0.61:7080\r\nsid=77\r\n"));
      server.Route("/exdata", HttpTestServer::Ok("OK\r\nx\r\nx\r\nx\r\nx\r\n2\r\nx\r\nx\r\nx\r\n7\r\n"));
      server.Route("/manpass", HttpTestServer::Ok("OK\r\n"));
      // Choosing East (id 1) makes "完成" post a move. The last request must be the POST to /manpass
      // with the login reply's SID 77 and TID=1.
      relays->setCurrentIndex(0);
      W<QPushButton>("btnDlgOk")->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    const auto requests = server.Requests();
    QVERIFY(!requests.empty());
    const std::string& move = requests.back();
    QVERIFY2(move.rfind("POST /manpass?SID=77 ", 0) == 0, move.c_str());
    QVERIFY2(move.find("DLX=20000000001&OP=TRANSID&TID=1&CORS=1") != std::string::npos, move.c_str());
    QCOMPARE(module->selectedRelayId, 7);  // read back at the next opening
  }

  // With the list fetch failing, the module's stored relays fill the box and the selection is
  // unchanged. "完成" therefore sends no move, which leaves one request in all.
  void NoMoveWithoutAChoice() {
    test::HttpTestServer server("127.0.0.62", 7080);
    server.Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    TClient* module = AddModule("20000000001", "模块A");
    module->LOGNAME = "127.0.0.62";
    module->relays = {{1, "East", "", "a"}, {7, "West", "", "b"}};
    module->selectedRelayId = 7;
    Open(TClientDlg::kEdit, module, [&] {
      // The fetch fails: the module's own relays stay, its relay selected.
      QCOMPARE(W<QComboBox>("cbServerList")->currentText(), QString("West"));
      W<QPushButton>("btnDlgOk")->click();
    });
    QCOMPARE(server.Requests().size(), std::size_t{1});  // only the list was asked for
  }

  // "mode" sets how the fixture's driver tools behave, "shown" is the entry expected after
  // choosing "自动新建", and "box" is the expected message, empty for none. On failure the list goes
  // back to the module's own device, COM5 or TAP Adapter 1.
  void AutoCreateEnds_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("shown");  // the entry selected afterwards
    QTest::addColumn<QString>("box");
    QTest::newRow("port delivered") << "frmComChanel1"
                                    << "ok"
                                    << "COM17"
                                    << "";
    QTest::newRow("port not made") << "frmComChanel1"
                                   << "fail"
                                   << "COM5"
                                   << "本地串口安装失败";
    QTest::newRow("port past the limit") << "frmComChanel1"
                                         << "slow"
                                         << "COM5"
                                         << "本地串口安装失败";
    QTest::newRow("adapter delivered") << "frmNetChanel"
                                       << "ok"
                                       << "TAP Adapter 3"
                                       << "";
    QTest::newRow("adapter not made") << "frmNetChanel"
                                      << "fail"
                                      << "TAP Adapter 1"
                                      << "网卡适配器安装失败";
  }
  void AutoCreateEnds() {
    QFETCH(QString, page);
    QFETCH(QString, mode);
    QFETCH(QString, shown);
    QFETCH(QString, box);
    fx_->ResetDevices(mode.toStdString());
    CVirComMgr& devices = fx_->Core().Devices();
    // For "slow" the new-port wait and the tool allowance are cut so the wait runs out. Both are
    // restored at the end of the test, because they outlast it.
    if (mode == "slow") {
      devices.SetNewPortWaitLimit(1, 10);
      TDeviceWait::SetToolAllowanceMs(0);
    }
    TClient* module = AddModule("20000000001", "模块A");
    const bool port = page.startsWith("frmCom");
    QString prompted;
    // The installation prompt has no close button and must ignore both Escape and close(), staying
    // visible after each. It disappears only when the install ends, which is waited for up to 20
    // s.
    fx_->handlers_["TfrmPromptDlg"] = [&](QDialog& d) {
      prompted = d.findChild<QLabel*>("LabelMsg")->text();
      QCOMPARE(d.windowTitle(), QString("提示"));
      QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
      QTest::keyClick(&d, Qt::Key_Escape);
      d.close();
      QVERIFY(d.isVisible());
      QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 20000);
    };
    test::RecordMessages messages;
    Open(TClientDlg::kEdit, module, [&] {
      while (CurrentPage() != page) W<QPushButton>("btnNext")->click();
      auto* list = W<QComboBox>(port ? "cbVirCom" : "cbApaterName", page);
      QCOMPARE(list->itemText(list->count() - 1), QString("自动新建"));
      // From the test's view, selecting "自动新建" finishes the install before returning. By the next
      // line the list already shows the result and the module holds it.
      list->setCurrentIndex(list->count() - 1);
      QCOMPARE(list->currentText(), shown);
      QCOMPARE(QString::fromStdString(port ? module->ComChanelByNumber(0)->VPORT : module->NetChanel()->NETNAME),
               shown);
      W<QPushButton>("btnDlgOk")->click();
    });
    fx_->handlers_.erase("TfrmPromptDlg");
    QCOMPARE(prompted, QString(port ? "正在安装本地串口，请稍后..." : "正在安装网卡适配器，请稍后..."));
    QCOMPARE(Texts(messages), box.isEmpty() ? QStringList{} : QStringList{box});
    if (mode == "slow") {
      // A timed-out install can still be busy in the background. Waiting here keeps the next test
      // from meeting a busy device manager.
      QTRY_VERIFY_WITH_TIMEOUT(!devices.Busy(), 10000);
      devices.SetNewPortWaitLimit(30, 1000);
      TDeviceWait::SetToolAllowanceMs(60000);
    }
  }

  // Every visible control with Tab focus in the wizard and in its S7-200 dialog must have an
  // accessible name. Other TfrmBaseDlg children are skipped, so only these two roots are checked.
  // Labels with text, except the listed fixed texts and names, must have a buddy.
  void EveryControlHasAName() {
    QList<QWidget*> missing;
    for (QWidget* root : {static_cast<QWidget*>(dlg_.get()), static_cast<QWidget*>(&dlg_->S7200Dlg())}) {
      for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || w->isHidden()) continue;
        if (qobject_cast<TfrmBaseDlg*>(w) != nullptr && w != root) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (a == nullptr || a->text(QAccessible::Name).trimmed().isEmpty()) missing << w;
      }
    }
    for (QWidget* w : missing) qWarning() << "no accessible name:" << w;
    QVERIFY(missing.isEmpty());
    for (QLabel* label : dlg_->findChildren<QLabel*>()) {
      if (label->text().isEmpty() || label->objectName() == "LabelNote" || label->objectName() == "LabelPortName")
        continue;
      const QString t = label->text();
      if (label->objectName() == "LabelMsg") continue;
      if (t == "." || t == "—" || t == "串口通道:" || t == "网口通道" || t == "端口") continue;
      QVERIFY2(label->buddy() != nullptr, qPrintable(t));
    }
  }

  // Runs only when MURVIK_SCREENSHOT_DIR is set, and writes PNGs of the new and edit wizard pages,
  // the S7-200 dialog and the prompt. The first check requires the new-module wizard to open at
  // its size hint.
  void Screenshots() {
    const QByteArray dir = qgetenv("MURVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("MURVIK_SCREENSHOT_DIR not set");
    std::filesystem::create_directories(dir.toStdString());
    auto save = [&](QWidget& w, const char* name) {
      QTest::qWait(50);  // the layout settles before the picture
      QVERIFY(w.grab().save(QString(dir) + "/" + name + ".png"));
    };
    Open(TClientDlg::kNew, nullptr, [&] {
      QCOMPARE(dlg_->size(), dlg_->sizeHint());
      save(*dlg_, "wizard_base_new");
    });
    TClient* module = AddModule("20000000001", "模块A");
    module->ComChanelByNumber(0)->PlcType = 2;
    module->NetChanel()->devices.push_back(std::make_unique<TNetDevice>(TNetDevice{"PLC", "", 0x0201A8C0}));
    fx_->handlers_["TfrmS7200Dlg"] = [&](QDialog& d) { save(d, "s7200_dlg"); };
    Open(TClientDlg::kEdit, module, [&] {
      W<QLineEdit>("EditLoginServerName")->setText("login.example.net");
      save(*dlg_, "wizard_base_edit");
      W<QPushButton>("btnNext")->click();
      save(*dlg_, "wizard_serial_page");
      W<QPushButton>("BtnSetPLC", "frmComChanel1")->click();
      W<QPushButton>("btnNext")->click();
      save(*dlg_, "wizard_network_page");
    });
    fx_->handlers_.erase("TfrmS7200Dlg");
    // The prompt is shown directly rather than modally, and Finish closes it after the picture.
    TfrmPromptDlg& prompt = dlg_->PromptDlg();
    prompt.SetMessage("正在安装本地串口，请稍后...");
    prompt.show();
    save(prompt, "prompt_dlg");
    prompt.Finish(QDialog::Accepted);
  }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order,
// calling init and cleanup around each test.
QTEST_MAIN(ClientDlgTest)
#include "client_dlg_test.moc"
