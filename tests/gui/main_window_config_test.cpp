// What the window writes is what murvikd loads: a module made with "新建模块" (the wizard on its
// real widgets) comes online in murvikd against murvik-sim, and one removed with "删除模块" is gone.
#include <stdlib.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "app/client_config_file.h"
#include "app/core.h"
#include "support/temp_dir.h"
#include "tunnel/client_mgr.h"
#include "ui/main_window.h"
#include "widgets/modal.h"
#include "widgets/qt_event_loop.h"

using namespace murvik;
using namespace murvik::ui;

namespace {
// murvik-sim with one module; the login port from its READY line.
struct Sim {
  QProcess process;
  int port = 0;
  explicit Sim(const QString& module) {
    process.start(QString(MURVIK_BIN_DIR) + "/tools/sim/murvik-sim", {"--login-port", "0", "--module", module});
    process.waitForStarted();
    QElapsedTimer t;
    t.start();
    while (port == 0 && t.elapsed() < 10000 && process.waitForReadyRead(1000)) {
      const QString line = QString::fromUtf8(process.readLine());
      const int at = line.indexOf("login=");
      if (line.startsWith("READY") && at >= 0) port = line.mid(at + 6).section(' ', 0, 0).toInt();
    }
  }
  ~Sim() {
    process.terminate();
    process.waitForFinished(5000);
  }
};

// murvikd on the home folder with the names; its output until `text` shows or the time is up.
QString RunMurvikd(const QString& home, const QStringList& names, const QString& text) {
  QProcess daemon;
  daemon.setProcessChannelMode(QProcess::MergedChannels);
  daemon.start(QString(MURVIK_BIN_DIR) + "/src/murvikd", QStringList{"--home", home} + names);
  QString out;
  QElapsedTimer t;
  t.start();
  while (!out.contains(text) && t.elapsed() < 15000 && daemon.state() != QProcess::NotRunning) {
    daemon.waitForReadyRead(200);
    out += QString::fromUtf8(daemon.readAll());
  }
  daemon.terminate();
  daemon.waitForFinished(5000);
  return out + QString::fromUtf8(daemon.readAll());
}
}  // namespace

class MainWindowConfigTest : public QObject {
  Q_OBJECT
 private slots:
  void NewAndDeletedModulesReachMurvikd() {
    test::TempDir home;
    setenv("MURVIK_HOME", home.Path().c_str(), 1);
    setenv("MURVIK_DRIVER_STATE", home.File("driver").c_str(), 1);
    setenv("MURVIK_DEV_DIR", home.File("dev").c_str(), 1);
    Sim sim("sn=20230000042,password=secret");
    QVERIFY(sim.port > 0);
    {
      QtEventLoop loop;
      TCore::Options options;
      options.driverFolder = home.File("no-driver/");
      options.messages = [](MessageKind, const std::string&, const std::string&) { return true; };
      TCore core(loop, options);
      {
        TfrmMain window(core);
        window.Initialize({});
        window.StopCloudStateWorker();

        // Two modules through the wizard: the first stays, the second is deleted again.
        auto newModule = [&](const QString& sn, const QString& name) {
          SetModalScript([&](QDialog& d) {
            d.findChild<QComboBox*>("cbModel")->setCurrentIndex(0);  // the simulator's module is a K2
            d.findChild<QLineEdit*>("EditIOServerSN")->setText(sn);
            d.findChild<QLineEdit*>("EditIOServerPWD")->setText("secret");
            d.findChild<QLineEdit*>("EditIOServerName")->setText(name);
            d.findChild<QCheckBox*>("cbDefaultServer")->click();  // off: the simulator is the server
            d.findChild<QLineEdit*>("EditLoginServerName")->setText("127.0.0.1");
            d.findChild<QLineEdit*>("EditLoginServerPort")->setText(QString::number(sim.port));
            auto* net = d.findChild<QCheckBox*>("cbUseNet");
            if (net->isChecked()) net->click();
            d.findChild<QPushButton*>("btnDlgOk")->click();
          });
          window.BtnNewClick();
        };
        newModule("20230000042", "线路42");
        newModule("20230000043", "线路43");
        SetModalScript(nullptr);
        QCOMPARE(core.Sessions().Count(), 2);

        window.Tree()->setCurrentItem(window.FindIOServerNode("20230000043"));
        window.DeleteModule();  // the question is answered Yes by the handler
        QCOMPARE(core.Sessions().Count(), 1);
      }
      core.Sessions().Clear();
      core.Shutdown(2000);
    }

    const QString out = RunMurvikd(QString::fromStdString(home.Path()), {"线路42", "线路43"}, "模块已连接");
    QVERIFY2(out.contains("线路42 (SN:20230000042): 模块已连接"), qPrintable(out));
    QVERIFY2(out.contains("no module named '线路43'"), qPrintable(out));
    unsetenv("MURVIK_HOME");
  }
};

QTEST_MAIN(MainWindowConfigTest)
#include "main_window_config_test.moc"
