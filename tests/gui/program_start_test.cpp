// The program's start and end around the windows: one instance per user (a second start wakes
// the first, also after a crash left the socket behind), and the crash text of an exception that
// escapes a handler, saved and ended with a failure code.
#include <stdlib.h>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "support/temp_dir.h"
#include "ui/crash_report.h"
#include "ui/single_instance.h"
#include "widgets/modal.h"

using namespace murvik;
using namespace murvik::ui;

namespace {
// The child of the crash test: a handler throws inside the program's application object.
int CrashChild(int argc, char** argv) {
  TMurvikApplication app(argc, argv);
  SetModalScript([](QDialog& box) { box.accept(); });
  QObject target;
  QObject::connect(&target, &QObject::objectNameChanged, [] { throw std::runtime_error("handler failed"); });
  QTimer::singleShot(0, &target, [&target] { target.setObjectName("x"); });
  return app.exec();
}
}  // namespace

class ProgramStartTest : public QObject {
  Q_OBJECT
 private slots:
  void SecondStartWakesTheFirst() {
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.Path());
    // A socket file left by a program that died does not stop the next one.
    {
      QLocalServer stale;
      stale.listen(path + "/MURVIK3.sock");
    }
    TSingleInstance first(path);
    QVERIFY(first.First());
    int woken = 0;
    first.OnWake([&] { ++woken; });

    TSingleInstance second(path);
    QVERIFY(!second.First());
    QVERIFY(second.WakeRunning());
    QTRY_COMPARE(woken, 1);
  }

  void ACrashSavesTheTextAndFails() {
    test::TempDir home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MURVIK_HOME", QString::fromStdString(home.Path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--crash-child"});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), kCrashExitCode);
    QFile text(QString::fromStdString(home.File("MURVIK3_dbginfo.txt")));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray saved = text.readAll();
    QVERIFY(saved.startsWith("handler failed\r\n"));
  }
};

int main(int argc, char** argv) {
  if (argc > 1 && QByteArray(argv[1]) == "--crash-child") return CrashChild(argc, argv);
  QApplication app(argc, argv);
  ProgramStartTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "program_start_test.moc"
