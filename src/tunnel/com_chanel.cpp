/*
 * Bridges one serial port of the module to a local virtual COM port. Open creates the port and,
 * for PlcType 2, a PPI helper that sits in both directions; OnTimer then sends the channel config
 * every three seconds until OnCommandAck accepts it, and only after that does local input go to
 * the module. Outgoing bytes are cut into COM data frames, sent directly or, in download mode,
 * through the reliable send that OnTimer retransmits; incoming data frames are acknowledged and
 * written to the port.
 */
#include "tunnel/com_chanel.h"

#include <cstdio>

#include "devices/vir_com_port.h"
#include "diagnostics/server_log.h"
#include "platform/message_box.h"
#include "tunnel/client.h"
#include "tunnel/wire_format.h"

namespace murvik {

// A DPORT other than COM1 to COM3 leaves channelNumber_ at its default.
TComChanel::TComChanel(std::string dport) : TChanel(kSerial), DPORT(std::move(dport)) {
  int n = ChannelNumber();
  if (n >= 0) channelNumber_ = n;
  // The PPI helper reaches the port and the module only through these callbacks; localBaud reports
  // 0 while no port is open.
  ppiIo_.writeLocal = [this](const std::uint8_t* b, std::size_t count) { WriteToLocalPort(b, count); };
  ppiIo_.sendToModule = [this](const std::uint8_t* b, std::size_t count) { SendToModuleAsComData(b, count); };
  ppiIo_.localBaud = [this] { return port_ ? port_->Line().baudRate : 0u; };
}

TComChanel::~TComChanel() {
  if (port_) port_->Close();
}

int TComChanel::ChannelNumber() const {
  if (DPORT == "COM1") return 0;
  if (DPORT == "COM2") return 1;
  if (DPORT == "COM3") return 2;
  return -1;
}

bool TComChanel::Open(TClient* session) {
  open_ = false;
  // Recomputed because CopySettingsTo may have replaced DPORT after construction.
  if (int n = ChannelNumber(); n >= 0) channelNumber_ = n;
  const TClientServices& services = ClientServices();
  if (PlcType == 2) {
    Log(3, "S7200 PLC");
    ppi_ = std::make_unique<TPpiAssist>();
    ppi_->Build(Other, BaudRate);
  } else if (PlcType == 4) {
    Log(3, "MITSUBISH Q SERIES");
    if (services.pinWiring) services.pinWiring(VPORT, true);
    ppi_.reset();
  } else {
    Log(3, "NORMAL PLC");
    ppi_.reset();
  }
  // Bytes arriving on the virtual port come back through this callback into ReceiveFromLocalPort.
  VirComPortRequest request{VPORT, [this](const std::uint8_t* b, std::size_t n) { ReceiveFromLocalPort(b, n); },
                            ByteSize, Parity};
  std::unique_ptr<IVirComPort> port = VirComPorts() ? VirComPorts()(request) : nullptr;
  // session_ is set even when the port fails to open; the byte counters reset only on success.
  session_ = session;
  if (port && port->Open()) {
    port_ = std::move(port);
    bytesFromModule = 0;
    bytesToModule = 0;
    open_ = true;
    return true;
  }
  char text[512];
  std::snprintf(text, sizeof text, "打开%s失败", VPORT.c_str());
  ShowError(text);
  return false;
}

bool TComChanel::Close() {
  if (port_) {
    port_->Close();
    port_.reset();
  }
  if (PlcType == 2) ppi_.reset();  // the port's thread has ended above
  // PlcType 4 undoes the pin wiring that Open switched on.
  if (PlcType == 4 && ClientServices().pinWiring) ClientServices().pinWiring(VPORT, false);
  open_ = false;
  session_ = nullptr;
  return true;
}

void TComChanel::Reset() {
  // With configAttempts_ back at 0, the next OnTimer sends the config at once instead of waiting
  // three seconds.
  configState_ = 0;
  configAttempts_ = 0;
}

void TComChanel::OnTimer() {
  if (USE == 0) return;
  if (configState_ != 2) {
    const std::uint32_t now = ClientServices().loop->Now();
    // Unsigned subtraction keeps the interval right across a counter wrap: last 0xFFFFF000 and now
    // 100 give 4196, so the config is resent.
    if (configAttempts_ == 0 || now - lastConfigSend_ >= 3000) {
      ++configAttempts_;
      auto cfg = wire::EncodeComConfig(static_cast<std::uint16_t>(channelNumber_), static_cast<std::uint16_t>(PlcType),
                                       static_cast<std::uint16_t>(TransMode));
      if (TClient* s = session_.load()) s->SendToModule(cfg.data(), cfg.size());
      lastConfigSend_ = now;
      LogF(3, "[COM%d] Confige Chanel", ComNumber());
    }
  } else if (DownloadMode()) {
    // Once configured, download mode drives the retransmission of frames sent through
    // ReliableSend.
    RetransmitTick();
  }
}

void TComChanel::OnCommandAck(const std::uint8_t* packet, std::size_t size) {
  auto ack = wire::DecodeComConfigAck(packet, size);
  if (!ack || ack->result != wire::ComConfigAck::Accepted) return;
  configState_ = 2;
  // The 16-bit field at offset 14 only picks the log wording; both forms are accepted alike.
  const bool oldForm = wire::Get16(packet + 14) == 2;
  LogF(3, "[COM%d] Recv Command Ack From IOServer, %s mode", ComNumber(), oldForm ? "old" : "new");
}

void TComChanel::OnDataAck(const std::uint8_t* packet, std::size_t size) {
  auto ack = wire::DecodeComDataAck(packet, size);
  if (ack) HandleDataAck(ack->seqId, ComNumber(), DownloadMode());
}

void TComChanel::ReceiveFromLocalPort(const std::uint8_t* bytes, std::size_t count) {
  if (PlcType == 0 || configState_ != 2) return;  // typed before the handshake: lost, not buffered
  // Counted once accepted, before the PPI helper decides what actually goes to the module.
  bytesToModule = bytesToModule + static_cast<double>(count);
  if (PlcType == 2) {
    if (ppi_) ppi_->LocalChunk(bytes, count, ppiIo_);
    return;
  }
  SendToModuleAsComData(bytes, count);
}

void TComChanel::SendToModuleAsComData(const std::uint8_t* bytes, std::size_t count) {
  // Without an open port the frames carry default line settings.
  const wire::LineSettings line = port_ ? port_->Line() : wire::LineSettings{};
  while (count > 0) {
    // Each frame carries at most kMaxComData bytes under its own sequence number, so 2.5 times
    // that limit goes out as three frames.
    const std::size_t n = std::min(count, wire::kMaxComData);
    std::uint8_t frame[wire::kHeaderSize + 7 + wire::kMaxComData];
    const std::uint32_t seq = NextSeqId();
    std::size_t size =
        wire::EncodeComData(frame, sizeof frame, seq, static_cast<std::uint8_t>(channelNumber_), line, bytes, n);
    if (DownloadMode()) {
      ReliableSend(frame, size, ComNumber());
    } else {
      if (TClient* s = session_.load()) s->SendToModule(frame, size);
      LogF(0, "[COM%d]Send Data To IOServer, SEQ_ID=%d, Len=%d", ComNumber(), static_cast<int>(seq),
           static_cast<int>(size - wire::kHeaderSize));
    }
    bytes += n;
    count -= n;
  }
}

void TComChanel::WriteToLocalPort(const std::uint8_t* bytes, std::size_t count) {
  if (!port_) return;
  port_->Write(bytes, count);
  // Only bytes handed to an open port are counted.
  bytesFromModule = bytesFromModule + static_cast<double>(count);
}

void TComChanel::OnData(std::uint8_t* packet, std::size_t size) {
  auto data = wire::DecodeComData(packet, size);
  if (!data) return;
  LogF(3, "[COM%d]Recv Data From IOServer, SEQ_ID=%d, Len=%d", ComNumber(), static_cast<int>(data->seqId),
       static_cast<int>(wire::Get16(packet + 14)));
  // Data is written only when AcceptReceived agrees, it is under 1500 bytes and the channel is
  // open; the acknowledgement below goes out whenever the packet decodes.
  if (AcceptReceived(data->seqId, ComNumber()) && data->size < 1500 && open_) {
    if (PlcType == 2) {
      if (ppi_) ppi_->ModuleData(data->data, data->size, ppiIo_);
    } else {
      WriteToLocalPort(data->data, data->size);
    }
  }
  AcknowledgeReceived(data->seqId, data->channel, DownloadMode());
}

bool TComChanel::CopySettingsTo(TChanel* target) const {
  auto* t = dynamic_cast<TComChanel*>(target);
  if (t == nullptr) return false;
  // Only configuration fields are copied; port, PPI helper, session and handshake state stay with
  // the target. Returns false when the target is not a serial channel.
  t->USE = USE;
  t->PlcType = PlcType;
  t->TransMode = TransMode;
  t->VPORT = VPORT;
  t->DPORT = DPORT;
  t->BaudRate = BaudRate;
  t->ByteSize = ByteSize;
  t->StopBits = StopBits;
  t->Parity = Parity;
  t->Other = Other;
  return true;
}

}  // namespace murvik
