// The group login dialog and the group password dialog on their real widgets: the remembered
// login round trip through a key store of the test's own, the password rules, and the change on
// a scripted HTTPS account service through the busy runner.
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cloud/group_commands.h"
#include "config/group_login_store.h"
#include "dialog_test_util.h"
#include "platform/key_store.h"
#include "platform/message_box.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "ui/dialogs/change_login_group_pwd_dlg.h"
#include "ui/dialogs/login_group_dlg.h"
#include "widgets/modal.h"

using namespace murvik;
using namespace murvik::ui;
using murvik::test::ClickOk;

namespace {

// Each box as "text", or "info: text", with whether it was raised off the GUI thread.
class Boxes {
 public:
  // Every box raised while this object lives comes through the handler, and the mutex guards both
  // fields. The password change raises its boxes from a worker thread while the test thread reads
  // them with Take.
  Boxes() {
    SetMessageHandler([this](MessageKind kind, const std::string&, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Info boxes get the "info: " prefix, so an expected list such as {"原密码错误", "info: 组密码已修改"}
      // can tell a notice from an error. Other kinds keep the bare text. The title argument is
      // ignored.
      texts_ << QString::fromStdString((kind == MessageKind::Info ? "info: " : "") + text);
      // The flag only ever turns on. Once one box has come from another thread it stays true for
      // the life of the object, and Take does not reset it.
      offGuiThread_ = offGuiThread_ || QThread::currentThread() != qApp->thread();
      return false;
    });
  }
  // The handler captures this, so it is removed before the object goes. Because of that, each test
  // keeps its own Boxes on the stack.
  ~Boxes() { SetMessageHandler(nullptr); }
  // Returns the boxes seen since the last call and empties the list, so each step compares only
  // the boxes it raised itself.
  QStringList Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(texts_, {});
  }
  bool OffGuiThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offGuiThread_;
  }

 private:
  std::mutex mutex_;
  QStringList texts_;
  bool offGuiThread_ = false;
};

}  // namespace

class GroupLoginDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // MURVIK_HOME is set before the dialogs exist, so KeyStore::User resolves into the temporary
  // home (checked at the start of LoginRemembersAsTheBoxSays). The login dialog is built on the
  // password dialog, so pwdDlg_ is made first and cleanupTestCase resets the two in reverse order.
  void initTestCase() {
    qputenv("MURVIK_HOME", QByteArray::fromStdString(home_.Path()));
    commands_.cloudHost = "127.0.0.1";  // the refusals below never reach it
    pwdDlg_ = std::make_unique<TchangeLoginGroupPwdDlg>(commands_);
    loginDlg_ = std::make_unique<TloginGroupDlg>(*pwdDlg_, platform::KeyStore::User());
  }
  // Clears the script after every test. Otherwise a later show would run a lambda whose captured
  // locals are already gone.
  void cleanup() { SetModalScript(nullptr); }
  void cleanupTestCase() {
    loginDlg_.reset();
    pwdDlg_.reset();
  }

  // Each step types into a fresh show of the dialog and presses OK; the next show reads the store.
  void LoginRemembersAsTheBoxSays() {
    // One step holds what is typed, whether the remember box is checked, the one error box
    // expected (or none), and what the next show must load from the store.
    struct Step {
      QString group, password;
      bool save;
      QString box;  // the error box, or empty for OK
      QString shownGroup, shownPassword;
      bool shownSave;
    };
    // Steps 1 and 2 are refused as empty: the blanks-only password counts as empty. Step 3 is
    // stored trimmed, so " 一号厂 " is shown as "一号厂" next time. Step 4, unchecked, leaves the next
    // show empty and unchecked. Step 5 stores again.
    const Step steps[] = {
        {"", "pw", true, "组名和密码不能为空", "", "", true},  // nothing stored yet
        {"plant", "  ", true, "组名和密码不能为空", "", "", true},
        {" 一号厂 ", " pw 1 ", true, "", "一号厂", "pw 1", true},
        {"一号厂", "pw 1", false, "", "", "", false},
        {"g2", "p2", true, "", "g2", "p2", true},
    };
    platform::KeyStore& store = platform::KeyStore::User();
    // The store must live inside the temporary home, so the steps never write the user's own
    // keystore.json.
    QCOMPARE(QString::fromStdString(store.FilePath()), QString::fromStdString(home_.File("keystore.json")));
    Boxes boxes;
    for (const Step& s : steps) {
      bool stayedOpen = false;
      SetModalScript([&](QDialog& d) {
        loginDlg_->EditGroupName()->setText(s.group);
        loginDlg_->EditPassword()->setText(s.password);
        loginDlg_->cbSavePwd()->setChecked(s.save);
        ClickOk(d);
        stayedOpen = d.isVisible();
      });
      std::string group, password;
      // A refused step must raise exactly one box and leave the dialog open, and Execute then
      // returns false. An accepted step raises no box and hands back the trimmed entries.
      const bool ok = loginDlg_->Execute(group, password);
      QCOMPARE(ok, s.box.isEmpty());
      QCOMPARE(stayedOpen, !ok);
      QCOMPARE(boxes.Take(), s.box.isEmpty() ? QStringList() : QStringList{s.box});
      if (ok) {
        QCOMPARE(QString::fromStdString(group), s.group.trimmed());
        QCOMPARE(QString::fromStdString(password), s.password.trimmed());
      }
      // The second show only reads the fields and presses nothing, so Execute returns false. What
      // it sees is what the dialog loaded from the store after the step, with the password still
      // masked.
      SetModalScript([&](QDialog&) {
        QCOMPARE(loginDlg_->EditGroupName()->text(), s.shownGroup);
        QCOMPARE(loginDlg_->EditPassword()->text(), s.shownPassword);
        QCOMPARE(loginDlg_->cbSavePwd()->isChecked(), s.shownSave);
        QCOMPARE(loginDlg_->EditPassword()->echoMode(), QLineEdit::Password);
      });
      QVERIFY(!loginDlg_->Execute(group, password));
    }
  }

  // The rules, in their order, refuse before any request.
  void PasswordRules_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("box");
    QTest::newRow("empty") << ""
                           << "abcd1234"
                           << "密码不能为空";
    QTest::newRow("blanks only") << "   "
                                 << "   "
                                 << "密码不能为空";
    // "abc" and "abd" are both shorter than eight characters. The mismatch box therefore shows
    // that the match rule is checked before the length rule.
    QTest::newRow("differ before length") << "abc"
                                          << "abd"
                                          << "密码不一致";
    QTest::newRow("short") << "ab12"
                           << "ab12"
                           << "密码长度8～15位";
    // The two entries differ only by outer blanks, which are trimmed, as the change test shows
    // with " new2pass8 ". That leaves nine matching characters, and only the inner space is left
    // to refuse.
    QTest::newRow("space inside") << " abc 12345 "
                                  << "abc 12345"
                                  << "密码不允许使用特殊符号，只能使用大小写字母和数字";
    QTest::newRow("no digit") << "abcdefgh"
                              << "abcdefgh"
                              << "密码必须包含字母和数字";
    QTest::newRow("no letter") << "12345678"
                               << "12345678"
                               << "密码必须包含字母和数字";
  }
  void PasswordRules() {
    QFETCH(QString, entry);
    QFETCH(QString, again);
    QFETCH(QString, box);
    Boxes boxes;
    pwdDlg_->SetLogin("plant", "old1pass");
    bool stayedOpen = false;
    SetModalScript([&](QDialog& d) {
      QCOMPARE(d.windowTitle(), QString("修改组密码"));
      pwdDlg_->EditNewPwd()->setText(entry);
      pwdDlg_->EditNewPwdAgain()->setText(again);
      ClickOk(d);
      stayedOpen = d.isVisible();
      QCOMPARE(pwdDlg_->EditNewPwd()->text(), entry);  // the edits stay as typed
    });
    // Refusals never accept, so the modal run ends Rejected, and the dialog was still shown when
    // the script ended.
    QCOMPARE(ExecModal(*pwdDlg_), int(QDialog::Rejected));
    QVERIFY(stayedOpen);
    QCOMPARE(boxes.Take(), QStringList{box});
  }

  // No upper length rule: the edits stop at 15.
  void PasswordEditsTakeFifteenCharacters() {
    pwdDlg_->SetLogin("plant", "old1pass");
    // SetLogin leaves the edit empty even though PasswordRules typed into it before.
    QVERIFY(pwdDlg_->EditNewPwd()->text().isEmpty());
    // Nineteen characters are typed and the first fifteen are kept, because the edit's maximum
    // length is 15.
    QTest::keyClicks(pwdDlg_->EditNewPwd(), "abcdefgh12345678xyz");
    QCOMPARE(pwdDlg_->EditNewPwd()->text(), QString("abcdefgh1234567"));
    QCOMPARE(pwdDlg_->EditNewPwdAgain()->maxLength(), 15);
  }

  // "修改密码" on the login dialog: a refusal of the service keeps the password dialog open, a
  // change puts the new password into the login dialog and the store. The requests run off the
  // GUI thread behind the busy indicator.
  void PasswordChangeOnTheService() {
    // The test server must bind the privileged port 443, and openssl makes the certificates. Under
    // CI the lack of either is a failure rather than a skip.
    if (::geteuid() != 0 || std::system("command -v openssl >/dev/null") != 0) {
      if (std::getenv("CI")) QFAIL("needs root (port 443) and openssl");
      QSKIP("needs root for port 443, and openssl");
    }
    // The server gets a loopback address of its own, and the certificates are issued for that
    // address.
    const std::string address = "127.0.0.83";
    QVERIFY(murvik::test::MakeTestCertificates(home_.Path(), address));
    murvik::test::HttpTestServer server(address, 443, home_.File("srv.pem"), home_.File("srv.key"));
    commands_.cloudHost = address;
    // The client trusts the test CA, so the server's own certificate is accepted.
    commands_.http.caFile = home_.File("ca.pem");
    // The login answer gives session id s9. The first password change answers with an error
    // status, and its ErrorInfo text is what shows as the box.
    server.Route("/loguser",
                 murvik::test::HttpTestServer::Ok("OK\r\nTYPE=GROUP\r\nPRI=3\r\nSID=s9\r\nADDR=" + address + "\r\n"));
    server.Route("/group?OP=EditPass&SID=s9",
                 murvik::test::HttpTestServer::Ok(R"({"Status":"ERROR","ErrorInfo":"原密码错误"})"));

    Boxes boxes;
    QStringList pwdBoxes;
    bool pwdStayedOpen = false;
    QString loginPasswordAfter;
    // The script runs for every modal show. The login dialog comes first, and its change button
    // opens the password dialog modally inside it, so the script runs again with &d equal to
    // pwdDlg_.
    SetModalScript([&](QDialog& d) {
      if (&d == pwdDlg_.get()) {
        pwdDlg_->EditNewPwd()->setText(" new2pass8 ");
        pwdDlg_->EditNewPwdAgain()->setText("new2pass8");
        ClickOk(d);
        pwdStayedOpen = d.isVisible();
        // After the refused first OK the dialog must still be shown, so the script goes on to a
        // second try.
        pwdBoxes << boxes.Take();
        if (!pwdStayedOpen) return;
        // The service agrees on the second try.
        server.ClearRoutes();
        server.Route("/loguser", murvik::test::HttpTestServer::Ok(
                                     "OK\r\nTYPE=GROUP\r\nPRI=3\r\nSID=s9\r\nADDR=" + address + "\r\n"));
        server.Route("/group?OP=EditPass&SID=s9", murvik::test::HttpTestServer::Ok(R"({"Status":"OK"})"));
        ClickOk(d);
        pwdBoxes << boxes.Take();
        return;
      }
      loginDlg_->EditGroupName()->setText("plant");
      loginDlg_->EditPassword()->setText("old1pass");
      loginDlg_->cbSavePwd()->setChecked(true);
      loginDlg_->btnChangePwd()->click();
      // This is read once the change button has returned, after the password dialog has closed.
      loginPasswordAfter = loginDlg_->EditPassword()->text();
    });
    std::string group, password;
    QVERIFY(!loginDlg_->Execute(group, password));  // the script leaves the login dialog open
    QVERIFY(pwdStayedOpen);
    QCOMPARE(pwdBoxes, (QStringList{"原密码错误", "info: 组密码已修改"}));
    QVERIFY(boxes.OffGuiThread());
    QCOMPARE(loginPasswordAfter, QString("new2pass8"));
    // The remember box was checked before the change, so the new password reached the store as
    // well.
    const GroupLogin stored = ReadGroupLogin(platform::KeyStore::User());
    QCOMPARE(stored.pwd, std::string("new2pass8"));
    const auto requests = server.Requests();
    // Two login and change pairs, one for each OK pressed on the password dialog.
    QCOMPARE(requests.size(), std::size_t(4));
    // The last body carries the old password as CurrPass and the trimmed new one as AdminPass,
    // with the other passwords empty.
    QVERIFY(requests.back().ends_with(
        R"({"CurrPass":"old1pass","AdminPass":"new2pass8","HighPass":"","MidPass":"","LowPass":""})"));
    // Points commands_ back at loopback, so later tests never reach for the server this test has
    // closed.
    commands_.cloudHost = "127.0.0.1";
  }

  void Screenshots() {
    if (qEnvironmentVariableIsEmpty("MURVIK_SCREENSHOT_DIR")) QSKIP("MURVIK_SCREENSHOT_DIR not set");
    QStringList loginChain, pwdChain;
    // The script tells the two dialogs apart by address. TabChain lists "objectName=text" in
    // keyboard focus order.
    SetModalScript([&](QDialog& d) {
      if (&d == loginDlg_.get()) {
        loginDlg_->EditGroupName()->setText("一号厂");
        loginDlg_->EditPassword()->setText("pw1");
        murvik::test::Screenshot(d, "dialog_login_group");
        loginChain = murvik::test::TabChain(d);
      } else {
        murvik::test::Screenshot(d, "dialog_change_group_pwd");
        pwdChain = murvik::test::TabChain(d);
      }
    });
    std::string group, password;
    loginDlg_->Execute(group, password);
    pwdDlg_->SetLogin("一号厂", "pw1");
    ExecModal(*pwdDlg_);
    QCOMPARE(loginChain, (QStringList{"EditGroupName=组名", "EditPassword=密码", "cbSavePwd=记住组名和密码",
                                      "btnChangePwd=修改密码", "btnDlgOk=确认", "btnDlgCancel=取消"}));
    QCOMPARE(pwdChain,
             (QStringList{"EditNewPwd=新密码", "EditNewPwdAgain=再次输入", "btnDlgOk=确认", "btnDlgCancel=取消"}));
  }

 private:
  murvik::test::TempDir home_;
  TGroupCommands commands_;
  // Members are destroyed in reverse order, so loginDlg_, which is built on pwdDlg_, would go
  // first. The dialog also reads commands_ live: the change test edits cloudHost and caFile on it
  // after construction.
  std::unique_ptr<TchangeLoginGroupPwdDlg> pwdDlg_;
  std::unique_ptr<TloginGroupDlg> loginDlg_;
};

QTEST_MAIN(GroupLoginDialogsTest)
#include "group_login_dialogs_test.moc"
