#pragma once
// What the wizard's tests share: a core on the Qt loop whose driver folder holds stand-ins for
// the pair and adapter tools (their outcome set per case), its own MURVIK_HOME, driver state and
// device folder, and modal dialogs answered by handlers chosen by the dialog's objectName.
#include <stdlib.h>
#include <sys/stat.h>

#include <QDialog>
#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/core.h"
#include "devices/tapinstall_state.h"
#include "platform/message_box.h"
#include "support/temp_dir.h"
#include "tunnel/client_mgr.h"
#include "widgets/modal.h"
#include "widgets/qt_event_loop.h"

namespace murvik::test {

inline void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) chmod(path.c_str(), 0755);
}

// The pair tool lists ports.txt; INSTALL adds pair 7 (COM17) when mode says "ok", sleeps first
// when it says "slow", and creates nothing otherwise.
inline const char kFakeSetupc[] = R"(#!/bin/sh
d=$(dirname "$0")
mode=$(cat "$d/mode" 2>/dev/null)
case "$1" in
  LIST) cat "$d/ports.txt" 2>/dev/null ;;
  INSTALL)
    if [ "$mode" = slow ]; then sleep 2; fi
    if [ "$mode" = ok ]; then
      printf '       CNCA7 PortName=COM#,RealPortName=COM17\n       CNCB7 PortName=-\n' >> "$d/ports.txt"
      echo '       CNCA7 PortName=COM#'
    fi ;;
esac
)";

// The adapter tool prints find.txt; install puts the third adapter in place when mode says "ok".
inline const char kFakeTapinstall[] = R"(#!/bin/sh
d=$(dirname "$0")
mode=$(cat "$d/mode" 2>/dev/null)
case "$1" in
  find) cat "$d/find.txt" 2>/dev/null ;;
  install)
    if [ "$mode" = ok ]; then cp "$d/state_after.json" "@STATE@"; cp "$d/find_after.txt" "$d/find.txt"; fi ;;
esac
)";

inline const char kInitialPorts[] =
    "       CNCA0 PortName=COM#,RealPortName=COM5\n       CNCB0 PortName=-\n"
    "       CNCA1 PortName=COM#,RealPortName=COM6\n       CNCB1 PortName=-\n";

class WizardFixture {
 public:
  WizardFixture() {
    for (const char* sub : {"home", "state", "dev", "driver"}) std::filesystem::create_directory(dir_.File(sub));
    setenv("MURVIK_HOME", dir_.File("home").c_str(), 1);
    setenv("MURVIK_DRIVER_STATE", dir_.File("state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", dir_.File("dev").c_str(), 1);
    WriteFile(Driver("setupc"), kFakeSetupc, true);
    std::string tap = kFakeTapinstall;
    tap.replace(tap.find("@STATE@"), 7, driver::AdapterStateFilePath());
    WriteFile(Driver("tapinstall"), tap, true);
    ResetDevices("ok");
    loop_ = std::make_unique<ui::QtEventLoop>();
    TCore::Options options;
    options.driverFolder = dir_.File("driver");
    core_ = std::make_unique<TCore>(*loop_, options);
    SetMessageLoop(nullptr);                              // boxes reach the recording handler at once
    core_->Settings().defaultLoginServer = "127.0.0.58";  // nothing answers there
    core_->Devices().SetNewAdapterPause(1);
    ui::SetModalScript([this](QDialog& d) {
      auto it = handlers_.find(d.objectName());
      if (it != handlers_.end()) it->second(d);
    });
  }
  ~WizardFixture() {
    ui::SetModalScript(nullptr);
    core_->Shutdown(3000);
    core_.reset();
    loop_.reset();
  }

  TCore& Core() { return *core_; }
  std::string Driver(const std::string& name) const { return dir_.File("driver") + "/" + name; }

  // Two pairs (COM5, COM6) and two adapters; the tools' next creation succeeds ("ok"), fails
  // ("fail") or outlasts every limit ("slow").
  void ResetDevices(const std::string& mode) {
    WriteFile(Driver("mode"), mode);
    WriteFile(Driver("ports.txt"), kInitialPorts);
    driver::AdapterState state;
    std::string find;
    for (int n = 0; n < 3; ++n) {
      char id[32], guid[64];
      std::snprintf(id, sizeof id, "ROOT\\NET\\%04d", n);
      std::snprintf(guid, sizeof guid, "{0000000%d-0000-0000-0000-000000000000}", n);
      const std::string description = "TAP Adapter " + std::to_string(n + 1);
      state.adapters.push_back({id, guid, description, driver::kTapComponentId, "murvik" + std::to_string(n), false});
      find += std::string(id) + "  : " + description + "\n";
      if (n == 1) {
        driver::SaveAdapterState(state, nullptr);
        WriteFile(Driver("find.txt"), find);
      }
    }
    WriteFile(Driver("state_after.json"), driver::AdapterStateToJson(state));
    WriteFile(Driver("find_after.txt"), find);
  }

  // The answer to the modal dialog with that objectName while it is open.
  std::map<QString, std::function<void(QDialog&)>> handlers_;

 private:
  TempDir dir_;
  std::unique_ptr<ui::QtEventLoop> loop_;
  std::unique_ptr<TCore> core_;
};

}  // namespace murvik::test
