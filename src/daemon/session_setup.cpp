/*
 * Holds the steps murvikd's session commands share: messages shown on stderr, settings loaded with
 * the defaults kept on failure, and client names and the configuration loaded under the shared run
 * lock. LoadForSessions fills the core's sessions and leaves the run lock in setup, so it comes
 * before sessions start. EndWith is the last call, and it ends the process without waiting for
 * workers that are still busy.
 */
#include "daemon/session_setup.h"

#include <cstdio>
#include <cstdlib>

#include "app/client_config_file.h"
#include "app/core.h"
#include "config/config_file.h"
#include "daemon/command_config.h"
#include "platform/key_store.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace murvik {

bool StderrMessage(MessageKind kind, const std::string& caption, const std::string& text) {
  // The caption, when present, is joined to the text with ": ", and the whole line has its control
  // characters escaped.
  std::fprintf(stderr, "murvikd: %s\n",
               platform::EscapeControls(caption + (caption.empty() ? "" : ": ") + text).c_str());
  std::fflush(stderr);
  // Answering false to a Question means No; every other kind counts as acknowledged.
  return kind != MessageKind::Question;
}

void LoadSettingsOrKeepDefaults(TCore& core) {
  std::string error;
  if (!core.LoadSettings(SettingsFilePath(), &error))
    std::fprintf(stderr, "murvikd: %s: %s (defaults kept)\n", SettingsFilePath().c_str(), error.c_str());
}

std::optional<int> LoadForSessions(TCore& core, SessionSetup& setup) {
  try {
    // Names load first, so a failure here exits with 1 before the lock is taken or the file is
    // read.
    core.Names().LoadNames();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "murvikd: cannot read the client names: %s\n", e.what());
    return 1;
  }
  // The lock is created before LoadConfigFile runs. Its callback only writes a line saying that a
  // configuration download is being waited for.
  setup.runLock = std::make_unique<platform::SharedRunLock>(SessionLockPath(), [] {
    std::fputs("murvikd: waiting for a download of the configuration to finish\n", stderr);
    std::fflush(stderr);
  });
  setup.configPath = ConfigFilePath();
  TMainWindowState state;
  ConfigLoadResult loaded = LoadConfigFile(setup.configPath, core.Sessions(), state);
  if (loaded.status == ConfigLoadResult::Missing) {
    std::fprintf(stderr, "murvikd: no configuration file at %s\n", setup.configPath.c_str());
    return 1;
  }
  if (loaded.status == ConfigLoadResult::Failed) {
    std::fprintf(stderr, "murvikd: cannot load %s: %s\n", setup.configPath.c_str(), loaded.error.c_str());
    return 1;
  }
  // Failing to hold the lock is only a warning: the sessions still run, but a download will not
  // see them.
  if (!setup.runLock->Held())
    std::fprintf(stderr, "murvikd: cannot lock %s (%s): a download will not see these sessions\n",
                 SessionLockPath().c_str(), setup.runLock->Error().c_str());
  WarnIfReadableByOthers(setup.configPath);
  return std::nullopt;
}

void PrepareNamesFor(TCore& core, const std::vector<TClient*>& sessions) {
  try {
    core.PrepareNames(sessions);
  } catch (const platform::KeyStoreError& e) {
    // The names still hold for this run.
    std::fprintf(stderr, "murvikd: client names not stored: %s\n", e.what());
  }
}

int EndWith(int exitCode, TCore& core) {
  // Shutdown is given 5000 as its wait. If workers still run after it, _Exit skips destructors and
  // exit handlers, so stdout and stderr are flushed by hand first.
  core.Shutdown(5000);
  if (core.Work().Running() == 0) return exitCode;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

}  // namespace murvik
