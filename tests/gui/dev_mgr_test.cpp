// The driver manager's window against the real pair and adapter tools in a driver state of the
// test's own. The driver folder holds wrappers that record every command line and hand it to the
// real tool, and can add lines to a listing or hold a tool up.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "devices/setupc_state.h"
#include "devices/tapinstall_state.h"
#include "devmgr/del_com_dlg.h"
#include "devmgr/dev_mgr_lists.h"
#include "devmgr/form_main.h"
#include "gui/dialog_test_util.h"
#include "platform/command_runner.h"
#include "platform/paths.h"
#include "platform/serial_pair.h"
#include "platform/tap.h"
#include "support/recorded_boxes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "widgets/modal.h"

using namespace murvik;
using namespace murvik::devmgr;

namespace {

const std::string kRealTools = std::string(MURVIK_BIN_DIR) + "/src/driver/";

// setupc/tapinstall in the test's driver folder: log "<tool> <args>", then print <tool>.extra
// after a LIST or find, or sleep when <tool>.hang exists, or run the real tool (without
// CAP_NET_ADMIN when <tool>.nocap exists).
void WriteWrapper(const std::string& folder, const std::string& tool) {
  std::string script = R"(#!/bin/sh
d="@FOLDER@"
real="@REAL@"
printf '%s\n' "@TOOL@ $*" >> "$d/commands.log"
[ -e "$d/@TOOL@.hang" ] && exec sleep 30
[ -e "$d/@TOOL@.nocap" ] && exec setpriv --inh-caps -net_admin --bounding-set -net_admin "$real" "$@"
if [ "$1" = LIST ] || [ "$1" = find ]; then
  "$real" "$@"; rc=$?
  [ -e "$d/@TOOL@.extra" ] && cat "$d/@TOOL@.extra"
  exit $rc
fi
exec "$real" "$@"
)";
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"@FOLDER@", folder}, {"@REAL@", kRealTools + tool}, {"@TOOL@", tool}}) {
    for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
      script.replace(at, from.size(), to);
  }
  std::string error;
  if (!platform::WriteFileAtomic(folder + tool, script, 0755, &error)) qFatal("%s", error.c_str());
}

QStringList Lines(QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

bool NetAdminOrSkip() {
  if (::geteuid() == 0) return true;
  if (std::getenv("CI")) qFatal("the adapter tests need root (CAP_NET_ADMIN)");
  return false;
}

}  // namespace

class DevMgrTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::string folder_;
  std::unique_ptr<TFormMain> form_;

  std::string File(const std::string& name) const { return folder_ + name; }
  void Touch(const std::string& name, const std::string& text = "") {
    std::string error;
    QVERIFY2(platform::WriteFileAtomic(File(name), text, 0644, &error), error.c_str());
  }
  QStringList Commands() const {
    std::string text;
    platform::ReadFile(File("commands.log"), &text);
    QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    return lines;
  }
  QStringList CommandsStartingWith(const QString& start) const {
    return Commands().filter(QRegularExpression("^" + start));
  }
  void ClearCommands() { std::remove(File("commands.log").c_str()); }
  template <class T>
  T* Find(const char* name) {
    return form_->findChild<T*>(name);
  }
  // Clicks a button and waits for its tools; the label said runningText meanwhile.
  bool Click(const char* button, const char* label = nullptr, const char* runningText = nullptr) {
    Find<QPushButton>(button)->click();
    if (runningText != nullptr && Find<QLabel>(label)->text() != runningText) return false;
    if (!QTest::qWaitFor([&] { return !form_->Busy(); }, 60000)) return false;
    return label == nullptr || Find<QLabel>(label)->text() == "就绪";
  }
  std::string Setupc(const std::string& args) {
    std::string out;
    RunCommand(kRealTools + "setupc " + args, out, 10);
    return out;
  }
  std::optional<driver::PairState> PairState() { return driver::LoadState(nullptr); }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    folder_ = dir_->File("driver folder/");  // a blank in the path, as under "My Apps"
    QVERIFY(platform::MakeDirs(folder_));
    setenv("MURVIK_DRIVER_STATE", dir_->File("state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", dir_->File("dev").c_str(), 1);
    QVERIFY(platform::MakeDirs(dir_->File("state")));
    WriteWrapper(folder_, "setupc");
    WriteWrapper(folder_, "tapinstall");
    form_ = std::make_unique<TFormMain>(TFormMain::Options{folder_, 60000});
  }
  void cleanup() {
    ui::SetModalScript(nullptr);
    form_.reset();
    for (int i = 0; i < 16; ++i) platform::StopPairHolder(dir_->File("state"), i);
    if (::geteuid() == 0) {
      std::string out;
      RunCommand(kRealTools + "tapinstall remove tap0901", out, 10);
    }
    unsetenv("MURVIK_DRIVER_STATE");
    unsetenv("MURVIK_DEV_DIR");
    dir_.reset();
  }

  void ActivationListsBothPages() {
    Setupc("INSTALL PortName=COM# -");
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTRY_COMPARE(Lines(Find<QListWidget>("ListBoxCom")), QStringList{"COM1"});
    QTRY_VERIFY(!form_->Busy());
    QCOMPARE(Commands(), (QStringList{"setupc LIST", "tapinstall find tap0901"}));
    QCOMPARE(Find<QListWidget>("ListBoxCom")->currentRow(), 0);
    test::Screenshot(*form_, "devmgr_com_page");
  }

  // Only A ends with a COM name are rows; a pair without one is left alone by "删除" and taken
  // by "删除所有", which removes every pair once per end.
  void PortPageCreatesDeletesAndDeletesAll() {
    test::RecordMessages boxes;
    QVERIFY(Click("BtnNewCom", "LabelCom", "正在新增本地串口..."));
    QVERIFY(Click("BtnNewCom", "LabelCom", "正在新增本地串口..."));
    QCOMPARE(Lines(Find<QListWidget>("ListBoxCom")), (QStringList{"COM1", "COM2"}));
    QVERIFY(platform::FileExists(platform::PairVisiblePath(dir_->File("dev"), 2)));
    QCOMPARE(CommandsStartingWith("setupc INSTALL"), QStringList(2, "setupc INSTALL PortName=COM# -"));

    // Lines the manager must not show: a pair without COM name, a B end, a name without "COM".
    Touch("setupc.extra",
          "       CNCA7 PortName=-\n       CNCB7 PortName=-\n"
          "       CNCB8 PortName=COM#,RealPortName=COM8\n       CNCA9 PortName=COM#,RealPortName=-\n");
    QVERIFY(Click("BtnFreshCom"));
    QCOMPARE(Lines(Find<QListWidget>("ListBoxCom")), (QStringList{"COM1", "COM2"}));

    ClearCommands();
    Find<QListWidget>("ListBoxCom")->setCurrentRow(1);
    QVERIFY(Click("BtnDelCom", "LabelCom", "正在删除本地串口..."));
    QCOMPARE(CommandsStartingWith("setupc remove"), QStringList{"setupc remove 1"});
    QCOMPARE(Lines(Find<QListWidget>("ListBoxCom")), QStringList{"COM1"});
    QVERIFY(!platform::FileExists(platform::PairVisiblePath(dir_->File("dev"), 2)));

    ClearCommands();
    Touch("setupc.extra", "       CNCA7 PortName=-\n       CNCB7 PortName=-\n");
    QVERIFY(Click("BtnFreshCom"));
    QVERIFY(Click("BtnDelAllCom", "LabelCom", "正在删除所有本地串口..."));
    QCOMPARE(CommandsStartingWith("setupc remove"),
             (QStringList{"setupc remove 0", "setupc remove 0", "setupc remove 7", "setupc remove 7"}));
    QVERIFY(Lines(Find<QListWidget>("ListBoxCom")).isEmpty());
    QVERIFY(PairState()->pairs.empty());
    // The pair the tool does not know is reported once; the second removal of a removed pair is not.
    auto messages = boxes.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QVERIFY2(messages[0].text.find("remove 7") != std::string::npos, messages[0].text.c_str());
    QVERIFY2(messages[0].text.find("no pair 7") != std::string::npos, messages[0].text.c_str());

    // Nothing selected: "删除" runs nothing.
    ClearCommands();
    Find<QPushButton>("BtnDelCom")->click();
    QVERIFY(!form_->Busy());
    QVERIFY(Commands().isEmpty());
  }

  // The release clears one bit of the pair tool's bitmap, and the next "新建" takes the number;
  // a number released while its pair lives is still not handed out twice.
  void ReleaseClearsOneBitAndNewTakesIt() {
    driver::PairState full;
    full.comDb.fill(0xFF);
    std::string error;
    QVERIFY2(driver::SaveState(full, &error), error.c_str());
    test::RecordMessages boxes;
    auto release = [](int index) {
      ui::SetModalScript([index](QDialog& d) {
        auto* dlg = qobject_cast<TfrmDelCOMDlg*>(&d);
        QCOMPARE(dlg->ComboCOM()->count(), 32);
        QCOMPARE(dlg->ComboCOM()->itemText(0), QString("COM1"));
        QCOMPARE(dlg->ComboCOM()->itemText(31), QString("COM32"));
        dlg->ComboCOM()->setCurrentIndex(index);
        test::ClickOk(d);
      });
    };
    release(11);
    QVERIFY(Click("BtnDelCom2"));
    auto state = PairState();
    QVERIFY(state);
    for (std::size_t i = 0; i < state->comDb.size(); ++i) QCOMPARE(int(state->comDb[i]), i == 1 ? 0xF7 : 0xFF);

    QVERIFY(Click("BtnNewCom", "LabelCom", "正在新增本地串口..."));
    QCOMPARE(Lines(Find<QListWidget>("ListBoxCom")), QStringList{"COM12"});
    QVERIFY(boxes.Messages().empty());

    release(11);
    QVERIFY(Click("BtnDelCom2"));
    QVERIFY(Click("BtnNewCom", "LabelCom", "正在新增本地串口..."));
    QCOMPARE(Lines(Find<QListWidget>("ListBoxCom")), QStringList{"COM12"});
    QVERIFY(PairState());  // still sound: no COM number given twice
    auto messages = boxes.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QVERIFY2(messages[0].text.find("no free COM number") != std::string::npos, messages[0].text.c_str());

    // Cancel changes nothing.
    ui::SetModalScript([](QDialog& d) { d.reject(); });
    ClearCommands();
    Find<QPushButton>("BtnDelCom2")->click();
    QVERIFY(!form_->Busy());
    QVERIFY(Commands().isEmpty());
  }

  void AdapterPageCreatesDeletesAndDeletesAll() {
    if (!NetAdminOrSkip()) QSKIP("needs root (CAP_NET_ADMIN) for the adapters");
    test::RecordMessages boxes;
    QVERIFY(Click("BtnNewAdapter", "LabelAdapter", "正在新增网口适配器..."));
    QVERIFY(Click("BtnNewAdapter", "LabelAdapter", "正在新增网口适配器..."));
    auto state = driver::LoadAdapterState(nullptr);
    QVERIFY(state && state->adapters.size() == 2);
    const QStringList names{QString::fromStdString(state->adapters[0].connectionName),
                            QString::fromStdString(state->adapters[1].connectionName)};
    QCOMPARE(Lines(Find<QListWidget>("ListBoxAdapter")), names);
    QVERIFY(platform::InterfaceExists(state->adapters[1].connectionName));

    ClearCommands();
    Find<QListWidget>("ListBoxAdapter")->setCurrentRow(1);
    QVERIFY(Click("BtnDelAdapter", "LabelAdapter", "正在删除网口适配器..."));
    QCOMPARE(CommandsStartingWith("tapinstall remove"), QStringList{"tapinstall remove @ROOT\\NET\\0001"});
    QCOMPARE(Lines(Find<QListWidget>("ListBoxAdapter")), QStringList{names[0]});
    QVERIFY(!platform::InterfaceExists(state->adapters[1].connectionName));

    QVERIFY(Click("BtnNewAdapter"));
    ClearCommands();
    QVERIFY(Click("BtnDelAllAdapter", "LabelAdapter", "正在删除所有网口适配器..."));
    QCOMPARE(CommandsStartingWith("tapinstall remove"), QStringList{"tapinstall remove tap0901"});
    QVERIFY(Lines(Find<QListWidget>("ListBoxAdapter")).isEmpty());
    QVERIFY(!platform::InterfaceExists(state->adapters[0].connectionName));
    QVERIFY(boxes.Messages().empty());

    // Without CAP_NET_ADMIN the tool's reason reaches the user.
    Touch("tapinstall.nocap");
    QVERIFY(Click("BtnNewAdapter", "LabelAdapter", "正在新增网口适配器..."));
    auto messages = boxes.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QVERIFY2(messages[0].text.find("CAP_NET_ADMIN") != std::string::npos, messages[0].text.c_str());
    QVERIFY(Lines(Find<QListWidget>("ListBoxAdapter")).isEmpty());
  }

  // Two adapters whose connections share a name: either line deletes the first of that name.
  // An adapter without a name is never picked; unreadable records name every adapter "0".
  void AdapterNamesFollowTheRecords() {
    driver::AdapterState state;
    state.adapters = {{"ROOT\\NET\\0000", "{G0}", "A", "tap0901", "murvik0"},
                      {"ROOT\\NET\\0001", "{G1}", "B", "tap0901", "murvik0"},
                      {"ROOT\\NET\\0002", "{G2}", "C", "tap0901", "murvik2"}};
    const std::string find =
        "ROOT\\NET\\0001               : B\nROOT\\NET\\0000               : A\n"
        "root\\net\\0002               : C\n3 matching device(s) found.\n";
    auto list = AdapterList(find, state);
    QCOMPARE(list.size(), std::size_t{3});
    QCOMPARE(list[0], (TAdapterRecord{"murvik0", "ROOT\\NET\\0001", "B"}));
    QCOMPARE(list[1].ConnectionName, std::string("murvik0"));
    QCOMPARE(list[2].ConnectionName, std::string());  // instance ids compare case-sensitively
    QCOMPARE(FindAdapter(list, "murvik0")->PnpInstanceID, std::string("ROOT\\NET\\0001"));
    QVERIFY(FindAdapter(list, "") == nullptr);
    QCOMPARE(AdapterList(find, std::nullopt)[2].ConnectionName, std::string("0"));
    state.adapters[0].connectionName.clear();
    QCOMPARE(LookupConnectionName(state, "ROOT\\NET\\0002"), std::string());
  }

  // A tool that never ends is ended at the time limit with a message; one that is missing is
  // reported by the runner. The lists come out empty and the window is ready again.
  void StuckAndMissingTools() {
    form_ = std::make_unique<TFormMain>(TFormMain::Options{folder_, 500});
    test::RecordMessages boxes;
    Setupc("INSTALL PortName=COM# -");
    Touch("setupc.hang");
    QVERIFY(Click("BtnNewCom", "LabelCom", "正在新增本地串口..."));
    auto messages = boxes.Messages();
    QCOMPARE(messages.size(), std::size_t{2});  // the create and the list after it
    QVERIFY2(messages[0].text.find("没有在1秒内结束，已被终止") != std::string::npos, messages[0].text.c_str());
    QVERIFY2(messages[0].text.find("setupc\" INSTALL PortName=COM# -") != std::string::npos, messages[0].text.c_str());
    QVERIFY(Lines(Find<QListWidget>("ListBoxCom")).isEmpty());

    std::remove(File("setupc").c_str());
    QVERIFY(Click("BtnFreshCom"));
    messages = boxes.Messages();
    QCOMPARE(messages.size(), std::size_t{3});
    QCOMPARE(messages[2].text, std::string("CreateProcess error:2"));

    // A pair tool that keeps its lock does not keep the release waiting for ever either.
    platform::FileLock held(dir_->File("state/pairs.lock"));
    QVERIFY(held.Locked());
    ui::SetModalScript([](QDialog& d) { test::ClickOk(d); });
    QVERIFY(Click("BtnDelCom2"));
    messages = boxes.Messages();
    QCOMPARE(messages.size(), std::size_t{4});
    QVERIFY2(messages[3].text.find("无法释放COM1") != std::string::npos, messages[3].text.c_str());
    QVERIFY2(messages[3].text.find("cannot lock") != std::string::npos, messages[3].text.c_str());
  }

  // A listing that fails says why once: the box's closing activates the window again, and the
  // refresh that follows must not show the same box for ever.
  void ListErrorIsShownOnce_data() {
    QTest::addColumn<bool>("damagedRecord");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("damaged pair record") << true << QStringList{"is damaged"};
    QTest::newRow("no tools") << false << QStringList{"CreateProcess error:2", "CreateProcess error:2"};
  }
  void ListErrorIsShownOnce() {
    QFETCH(bool, damagedRecord);
    QFETCH(QStringList, expected);
    std::string error;
    if (damagedRecord) {
      QVERIFY(platform::WriteFileAtomic(dir_->File("state/pairs.json"), "{\"ComDB\": 1}", 0600, &error));
    } else {
      std::remove(File("setupc").c_str());
      std::remove(File("tapinstall").c_str());
    }
    test::RecordMessages boxes;
    for (int i = 0; i < 2; ++i) {
      form_->FormActivate();
      QVERIFY(QTest::qWaitFor([&] { return !form_->Busy(); }, 60000));
    }
    auto messages = boxes.Messages();
    QCOMPARE(int(messages.size()), expected.size());
    for (int i = 0; i < expected.size(); ++i)
      QVERIFY2(messages[i].text.find(expected[i].toStdString()) != std::string::npos, messages[i].text.c_str());
    QVERIFY(Lines(Find<QListWidget>("ListBoxCom")).isEmpty());
  }

  // The click that activates the window comes while the activation's refresh runs: it runs after
  // it, not never. A release the user confirmed likewise.
  void ClickDuringARefreshRunsAfterIt() {
    form_->FormActivate();
    QVERIFY(form_->Busy());
    Find<QPushButton>("BtnNewCom")->click();
    QVERIFY(QTest::qWaitFor([&] { return !form_->Busy(); }, 60000));
    QCOMPARE(Lines(Find<QListWidget>("ListBoxCom")), QStringList{"COM1"});
    QCOMPARE(Find<QLabel>("LabelCom")->text(), QString("就绪"));

    ui::SetModalScript([this](QDialog& d) {
      form_->FormActivate();  // the activation that the dialog's closing brings
      qobject_cast<TfrmDelCOMDlg*>(&d)->ComboCOM()->setCurrentIndex(0);
      test::ClickOk(d);
    });
    Find<QPushButton>("BtnDelCom2")->click();
    QVERIFY(QTest::qWaitFor([&] { return !form_->Busy(); }, 60000));
    QCOMPARE(int(PairState()->comDb[0]), 0);
  }

  void CommandLine() {
    const std::string program = std::string(MURVIK_BIN_DIR) + "/src/MURVIKDevMgr";
    auto version = test::RunProgram({program, "--version"}, false);
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, std::string("MURVIKDevMgr " MURVIK_VERSION "\n"));
    auto help = test::RunProgram({program, "--help"}, false);
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.find("Usage: MURVIKDevMgr") == 0);
    QCOMPARE(test::RunProgram({program, "-platform", "offscreen", "--bogus"}, true).status, 2);
  }
};

QTEST_MAIN(DevMgrTest)
#include "dev_mgr_test.moc"
