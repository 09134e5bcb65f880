/*
 * Runs one client session from the event-loop thread. Start opens the used channels, looks up the
 * login server, opens the link and fetches the relay list. Registration then answers the
 * challenge, follows a redirect, searches for the module with IOServer queries, checks its
 * parameters and keeps it with pings. The 100 ms OnTimer repeats whatever step went unanswered,
 * while Dispatch advances the steps on each datagram and hands module data to channels by number.
 * Callbacks carry round_ and the weak alive_ pointer, so answers for an earlier step or a
 * destroyed session are dropped; channel threads send through SendControl under statsMutex_.
 */
#include "tunnel/client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/client_name_mgr.h"
#include "config/module_tables.h"
#include "diagnostics/server_log.h"
#include "platform/background_work.h"
#include "platform/key_store.h"
#include "platform/message_box.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"
#include "tunnel/wire_format.h"

namespace murvik {

using platform::SockAddrV4;
using platform::TickDiff;

namespace {
// Set by InstallClientServices; the release and acquire orders make the installed object's
// contents visible to any thread that reads the pointer.
std::atomic<TClientServices*> installedServices{nullptr};
}  // namespace

// Until a set is installed, every caller shares one default-constructed set, made on the first
// call.
TClientServices& ClientServices() {
  static TClientServices defaults;
  TClientServices* installed = installedServices.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : defaults;
}

void InstallClientServices(TClientServices* services) { installedServices.store(services, std::memory_order_release); }

namespace {
int AsInt(std::uint32_t v) { return static_cast<int>(v); }

// A refusal this long after the previous one registers again at once.
constexpr std::uint32_t kRefusalCalmMs = 10000;
// Further re-registrations forced by refusals wait 1 s, 2 s, then the state-1 retry interval.
constexpr std::uint32_t kRefusalStepMs = 1000;
// With the 1000 ms step, the paced wait is 1000 ms for a streak's second refusal, 2000 ms for its
// third and 3000 ms for every later one.
constexpr std::uint32_t kRefusalMaxWaitMs = 3000;
// Datagrams from other senders are logged at most this often.
constexpr std::uint32_t kForeignReportMs = 10000;
}  // namespace

TClient::TClient(std::int32_t model) : model(model) {}

// Stop comes first. Dropping alive_ afterwards expires the weak pointers held by background jobs
// and service callbacks, so their answers no longer touch this object.
TClient::~TClient() {
  Stop();
  alive_.reset();
}

// Dereferenced without a check, so a loop must be installed before any session method that uses it
// runs.
platform::EventLoop& TClient::Loop() const { return *ClientServices().loop; }

// The counters are written by whichever thread sends or receives, so reads take the lock as well.
double TClient::BytesSent() const {
  std::lock_guard lock(statsMutex_);
  return bytesSent_;
}

double TClient::SendRate() const {
  std::lock_guard lock(statsMutex_);
  return sendRate_;
}

double TClient::BytesReceived() const {
  std::lock_guard lock(statsMutex_);
  return bytesReceived_;
}

double TClient::ReceiveRate() const {
  std::lock_guard lock(statsMutex_);
  return receiveRate_;
}

// Packed into one atomic so channel threads read it without a lock; setting it also re-aims an
// open link.
SockAddrV4 TClient::ServerAddress() const { return platform::UnpackAddress(serverAddr_.load()); }
void TClient::SetServerAddress(const SockAddrV4& a) {
  serverAddr_.store(platform::PackAddress(a));
  if (link_) link_->SetServer(a);
}

std::string TClient::LoginHost() const { return LOGNAME.empty() ? ClientServices().defaultLoginServer : LOGNAME; }

std::uint16_t TClient::LoginPort() const {
  return LOGPORT == 0 ? kDefaultLoginPort : static_cast<std::uint16_t>(LOGPORT);
}

// The job runs on a worker if one accepts it, and it returns the task that carries its outcome;
// that task runs on the loop only while the session still exists. When there is no worker or Run
// declines, the job runs inline on the calling thread.
void TClient::InBackground(std::function<platform::EventLoop::Task()> job) {
  std::weak_ptr<int> alive = alive_;
  auto guarded = [job = std::move(job), alive]() -> platform::EventLoop::Task {
    return [then = job(), alive] {
      if (!alive.expired() && then) then();
    };
  };
  platform::BackgroundWork* work = ClientServices().work;
  if (work != nullptr && work->Run(guarded)) return;
  // No worker: the wait happens here, the outcome still arrives as a posted task.
  Loop().Post(guarded());
}

// The answer reaches then only while the session runs and round_ is unchanged. A dotted literal is
// answered inside this call, before it returns, so callers must set their waiting state first. A
// name goes to the resolver in the background, and a thrown error arrives as no address.
void TClient::LookUp(const std::string& host, std::function<void(std::optional<std::uint32_t>)> then) {
  const std::uint64_t round = round_;
  auto deliver = [this, round, then = std::move(then)](std::optional<std::uint32_t> addr) {
    if (round != round_ || !running_) return;  // stopped or moved on meanwhile
    then(addr);
  };
  if (auto literal = platform::ParseIPv4Literal(host)) {
    deliver(literal);
    return;
  }
  auto resolve = ClientServices().resolve;
  if (!resolve) resolve = platform::ResolveIPv4;
  InBackground([host, resolve = std::move(resolve), deliver = std::move(deliver)]() -> platform::EventLoop::Task {
    std::optional<std::uint32_t> addr;
    try {
      addr = resolve(host);
    } catch (...) {
      // A failed look-up, as the caller knows it.
    }
    return [deliver, addr] { deliver(addr); };
  });
}

// Channels with USE 0 are ignored, so a session with none in use counts as ready.
bool TClient::AllChannelsReady() const {
  for (const auto& c : channels)
    if (c->USE != 0 && !c->IsReady()) return false;
  return true;
}

void TClient::ResetChannels() {
  for (auto& c : channels) c->Reset();
}

// ---------------------------------------------------------------- start and stop

namespace {
// Stopped sessions whose repeated goodbye is still due.
std::atomic<int> pendingGoodbyes{0};

// A stopped session's link, kept for the repeated goodbye.
struct LingeringLink {
  // The counter follows the object's life, so PendingGoodbyes falls only when a lingering link is
  // destroyed.
  explicit LingeringLink(std::unique_ptr<ISessionLink> l) : link(std::move(l)) { ++pendingGoodbyes; }
  ~LingeringLink() { --pendingGoodbyes; }
  LingeringLink(const LingeringLink&) = delete;
  LingeringLink& operator=(const LingeringLink&) = delete;
  std::unique_ptr<ISessionLink> link;
};
}  // namespace

int TClient::PendingGoodbyes() { return pendingGoodbyes.load(); }

// Loop thread only; a call while already running changes nothing. The round_ increment makes every
// callback of an earlier run drop its answer. With a device-refresh service, the channels open in
// its callback and true returns at once, even if that start fails later. Without one, the return
// value tells whether the synchronous part already failed.
bool TClient::Start() {
  MURVIK_ON_LOOP_THREAD(Loop());
  if (running_) return true;
  auto& services = ClientServices();

  ++round_;
  running_ = true;
  starting_ = true;
  lookingUp_ = false;
  errorCode_ = SessionError::None;
  regState_ = Registration::Stopped;
  pingsAnswered_ = 0;
  refusalStreak_ = 0;
  refusalDeferred_ = false;
  foreignReported_ = 0;
  {
    std::lock_guard lock(statsMutex_);
    bytesSent_ = sendRate_ = sendSnapshot_ = 0;
    bytesReceived_ = receiveRate_ = receiveSnapshot_ = 0;
  }
  NotifyIfChanged();

  if (!services.refreshDevices) {
    OpenChannelsAndLookUp();
    return running_;
  }
  // The channels look their devices up in the refreshed lists.
  const std::uint64_t round = round_;
  std::weak_ptr<int> alive = alive_;
  services.refreshDevices([this, round, alive] {
    if (!alive.expired() && round == round_ && running_) OpenChannelsAndLookUp();
  });
  return true;
}

void TClient::OpenChannelsAndLookUp() {
  for (auto& c : channels) {
    // A single used channel that will not open fails the whole start, and FailStart then closes
    // every used channel.
    if (c->USE != 0 && !c->Open(this)) {
      FailStart();
      return;
    }
  }
  LookUpLoginServer(0);
}

// At most six look-ups, attempts 0 to 5, one second apart; when the sixth fails, the start ends
// with a Network error.
void TClient::LookUpLoginServer(int attempt) {
  retryTimer_ = 0;
  LookUp(LoginHost(), [this, attempt](std::optional<std::uint32_t> addr) {
    if (addr) {
      OnLoginServerFound(*addr);
    } else if (attempt + 1 >= 6) {
      errorCode_ = SessionError::Network;
      FailStart();
    } else {
      // A second between look-ups, as the loop keeps serving every other session.
      const std::uint64_t round = round_;
      retryTimer_ = Loop().AddTimer(
          1000,
          [this, attempt, round] {
            if (round == round_ && running_) LookUpLoginServer(attempt + 1);
          },
          false);
    }
  });
}

void TClient::OnLoginServerFound(std::uint32_t addr) {
  SetServerAddress(SockAddrV4{addr, LoginPort()});
  // The socket, bound now so that the relay list request comes after it as it always did.
  ISessionLink::Receiver& receiver = *this;
  const SessionLinkFactory& openLink = ClientServices().openLink;
  std::unique_ptr<ISessionLink> link =
      openLink ? openLink(Loop(), receiver) : std::make_unique<TReceivePump>(Loop(), receiver, DirectWanted());
  if (!link->Open()) {
    errorCode_ = SessionError::Network;
    FailStart();
    return;
  }
  link->SetServer(ServerAddress());
  {
    std::lock_guard lock(statsMutex_);
    // Stored under statsMutex_ because SendControl reads link_ under that lock on channel threads.
    link_ = std::move(link);
  }
  auto& services = ClientServices();
  // The relay list is fetched only when none is known and the service exists; a list that arrives
  // after relays were filled is ignored.
  if (!relays.empty() || !services.getServerList) {
    FinishStart();
    return;
  }
  // Whatever the relay list service answers, or fails to, the start goes on.
  const std::uint64_t round = round_;
  std::weak_ptr<int> alive = alive_;
  services.getServerList(LoginHost(), [this, round, alive](const std::vector<TransServerItem>& list) {
    if (alive.expired() || round != round_ || !running_) return;
    if (relays.empty()) relays = list;
    FinishStart();
  });
}

void TClient::FinishStart() {
  regState_ = Registration::Stopped;
  starting_ = false;
  RegToServer();
  // This 100 ms timer drives every later step, including repeats of this first REGISTER.
  timer_ = Loop().AddTimer(100, [this] { OnTimer(); });
  NotifyIfChanged();
}

void TClient::FailStart() {
  // The round bump drops the answers of look-ups and services still pending, and any pending retry
  // timer is cancelled.
  ++round_;
  if (retryTimer_ != 0) Loop().CancelTimer(retryTimer_);
  retryTimer_ = 0;
  std::unique_ptr<ISessionLink> link;
  {
    std::lock_guard lock(statsMutex_);
    link = std::move(link_);
  }
  ReleaseLink(std::move(link));
  for (auto& c : channels)
    if (c->USE != 0) c->Close();
  running_ = false;
  starting_ = false;
  NotifyIfChanged();
}

void TClient::Stop() { StopSessions({this}); }

void TClient::StopSessions(const std::vector<TClient*>& sessions) {
  std::vector<TClient*> stopping;
  for (TClient* s : sessions) {
    // Null pointers, sessions not running and repeats in the list are skipped. A session still
    // starting has sent nothing yet, so it is only failed, with no goodbye and no join.
    if (s == nullptr || !s->running_ || std::find(stopping.begin(), stopping.end(), s) != stopping.end()) continue;
    MURVIK_ON_LOOP_THREAD(s->Loop());
    if (s->starting_) {
      s->FailStart();  // nothing was sent yet; the error code stays as it was
      continue;
    }
    stopping.push_back(s);
    s->BeginStop();
  }
  // Every thread is told first, so they all end while the first is joined.
  for (TClient* s : stopping) s->SignalReceiveThread();
  for (TClient* s : stopping) s->FinishStop();
}

void TClient::BeginStop() {
  // Waits for a direct delivery under way; none starts after this, so the channels may close.
  if (link_) link_->SetDirect(false);
  for (auto& c : channels)
    if (c->USE != 0) c->Close();
  Loop().CancelTimer(timer_);
  timer_ = 0;
  ++round_;
  lookingUp_ = false;
  // A goodbye is due only once the server has accepted the session, that is, in Redirected or
  // Registered.
  goodbyeDue_ = regState_ == Registration::Redirected || regState_ == Registration::Registered;
  if (goodbyeDue_) SendGoodbye();
}

void TClient::SendGoodbye() {
  auto nak = wire::EncodeGoodbyeNak(sessionId_);
  SendControl(nak.data(), nak.size());
}

void TClient::SignalReceiveThread() {
  // With the state at Stopped, Dispatch drops any further datagrams and DeliverDirect refuses
  // them.
  regState_ = Registration::Stopped;
  linkState_ = Link::Searching;
  if (link_) link_->SignalStop();
}

void TClient::FinishStop() {
  // Taken out under the lock so that channel threads sending meanwhile find no link and send
  // nothing; Join then waits for the receive thread to end.
  std::unique_ptr<ISessionLink> link;
  {
    std::lock_guard lock(statsMutex_);
    link = std::move(link_);
  }
  if (link) link->Join();
  if (goodbyeDue_ && link) {
    // The goodbye goes twice, 10 ms apart; the link lives on until then, the session need not.
    auto old = std::make_shared<LingeringLink>(std::move(link));
    auto nak = wire::EncodeGoodbyeNak(sessionId_);
    Loop().AddTimer(
        10, [old, nak, to = ServerAddress()] { old->link->SendTo(to, nak.data(), nak.size()); }, false);
  }
  // When the goodbye kept the link, link is empty here and nothing more is released.
  ReleaseLink(std::move(link));
  goodbyeDue_ = false;
  running_ = false;
  NotifyIfChanged();
}

// Signals the link to stop, then lets a posted task destroy it on the loop.
void TClient::ReleaseLink(std::unique_ptr<ISessionLink> link) {
  if (!link) return;
  link->SignalStop();
  // The stop may come from a datagram the link is handing over right now: it goes once that
  // call has returned.
  Loop().Post([gone = std::shared_ptr<ISessionLink>(std::move(link))] {});
}

void TClient::StopWithError(SessionError code) {
  errorCode_ = code;
  Stop();
}

// ---------------------------------------------------------------- link

bool TClient::AttachFrameSource(int fd, Ready ready) { return link_ && link_->AttachFrameSource(fd, std::move(ready)); }

void TClient::DetachFrameSource() {
  if (link_) link_->DetachFrameSource();
}

bool TClient::DirectWanted() const { return ClientServices().directComDelivery && !hookInstalled_.load(); }

// Called by the link outside the loop thread. It takes module data only, and only with no hook,
// the session Registered and the link Online. Every other datagram, and any that fails a check,
// returns false and is left to the caller. As in Dispatch, a COM acknowledgement does not refresh
// lastHeard_.
bool TClient::DeliverDirect(std::uint8_t* data, std::size_t size) {
  if (hookInstalled_.load()) return false;
  if (regState_.load() != Registration::Registered || linkState_.load() != Link::Online) return false;
  if (!wire::IsValidDatagram(data, size)) return false;
  const std::uint16_t command = wire::ReadHeader(data, size)->command;
  if (command == wire::NET_DATA_FROM_MODULE) {
    TChanel* net = NetChanel();
    if (net == nullptr || !net->IsOpen() || !wire::DecodeNetData(data, size)) return false;
    const std::uint32_t now = Loop().Now();
    CountReceived(size, now);
    Log(3, "receive net data from IOSERVER");
    lastHeard_ = now;
    net->OnData(data, size);
    return true;
  }
  if (command != wire::COM_DATA_FROM_MODULE && command != wire::COM_DATA_ACK_FROM_MODULE) return false;
  auto number = wire::PayloadByte0(data, size);
  if (!number) return false;
  TChanel* channel = ComChanelByNumber(*number);
  if (channel == nullptr || !channel->IsOpen()) return false;

  const std::uint32_t now = Loop().Now();
  CountReceived(size, now);
  if (command == wire::COM_DATA_FROM_MODULE) {
    lastHeard_ = now;
    channel->OnData(data, size);
  } else {
    channel->OnDataAck(data, size);
  }
  return true;
}

// The rate is in KB per whole elapsed second and is recomputed at most once a second. For example,
// 3,072 bytes over 1,500 ms give elapsed / 1000 = 1, so the rate is 3.0.
void TClient::CountReceived(std::size_t size, std::uint32_t now) {
  std::lock_guard lock(statsMutex_);
  bytesReceived_ += static_cast<double>(size);
  std::uint32_t elapsed = TickDiff(now, receiveRateTime_);
  if (elapsed >= 1000) {
    receiveRate_ = (bytesReceived_ - receiveSnapshot_) / static_cast<double>(elapsed / 1000) / 1024.0;
    receiveSnapshot_ = bytesReceived_;
    receiveRateTime_ = now;
  }
}

// ---------------------------------------------------------------- sending

void TClient::SendControl(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t now = Loop().Now();
  // Under the lock Stop takes to close the socket, so a channel thread never sends on a closed
  // (or reused) descriptor.
  std::lock_guard lock(statsMutex_);
  if (link_) link_->SendTo(ServerAddress(), data, size);
  // lastSend_ and the byte count move even when no link exists, so OnTimer's repeat timing counts
  // from this attempt.
  lastSend_ = now;
  bytesSent_ += static_cast<double>(size);
  std::uint32_t elapsed = TickDiff(now, sendRateTime_);
  if (elapsed >= 1000) {
    sendRate_ = (bytesSent_ - sendSnapshot_) / static_cast<double>(elapsed / 1000) / 1024.0;
    sendSnapshot_ = bytesSent_;
    sendRateTime_ = now;
  }
}

void TClient::SendToModule(std::uint8_t* packet, std::size_t size) {
  // Stamps the session and IOServer IDs into the caller's buffer, then sends the header plus the
  // length field at byte 14, capped by size. A 200-byte buffer whose field says 40 sends
  // kHeaderSize + 40 bytes. Nothing is sent before registration completes.
  if (regState_.load() != Registration::Registered || size < wire::kHeaderSize) return;
  wire::StampIds(packet, sessionId_.load(), ioServerId_.load());
  SendControl(packet, std::min<std::size_t>(size, wire::kHeaderSize + wire::Get16(packet + 14)));
}

void TClient::SendToServer(std::uint8_t* packet, std::size_t size) {
  if (regState_.load() != Registration::Registered || size < wire::kHeaderSize) return;
  // Same as SendToModule, but with IOServer ID 0.
  wire::StampIds(packet, sessionId_.load(), 0);
  SendControl(packet, std::min<std::size_t>(size, wire::kHeaderSize + wire::Get16(packet + 14)));
}

void TClient::InstallHook(Hook hook, void* context) {
  hook_ = std::move(hook);
  hookContext_ = context;
  hookInstalled_ = true;
  // Every packet goes through the hook from now on: none may be under way past it.
  if (link_) link_->SetDirect(false);
}

void TClient::RemoveHook() {
  // The flag clears first, so that DirectWanted can turn direct delivery back on.
  hookInstalled_ = false;
  if (link_) link_->SetDirect(DirectWanted());
  hook_ = nullptr;
  hookContext_ = nullptr;
}

// ---------------------------------------------------------------- dispatch

void TClient::Dispatch(std::uint8_t* data, std::size_t size) {
  // Loop thread only, and nothing is handled while Stopped. Bytes are counted before the hook, so
  // hooked packets count too, and a hook that answers true takes the packet.
  MURVIK_ON_LOOP_THREAD(Loop());
  if (regState_.load() == Registration::Stopped) return;
  if (!wire::IsValidDatagram(data, size)) {
    Log(3, "recived bad packet\r\n");
    return;
  }
  const std::uint32_t now = Loop().Now();
  CountReceived(size, now);
  if (hookInstalled_ && hook_) {
    const Hook hook = hook_;  // the hook may remove itself
    if (hook(data, size, hookContext_)) return;
  }

  const auto header = *wire::ReadHeader(data, size);
  auto tooShort = [&](const char* what) { LogF(3, "%s too short (%d bytes), dropped\r\n", what, AsInt(size)); };
  switch (header.command) {
    case wire::REG_CHALLENGE:
      // While a paced re-registration or its look-up waits, no REGISTER of this round has gone out.
      if (regState_ == Registration::Registering && !refusalDeferred_ && !lookingUp_) {
        auto ch = wire::DecodeRegChallenge(data, size);
        if (!ch) {
          tooShort("REG_CHALLENGE");
          break;
        }
        // Moving to Answered makes a repeated challenge go unanswered; the digest mixes the
        // challenge with PWD.
        regState_ = Registration::Answered;
        sessionId_ = ch->sessionId;
        auto digest = wire::ChallengeDigest(ch->challenge, PWD);
        auto resp = wire::EncodeRegResponse(ch->sessionId, SN, clientName_, digest);
        SendControl(resp.data(), resp.size());
      }
      break;
    case wire::REG_OK:
      // REG_OK leads straight to the module search, while a REDIRECT leads there through
      // OnRedirect.
      if (regState_ == Registration::Answered) {
        Log(3, "DoRegOK()\r\n");
        regState_ = Registration::Registered;
        BeginQueryIOServer();
      }
      break;
    case wire::REDIRECT:
      if (regState_ == Registration::Answered) OnRedirect(data, size);
      break;
    // Accepted in any state but Stopped, and it makes the session Registered.
    case wire::QUERY_IOSERVER_ACK: OnQueryIOServerAck(data, size); break;
    case wire::PING_ACK:
      LogF(3, "DoPingIOServerAck():SeqID=%d, time=%d\r\n", AsInt(header.seqId), AsInt(now));
      m_nPingIOServerCnt = 0;
      lastHeard_ = now;
      // Any PING_ACK clears the unanswered count and refreshes lastHeard_, but the round trip is
      // measured only once, and only for the latest ping's SEQ_ID.
      if (pingOutstanding_ && header.seqId == lastPingSeq_) {
        pingOutstanding_ = false;
        pingRoundTrip_ = TickDiff(now, lastPingAt_);
        ++pingsAnswered_;
      }
      break;
    case wire::PARAM_ACK:
      if (linkState_ == Link::Checking) OnParamAck(data, size);
      break;
    case wire::IOSERVER_LOST: LoseLink(); break;
    case wire::NAK: OnNak(); break;
    case wire::NAK_EX: OnNakEx(data, size); break;
    case wire::COM_DATA_FROM_MODULE:
      // Module data and acknowledgements pass only while Online; an unknown channel number is
      // dropped without a log line.
      if (linkState_ == Link::Online) {
        auto ch = wire::PayloadByte0(data, size);
        if (!ch) {
          tooShort("COM_DATA");
          break;
        }
        lastHeard_ = now;
        if (TChanel* c = ComChanelByNumber(*ch)) c->OnData(data, size);
      }
      break;
    case wire::COM_DATA_ACK_FROM_MODULE:
      if (linkState_ == Link::Online) {
        auto ch = wire::PayloadByte0(data, size);
        if (!ch) {
          tooShort("COM_DATA_ACK");
          break;
        }
        if (TChanel* c = ComChanelByNumber(*ch)) c->OnDataAck(data, size);
      }
      break;
    case wire::COM_CONFIG_ACK: {
      // Configuration acknowledgements pass in every link state, with the channel number taken
      // from the payload's first word.
      auto ch = wire::PayloadWord0(data, size);
      if (!ch) {
        tooShort("COM_CONFIG_ACK");
        break;
      }
      if (TChanel* c = ComChanelByNumber(*ch)) c->OnCommandAck(data, size);
      break;
    }
    case wire::NET_DATA_FROM_MODULE:
      // Net data is not held to the link state here, unlike in DeliverDirect.
      if (TChanel* net = NetChanel()) {
        if (!wire::DecodeNetData(data, size)) {
          tooShort("NET_DATA");
          break;
        }
        Log(3, "receive net data from IOSERVER");
        lastHeard_ = now;
        net->OnData(data, size);
      }
      break;
    case wire::NET_CONFIG_ACK:
      if (TChanel* net = NetChanel()) {
        if (!wire::DecodeNetConfigAck(data, size)) {
          tooShort("NET_CONFIG_ACK");
          break;
        }
        lastHeard_ = now;
        net->OnCommandAck(data, size);
      }
      break;
    default: break;  // unknown commands, and the debug replies nobody hooked, go without a line
  }
  NotifyIfChanged();
}

// ---------------------------------------------------------------- registration

void TClient::RegToServer() {
  MURVIK_ON_LOOP_THREAD(Loop());
  refusalDeferred_ = false;
  // Resets the channels and states for a new REGISTER. On a key store error the name is fetched
  // once more and kept for this run, and the message box appears only once per session object.
  ResetChannels();
  errorCode_ = SessionError::None;
  regState_ = Registration::Registering;
  linkState_ = Link::Searching;
  if (TClientNameMgr* names = ClientServices().names) {
    try {
      clientName_ = names->GetClientName(SN);
    } catch (const platform::KeyStoreError& e) {
      // The name is kept for this run; the user learns that it will not survive a restart.
      clientName_ = names->GetClientName(SN);
      LogF(3, "RegToServer(): client name not stored: %s\r\n", e.what());
      if (!nameStoreErrorShown_) {
        nameStoreErrorShown_ = true;
        ShowError(std::string("Client name not stored: ") + e.what());
      }
    }
  }
  LogF(3, "RegToServer(), SN:%s, Name:%s\r\n", SN.c_str(), clientName_.c_str());
  ++round_;
  // Set before LookUp because a literal address answers inside that call. The REGISTER is encoded
  // now with the current name and goes out once the address is known.
  lookingUp_ = true;
  LookUp(LoginHost(), [this, reg = wire::EncodeRegister(SN, clientName_)](std::optional<std::uint32_t> addr) {
    lookingUp_ = false;
    SockAddrV4 a = ServerAddress();
    if (addr) a.addr = *addr;  // a failed look-up keeps the previous address
    a.port = LoginPort();
    SetServerAddress(a);
    SendControl(reg.data(), reg.size());
  });
}

void TClient::OnRedirect(std::uint8_t* data, std::size_t size) {
  auto text = wire::DecodeRedirect(data, size);
  if (!text) {
    LogF(3, "REDIRECT too short (%d bytes), dropped\r\n", AsInt(size));
    return;
  }
  regState_ = Registration::Redirected;
  LogF(3, "DoRedirect(), time=%d\r\n", AsInt(Loop().Now()));
  // A relay whose address equals the whole redirect text, port included, becomes the selected one.
  for (const auto& r : relays) {
    if (r.address == *text) {
      selectedRelayId = r.id;
      break;
    }
  }
  auto colon = text->find(':');
  std::string host = text->substr(0, colon);
  std::optional<std::uint16_t> newPort;
  if (colon != std::string::npos) {
    // Decimal port as a plain conversion reads it: digits up to the first non-digit.
    std::uint32_t port = 0;
    bool digits = false;
    for (std::size_t i = colon + 1; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
      port = port * 10 + static_cast<std::uint32_t>((*text)[i] - '0');
      digits = true;
      if (port > 65535) break;
    }
    if (digits && port <= 65535) {
      newPort = static_cast<std::uint16_t>(port);
    } else {
      LogF(3, "DoRedirect(): no usable port in \"%s\", port %d kept\r\n", text->c_str(), ServerAddress().port);
    }
  }
  // The query starts once the relay's name is looked up; until then the session waits in state 3.
  ++round_;
  lookingUp_ = true;
  LookUp(host, [this, newPort](std::optional<std::uint32_t> addr) {
    lookingUp_ = false;
    SockAddrV4 a = ServerAddress();
    if (addr) a.addr = *addr;
    if (newPort) a.port = *newPort;
    SetServerAddress(a);
    BeginQueryIOServer();
    NotifyIfChanged();
  });
}

// ---------------------------------------------------------------- module search and check

void TClient::BeginQueryIOServer() {
  Log(3, "BeginQueryIOServer()\r\n");
  m_nQueryIOServerCnt = 0;
  QueryIOServer();
}

void TClient::QueryIOServer() {
  // The count is checked only in Redirected, where 30 queries lead to a new REGISTER. In
  // Registered the query repeats every second with no limit.
  ++m_nQueryIOServerCnt;
  auto q = wire::EncodeQueryIOServer(sessionId_);
  SendControl(q.data(), q.size());
  lastQuery_ = Loop().Now();
  LogF(3, "QueryIOServer():time=%d, m_nQueryIOServerCnt=%d\r\n", AsInt(lastQuery_), m_nQueryIOServerCnt);
}

void TClient::OnQueryIOServerAck(const std::uint8_t* data, std::size_t size) {
  auto ack = wire::DecodeQueryIOServerAck(data, size);
  if (!ack) {
    LogF(3, "QUERY_IOSERVER_ACK too short (%d bytes), dropped\r\n", AsInt(size));
    return;
  }
  const std::uint32_t now = Loop().Now();
  // Any well-formed ack makes the session Registered. A found module moves the link to Checking. A
  // missing one while Checking or Online drops back to Searching and restarts the search. An ack
  // that is neither changes only the state and lastHeard_.
  regState_ = Registration::Registered;
  lastHeard_ = now;
  if (ack->found()) {
    LogF(3, "DoQueryIOServerAck():time=%d, IOSERVER found\r\n", AsInt(now));
    ioServerId_ = ack->firstId;
    m_nQueryIOServerCnt = 0;
    RaiseLinkTo1();
  } else if (ack->notPresent()) {
    LogF(3, "DoQueryIOServerAck():time=%d, IOSERVER not found\r\n", AsInt(now));
    if (linkState_ != Link::Searching) LoseLink();
  }
}

void TClient::BeginQueryParam() {
  Log(3, "BeginQueryParam()\r\n");
  m_nQueryParamCnt = 0;
  QueryParam();
}

void TClient::QueryParam() {
  // Counted even when SendToModule drops the query.
  ++m_nQueryParamCnt;
  auto q = wire::EncodeQueryParam();
  SendToModule(q.data(), q.size());
  LogF(3, "QueryParam():time=%d, m_nQueryParamCnt=%d\r\n", AsInt(Loop().Now()), m_nQueryParamCnt);
}

void TClient::OnParamAck(const std::uint8_t* data, std::size_t size) {
  auto p = wire::DecodeParamAck(data, size);
  if (!p) {
    LogF(3, "PARAM_ACK too short (%d bytes), dropped\r\n", AsInt(size));
    return;
  }
  devType_ = p->devType;
  devSubType_ = p->devSubType;
  firmware_ = p->firmware;

  // A type starting with "DLXK2" needs model 0, one starting with "DLXK5" needs model 1, and
  // exactly "PAVANO" needs kModelPavano; other types pass unchecked. The model is checked before
  // the firmware, so a mismatch is the error reported.
  int required = -1;
  if (devType_.compare(0, 5, "DLXK2") == 0)
    required = 0;
  else if (devType_.compare(0, 5, "DLXK5") == 0)
    required = 1;
  else if (devType_ == "PAVANO")
    required = kModelPavano;
  if (required >= 0 && required != model) {
    StopWithError(SessionError::ModelMismatch);
    return;
  }

  // Matches any one of the letters, so a subtype holding only "Q" counts as cellular.
  auto has = [](const std::string& s, const char* letters) { return s.find_first_of(letters) != std::string::npos; };
  if (model == 0) {
    if (has(devSubType_, "N")) firstPort_ = true;
    if (has(devSubType_, "2")) secondPort_ = true;
    if (has(devSubType_, "W")) wifi_ = true;
    if (has(devSubType_, "LYXQ")) cellular_ = true;
  } else if (model == 1) {
    firstPort_ = secondPort_ = true;
    if (has(devType_, "W")) wifi_ = true;
    if (has(devType_, "LYXQ")) cellular_ = true;
  }

  // Firmware 29 or lower ends the session; the link becomes Online only after this check passes.
  if (firmware_ < 30) {
    StopWithError(SessionError::OldFirmware);
    return;
  }
  if (p->features & 1) infoQuery_ = true;
  linkState_ = Link::Online;
  LogF(3, "DevType:%s, DevSubType:%s\r\n", devType_.c_str(), devSubType_.c_str());
}

void TClient::PingIOServer() {
  // Counts pings sent since the last PING_ACK; OnTimer gives up at 10.
  ++m_nPingIOServerCnt;
  std::uint32_t seq = pingCounter_++;
  auto ping = wire::EncodePing(seq);
  lastPingSeq_ = seq;
  lastPingAt_ = Loop().Now();
  pingOutstanding_ = true;
  SendToModule(ping.data(), ping.size());
  LogF(3, "PingIOServer():SeqID=%d, time=%d, m_nPingIOServerCnt=%d\r\n", AsInt(seq), AsInt(Loop().Now()),
       m_nPingIOServerCnt);
}

void TClient::RaiseLinkTo1() {
  // Acts only from Searching, so a repeated found ack does not restart the parameter check.
  if (linkState_ != Link::Searching) return;
  linkState_ = Link::Checking;
  BeginQueryParam();
}

void TClient::LoseLink() {
  // Returns to Searching from Checking or Online: the firmware is forgotten, the channels reset
  // and the search starts again at once.
  if (linkState_ == Link::Searching) return;
  linkState_ = Link::Searching;
  firmware_ = -1;
  ResetChannels();
  BeginQueryIOServer();
}

// ---------------------------------------------------------------- refusals

void TClient::OnNak() {
  Log(3, "DoNAK()\r\n");
  // A plain NAK means an unknown device while Registering and a wrong password after the challenge
  // was answered; in later states it only forces a new registration.
  if (regState_ == Registration::Registering) {
    StopWithError(SessionError::Unregistered);
  } else if (regState_ == Registration::Answered) {
    StopWithError(SessionError::BadPassword);
  } else {
    ReRegisterAfterRefusal("NAK");
  }
}

void TClient::OnNakEx(const std::uint8_t* data, std::size_t size) {
  auto reason = wire::DecodeNakExReason(data, size);
  if (!reason) {
    LogF(3, "NAK_EX too short (%d bytes), dropped\r\n", AsInt(size));
    return;
  }
  Log(3, "DoNAKEx()\r\n");
  // Reasons 1, 3, 11 and 15 end the session with the error that each log line names; any other
  // reason re-registers.
  switch (*reason) {
    case 1:
      Log(3, "unregister device ID\r\n");
      StopWithError(SessionError::Unregistered);
      break;
    case 3:
      Log(3, "password error\r\n");
      StopWithError(SessionError::BadPassword);
      break;
    case 11:
      Log(3, "nontrans error\r\n");
      StopWithError(SessionError::NotTransparent);
      break;
    case 15:
      Log(3, "multi client error\r\n");
      StopWithError(SessionError::TakenByOther);
      break;
    default: ReRegisterAfterRefusal("NAK_EX"); break;
  }
}

void TClient::ReRegisterAfterRefusal(const char* what) {
  const std::uint32_t now = Loop().Now();
  // A refusal that arrives while the paced REGISTER waits changes nothing: it stays due.
  if (refusalDeferred_) return;
  // A streak restarts once 10 s have passed since the last counted refusal. Take refusals at 0,
  // 500, 1200 and 2000 ms. The first re-registers at once, and the second waits until 1500. The
  // third falls inside that wait and is ignored without moving lastRefusal_. The fourth, 1500 ms
  // after the second, makes streak 3 and waits 2000 ms.
  if (refusalStreak_ > 0 && TickDiff(now, lastRefusal_) >= kRefusalCalmMs) refusalStreak_ = 0;
  ++refusalStreak_;
  lastRefusal_ = now;
  ResetChannels();
  if (refusalStreak_ == 1) {
    RegToServer();
    return;
  }
  const std::uint32_t wait =
      std::min(kRefusalStepMs * static_cast<std::uint32_t>(refusalStreak_ - 1), kRefusalMaxWaitMs);
  if (refusalStreak_ == 2) {  // the first paced one: said once per streak
    LogF(3, "RegToServer(): the server keeps refusing (%s); the next REGISTER waits %d ms, later ones up to %d ms\r\n",
         what, AsInt(wait), AsInt(kRefusalMaxWaitMs));
  }
  // Out of the registered states at once, as RegToServer leaves them; the REGISTER follows, and a
  // look-up still under way for an earlier step answers no one.
  ++round_;
  lookingUp_ = false;
  errorCode_ = SessionError::None;
  regState_ = Registration::Registering;
  linkState_ = Link::Searching;
  refusalDeferred_ = true;
  // OnTimer sends the REGISTER once reRegisterAt_ is reached.
  reRegisterAt_ = now + wait;
}

void TClient::ReportForeignSenders(std::uint32_t now) {
  // The link's count is cumulative, so the log line gives the difference since the last report.
  // The first report goes at once and later ones at most every 10 s, with the uncounted rest
  // carried into the next.
  if (!link_) return;
  const std::uint64_t dropped = link_->ForeignDatagrams();
  if (dropped == foreignReported_) return;
  if (foreignReported_ != 0 && TickDiff(now, foreignReportedAt_) < kForeignReportMs) return;
  const SockAddrV4 from = link_->LastForeignSender();
  const SockAddrV4 server = ServerAddress();
  LogF(3, "dropped %llu datagram(s) not from the server %s:%d, the last from %s:%d\r\n",
       static_cast<unsigned long long>(dropped - foreignReported_), platform::Ipv4ToText(server.addr).c_str(),
       server.port, platform::Ipv4ToText(from.addr).c_str(), from.port);
  foreignReported_ = dropped;
  foreignReportedAt_ = now;
}

// ---------------------------------------------------------------- timer

void TClient::OnTimer() {
  // Runs every 100 ms on the loop. sinceSend counts from any send, channel data included, so
  // steady traffic also delays the repeats below.
  if (!running_) return;
  const std::uint32_t now = Loop().Now();
  if (lookingUp_) {
    // Nothing to repeat before the REGISTER or the relay query has gone out.
    ReportForeignSenders(now);
    return;
  }
  std::uint32_t lastSend;
  {
    // Read under the lock because channel threads update lastSend_ in SendControl.
    std::lock_guard lock(statsMutex_);
    lastSend = lastSend_;
  }
  const std::uint32_t sinceSend = TickDiff(now, lastSend);
  switch (regState_.load()) {
    case Registration::Stopped: RegToServer(); break;
    // Registering repeats the REGISTER after 3 s, or at reRegisterAt_ when paced; Answered
    // registers again after 5 s without an answer.
    case Registration::Registering:
      if (refusalDeferred_) {
        // Read as signed, a moment still ahead comes out negative and is not yet due.
        if (static_cast<std::int32_t>(TickDiff(now, reRegisterAt_)) >= 0) RegToServer();
      } else if (sinceSend >= 3000) {
        RegToServer();
      }
      break;
    case Registration::Answered:
      if (sinceSend >= 5000) RegToServer();
      break;
    case Registration::Redirected:
      // Queries every 2 s, and once 30 have gone out, registration starts over.
      if (m_nQueryIOServerCnt >= 30)
        RegToServer();
      else if (TickDiff(now, lastQuery_) >= 2000)
        QueryIOServer();
      break;
    case Registration::Registered:
      if (linkState_ == Link::Searching) {
        if (sinceSend >= 1000) QueryIOServer();
      } else if (linkState_ == Link::Checking) {
        // Five parameter queries while still Checking send the link back to Searching.
        if (m_nQueryParamCnt >= 5) {
          m_nQueryParamCnt = 0;
          LoseLink();
        } else if (sinceSend >= 1000) {
          QueryParam();
        }
      } else if (!hookInstalled_) {
        // Pings run only without a hook: the first after 5 s of silence, then one a second. If
        // silent from t=0, pings go at 5 s, 6 s and on, the tenth at 14 s, and the next tick loses
        // the link.
        if (m_nPingIOServerCnt >= 10) {
          m_nPingIOServerCnt = 0;
          LoseLink();
        } else if (TickDiff(now, lastHeard_) >= (m_nPingIOServerCnt == 0 ? 5000u : 1000u)) {
          lastHeard_ = now;
          PingIOServer();
        }
      }
      break;
  }
  // Channel ticks run only while the module is Online.
  if (running_ && linkState_ == Link::Online) {
    for (auto& c : channels)
      if (c->USE != 0) c->OnTimer();
  }
  if (running_) ReportForeignSenders(now);
  NotifyIfChanged();
}

// Calls onStateChanged only when the registration state, link state, error or starting flag
// differs from what was last reported.
void TClient::NotifyIfChanged() {
  const Registration reg = regState_.load();
  const Link link = linkState_.load();
  if (reg == shownReg_ && link == shownLink_ && errorCode_ == shownError_ && starting_ == shownStarting_) return;
  shownStarting_ = starting_;
  shownReg_ = reg;
  shownLink_ = link;
  shownError_ = errorCode_;
  if (onStateChanged) onStateChanged(*this);
}

}  // namespace murvik
