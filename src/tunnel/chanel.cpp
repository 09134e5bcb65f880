/*
 * Implements the delivery machinery the channels share: sequence numbers for outgoing frames, a
 * ring of waiting frames behind one frame in flight that is resent until acknowledged, and the
 * drop of a repeated incoming frame. Sends, acknowledgements and the retransmission tick all take
 * deliveryMutex_, so channel threads and the session's timer may call them alike. Frames leave
 * through the session pointer, and nothing goes out while it is null.
 */
#include "tunnel/chanel.h"

#include <cstring>

#include "diagnostics/server_log.h"
#include "tunnel/client.h"
#include "tunnel/wire_format.h"

namespace murvik {

namespace {
int AsInt(std::uint32_t v) { return static_cast<int>(v); }
std::uint32_t SeqOf(const std::uint8_t* d) { return wire::Get32(d + 8); }
int LenOf(const std::uint8_t* d) { return wire::Get16(d + 14); }
}  // namespace

// The compare-and-swap loop gives concurrent callers distinct values; after 0xFFFFFFFF the counter
// wraps to 1.
std::uint32_t TChanel::NextSeqId() {
  std::uint32_t next;
  std::uint32_t cur = seqCounter_.load();
  do {
    next = cur + 1;
    if (next == 0) next = 1;
  } while (!seqCounter_.compare_exchange_weak(cur, next));
  return next;
}

int TChanel::QueuedFrames() const {
  std::lock_guard lock(deliveryMutex_);
  // One slot always stays empty to tell full from empty, so at most 127 frames wait. For example,
  // write 3 and read 125 give (3 - 125 + 128) % 128 = 6.
  return (queueWrite_ - queueRead_ + kQueueSlots) % kQueueSlots;
}

bool TChanel::FrameInFlight() const {
  std::lock_guard lock(deliveryMutex_);
  return hasInFlight_;
}

void TChanel::SendFrame(Frame& f) {
  if (TClient* s = session_.load()) s->SendToModule(f.data, f.size);
}

void TChanel::TakeNextIntoFlight() {
  Frame& next = queue_[queueRead_];
  // Copied out so the slot can take a new frame at once; sendCount_ starts at 1 for this first
  // send.
  std::memcpy(inFlight_.data, next.data, next.size);
  inFlight_.size = next.size;
  queueRead_ = (queueRead_ + 1) % kQueueSlots;
  hasInFlight_ = true;
  sendCount_ = 1;
}

bool TChanel::ReliableSend(const std::uint8_t* datagram, std::size_t size, int comNumber) {
  if (size < wire::kHeaderSize || size > kMaxFrame) return false;
  std::lock_guard lock(deliveryMutex_);
  if (!queue_) queue_ = std::make_unique_for_overwrite<Frame[]>(kQueueSlots);
  if ((queueWrite_ + 1) % kQueueSlots == queueRead_) {
    LogF(3, "[COM%d]Send queue full, frame refused, SEQ_ID=%d, Len=%d\r\n", comNumber, AsInt(SeqOf(datagram)),
         LenOf(datagram));
    return false;
  }
  Frame& slot = queue_[queueWrite_];
  std::memcpy(slot.data, datagram, size);
  slot.size = size;
  queueWrite_ = (queueWrite_ + 1) % kQueueSlots;
  // With a frame already in flight the new one only waits; an acknowledgement or a drop sends it
  // later.
  if (hasInFlight_) {
    LogF(0, "[COM%d]Send Data To IOServer, buffered!!! SEQ_ID=%d, Len=%d", comNumber, AsInt(SeqOf(datagram)),
         LenOf(datagram));
    return true;
  }
  TakeNextIntoFlight();
  lastSend_ = ClientServices().loop ? ClientServices().loop->Now() : 0;
  SendFrame(inFlight_);
  LogF(0, "[COM%d]Send Data To IOServer, SEQ_ID=%d, Len=%d", comNumber, AsInt(SeqOf(inFlight_.data)),
       LenOf(inFlight_.data));
  return true;
}

void TChanel::HandleDataAck(std::uint32_t seqId, int comNumber, bool downloadMode) {
  LogF(3, "[COM%d]Recv Data Ack From IOServer, SEQ_ID=%d", comNumber, AsInt(seqId));
  std::lock_guard lock(deliveryMutex_);
  // An acknowledgement for any other SEQ_ID, such as a late one for a dropped frame, changes
  // nothing.
  if (!downloadMode || !hasInFlight_ || SeqOf(inFlight_.data) != seqId) return;
  if (queueRead_ == queueWrite_) {
    hasInFlight_ = false;
    return;
  }
  TakeNextIntoFlight();
  lastSend_ = ClientServices().loop->Now();
  LogF(0, "[COM%d]Prev Acked, Send Buffered Data To IOServer, SEQ_ID=%d, Len=%d", comNumber,
       AsInt(SeqOf(inFlight_.data)), LenOf(inFlight_.data));
  SendFrame(inFlight_);
}

void TChanel::RetransmitTick() {
  const std::uint32_t now = ClientServices().loop->Now();
  std::lock_guard lock(deliveryMutex_);
  if (!hasInFlight_ || sendCount_ <= 0 || now - lastSend_ < 1000) return;
  ++sendCount_;
  // Counting the first send, a frame goes out at most ten times, about a second apart. On the next
  // due tick it is dropped, and the next waiting frame, if any, goes at once.
  if (sendCount_ <= 10) {
    lastSend_ = now;
    LogF(3, "repeat send:time=%d, SendCount=%d, SEQ_ID=%d \r\n", AsInt(now), sendCount_, AsInt(SeqOf(inFlight_.data)));
    SendFrame(inFlight_);
    return;
  }
  LogF(3, "too many repeat send,drop:time=%d, SendCount=%d, SEQ_ID=%d \r\n", AsInt(now), sendCount_,
       AsInt(SeqOf(inFlight_.data)));
  hasInFlight_ = false;
  if (queueRead_ == queueWrite_) return;
  TakeNextIntoFlight();
  lastSend_ = now;
  LogF(3, "DoTranDataAckFromIOServer()-first send:time=%d, SEQ_ID=%d\r\n", AsInt(now), AsInt(SeqOf(inFlight_.data)));
  SendFrame(inFlight_);
}

void TChanel::AcknowledgeReceived(std::uint32_t seqId, std::uint8_t channelByte, bool downloadMode) {
  if (!downloadMode) return;
  auto ack = wire::EncodeComDataAck(seqId, channelByte);
  if (TClient* s = session_.load()) s->SendToModule(ack.data(), ack.size());
}

bool TChanel::AcceptReceived(std::uint32_t seqId, int comNumber) {
  // Only the latest SEQ_ID is remembered, so 5, 5 drops the second frame while 5, 6, 5 accepts all
  // three.
  if (seqId == lastReceivedSeq_) {
    LogF(3, "[COM%d]Drop the same SEQ_ID frame, SEQ_ID=%d", comNumber, AsInt(seqId));
    return false;
  }
  lastReceivedSeq_ = seqId;
  return true;
}

}  // namespace murvik
