#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace murvik::platform {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadStdinLine(bool echo) {
  termios saved{};
  const bool hide = !echo && StdinIsTerminal() && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves the cursor to the next line
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  // A last line without its break still counts; only nothing at all is the end.
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (hide) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got) return std::nullopt;
  return line;
}

}  // namespace murvik::platform
