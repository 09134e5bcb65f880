#pragma once
// The PC end of one remote module: registration with the login server or a relay, module search,
// type and firmware check, keep-alive, and the dispatch of the module's packets to the channels.
// All protocol work runs on the core event loop; the session's link (the socket and its receive
// pump) brings the datagrams and reads the network channel's adapter.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/record_items.h"
#include "devices/tap_port.h"
#include "platform/event_loop.h"
#include "platform/net.h"
#include "tunnel/chanel.h"
#include "tunnel/receive_pump.h"
#include "tunnel/session_states.h"

namespace pugi {
class xml_node;
}

namespace murvik {
namespace platform {
class BackgroundWork;
}

class IAdapterControl;
class TClientNameMgr;
class TNetChanel;
class TComChanel;

// What a session needs from the rest of the program. Set once at start-up.
struct TClientServices {
  platform::EventLoop* loop = nullptr;
  TClientNameMgr* names = nullptr;
  // Where a session's waits run (the device refresh, name look-ups, the relay list): off the loop
  // thread, their outcome posted back. Without it they run on the calling thread.
  platform::BackgroundWork* work = nullptr;
  // Refreshes the virtual device manager's port pair and adapter lists, then calls back on the
  // loop thread.
  std::function<void(std::function<void()> then)> refreshDevices;
  // Asks the login server host for its relays; the answer (empty on failure) comes on the loop thread.
  std::function<void(const std::string& host, std::function<void(const std::vector<TransServerItem>&)> then)>
      getServerList;
  // The session's link to the server while it runs; the UDP socket and its receive pump when
  // empty. Fuzzing puts in a link that sends and receives nothing.
  SessionLinkFactory openLink;
  // Name look-up (worker thread); the system resolver when empty.
  std::function<std::optional<std::uint32_t>(const std::string& host)> resolve;
  // The device manager's adapter control for the network channels.
  IAdapterControl* adapters = nullptr;
  // Pins CTS and DSR of a port pair on (true) or restores the crossed wiring (false).
  std::function<void(const std::string& vport, bool pinned)> pinWiring;
  // The login server used when a module's LOGNAME is empty.
  std::string defaultLoginServer = "127.0.0.1";
  // The MTU the network channels give their adapters.
  std::int32_t mtu = 1400;
  // Serial data, its acknowledgements and Ethernet frames go from the receive thread straight to
  // the channel when nothing waits in the ring, saving the hop through the loop. Needs a loop
  // whose Now() any thread may read.
  bool directComDelivery = false;
};
// The services of the program's context (TCore installs its own), else a default set that tests fill.
TClientServices& ClientServices();
// nullptr restores the default set. Before any session runs.
void InstallClientServices(TClientServices* services);

// The registration, module search, check, keep-alive and dispatch of one module's session, all on
// the loop thread; the socket and the receive thread are its link's.
class TClient : public IFrameSourceHost, private ISessionLink::Receiver {
 public:
  static constexpr std::uint16_t kDefaultLoginPort = 7250;
  using Hook = std::function<bool(const std::uint8_t* packet, std::size_t size, void* context)>;

  // A session of the model, with no channels; CreateIOServer adds the model's channels.
  explicit TClient(std::int32_t model);
  ~TClient() override;
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  // Returns at once with the session starting; the outcome follows as state changes (online, or
  // stopped with its error code). False only when it failed before returning.
  bool Start();
  // Never waits on the network: the repeated goodbye goes out 10 ms later from the loop.
  void Stop();
  // Stops many sessions at once: every goodbye goes out first and the receive threads end together.
  static void StopSessions(const std::vector<TClient*>& sessions);
  // Stopped sessions whose repeated goodbye is still due; a program that exits waits for none.
  static int PendingGoodbyes();

  // The network channel's adapter, read on the receive thread while the session runs.
  bool AttachFrameSource(int fd, Ready ready) override;
  void DetachFrameSource() override;
  bool IsRunning() const { return running_; }
  // Started and still refreshing the devices, looking up the server or fetching the relay list.
  bool IsStarting() const { return starting_; }

  // As numbers, the way the frames and logs show them.
  int RegState() const { return AsNumber(regState_.load()); }
  int LinkState() const { return AsNumber(linkState_.load()); }
  int ErrorCode() const { return AsNumber(errorCode_); }
  double BytesSent() const;
  double BytesReceived() const;
  double SendRate() const;
  double ReceiveRate() const;
  const std::string& DevType() const { return devType_; }
  const std::string& DevSubType() const { return devSubType_; }
  int FirmwareVersion() const { return firmware_; }
  bool FirstPortFlag() const { return firstPort_; }
  bool SecondPortFlag() const { return secondPort_; }
  bool WifiFlag() const { return wifi_; }
  bool CellularFlag() const { return cellular_; }
  bool InfoQueryFlag() const { return infoQuery_; }
  bool AllChannelsReady() const;
  platform::SockAddrV4 ServerAddress() const;
  // The round trip of the last answered PING in ms, and how many were answered since Start.
  std::uint32_t PingRoundTrip() const { return pingRoundTrip_; }
  std::uint64_t PingsAnswered() const { return pingsAnswered_; }
  // Datagrams dropped because they did not come from the server address, since Start.
  std::uint64_t ForeignDatagrams() const { return link_ ? link_->ForeignDatagrams() : 0; }

  // Any thread. Stamp the session id (and IOServer id) and send, only while registered.
  void SendToModule(std::uint8_t* packet, std::size_t size);
  void SendToServer(std::uint8_t* packet, std::size_t size);
  void InstallHook(Hook hook, void* context);
  void RemoveHook();
  void ResetChannels();

  // The configuration record.
  const std::int32_t model;
  std::string LOGNAME;
  std::int32_t LOGPORT = 0;
  std::string SN;
  std::string PWD;
  std::string NAME;
  std::string BRIEF;
  std::string GROUP;
  std::vector<std::unique_ptr<TChanel>> channels;
  std::vector<TransServerItem> relays;
  std::int32_t selectedRelayId = 0;

  bool CopyConfigTo(TClient* target) const;
  bool HasNetChanel() const;
  // The network channel at list position 3, or nullptr.
  TNetChanel* NetChanel() const;
  // The serial channel with that channel number (0 = COM1), or nullptr.
  TComChanel* ComChanelByNumber(int number) const;
  int NetDeviceCount() const;
  TNetDevice* GetNetDevice(int position) const;
  TNetDevice* FindNetDevice(const std::string& name) const;
  // Takes the device out of the list without destroying it.
  std::unique_ptr<TNetDevice> RemoveNetDevice(TNetDevice* device);
  const TransServerItem* SelectedRelay() const;

  // The record's element of the configuration file. LoadConfig throws ConfigError.
  void LoadConfig(const pugi::xml_node& element);
  void SaveConfig(pugi::xml_node& element) const;

  // Called on the loop thread after a change of registration state, link state or error code.
  std::function<void(TClient&)> onStateChanged;

  // Handles one received datagram as the drain does (tests, fuzzing).
  void Dispatch(std::uint8_t* data, std::size_t size);

 private:
  // The link's receiver: datagrams in order on the loop, module data straight from its thread.
  void OnDatagram(std::uint8_t* data, std::size_t size) override { Dispatch(data, size); }
  bool DeliverDirect(std::uint8_t* data, std::size_t size) override;

  platform::EventLoop& Loop() const;
  void SendControl(const std::uint8_t* data, std::size_t size);
  void SetServerAddress(const platform::SockAddrV4& a);
  // Runs job off the loop thread; the task it answers runs on the loop while the session lives.
  void InBackground(std::function<platform::EventLoop::Task()> job);
  // Looks host up and hands the answer to then on the loop thread, unless Stop, Start or a new
  // registration round came first.
  void LookUp(const std::string& host, std::function<void(std::optional<std::uint32_t>)> then);
  std::string LoginHost() const;
  std::uint16_t LoginPort() const;

  // The steps of Start after the device refresh, each waiting for the previous one's outcome.
  void OpenChannelsAndLookUp();
  void LookUpLoginServer(int attempt);
  void OnLoginServerFound(std::uint32_t addr);
  void FinishStart();
  void FailStart();

  void CountReceived(std::size_t size, std::uint32_t now);
  bool DirectWanted() const;
  void OnTimer();

  void RegToServer();
  void OnRedirect(std::uint8_t* data, std::size_t size);
  void BeginQueryIOServer();
  void QueryIOServer();
  void OnQueryIOServerAck(const std::uint8_t* data, std::size_t size);
  void BeginQueryParam();
  void QueryParam();
  void OnParamAck(const std::uint8_t* data, std::size_t size);
  void PingIOServer();
  void RaiseLinkTo1();
  void LoseLink();
  void OnNak();
  void OnNakEx(const std::uint8_t* data, std::size_t size);
  void StopWithError(SessionError code);
  // The steps of Stop: goodbye and channels, then the end of the receive thread.
  void BeginStop();
  void SendGoodbye();
  void SignalReceiveThread();
  void FinishStop();
  void ReleaseLink(std::unique_ptr<ISessionLink> link);
  // A refusal that does not stop the session registers again, paced while it repeats.
  void ReRegisterAfterRefusal(const char* what);
  void ReportForeignSenders(std::uint32_t now);
  void NotifyIfChanged();

  // session state
  bool running_ = false;
  bool starting_ = false;
  // Moves on with every Start, Stop and registration round; an outcome from a worker counts only
  // while it still holds the round it was asked in.
  std::uint64_t round_ = 0;
  bool lookingUp_ = false;                       // the REGISTER or the relay query waits for a name look-up
  bool goodbyeDue_ = false;                      // the stop under way said goodbye and repeats it
  platform::EventLoop::TimerId retryTimer_ = 0;  // the next login server look-up of a start
  std::atomic<Registration> regState_{Registration::Stopped};
  std::atomic<Link> linkState_{Link::Searching};
  SessionError errorCode_ = SessionError::None;
  // Replaced on the loop thread only, under statsMutex_, so that a channel thread's send sees it
  // whole or not at all.
  std::unique_ptr<ISessionLink> link_;
  std::atomic<std::uint64_t> serverAddr_{0};  // addr << 16 | port
  std::atomic<std::uint32_t> sessionId_{0};
  std::atomic<std::uint32_t> ioServerId_{0};
  std::int32_t m_nQueryIOServerCnt = 0;
  std::int32_t m_nPingIOServerCnt = 0;
  std::int32_t m_nQueryParamCnt = 0;
  // Re-registrations forced by refusals in a row, and when the last one was asked for.
  int refusalStreak_ = 0;
  std::uint32_t lastRefusal_ = 0;
  bool refusalDeferred_ = false;  // REGISTER waits until reRegisterAt_
  std::uint32_t reRegisterAt_ = 0;
  // Datagrams from other senders than the server: counted by the link, logged by the loop.
  std::uint64_t foreignReported_ = 0;
  std::uint32_t foreignReportedAt_ = 0;
  std::uint32_t pingCounter_ = 0;
  std::uint32_t lastPingSeq_ = 0;
  std::uint32_t lastPingAt_ = 0;
  bool pingOutstanding_ = false;
  std::uint32_t pingRoundTrip_ = 0;
  std::uint64_t pingsAnswered_ = 0;
  std::uint32_t lastSend_ = 0;  // under statsMutex_
  std::uint32_t lastQuery_ = 0;
  std::atomic<std::uint32_t> lastHeard_{0};
  std::string clientName_;
  std::string devType_;
  std::string devSubType_;
  int firmware_ = -1;
  bool firstPort_ = false, secondPort_ = false, wifi_ = false, cellular_ = false, infoQuery_ = false;

  // traffic
  mutable std::mutex statsMutex_;
  double bytesSent_ = 0, sendRate_ = 0, sendSnapshot_ = 0;
  std::uint32_t sendRateTime_ = 0;
  double bytesReceived_ = 0, receiveRate_ = 0, receiveSnapshot_ = 0;  // under statsMutex_
  std::uint32_t receiveRateTime_ = 0;

  platform::EventLoop::TimerId timer_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks check it

  // debug hook
  Hook hook_;
  void* hookContext_ = nullptr;
  std::atomic<bool> hookInstalled_{false};

  // last state reported through onStateChanged
  Registration shownReg_ = Registration::Stopped;
  Link shownLink_ = Link::Searching;
  SessionError shownError_ = SessionError::None;
  bool shownStarting_ = false;
  bool nameStoreErrorShown_ = false;
};

}  // namespace murvik
