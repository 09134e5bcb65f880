#pragma once
// The states of a module session. The numbers are the ones the frames and the debug log show.
namespace murvik {

enum class Registration : int {
  Stopped = 0,      // not registered; the only state while stopped
  Registering = 1,  // REGISTER sent, waiting for REG_CHALLENGE
  Answered = 2,     // REG_RESPONSE sent, waiting for REG_OK or REDIRECT
  Redirected = 3,   // at a relay, querying the module there
  Registered = 4,
};

// Within Registration::Registered.
enum class Link : int {
  Searching = 0,  // QUERY_IOSERVER repeats until the module is found
  Checking = 1,   // QUERY_PARAM repeats until PARAM_ACK
  Online = 2,     // channels run, PING keeps the link alive
};

// Why the session stopped; kept after the stop.
enum class SessionError : int {
  None = 0,
  Network = 1,         // name, socket, bind or thread at the start
  Unregistered = 2,    // NAK while registering, or NAK_EX 1
  BadPassword = 3,     // NAK after the response, or NAK_EX 3
  TakenByOther = 4,    // NAK_EX 15
  NotTransparent = 5,  // NAK_EX 11
  OldFirmware = 6,     // PARAM_ACK firmware below 30
  ModelMismatch = 7,   // PARAM_ACK device type of another model
};

constexpr int AsNumber(Registration r) { return static_cast<int>(r); }
constexpr int AsNumber(Link l) { return static_cast<int>(l); }
constexpr int AsNumber(SessionError e) { return static_cast<int>(e); }

}  // namespace murvik
