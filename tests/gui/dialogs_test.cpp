// The small dialogs on their real widgets: the group name dialogs, the Ethernet device dialog's
// checks in their order, the test IP dialog's octets, the query dialog; keyboard reach of each.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QtEndian>
#include <memory>

#include "dialog_test_util.h"
#include "platform/net.h"
#include "support/recorded_boxes.h"
#include "tunnel/client_mgr.h"
#include "tunnel/net_chanel.h"
#include "ui/dialogs/edit_group_dlg.h"
#include "ui/dialogs/ip_dlg.h"
#include "ui/dialogs/net_device_dlg.h"
#include "ui/dialogs/new_group_dlg.h"
#include "ui/dialogs/query_dlg.h"
#include "ui/ip_address_edit.h"
#include "widgets/modal.h"

using namespace murvik;
using namespace murvik::ui;
using murvik::test::ClickOk;
using murvik::test::RecordMessages;

namespace {

// Collects the recorded box texts in order, so one comparison checks both how many boxes were
// shown and what each said.
QStringList Texts(RecordMessages& boxes) {
  QStringList texts;
  for (const auto& m : boxes.Messages()) texts << QString::fromStdString(m.text);
  return texts;
}

}  // namespace

// Each slot sets a modal script that fills in and answers the dialog while ExecModal runs, then
// checks what the dialog left behind.
class DialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs after every test function and every data row, so no later ExecModal is answered by an
  // earlier test's lambda.
  void cleanup() { SetModalScript(nullptr); }

  void GroupNameDialogsNeedAName_data() {
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new, empty") << false << "" << false;
    QTest::newRow("new") << false << "车间 A" << true;
    QTest::newRow("edit, emptied") << true << "" << false;
    // Only an empty name is refused: a single blank is accepted, so the check does not trim the
    // text.
    QTest::newRow("edit, blank") << true << " " << true;
    QTest::newRow("edit") << true << "车间 B" << true;
  }
  void GroupNameDialogsNeedAName() {
    QFETCH(bool, edit);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    TnewGroupDlg newDlg;
    TEditGroupDlg editDlg;
    // Both subclasses are built and the chosen one is driven through the shared TGroupNameDlg
    // base, so the same checks cover both.
    TGroupNameDlg& dlg = edit ? static_cast<TGroupNameDlg&>(editDlg) : newDlg;
    dlg.EditGroupName()->setText("旧分组");
    RecordMessages boxes;
    bool stayedOpen = false;
    SetModalScript([&](QDialog& d) {
      QCOMPARE(d.windowTitle(), QString(edit ? "编辑分组" : "新建分组"));
      QCOMPARE(dlg.EditGroupName()->text(), QString("旧分组"));  // the caller's text is shown
      dlg.EditGroupName()->setText(name);
      ClickOk(d);
      // Read right after the click: a refused OK leaves the dialog visible instead of closing it.
      stayedOpen = d.isVisible();
    });
    QCOMPARE(ExecModal(dlg) == QDialog::Accepted, accepted);
    QCOMPARE(stayedOpen, !accepted);
    // The edit keeps the typed name after the dialog ends, accepted or not.
    QCOMPARE(dlg.EditGroupName()->text(), name);
    // Even an empty name brings no message box; it is refused without one.
    QVERIFY(boxes.Messages().empty());
  }

  // The channel: adapter 192.168.1.1/24 (or as the row says) with devices PLC1 and HMI; the dialog
  // edits PLC1, or a new device that is not in the list yet.
  void NetDeviceChecksInOrder_data() {
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("newDevice");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("error");
    // The rows show the order of the checks: an empty name is reported before the address, which
    // is outside the subnet, and the subnet is checked before a name clash with HMI.
    QTest::newRow("empty name first") << "192.168.1.1"
                                      << "255.255.255.0" << false << ""
                                      << "10.0.0.1"
                                      << "设备名称不能为空";
    QTest::newRow("out of subnet") << "192.168.1.1"
                                   << "255.255.255.0" << false << "PLC1"
                                   << "192.168.2.10"
                                   << "IP地址不在同一个网段";
    QTest::newRow("subnet before name") << "192.168.1.1"
                                        << "255.255.255.0" << false << "HMI"
                                        << "192.168.2.10"
                                        << "IP地址不在同一个网段";
    QTest::newRow("wider mask") << "192.168.1.1"
                                << "255.255.0.0" << false << "PLC1"
                                << "192.168.7.9"
                                << "";
    QTest::newRow("no IP") << "192.168.1.1"
                           << "255.255.255.0" << false << "PLC1"
                           << "0.0.0.0"
                           << "";
    QTest::newRow("no IP on both") << "0.0.0.0"
                                   << "255.255.255.0" << false << "PLC1"
                                   << "0.0.0.0"
                                   << "模块IP与设备IP冲突";
    QTest::newRow("adapter IP") << "192.168.1.1"
                                << "255.255.255.0" << false << "PLC1"
                                << "192.168.1.1"
                                << "模块IP与设备IP冲突";
    QTest::newRow("other's name") << "192.168.1.1"
                                  << "255.255.255.0" << false << "HMI"
                                  << "192.168.1.30"
                                  << "设备名称冲突";
    // Keeping the device's own name is no clash, while any other device's name in the channel is,
    // whether the device is edited or new.
    QTest::newRow("own name") << "192.168.1.1"
                              << "255.255.255.0" << false << "PLC1"
                              << "192.168.1.30"
                              << "";
    QTest::newRow("renamed") << "192.168.1.1"
                             << "255.255.255.0" << false << "PLC 2"
                             << "192.168.1.30"
                             << "";
    QTest::newRow("new, taken name") << "192.168.1.1"
                                     << "255.255.255.0" << true << "PLC1"
                                     << "192.168.1.30"
                                     << "设备名称冲突";
    QTest::newRow("new") << "192.168.1.1"
                         << "255.255.255.0" << true << "PLC3"
                         << "192.168.1.31"
                         << "";
  }
  void NetDeviceChecksInOrder() {
    QFETCH(QString, adapter);
    QFETCH(QString, mask);
    QFETCH(bool, newDevice);
    QFETCH(QString, name);
    QFETCH(QString, ip);
    QFETCH(QString, error);
    auto session = TClientMgr::CreateIOServer(0);
    session->NAME = "泵站 1";
    TNetChanel* channel = session->NetChanel();
    channel->IP = platform::Ipv4FromText(adapter.toStdString());
    channel->NETMASK = platform::Ipv4FromText(mask.toStdString());
    const TNetDevice plc1{"PLC1", "一号机", platform::Ipv4FromText("192.168.1.10")};
    channel->devices.push_back(std::make_unique<TNetDevice>(plc1));
    channel->devices.push_back(
        std::make_unique<TNetDevice>(TNetDevice{"HMI", "", platform::Ipv4FromText("192.168.1.20")}));
    // The new device is never added to the channel's list, so the name check at OK must still find
    // PLC1 among the listed devices.
    TNetDevice fresh{"", "", platform::Ipv4FromText("192.168.1.10")};
    TNetDevice* device = newDevice ? &fresh : channel->devices[0].get();
    // A copy taken before the dialog opens, so a refused OK can be shown to leave every field of
    // the device as it was.
    const TNetDevice before = *device;

    TNetDeviceDlg dlg;
    dlg.SetDevice(session.get(), device);
    RecordMessages boxes;
    bool stayedOpen = false;
    SetModalScript([&](QDialog& d) {
      // Shown as the device holds it, the IP in the channel's network byte order.
      QCOMPARE(dlg.LabelModuleName()->text(), QString("泵站 1"));
      QCOMPARE(dlg.EditNetDeviceName()->text(), QString::fromStdString(before.name));
      QCOMPARE(dlg.IPEdit()->Address(), qFromBigEndian(before.IP));
      QCOMPARE(dlg.RichEditDesp()->toPlainText(), QString::fromStdString(before.description));
      dlg.EditNetDeviceName()->setText(name);
      const QStringList octets = ip.split('.');
      // Setting each octet's text directly fills in the whole address without key events.
      for (int i = 0; i < 4; ++i) dlg.IPEdit()->Octet(i)->setText(octets[i]);
      // A description of more than one line, checked to come back unchanged.
      dlg.RichEditDesp()->setPlainText("西侧\n二号柜");
      ClickOk(d);
      stayedOpen = d.isVisible();
    });
    const bool accepted = ExecModal(dlg) == QDialog::Accepted;
    QCOMPARE(accepted, error.isEmpty());
    QCOMPARE(stayedOpen, !accepted);
    // A refused OK shows exactly one box with the row's text; an accepted one shows none.
    QCOMPARE(Texts(boxes), error.isEmpty() ? QStringList() : QStringList{error});
    // On OK the dialog writes name, description and address together; when it refuses, it writes
    // none of them.
    if (accepted) {
      QCOMPARE(QString::fromStdString(device->name), name);
      QCOMPARE(device->description, std::string("西侧\n二号柜"));
      QCOMPARE(device->IP, platform::Ipv4FromText(ip.toStdString()));
    } else {
      QCOMPARE(device->name, before.name);
      QCOMPARE(device->description, before.description);
      QCOMPARE(device->IP, before.IP);
    }
  }

  void IpDialogOctets_data() {
    QTest::addColumn<QStringList>("octets");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("ip");
    // With the first octet lowest, 192 goes in the low byte as 0xC0 and 20 in the high byte as
    // 0x14.
    QTest::newRow("address") << QStringList{"192", "168", "1", "20"} << true << quint32(0x1401A8C0);
    QTest::newRow("zeros") << QStringList{"0", "0", "0", "0"} << true << quint32(0);
    // Values above 255 and negative ones are refused with one box, and the IP keeps the value it
    // was given.
    QTest::newRow("256") << QStringList{"10", "256", "0", "1"} << false << quint32(0);
    // An empty or non-numeric octet counts as 0 and is accepted: 10 becomes the low byte 0x0A, 1
    // the high byte 0x01, the middle bytes stay 0.
    QTest::newRow("not a number") << QStringList{"10", "", "x", "1"} << true << quint32(0x0100000A);
    QTest::newRow("negative") << QStringList{"10", "-1", "0", "1"} << false << quint32(0);
  }
  void IpDialogOctets() {
    QFETCH(QStringList, octets);
    QFETCH(bool, accepted);
    QFETCH(quint32, ip);
    TIpDlg dlg;
    const quint32 input = 0x0A01A8C0;  // 192.168.1.10, first octet lowest
    dlg.IP = input;
    RecordMessages boxes;
    SetModalScript([&](QDialog& d) {
      QCOMPARE(dlg.IpEdit(0)->text(), QString("192"));
      QCOMPARE(dlg.IpEdit(3)->text(), QString("10"));
      for (int i = 0; i < 4; ++i) dlg.IpEdit(i)->setText(octets[i]);  // past the validator
      ClickOk(d);
    });
    QCOMPARE(ExecModal(dlg) == QDialog::Accepted, accepted);
    // A refused OK leaves IP at the value set before the dialog opened.
    QCOMPARE(dlg.IP, accepted ? ip : input);
    QCOMPARE(Texts(boxes), accepted ? QStringList() : QStringList{"IP地址格式非法"});
  }

  void IpDialogTakesDigitsOnly() {
    TIpDlg dlg;
    // The script only reads the third field as the dialog shows it when no IP has been set, and
    // leaves the dialog as it is.
    SetModalScript([&](QDialog&) { QCOMPARE(dlg.IpEdit(2)->text(), QString("255")); });
    ExecModal(dlg);
    dlg.IpEdit(2)->clear();
    // The letter, period, blank and digits past the third never reach the field, leaving only 1, 2
    // and 3.
    QTest::keyClicks(dlg.IpEdit(2), "1a.2 345");
    QCOMPARE(dlg.IpEdit(2)->text(), QString("123"));
  }

  void QueryDialogAnswers() {
    TqueryDlg dlg;
    // The default question is checked, then replaced to show that the label's text can be changed
    // before the dialog opens.
    QCOMPARE(dlg.content()->text(), QString("上传配置会覆盖服务器上存储的旧配置，请确认是否继续？"));
    dlg.content()->setText("下载配置会覆盖本机存储的旧配置，请确认是否继续？");
    SetModalScript([](QDialog& d) { ClickOk(d); });
    QCOMPARE(ExecModal(dlg), int(QDialog::Accepted));
    SetModalScript([](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    // The same dialog object can be run again, and Escape ends it as rejected.
    QCOMPARE(ExecModal(dlg), int(QDialog::Rejected));
  }

  // Tab reaches every control in reading order, and each has a name a screen reader reads.
  void KeyboardReachesEveryControl_data() {
    // Each expected entry is "objectName=accessible name", in Tab order from the control that has
    // focus when the dialog opens.
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("chain");
    const QStringList buttons{"btnDlgOk=确认", "btnDlgCancel=取消"};
    // The chain starts at the name edit, so that edit has the focus when the dialog opens,
    // followed by the two buttons.
    QTest::newRow("new group") << "new_group" << QStringList{"EditGroupName=分组名称"} + buttons;
    QTest::newRow("edit group") << "edit_group" << QStringList{"EditGroupName=分组名称"} + buttons;
    QTest::newRow("net device") << "net_device"
                                << QStringList{"EditNetDeviceName=设备名称", "octet1=设备IP 第1段",
                                               "octet2=设备IP 第2段",        "octet3=设备IP 第3段",
                                               "octet4=设备IP 第4段",        "RichEditDesp=设备描述"} +
                                       buttons;
    QTest::newRow("ip") << "ip"
                        << QStringList{"IpEdit1=测试设备IP 第1段", "IpEdit2=测试设备IP 第2段",
                                       "IpEdit3=测试设备IP 第3段", "IpEdit4=测试设备IP 第4段"} +
                               buttons;
    // The query dialog has no input field, so Tab moves only between its two buttons.
    QTest::newRow("query") << "query" << buttons;
  }
  void KeyboardReachesEveryControl() {
    QFETCH(QString, dialog);
    QFETCH(QStringList, chain);
    auto session = TClientMgr::CreateIOServer(0);
    session->NAME = "泵站 1";
    TNetDevice device{"PLC1", "一号机", platform::Ipv4FromText("192.168.1.10")};
    // Each dialog is held through the TfrmBaseDlg base, and the chosen one is built by the row's
    // name.
    std::unique_ptr<TfrmBaseDlg> dlg;
    if (dialog == "new_group") dlg = std::make_unique<TnewGroupDlg>();
    if (dialog == "edit_group") dlg = std::make_unique<TEditGroupDlg>();
    if (dialog == "ip") {
      auto ip = std::make_unique<TIpDlg>();
      // The IP and the device are given before the dialog opens, so its fields show values when
      // the screenshot is taken and the chain is walked.
      ip->IP = 0x0A01A8C0;
      dlg = std::move(ip);
    }
    if (dialog == "query") dlg = std::make_unique<TqueryDlg>();
    if (dialog == "net_device") {
      auto net = std::make_unique<TNetDeviceDlg>();
      net->SetDevice(session.get(), &device);
      dlg = std::move(net);
    }
    QStringList seen;
    SetModalScript([&](QDialog& d) {
      murvik::test::Screenshot(d, "dialog_" + dialog);
      // The chain is collected while the dialog is open and compared only after ExecModal returns.
      seen = murvik::test::TabChain(d);
    });
    ExecModal(*dlg);
    QCOMPARE(seen, chain);
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
