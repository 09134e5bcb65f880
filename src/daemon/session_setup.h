#pragma once
// What murvikd does before it runs sessions, shared by the module runner and the debug commands.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/run_lock.h"

namespace murvik {

class TCore;
class TClient;

// Message boxes as lines on stderr; questions are answered No.
bool StderrMessage(MessageKind kind, const std::string& caption, const std::string& text);

struct SessionSetup {
  std::string configPath;
  // Taken before the file is read and held until the last session has stopped: a download of
  // the configuration then neither replaces the file under us nor misses our sessions.
  std::unique_ptr<platform::SharedRunLock> runLock;
};

// MURVIK3.INI into the core; a file it cannot use leaves the defaults, with a line on stderr.
void LoadSettingsOrKeepDefaults(TCore& core);
// Client names, then the configuration under the run lock: nullopt when loaded, else the exit
// code after the reason on stderr.
std::optional<int> LoadForSessions(TCore& core, SessionSetup& setup);
// New modules get their client names in one write of the key store, not two writes each.
void PrepareNamesFor(TCore& core, const std::vector<TClient*>& sessions);
// Ends the process without waiting for workers that are still looking a name up: their
// objects would be destroyed under them by the normal exit.
int EndWith(int exitCode, TCore& core);

}  // namespace murvik
