// The window keeps the configuration in memory and writes it after each change, so another
// program's download must not replace the file under it; its own download still works.
#include <stdlib.h>
#include <unistd.h>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include "app/client_config_file.h"
#include "app/core.h"
#include "cloud/config_transfer.h"
#include "platform/paths.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tunnel/client_mgr.h"
#include "ui/main_window.h"
#include "widgets/modal.h"
#include "widgets/qt_event_loop.h"

using namespace murvik;
using namespace murvik::ui;

namespace {
// Builds a one-module manager with a fixed password and serializes it with a default window state,
// so the local file and the cloud copy differ only in module name and SN, and the tree's first
// name shows which one the window holds.
std::string ConfigWith(const std::string& name, const std::string& sn) {
  TClientMgr mgr;
  auto s = TClientMgr::CreateIOServer(0);
  s->NAME = name;
  s->SN = sn;
  s->PWD = "pw";
  mgr.Add(std::move(s));
  return SaveConfigBytes(mgr, TMainWindowState{});
}

// `murvikd download --yes` on the home folder: its exit code and what it said.
std::pair<int, QString> MurvikdDownload(const std::string& home) {
  QProcess daemon;
  // Merged channels make readAll return the daemon's error text together with its normal output,
  // so the refusal message can be searched whichever stream it went to.
  daemon.setProcessChannelMode(QProcess::MergedChannels);
  daemon.start(QString(MURVIK_BIN_DIR) + "/src/murvikd", {"--home", QString::fromStdString(home), "download", "--yes"});
  daemon.waitForFinished(20000);
  return {daemon.exitCode(), QString::fromUtf8(daemon.readAll())};
}
}  // namespace

class MainWindowDownloadTest : public QObject {
  Q_OBJECT
 private slots:
  void OthersWaitOwnDownloadWorks() {
    // The test server binds port 443, which needs root; under CI a skip would pass unnoticed, so a
    // missing requirement fails the run there instead.
    if (::geteuid() != 0 || std::system("command -v openssl >/dev/null") != 0) {
      if (std::getenv("CI")) QFAIL("needs root (port 443) and openssl");
      QSKIP("needs root for port 443, and openssl");
    }
    test::TempDir home;
    // These variables are set before the configuration is written and before the core is made, so
    // both read their paths from the temporary home.
    setenv("MURVIK_HOME", home.Path().c_str(), 1);
    setenv("MURVIK_DRIVER_STATE", home.File("driver").c_str(), 1);
    setenv("MURVIK_DEV_DIR", home.File("dev").c_str(), 1);
    std::string error;
    QVERIFY(platform::WriteFileAtomic(ConfigFilePath(), ConfigWith("本地", "11111111111"), 0600, &error));

    // The certificates are made for this address, and the login reply below sends the client back
    // to it.
    const std::string address = "127.0.0.85";
    QVERIFY(test::MakeTestCertificates(home.Path(), address));
    test::HttpTestServer server(address, 443, home.File("srv.pem"), home.File("srv.key"));
    // The cloud's copy is encoded the way the server stores it; the GetTransCfg route returns it
    // unchanged as the download body.
    const auto stored = ConfigUploadText(ConfigWith("云端", "22222222222"), error);
    QVERIFY(stored);
    // The login answer makes a group session with SID g7, the SID the configuration route expects.
    server.Route("/loguser",
                 test::HttpTestServer::Ok("OK\r\nTYPE=GROUP\r\nPRI=3\r\nSID=g7\r\nADDR=" + address + "\r\n"));
    server.Route("/group?SID=g7&OP=GetTransCfg", test::HttpTestServer::Ok(*stored));

    std::vector<std::string> boxes;
    QtEventLoop loop;
    TCore::Options options;
    options.driverFolder = home.File("no-driver/");
    // Every box is recorded and answered yes, so no dialog blocks the test.
    options.messages = [&](MessageKind, const std::string&, const std::string& text) {
      boxes.push_back(text);
      return true;
    };
    TCore core(loop, options);
    core.Settings().cloudApiHost = address;
    core.Settings().caFile = home.File("ca.pem");
    {
      TfrmMain window(core);
      window.Initialize({});
      // Stops the background cloud-state requests, so that only the downloads below talk to the
      // test server.
      window.StopCloudStateWorker();

      auto [code, said] = MurvikdDownload(home.Path());
      // Exit code 1 together with this message shows the daemon refused while the window holds the
      // file.
      QCOMPARE(code, 1);
      QVERIFY2(said.contains("请断开正在连接的模块"), qPrintable(said));

      window.Login() = {true, "plant", "pass1234"};
      SetModalScript([](QDialog& d) { d.accept(); });  // the query dialog: go on
      window.btnDnConfClick();
      // Reset at once so that later dialogs are not accepted without the test asking.
      SetModalScript(nullptr);
      // The box is raised through the loop, so it is recorded only after events are processed.
      QCoreApplication::processEvents();
      QVERIFY2(!boxes.empty() && boxes.back() == "配置已从云端下载", boxes.empty() ? "no box" : boxes.back().c_str());
      QCOMPARE(window.Tree()->topLevelItem(0)->text(0), QString("云端"));

      std::tie(code, said) = MurvikdDownload(home.Path());
      QCOMPARE(code, 1);  // held again after the window's own download
    }
    // The window's scope has ended before this; sessions are cleared before the core shuts down,
    // with 2000 as its wait.
    core.Sessions().Clear();
    core.Shutdown(2000);
    unsetenv("MURVIK_HOME");
  }
};

QTEST_MAIN(MainWindowDownloadTest)
#include "main_window_download_test.moc"
