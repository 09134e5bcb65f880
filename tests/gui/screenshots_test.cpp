// Pictures of every window on a real display (Xvfb) with the CJK font, saved in
// MURVIK_SCREENSHOT_DIR for a person to look at. Each picture also passes cheap layout checks: the
// window fits the screen and its layout, no control reaches outside its parent, and no label,
// button or box title is cut short.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "gui/main_window_fixture.h"
#include "platform/message_box.h"
#include "support/ready_chanels.h"
#include "support/scripted_server.h"
#include "tunnel/com_chanel.h"
#include "ui/dialogs/change_login_group_pwd_dlg.h"
#include "ui/dialogs/edit_group_dlg.h"
#include "ui/dialogs/ip_dlg.h"
#include "ui/dialogs/login_group_dlg.h"
#include "ui/dialogs/net_device_dlg.h"
#include "ui/dialogs/new_group_dlg.h"
#include "ui/dialogs/prompt_dlg.h"
#include "ui/dialogs/query_dlg.h"
#include "ui/dialogs/s7200_dlg.h"
#include "ui/dialogs_set.h"
#include "ui/wizard/client_dlg.h"
#include "widgets/message_boxes.h"
#include "widgets/modal.h"
#include "widgets/ui_font.h"

using namespace murvik;
using namespace murvik::ui;

namespace {

using test::ReadyComChanel;
using test::ReadyNetChanel;

// Falls back to the class name when the widget has no object name, so every fault names something.
QString Name(const QWidget* w) {
  return w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
}

// Content of a scroll area is moved under its viewport on purpose.
bool ScrolledContent(const QWidget* w) {
  // True when w's parent is a scroll area's viewport, where content may be larger than its parent.
  const QWidget* p = w->parentWidget();
  const auto* area = p ? qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) : nullptr;
  return area && area->viewport() == p;
}

// Why the text of w does not show whole, or empty.
QString TextCut(const QWidget* w) {
  if (const auto* l = qobject_cast<const QLabel*>(w)) {
    // An empty label or one showing a pixmap has no text to cut.
    if (l->text().isEmpty() || !l->pixmap().isNull()) return {};
    if (l->wordWrap()) {
      // A wrapping label can only grow downwards, so only the height needed at its current width
      // counts.
      if (l->heightForWidth(l->width()) > l->height()) return "wrapped text needs more height";
    } else if (l->sizeHint().width() > l->width() || l->sizeHint().height() > l->height()) {
      return QString("needs %1x%2, has %3x%4")
          .arg(l->sizeHint().width())
          .arg(l->sizeHint().height())
          .arg(l->width())
          .arg(l->height());
    }
  } else if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
    // Check boxes and radio buttons are checked for width only.
    if (w->sizeHint().width() > w->width())
      return QString("needs width %1, has %2").arg(w->sizeHint().width()).arg(w->width());
  } else if (const auto* b = qobject_cast<const QPushButton*>(w)) {
    if (b->text().isEmpty()) return {};
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    // Room is the style's contents rectangle; need is the text width without the '&' mnemonic
    // markers, plus the icon width and a 4 px gap when there is an icon.
    const int room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
    const int need = b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) +
                     (b->icon().isNull() ? 0 : b->iconSize().width() + 4);
    if (need > room) return QString("text needs %1, room %2").arg(need).arg(room);
  } else if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
    // A group box's minimum size hint covers its title, so a narrower box cuts the title.
    if (g->minimumSizeHint().width() > g->width())
      return QString("title needs %1, has %2").arg(g->minimumSizeHint().width()).arg(g->width());
  }
  return {};
}

QStringList LayoutFaults(QWidget& top) {
  QStringList faults;
  // The available geometry leaves out the desktop's panels.
  const QRect screen = top.screen()->availableGeometry();
  if (top.width() > screen.width() || top.height() > screen.height())
    faults << QString("%1x%2 is larger than the screen's %3x%4")
                  .arg(top.width())
                  .arg(top.height())
                  .arg(screen.width())
                  .arg(screen.height());
  if (top.layout()) {
    const QSize min = top.layout()->totalMinimumSize();
    if (min.width() > top.width() || min.height() > top.height())
      faults << QString("%1x%2 is smaller than its layout's %3x%4")
                    .arg(top.width())
                    .arg(top.height())
                    .arg(min.width())
                    .arg(min.height());
  }
  for (QWidget* w : top.findChildren<QWidget*>()) {
    // Widgets in other top-level windows, such as child dialogs, and hidden widgets are skipped.
    if (w->window() != &top || !w->isVisibleTo(&top)) continue;
    const QWidget* p = w->parentWidget();
    if (!ScrolledContent(w) && !p->rect().contains(w->geometry())) faults << Name(w) + " reaches outside " + Name(p);
    const QString cut = TextCut(w);
    // A group box reports its title, other widgets their text property; widgets without one give
    // an empty string in the message.
    const QVariant text = w->property(qobject_cast<QGroupBox*>(w) ? "title" : "text");
    if (!cut.isEmpty()) faults << Name(w) + " \"" + text.toString() + "\" is cut: " + cut;
  }
  return faults;
}

// Polls the Qt loop and the server in 10 ms steps, giving up after 5 s.
bool Await(test::ScriptedServer& server, std::uint16_t command) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (server.NextOf(command, 10)) return true;
  }
  return false;
}

}  // namespace

class ScreenshotsTest : public QObject {
  Q_OBJECT

  QString dir_;
  // Names of the pictures saved so far, checked by the dialog test and listed at the end.
  QStringList saved_;
  // Faults gathered by Shot until ExpectNoFaults reports and clears them.
  QStringList faults_;

  // Saves the window's picture as <name>.png and notes its layout faults.
  void Shot(QWidget& w, const QString& name) {
    QWidget& top = *w.window();
    // A window that is never exposed is recorded as a fault and still checked.
    if (!QTest::qWaitForWindowExposed(&top)) faults_ << name + ": never shown";
    QTest::qWait(50);  // the layout and the first paint settle
    for (const QString& f : LayoutFaults(top)) faults_ << name + ": " + f;
    // Without a picture folder only the layout checks run.
    if (dir_.isEmpty()) return;
    if (w.grab().save(dir_ + "/" + name + ".png"))
      saved_ << name;
    else
      faults_ << name + ": not saved";
  }

  void ExpectNoFaults() {
    // Copied and cleared first, so faults from one test never reach the next, even when the check
    // fails.
    const QStringList faults = faults_;
    faults_.clear();
    for (const QString& f : faults) qWarning("%s", qPrintable(f));  // each in full; a failure message is cut short
    QVERIFY2(faults.isEmpty(), "layout faults, listed above");
  }

  // Answers every modal dialog and box by its class: the handler, if any, then closes it.
  std::map<QString, std::function<void(QDialog&)>> modal_;
  void InstallModalScript() {
    SetModalScript([this](QDialog& d) {
      QString cls = d.metaObject()->className();
      // Drops the namespace, so murvik::ui::TClientDlg is looked up as TClientDlg.
      cls = cls.mid(cls.lastIndexOf(':') + 1);
      auto it = modal_.find(cls);
      if (it != modal_.end()) it->second(d);
    });
  }

 private slots:
  void initTestCase() {
    // As the program does.
    QApplication::setFont(UiFont());
    QApplication::setWindowIcon(QIcon(":/APP_ICON"));
    dir_ = qEnvironmentVariable("MURVIK_SCREENSHOT_DIR");
    if (!dir_.isEmpty()) QVERIFY(QDir().mkpath(dir_));
    // Under another platform, such as offscreen, the checks still run but the pictures do not
    // match a real display.
    if (QGuiApplication::platformName() != "xcb")
      qWarning("platform %s: the pictures are not from a real display", qPrintable(QGuiApplication::platformName()));
  }
  void cleanupTestCase() { qInfo("saved in %s: %s", qPrintable(dir_), qPrintable(saved_.join(", "))); }
  void cleanup() {
    // Each test starts without a modal script or handlers.
    SetModalScript(nullptr);
    modal_.clear();
  }

  // One module online, one stopped; the popup of a group node.
  void MainWindow() {
    test::ScriptedServer login;
    test::MainWindowFixture fx({"一号车间"}, {{"泵站一", "12345678901", "一号车间"}, {"泵站二", "12345678902", ""}});
    TfrmMain& window = fx.Window();
    TClient* online = fx.Core().Sessions().At(0);
    online->LOGNAME = "127.0.0.1";
    online->LOGPORT = login.Port();
    // The module's channels are replaced by ready ones: COM1 and COM2 on, COM3 off, and an
    // Ethernet channel with one device.
    online->channels.clear();
    for (int i = 0; i < 3; ++i) {
      auto c = std::make_unique<ReadyComChanel>("COM" + std::to_string(i + 1));
      c->USE = i < 2;
      c->VPORT = "COM" + std::to_string(i + 5);
      online->channels.push_back(std::move(c));
    }
    auto net = std::make_unique<ReadyNetChanel>();
    net->USE = 1;
    net->NETNAME = "TAP Adapter 1";
    net->devices.push_back(std::make_unique<TNetDevice>(TNetDevice{"PLC1", "一号机", 0x0A01A8C0}));
    online->channels.push_back(std::move(net));
    TComChanel* stoppedCom = fx.Core().Sessions().At(1)->ComChanelByNumber(0);
    stoppedCom->USE = 1;
    stoppedCom->VPORT = "COM6";
    window.BuildTree();
    window.Tree()->expandAll();
    // The frames are refreshed after their channels were replaced above.
    for (TClient* s : {online, fx.Core().Sessions().At(1)}) window.RefreshIOServerFrame(s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The registration exchange, then the module and parameter queries, bring the module online
    // before the picture.
    QVERIFY(online->Start());
    QVERIFY(Await(login, wire::REGISTER));
    login.Send(test::RegChallenge(5, {}));
    QVERIFY(Await(login, wire::REG_RESPONSE));
    login.Send(test::Packet(wire::REG_OK, {}));
    QVERIFY(Await(login, wire::QUERY_IOSERVER));
    login.Send(test::QueryAck(0, 1, 1, 1234));
    QVERIFY(Await(login, wire::QUERY_PARAM));
    login.Send(test::ParamAck("DLXK2-4G", "N2W", 31, 1));
    // Waits until the link is up and every channel ready, so the frame shows the connected state.
    QTRY_VERIFY(online->LinkState() == 2 && online->AllChannelsReady());
    QCOMPARE(window.Frames().size(), std::size_t(2));
    QTRY_VERIFY(window.Frames()[0]->findChild<QLabel*>("labelConnState")->text().startsWith("模块已连接"));
    Shot(window, "main_window");

    window.UpdatePopupFor(window.Tree()->topLevelItem(0));
    // The popup opens at a point 120 px into the window.
    window.Popup()->popup(window.mapToGlobal(QPoint(120, 120)));
    Shot(*window.Popup(), "main_window_group_popup");
    window.Popup()->hide();
    ExpectNoFaults();
  }

  // The base page new and in edit, then the serial page with its S7-200 dialog, the network page,
  // and the prompt window.
  void Wizard() {
    test::MainWindowFixture fx({"一号车间", "二号车间"}, {{"泵站一", "12345678901", "一号车间"}});
    TDialogs& dialogs = fx.Window().Dialogs();
    TClient* module = fx.Core().Sessions().At(0);
    module->LOGNAME = "login.example.net";
    module->LOGPORT = 7250;
    for (auto& c : module->channels) c->USE = 0;
    TComChanel* com = module->ComChanelByNumber(0);
    com->USE = 1;
    com->VPORT = "COM5";
    com->PlcType = 2;
    module->NetChanel()->USE = 1;
    module->NetChanel()->NETNAME = "TAP Adapter 1";
    InstallModalScript();
    auto button = [&](const QString& name, const QString& page = QString()) {
      QWidget* in =
          page.isEmpty() ? static_cast<QWidget*>(&dialogs.Wizard()) : dialogs.Wizard().findChild<QWidget*>(page);
      return in ? in->findChild<QPushButton*>(name) : nullptr;
    };
    // The handler takes the picture and the script then closes the dialog, so creating a module
    // returns nothing.
    modal_["TClientDlg"] = [&](QDialog& d) { Shot(d, "wizard_base_new"); };
    QVERIFY(dialogs.RunWizardNew({"一号车间", "二号车间"}) == nullptr);
    modal_["TfrmS7200Dlg"] = [&](QDialog& d) { Shot(d, "dialog_s7200"); };
    // The edit run walks the base page, the serial page with the S7-200 dialog, which its own
    // handler shoots, and the network page.
    modal_["TClientDlg"] = [&](QDialog& d) {
      Shot(d, "wizard_base_edit");
      button("btnNext")->click();
      Shot(d, "wizard_serial_page");
      QPushButton* setPlc = button("BtnSetPLC", "frmComChanel1");
      // The button is expected enabled, the first COM channel being on with a PLC type set.
      QVERIFY(setPlc && setPlc->isEnabled());
      setPlc->click();
      button("btnNext")->click();
      Shot(d, "wizard_network_page");
    };
    // Closed without accepting, the edit returns false.
    QVERIFY(!dialogs.RunWizardEdit(module, {"一号车间", "二号车间"}));
    TfrmPromptDlg& prompt = dialogs.Wizard().PromptDlg();
    prompt.SetMessage("正在安装本地串口，请稍后...");
    prompt.show();
    Shot(prompt, "dialog_prompt");
    // Finish hides the prompt, which has no other way to close.
    prompt.Finish(QDialog::Accepted);
    ExpectNoFaults();
  }

  // The small dialogs through the main window's own commands where they have one.
  void Dialogs() {
    test::MainWindowFixture fx({"一号车间"}, {{"泵站一", "12345678901", "一号车间"}});
    TfrmMain& window = fx.Window();
    window.show();
    InstallModalScript();
    for (const char* cls :
         {"TnewGroupDlg", "TEditGroupDlg", "TNetDeviceDlg", "TIpDlg", "TqueryDlg", "TchangeLoginGroupPwdDlg"})
      modal_[cls] = [this, cls](QDialog& d) { Shot(d, QString("dialog_") + cls); };
    modal_["TloginGroupDlg"] = [&](QDialog& d) {
      auto& login = static_cast<TloginGroupDlg&>(d);
      login.EditGroupName()->setText("一号厂");
      login.EditPassword()->setText("pw1");
      Shot(d, "dialog_TloginGroupDlg");
      // The password dialog opens over the login dialog and is shot by its own handler.
      login.btnChangePwd()->click();  // the password dialog, over it
    };
    window.NewGroup();
    window.SetClickedNode(window.Tree()->topLevelItem(0));
    window.RenameGroup();
    // The first module's first child is the device the fixture added.
    window.SetClickedNode(window.FindIOServerNode("12345678901")->child(0));
    window.EditNetDevice();
    TIpDlg& ip = window.Dialogs().IpDlg();
    ip.IP = 0x0A01A8C0;
    ExecModal(ip);
    window.Dialogs().RunQuery("上传配置会覆盖服务器上存储的旧配置，请确认是否继续？");
    window.btnLoginClick();
    modal_["TfrmTestDlg"] = [this](QDialog& d) {
      d.findChild<QPushButton*>("btnTest")->click();  // the module is not running: one line
      Shot(d, "dialog_TfrmTestDlg");
    };
    window.Dialogs().RunTest(fx.Core().Sessions().At(0));
    QStringList expected;
    for (const char* cls : {"TnewGroupDlg", "TEditGroupDlg", "TNetDeviceDlg", "TIpDlg", "TqueryDlg", "TloginGroupDlg",
                            "TchangeLoginGroupPwdDlg", "TfrmTestDlg"})
      expected << QString("dialog_") + cls;
    // Only when pictures are saved, every expected name must be there, which shows each command
    // opened its dialog.
    if (!dir_.isEmpty())
      for (const QString& name : expected) QVERIFY2(saved_.contains(name), qPrintable(name));
    ExpectNoFaults();
  }

  // The program's boxes as the core raises them.
  void MessageBoxes() {
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    owner.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    InstallModalScript();
    modal_["QMessageBox"] = [this](QDialog& d) {
      // The object name AskYesNo marks the question box; every other box is taken as an error box.
      Shot(d, d.objectName() == "AskYesNo" ? "box_question" : "box_error");
      QCOMPARE(static_cast<QMessageBox&>(d).icon(),
               d.objectName() == "AskYesNo" ? QMessageBox::Question : QMessageBox::Critical);
    };
    ShowMessageBox(MessageKind::Error, "错误", "配置文件保存失败：设备上没有空间");
    // The script closes the question without a yes, so the call returns false.
    QVERIFY(!ShowMessageBox(MessageKind::Question, "询问", "模块连接中，是否退出？"));
    ExpectNoFaults();
  }
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
