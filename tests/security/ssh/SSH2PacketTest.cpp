// SSH-2 binary packets: the writer and the reader agree for every cipher and
// MAC in both MAC orders, fed whole and byte by byte; the wire image has the
// padding RFC 4253 asks for; bad lengths, paddings and MACs are refused and
// leave the reader failed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SshTestUtil.h"
#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {
namespace {

using test::MakeCipher;
using test::MakeMAC;
using test::Pattern;
using test::QbErrorOf;
using test::TCountingRandom;
using test::TRecordingHandler;

using OptCipher = std::optional<TQbSymmetricAlgorithm>;
using OptMAC = std::optional<TQbHMACAlgorithm>;

const std::vector<size_t> kPayloadSizes = {0, 1, 5, 12, 15, 16, 17, 31, 100, 1000, 35000};

// Every cipher the library builds, and none. CAST-128 is not built.
const std::vector<OptCipher> kCiphers = {
    std::nullopt,
    TQbSymmetricAlgorithm::saAES256_ctr,   TQbSymmetricAlgorithm::saAES192_ctr,
    TQbSymmetricAlgorithm::saAES128_ctr,   TQbSymmetricAlgorithm::saBlowfish_ctr,
    TQbSymmetricAlgorithm::saAES256_cbc,   TQbSymmetricAlgorithm::saAES192_cbc,
    TQbSymmetricAlgorithm::saAES128_cbc,   TQbSymmetricAlgorithm::saBlowfish_cbc,
    TQbSymmetricAlgorithm::saTripleDES_cbc,
};

const std::vector<OptMAC> kMACs = {
    std::nullopt,
    TQbHMACAlgorithm::hmacSHA2_256_etm, TQbHMACAlgorithm::hmacSHA2_512_etm, TQbHMACAlgorithm::hmacSHA2_224_etm,
    TQbHMACAlgorithm::hmacSHA2_384_etm, TQbHMACAlgorithm::hmacSHA2_256,     TQbHMACAlgorithm::hmacSHA2_512,
    TQbHMACAlgorithm::hmacSHA2_224,     TQbHMACAlgorithm::hmacSHA2_384,     TQbHMACAlgorithm::hmacSHA1_etm,
    TQbHMACAlgorithm::hmacSHA1,         TQbHMACAlgorithm::hmacMD5,
};

std::string Describe(OptCipher c, OptMAC m, bool etm) {
  std::string s = c ? CipherFactory::CipherAlgorithmToSSH2Name(*c) : "none";
  s += " / ";
  s += m ? CipherFactory::HMACAlgorithmToSSH2Name(*m) : "none";
  s += etm ? " / encrypt-then-MAC" : " / MAC-then-encrypt";
  return s;
}

struct Written {
  TBytes Wire;                       // every packet's bytes as sent
  std::vector<size_t> Starts;        // offset of each packet in Wire
  std::vector<int32_t> PacketLengths;
};

Written WritePackets(OptCipher c, OptMAC m, bool etm, const std::vector<TBytes>& payloads) {
  TSsh2Packet out;
  out.SetCipher(MakeCipher(c, true), MakeMAC(m), etm);
  TCountingRandom random;
  Written w;
  uint32_t seq = 0;
  for (const TBytes& p : payloads) {
    out.InitWithPayload(p, 0, int32_t(p.size()), seq++, &random);
    w.Starts.push_back(w.Wire.size());
    w.PacketLengths.push_back(out.Length);
    w.Wire.insert(w.Wire.end(), out.Buffer.begin() + out.WireOffset(),
                  out.Buffer.begin() + out.WireOffset() + out.WireCount());
  }
  return w;
}

void Feed(TRecordingHandler& h, TDataPacket& d, const TBytes& bytes, size_t from, size_t count, int32_t& needed) {
  d.CheckAndRealloc(int32_t(count));
  std::memcpy(d.Buffer.data() + d.WritePos, bytes.data() + from, count);
  d.WritePos += int32_t(count);
  h.OnData(d, needed);
}

// One table over every cipher, every MAC and both MAC orders. Each case
// writes eleven packets of different sizes with consecutive sequence numbers
// and reads them back fed whole, then one byte at a time; byte by byte, every
// call must report exactly the bytes missing up to the next step (the first
// cipher block, then the end of the packet).
TEST(SSH2Packet, RoundTripEveryCipherAndMACInBothOrdersWholeAndBytewise) {
  std::vector<TBytes> payloads;
  for (size_t i = 0; i < kPayloadSizes.size(); ++i) payloads.push_back(Pattern(kPayloadSizes[i], uint8_t(i * 13)));
  int cases = 0;
  for (OptCipher c : kCiphers)
    for (OptMAC m : kMACs)
      for (bool etm : {false, true}) {
        SCOPED_TRACE(Describe(c, m, etm));
        ++cases;
        const Written w = WritePackets(c, m, etm, payloads);
        const int32_t b = c ? CipherFactory::GetBlockSize(*c) : 8;
        const int32_t macSize = m ? CipherFactory::GetHMACSize(*m) : 0;
        for (size_t i = 0; i < payloads.size(); ++i) {
          // The encrypted part is whole blocks; at least 4 bytes of padding.
          const int32_t len = w.PacketLengths[i];
          EXPECT_EQ((etm ? len : len + 4) % b, 0);
          const int32_t pad = len - 1 - int32_t(payloads[i].size());
          EXPECT_GE(pad, 4);
          EXPECT_LT(pad, 4 + 16);
          const size_t next = i + 1 < payloads.size() ? w.Starts[i + 1] : w.Wire.size();
          EXPECT_EQ(next - w.Starts[i], size_t(4 + len + macSize));
          // Encrypt-then-MAC sends the length in clear.
          if (etm) {
            EXPECT_EQ(GetIntBE(w.Wire.data() + w.Starts[i]), uint32_t(len));
          }
        }

        TRecordingHandler whole;
        whole.SetCipher(MakeCipher(c, false), MakeMAC(m), etm);
        TDataPacket d1;
        int32_t needed = -1;
        Feed(whole, d1, w.Wire, 0, w.Wire.size(), needed);
        EXPECT_EQ(needed, 0);
        ASSERT_EQ(whole.Payloads, payloads);
        for (size_t i = 0; i < whole.Sequences.size(); ++i) EXPECT_EQ(whole.Sequences[i], i);
        EXPECT_FALSE(d1.HasUnreadData());

        TRecordingHandler bytewise;
        bytewise.SetCipher(MakeCipher(c, false), MakeMAC(m), etm);
        TDataPacket d2;
        const int32_t first = etm ? 4 : (c ? b : 4);
        size_t packet = 0;
        for (size_t k = 0; k < w.Wire.size(); ++k) {
          Feed(bytewise, d2, w.Wire, k, 1, needed);
          const size_t fed = k + 1;
          if (packet + 1 < w.Starts.size() && fed >= w.Starts[packet + 1]) ++packet;
          const size_t end = w.Starts[packet] + 4 + size_t(w.PacketLengths[packet]) + size_t(macSize);
          const size_t inPacket = fed - w.Starts[packet];
          const int32_t expected =
              fed == end || inPacket == 0 ? 0 : (inPacket < size_t(first) ? first - int32_t(inPacket) : int32_t(end - fed));
          ASSERT_EQ(needed, expected) << "after byte " << k;
        }
        ASSERT_EQ(bytewise.Payloads, payloads);
        EXPECT_EQ(bytewise.ReceiveSequence(), uint32_t(payloads.size()));
      }
  EXPECT_EQ(cases, int(kCiphers.size() * kMACs.size() * 2));
}

// The cipher state runs on from packet to packet (CBC chaining and the CTR
// counter are not restarted): the wire of several packets is the plain
// images encrypted as one stream.
TEST(SSH2Packet, CipherStateRunsAcrossPackets) {
  std::vector<TBytes> payloads = {Pattern(20, 1), Pattern(3, 2), Pattern(64, 3)};
  for (OptCipher c : kCiphers) {
    if (!c) continue;
    SCOPED_TRACE(CipherFactory::CipherAlgorithmToSSH2Name(*c));
    // Decrypting the whole stream at once gives the plain images.
    const Written w = WritePackets(c, std::nullopt, false, payloads);
    TBytes stream = w.Wire;
    MakeCipher(c, false)->TransformBlock(stream, 0, int32_t(stream.size()));
    TRecordingHandler h;
    TDataPacket d;
    int32_t needed = 0;
    Feed(h, d, stream, 0, stream.size(), needed);
    ASSERT_EQ(h.Payloads, payloads);
  }
}

struct SizeCase {
  const char* Name;
  OptCipher Cipher;
  bool EncryptThenMAC;
  size_t Payload;
  int32_t Padding;
  int32_t PacketLength;
  int32_t WireBytes;
};

TEST(SSH2Packet, PaddingAndLengthsOfTheWireImage) {
  const SizeCase cases[] = {
      {"no cipher, 1 byte", std::nullopt, false, 1, 10, 12, 16},
      {"16-byte block, 12 bytes", TQbSymmetricAlgorithm::saAES128_ctr, false, 12, 15, 28, 32},
      {"16-byte block, encrypt-then-MAC, 1 byte", TQbSymmetricAlgorithm::saAES128_ctr, true, 1, 14, 16, 20},
      {"8-byte block, 4 bytes", TQbSymmetricAlgorithm::saTripleDES_cbc, false, 4, 7, 12, 16},
      {"no cipher, empty", std::nullopt, false, 0, 11, 12, 16},
  };
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TSsh2Packet out;
    out.SetCipher(MakeCipher(k.Cipher, true), nullptr, k.EncryptThenMAC);
    TCountingRandom random;
    const TBytes payload = Pattern(k.Payload, 5);
    out.InitWithPayload(payload, 0, int32_t(payload.size()), 7, &random);
    EXPECT_EQ(out.Length, k.PacketLength);
    EXPECT_EQ(out.WireCount(), k.WireBytes);
    if (!k.Cipher || k.EncryptThenMAC) {
      EXPECT_EQ(GetIntBE(out.Buffer.data() + 4), uint32_t(k.PacketLength));
    }
    if (!k.Cipher) {
      EXPECT_EQ(out.Buffer[8], k.Padding);
    }
  }
}

// A plain packet image whose length and padding fields the cases overwrite.
TBytes PlainImage(uint32_t packetLength, uint8_t padding, size_t bytes) {
  TBytes b(bytes, 0);
  PutIntBE(packetLength, b.data());
  if (bytes > 4) b[4] = padding;
  return b;
}

struct RefusalCase {
  const char* Name;
  TBytes Wire;
  TQbErrorCode Error;
  const char* Message;  // part of the message, or null
};

TEST(SSH2Packet, BadLengthsAndPaddingsAreRefusedAndTheReaderStaysFailed) {
  const RefusalCase cases[] = {
      {"packet_length 0", PlainImage(0, 4, 8), TQbErrorCode::seInvalidPacketSize, "Packet size 0 is invalid"},
      {"packet_length 133121", PlainImage(133121, 4, 8), TQbErrorCode::seInvalidPacketSize, nullptr},
      {"missing bytes above the limit", PlainImage(0x7FFFFFF0u, 4, 8), TQbErrorCode::seInvalidPacketSize,
       "Packet size 2147483628 is invalid"},
      {"padding length 3", PlainImage(12, 3, 16), TQbErrorCode::seInvalidPaddingSize,
       "Padding length 3 is invalid"},
      {"padding longer than the packet", PlainImage(12, 200, 16), TQbErrorCode::seInvalidPaddingSize, nullptr},
      {"length not a whole number of blocks", PlainImage(13, 4, 17), TQbErrorCode::seInvalidPacketSize, nullptr},
  };
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TRecordingHandler h;
    TDataPacket d;
    int32_t needed = 0;
    try {
      Feed(h, d, k.Wire, 0, k.Wire.size(), needed);
      ADD_FAILURE() << "accepted";
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), k.Error);
      if (k.Message) {
        EXPECT_NE(std::string(e.what()).find(k.Message), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(h.Payloads.empty());
    EXPECT_TRUE(h.Failed());
    // Nothing after a broken packet is read: later data is refused too.
    const TBytes good = WritePackets(std::nullopt, std::nullopt, false, {Pattern(3, 1)}).Wire;
    EXPECT_EQ(QbErrorOf([&] { Feed(h, d, good, 0, good.size(), needed); }), TQbErrorCode::seConnectionClosed);
    EXPECT_TRUE(h.Payloads.empty());
  }
}

// A changed byte of the MAC, of the length or of the body is detected in
// both MAC orders.
TEST(SSH2Packet, AnyChangedByteFailsTheMACCheck) {
  for (bool etm : {false, true}) {
    SCOPED_TRACE(etm ? "encrypt-then-MAC" : "MAC-then-encrypt");
    const OptCipher c = TQbSymmetricAlgorithm::saAES128_ctr;
    const OptMAC m = TQbHMACAlgorithm::hmacSHA2_256;
    const Written w = WritePackets(c, m, etm, {Pattern(40, 9)});
    const size_t macStart = w.Wire.size() - 32;
    for (size_t at : {macStart, w.Wire.size() - 1, size_t(9), size_t(20)}) {
      TBytes bad = w.Wire;
      bad[at] ^= 0x01;
      TRecordingHandler h;
      h.SetCipher(MakeCipher(c, false), MakeMAC(m), etm);
      TDataPacket d;
      int32_t needed = 0;
      EXPECT_EQ(QbErrorOf([&] { Feed(h, d, bad, 0, bad.size(), needed); }),
                TQbErrorCode::seHashVerificationNotCorrespond)
          << "byte " << at;
      EXPECT_TRUE(h.Payloads.empty());
    }
  }
}

// A compression object that fails or never finishes breaks the connection;
// the packet is never delivered with an empty payload.
class TBrokenDecompressor final : public IQbCompression {
public:
  explicit TBrokenDecompressor(bool raise) : FRaise(raise) {}
  bool Compress(const void* in, int32_t len, int32_t, void* out, int32_t cap, int32_t& produced, bool) override {
    produced = len <= cap ? len : 0;
    if (produced) std::memcpy(out, in, size_t(len));
    return true;
  }
  bool Decompress(const void*, int32_t, int32_t, void*, int32_t, int32_t& produced) override {
    produced = 0;
    if (FRaise) throw Exception("inflate failed");
    return false;
  }
  void CompressStream(std::ostream&, const std::function<void()>&) override {}
  void DecompressToStream(std::ostream&, const std::function<void()>&) override {}

private:
  bool FRaise;
};

TEST(SSH2Packet, DecompressionFailureBreaksTheConnection) {
  for (bool raise : {true, false}) {
    SCOPED_TRACE(raise ? "decompressor raises" : "decompressor never finishes");
    const TBytes wire = WritePackets(std::nullopt, std::nullopt, false, {Pattern(50, 4)}).Wire;
    TRecordingHandler h;
    h.SetCompression(std::make_unique<TBrokenDecompressor>(raise));
    TDataPacket d;
    int32_t needed = 0;
    EXPECT_EQ(QbErrorOf([&] { Feed(h, d, wire, 0, wire.size(), needed); }), TQbErrorCode::seCorruptMessage);
    EXPECT_TRUE(h.Payloads.empty());
    EXPECT_TRUE(h.Failed());
  }
}

// ProcessData (the set-up phase's reader) compacts the buffer behind each
// packet and keeps the bytes of the next one.
TEST(SSH2Packet, ProcessDataKeepsTheNextPacketsBytes) {
  const Written w = WritePackets(std::nullopt, TQbHMACAlgorithm::hmacSHA1, false, {Pattern(2000, 1), Pattern(7, 2)});
  TRecordingHandler h;
  h.SetCipher(nullptr, MakeMAC(TQbHMACAlgorithm::hmacSHA1), false);
  TDataPacket d;
  std::memcpy(d.Buffer.data() + d.WritePos, w.Wire.data(), w.Wire.size() - 3);
  d.WritePos += int32_t(w.Wire.size() - 3);
  int32_t needed = 0;
  TSsh2Packet* p = h.ProcessData(d, needed);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TBytes(p->Buffer.begin(), p->Buffer.begin() + p->Length), Pattern(2000, 1));
  EXPECT_EQ(d.ReadPos, TDataPacket::HeadRoom);  // compacted
  EXPECT_EQ(h.ProcessData(d, needed), nullptr);
  EXPECT_EQ(needed, 3);
  std::memcpy(d.Buffer.data() + d.WritePos, w.Wire.data() + w.Wire.size() - 3, 3);
  d.WritePos += 3;
  p = h.ProcessData(d, needed);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TBytes(p->Buffer.begin(), p->Buffer.begin() + p->Length), Pattern(7, 2));
  EXPECT_FALSE(d.HasUnreadData());
}

TEST(SSH2Packet, OversizedOutgoingPayloadIsRefused) {
  TSsh2Packet out;
  const TBytes big(SSH2MaxPacketSize, 1);
  EXPECT_EQ(QbErrorOf([&] { out.InitWithPayload(big, 0, int32_t(big.size()), 0, nullptr); }),
            TQbErrorCode::seInvalidPacketSize);
  EXPECT_EQ(QbErrorOf([&] { out.InitWithPayload(big, 10, int32_t(big.size()), 0, nullptr); }),
            TQbErrorCode::seInvalidInputArgs);
}

}  // namespace
}  // namespace ombrix
