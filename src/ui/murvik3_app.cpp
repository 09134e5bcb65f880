#include "ui/murvik3_app.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "app/core.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "ui/crash_report.h"
#include "ui/first_paint_report.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"
#include "widgets/message_boxes.h"
#include "widgets/qt_event_loop.h"
#include "widgets/ui_font.h"

namespace murvik::ui {

namespace {
// Lets the repeated goodbyes of the stopped sessions go out before the process ends.
void WaitForGoodbyes(TCore& core, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!core.GoodbyesSent() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
}  // namespace

int RunMurvik3(int argc, char** argv) {
  // SIGTERM and SIGINT (a desktop logout, a service manager, Ctrl+C) end the program like a close
  // without the question. Blocked before Qt starts any thread, so none of them dies of it.
  const int signalFd = platform::OpenTerminationSignalFd();
  TMurvikApplication app(argc, argv);
  TSingleInstance instance(QString::fromStdString(platform::UserRuntimeDir()));
  if (!instance.First()) {
    if (!instance.WakeRunning())
      std::fprintf(stderr, "MURVIK3: already running, but it did not answer the wake-up%s%s\n",
                   instance.Error().isEmpty() ? "" : ": ", instance.Error().toLocal8Bit().constData());
    return 0;
  }
  app.setFont(UiFont());
  app.setWindowIcon(QIcon(":/APP_ICON"));
  SetApplicationTitle("");

  QtEventLoop loop;
  TCore core(loop, TCore::Options{"", true, ShowMessageBox});
  std::string confError;
  if (!core.LoadSettings(SettingsFilePath(), &confError))
    std::fprintf(stderr, "MURVIK3: %s: %s (defaults kept)\n", SettingsFilePath().c_str(), confError.c_str());

  int rc = 0;
  {
    TfrmMain window(core);
    instance.OnWake([&window] { window.ShowMainForm(); });
    std::unique_ptr<QSocketNotifier> signalWatch;
    if (signalFd >= 0) {
      signalWatch = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
      QObject::connect(signalWatch.get(), &QSocketNotifier::activated, &window, [&window, signalFd] {
        const int sig = platform::ReadTerminationSignal(signalFd);
        std::fprintf(stderr, "MURVIK3: signal %d, stopping\n", sig);
        window.CloseWithoutAsking();
      });
    }
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    window.Initialize(arguments);
    ReportFirstPaintIfAsked(window);
    window.show();
    rc = app.exec();
    WaitForGoodbyes(core, 1000);
  }
  core.Sessions().Clear();
  core.Shutdown(5000);
  if (core.Work().Running() != 0) {
    // A worker still looking a name up cannot be stopped; static objects must not die under it.
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}

}  // namespace murvik::ui
