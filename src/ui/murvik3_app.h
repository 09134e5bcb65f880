#pragma once
// The desktop program's start: one instance, the context of the core on the Qt loop, the windows.

namespace murvik::ui {

int RunMurvik3(int argc, char** argv);

}  // namespace murvik::ui
