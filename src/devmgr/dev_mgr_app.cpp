#include "devmgr/dev_mgr_app.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "devmgr/form_main.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "widgets/message_boxes.h"
#include "widgets/qt_event_loop.h"
#include "widgets/ui_font.h"

namespace murvik::devmgr {

namespace {
const char kUsage[] =
    "Usage: MURVIKDevMgr [--help | --version]\n"
    "Lists, creates and deletes the virtual serial port pairs and virtual Ethernet adapters\n"
    "through the tools in the driver folder (%s), and releases COM numbers still marked as\n"
    "taken. Creating and deleting adapters needs CAP_NET_ADMIN for the adapter tool.\n";
}  // namespace

int RunDevMgr(int argc, char** argv) {
  const std::string driverFolder = platform::DriverFolder();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(kUsage, driverFolder.c_str());
      return 0;
    }
    if (a == "--version") {
      std::printf("MURVIKDevMgr %s\n", MURVIK_VERSION);
      return 0;
    }
  }

  // Qt takes its own options (-platform, -session, ...) out of the list; anything left is ours.
  QApplication app(argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "MURVIKDevMgr: unknown argument %s\n", argv[1]);
    std::fprintf(stderr, kUsage, driverFolder.c_str());
    return 2;
  }
  app.setFont(ui::UiFont());
  app.setWindowIcon(QIcon(":/APP_ICON"));
  SetApplicationTitle("MURVIK驱动管理");
  ui::QtEventLoop loop;
  SetMessageHandler(ui::ShowMessageBox);
  SetMessageLoop(&loop);
  // The adapter tool finds the inf file it is given in the current directory.
  if (::chdir(driverFolder.c_str()) != 0)
    std::fprintf(stderr, "MURVIKDevMgr: cannot enter the driver folder %s: %s\n", driverFolder.c_str(),
                 std::strerror(errno));

  int rc;
  {
    TFormMain window(TFormMain::Options{driverFolder});
    window.show();
    // Without a window manager the window may never be activated; the lists come up anyway.
    window.FormActivate();
    rc = app.exec();
  }
  SetMessageLoop(nullptr);
  SetMessageHandler(nullptr);
  return rc;
}

}  // namespace murvik::devmgr
