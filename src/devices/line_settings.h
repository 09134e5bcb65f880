#pragma once
// The line settings a serial port service reports and a serial channel sends with every frame.
#include <cstdint>

namespace murvik::wire {

// Line settings in the serial API's codes: parity 0 none, 1 odd, 2 even; stop bits 0 one,
// 1 one and a half, 2 two.
struct LineSettings {
  std::uint32_t baudRate = 9600;
  int byteSize = 8;
  int parity = 0;
  int stopBits = 0;
};

}  // namespace murvik::wire
