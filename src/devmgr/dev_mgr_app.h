#pragma once
// MURVIKDevMgr's program: its command line, the application object and the window.

namespace murvik::devmgr {

int RunDevMgr(int argc, char** argv);

}  // namespace murvik::devmgr
