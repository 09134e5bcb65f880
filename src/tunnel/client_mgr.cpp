/*
 * Owns the module sessions as unique pointers in one vector and answers lookups by position, name
 * or SN with raw pointers that stay valid until Remove or Clear destroys that session. Before a
 * session starts, CheckConflicts compares its serial ports and IP range with the running sessions
 * and reports the first clash through the error box. Clear and the destructor stop the running
 * sessions in one batch before destroying them.
 */
#include "tunnel/client_mgr.h"

#include <algorithm>
#include <cstdio>

#include "platform/message_box.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"

namespace murvik {

namespace {
// Fills both %s slots from a and b in order; a format with one %s leaves b unused, and a result
// longer than 1023 bytes is cut by snprintf.
std::string Format(const char* fmt, const std::string& a, const std::string& b = std::string()) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str());
  return buf;
}

// Sorts the caller's vector in place so equal names end up adjacent: {"COM5","COM3","COM5"}
// becomes {"COM3","COM5","COM5"} and the answer is true.
bool HasEqualNeighbours(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}
}  // namespace

TClientMgr::~TClientMgr() { Clear(); }

void TClientMgr::Add(std::unique_ptr<TClient> session) {
  if (session) sessions_.push_back(std::move(session));
}

void TClientMgr::Remove(TClient* session) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& p) { return p.get() == session; });
  if (it != sessions_.end())
    sessions_.erase(it);
  else
    delete session;  // a session the caller never handed over is destroyed all the same
}

void TClientMgr::Clear() {
  // Stopping comes first, so StopSessions gets pointers to sessions the vector still owns.
  StopAll();
  sessions_.clear();
}

void TClientMgr::StopAll() {
  // Only running sessions are collected, and they are handed over in one call rather than stopped
  // one by one.
  std::vector<TClient*> running;
  for (const auto& s : sessions_)
    if (s->IsRunning()) running.push_back(s.get());
  TClient::StopSessions(running);
}

// Linear search; when names repeat, the first match in insertion order wins.
TClient* TClientMgr::FindByName(const std::string& name) const {
  for (const auto& s : sessions_)
    if (s->NAME == name) return s.get();
  return nullptr;
}

// Same linear search as FindByName, first match wins.
TClient* TClientMgr::FindBySN(const std::string& sn) const {
  for (const auto& s : sessions_)
    if (s->SN == sn) return s.get();
  return nullptr;
}

bool TClientMgr::CheckConflicts(TClient* s) const {
  const std::string& name = s->NAME;
  std::vector<std::string> ports;
  int enabled = 0;
  // USE 0 marks a disabled channel: it neither counts as enabled nor claims a local port.
  for (const auto& c : s->channels) {
    if (c->USE == 0) continue;
    ++enabled;
    if (auto* com = dynamic_cast<TComChanel*>(c.get())) ports.push_back(com->VPORT);
  }
  if (enabled == 0) {
    ShowError(Format("\"%s\"模块所有端口已禁用", name));
    return false;
  }
  if (HasEqualNeighbours(ports)) {
    ShowError(Format("\"%s\"模块使用了相同本地串口", name));
    return false;
  }
  // The same vector, already holding this session's ports, now collects the running sessions'
  // ports, so a new duplicate means a clash with them.
  for (const auto& other : sessions_) {
    if (!other->IsRunning()) continue;
    for (const auto& c : other->channels) {
      auto* com = dynamic_cast<TComChanel*>(c.get());
      // A session still starting opens its enabled ports in a moment: they are as good as taken.
      if (com && (com->IsOpen() || (other->IsStarting() && com->USE != 0))) ports.push_back(com->VPORT);
    }
  }
  if (HasEqualNeighbours(ports)) {
    ShowError(Format("\"%s\"与已运行模块使用了相同本地串口", name));
    return false;
  }
  TNetChanel* net = s->NetChanel();
  // The IP check runs only for an enabled network channel: it clashes when either end of its range
  // passes another running session's filter.
  if (net && net->USE != 0) {
    for (const auto& other : sessions_) {
      if (!other->IsRunning()) continue;
      TNetChanel* theirs = other->NetChanel();
      if (theirs == nullptr) continue;
      if (theirs->Filter(net->IPMIN) || theirs->Filter(net->IPMAX)) {
        ShowError(Format("%s 与 %s IP地址冲突", name, other->NAME));
        return false;
      }
    }
  }
  return true;
}

}  // namespace murvik
