// The Internet checksum and the echo request and reply layouts; the sockets are tested in
// tests/integration/icmp_echo_socket_test.cpp.
#include "platform/icmp_echo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace murvik::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sums a whole vector, so cases can be written as byte lists.
std::uint16_t Checksum(const Bytes& b) { return InternetChecksum(b.data(), b.size()); }

TEST(InternetChecksumTest, MatchesTheWorkedExampleAndVerifiesToZero) {
  // Words 0x0001, 0xf203, 0xf4f5 and 0xf6f7 sum to 0x2ddf0; folding the carry gives 0xddf2, whose
  // complement is 0x220d.
  const Bytes example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(Checksum(example), 0x220d);

  Bytes withChecksum = example;
  // 0xddf2 + 0x220d = 0xffff, whose complement is 0.
  withChecksum.insert(withChecksum.end(), {0x22, 0x0d});
  EXPECT_EQ(Checksum(withChecksum), 0) << "data holding its own checksum";
}

TEST(InternetChecksumTest, PadsAnOddLastByteWithZero) {
  // 0x0001 + 0xf200 = 0xf201, complement 0x0dfe; an empty buffer sums to 0 and gives 0xffff.
  EXPECT_EQ(Checksum({0x00, 0x01, 0xf2}), 0x0dfe);
  EXPECT_EQ(Checksum({0x00, 0x01, 0xf2}), Checksum({0x00, 0x01, 0xf2, 0x00}));
  EXPECT_EQ(Checksum({0xab}), static_cast<std::uint16_t>(~0xab00));
  EXPECT_EQ(Checksum({}), 0xffff);
}

TEST(InternetChecksumTest, KeepsEveryCarryOfALargeBuffer) {
  // A one's complement sum of 0xffff words stays 0xffff; a 32-bit sum without folding would
  // overflow over a megabyte of them.
  const Bytes ones(1 << 20, 0xff);
  EXPECT_EQ(Checksum(ones), 0);
}

TEST(IcmpEchoRequestTest, HasTheFixedLayoutAndAValidChecksum) {
  // Identifier and sequence sit high byte first at bytes 4 to 7; the 32-byte payload follows the
  // 8-byte header, 40 bytes in all.
  const auto p = BuildIcmpEchoRequest(0x1234, 0x5678);
  EXPECT_EQ(p[0], 8) << "type";
  EXPECT_EQ(p[1], 0) << "code";
  EXPECT_EQ(p[4], 0x12);
  EXPECT_EQ(p[5], 0x34);
  EXPECT_EQ(p[6], 0x56);
  EXPECT_EQ(p[7], 0x78);
  EXPECT_EQ(std::string(p.begin() + 8, p.end()), "abcdefghijklmnopqrstuvwabcdefghi");
  EXPECT_EQ(InternetChecksum(p.data(), p.size()), 0);
}

constexpr std::uint16_t kId = 0x04d2;
constexpr std::uint16_t kSeq = 0x1234;

// An echo message as a host sends it back: the request's data with type and checksum redone.
Bytes Reply(std::uint16_t id = kId, std::uint16_t seq = kSeq, std::uint8_t type = 0) {
  const auto request = BuildIcmpEchoRequest(id, seq);
  Bytes m(request.begin(), request.end());
  m[0] = type;
  // The checksum bytes are zeroed before summing because the sum covers them; the result is stored
  // high byte first.
  m[2] = m[3] = 0;
  const std::uint16_t sum = Checksum(m);
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum);
  return m;
}

// The message behind an IPv4 header from 127.0.0.1 carrying the given options.
Bytes InIpv4(const Bytes& icmp, const Bytes& options = {}) {
  const std::size_t total = 20 + options.size() + icmp.size();
  Bytes d(20, 0);
  // Version 4 in the high four bits, header length in 32-bit words in the low four: 20 bytes give
  // 0x45, 24 give 0x46, 60 give 0x4f, the largest.
  d[0] = static_cast<std::uint8_t>(0x40 | (20 + options.size()) / 4);
  d[2] = static_cast<std::uint8_t>(total >> 8);
  d[3] = static_cast<std::uint8_t>(total);
  d[8] = 64;  // time to live
  d[9] = 1;   // ICMP
  d[12] = d[16] = 127;
  d[15] = d[19] = 1;
  d.insert(d.end(), options.begin(), options.end());
  d.insert(d.end(), icmp.begin(), icmp.end());
  return d;
}

Bytes With(Bytes d, std::size_t at, std::uint8_t value) {
  // at() throws on an index past the end, so a case cannot write outside its datagram unnoticed.
  d.at(at) = value;
  return d;
}

Bytes Cut(Bytes d, std::size_t size) {
  d.resize(size);
  return d;
}

Bytes Appended(Bytes d, const Bytes& tail) {
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

struct ReplyCase {
  const char* name;
  Bytes datagram;
  IcmpFraming framing;
  bool matches;
};

TEST(IcmpEchoReplyTest, FindsTheReplyBehindHeadersOfAnyLength) {
  const auto ip = IcmpFraming::kWithIpHeader;
  const auto bare = IcmpFraming::kIcmpOnly;
  const Bytes nops = {1, 1, 1, 0};  // three NOPs and the end of the options
  // 0x44 declares 16 bytes and 0x4f 60 of 40; a cut at 24 leaves 4 bytes of the ICMP header; 0x65
  // is version 6; protocol 17 is not ICMP; with options the header is 24 bytes but the total is
  // set to 20; bytes past the total are ignored; byte 50 is the 23rd payload byte.
  const ReplyCase cases[] = {
      {"plain header", InIpv4(Reply()), ip, true},
      {"header with options", InIpv4(Reply(), nops), ip, true},
      {"longest header", InIpv4(Reply(), Bytes(40, 1)), ip, true},
      {"link padding after the total length", Appended(InIpv4(Reply()), {0xaa, 0xbb}), ip, true},
      {"other sequence", InIpv4(Reply(kId, kSeq + 1)), ip, false},
      {"other identifier", InIpv4(Reply(kId + 1)), ip, false},
      {"echo request", InIpv4(Reply(kId, kSeq, 8)), ip, false},
      {"corrupted data", With(InIpv4(Reply()), 50, 'X'), ip, false},
      {"header length below 20", With(InIpv4(Reply()), 0, 0x44), ip, false},
      {"header length past the datagram", With(Cut(InIpv4(Reply()), 40), 0, 0x4f), ip, false},
      {"cut inside the ICMP header", Cut(InIpv4(Reply()), 24), ip, false},
      {"cut inside the IP header", Cut(InIpv4(Reply()), 12), ip, false},
      {"not IPv4", With(InIpv4(Reply()), 0, 0x65), ip, false},
      {"not ICMP", With(InIpv4(Reply()), 9, 17), ip, false},
      {"total length shorter than the header", With(InIpv4(Reply(), nops), 3, 20), ip, false},
      {"bare reply", Reply(), bare, true},
      {"bare reply, sequence differs", Reply(kId, kSeq - 1), bare, false},
      {"bare request", Reply(kId, kSeq, 8), bare, false},
      {"empty", {}, bare, false},
  };
  for (const auto& c : cases) {
    // IP framing also checks kId; bare framing passes no identifier, so none is compared.
    EXPECT_EQ(IsIcmpEchoReply(c.datagram.data(), c.datagram.size(), c.framing, kSeq,
                              c.framing == ip ? std::optional(kId) : std::nullopt),
              c.matches)
        << c.name;
  }
}

TEST(IcmpEchoReplyTest, LeavesTheIdentifierToTheKernelWhenNoneIsGiven) {
  // A reply with identifier 0x7777 matches when no identifier is given and fails once kId is
  // required.
  const Bytes other = Reply(0x7777);
  EXPECT_TRUE(IsIcmpEchoReply(other.data(), other.size(), IcmpFraming::kIcmpOnly, kSeq, std::nullopt));
  EXPECT_FALSE(IsIcmpEchoReply(other.data(), other.size(), IcmpFraming::kIcmpOnly, kSeq, kId));
}

}  // namespace
}  // namespace murvik::platform
