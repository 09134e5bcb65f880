#pragma once
// The whole program for the tests that look at every window: the wizard's stand-in driver tools
// (so the port and adapter lists have entries), a configuration file written by the test, the main
// window made from it with its dialogs, and the boxes recorded.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/client_config_file.h"
#include "config/config_file.h"
#include "gui/wizard_fixture.h"
#include "support/recorded_boxes.h"
#include "tunnel/client_mgr.h"
#include "tunnel/net_chanel.h"
#include "ui/main_window.h"

namespace murvik::test {

class MainWindowFixture : public WizardFixture {
 public:
  struct Module {
    std::string name, sn, group;
  };

  // Every module's frame is open; the first module has an Ethernet device.
  MainWindowFixture(const std::vector<std::string>& groups, const std::vector<Module>& modules) {
    TClientMgr mgr;
    TMainWindowState state;
    state.groupList = groups;
    for (const Module& m : modules) {
      auto s = TClientMgr::CreateIOServer(0);
      s->NAME = m.name;
      s->SN = m.sn;
      s->PWD = "pw";
      s->GROUP = m.group;
      if (mgr.Count() == 0 && s->NetChanel())
        s->NetChanel()->devices.push_back(std::make_unique<TNetDevice>(TNetDevice{"PLC1", "一号机", 0x0A01A8C0}));
      mgr.Add(std::move(s));
      state.openList.push_back(m.sn);
    }
    std::string error;
    if (!SaveConfigFile(ConfigFilePath(), mgr, state, &error)) qFatal("%s", error.c_str());
    window_ = std::make_unique<ui::TfrmMain>(Core());
    window_->Initialize({});
    window_->FinishStartup();  // as the program does once the window has painted
    // The device lists fill in behind the window.
    QElapsedTimer t;
    t.start();
    while (Core().Work().Running() > 0 && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ~MainWindowFixture() {
    Core().StopSessions();
    window_.reset();
  }

  ui::TfrmMain& Window() { return *window_; }
  RecordMessages boxes_;

 private:
  std::unique_ptr<ui::TfrmMain> window_;
};

}  // namespace murvik::test
