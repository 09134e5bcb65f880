#pragma once
// Ports that open without a local device and report themselves configured, so a session with
// enabled ports reaches every state, up to "模块已连接", against a scripted server.
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"

namespace murvik::test {

class ReadyComChanel : public TComChanel {
 public:
  using TComChanel::TComChanel;
  bool Open(TClient*) override { return true; }
  bool Close() override { return true; }
  bool IsReady() override { return true; }
  void OnTimer() override {}
};

class ReadyNetChanel : public TNetChanel {
 public:
  bool Open(TClient*) override { return true; }
  bool Close() override { return true; }
  bool IsReady() override { return true; }
  void OnTimer() override {}
};

}  // namespace murvik::test
