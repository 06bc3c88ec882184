/*
 * Turns payloads into SSH-2 wire packets and received bytes back into payloads. For sending,
 * InitWithPayload lays out the packet in Buffer behind four bytes for the sequence number, and
 * WriteTo sends what follows them. For receiving, ConstructPacket waits until a whole packet is in
 * the data buffer, has InitFromStream check and unpack it, then advances the read position and the
 * sequence number. Cipher, MAC and sequence state run on from packet to packet, so one error ends
 * the use of a TSsh2DataHandler for good.
 */
#include "security/ssh/QbSSH2DataHandler.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/ssh/QbSSHSocket.h"

namespace ombrix {

namespace {

// The largest payload a compressed packet may expand to.
constexpr int32_t MaxDecompressedSize = 262144;

[[noreturn]] void RaisePacketSize(int64_t size) {
  // The error text takes an int32, so a length such as 4294967295 is shown as 2147483647.
  const int32_t shown = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  RaiseQbErrorFmt(TQbErrorCode::seInvalidPacketSize, {shown});
}

}  // namespace

TSsh2Packet::TSsh2Packet() = default;
TSsh2Packet::~TSsh2Packet() {
  if (!Buffer.empty()) ct::SecureZero(Buffer.data(), Buffer.size());
}

void TSsh2Packet::SetCipher(std::unique_ptr<ICryptoTransform> Cipher, std::unique_ptr<IHashTransform> MAC,
                            bool EncryptThenMAC) {
  FCipher = std::move(Cipher);
  FMAC = std::move(MAC);
  FEncryptThenMAC = EncryptThenMAC;
}

void TSsh2Packet::SetCompression(std::unique_ptr<IQbCompression> Compression) {
  FCompression = std::move(Compression);
}

int32_t TSsh2Packet::BlockSize() const {
  if (!FCipher) return 8;
  const int32_t b = FCipher->GetOutputBlockSize();
  // Packets are padded to at least 8 bytes even when a cipher reports a smaller block: 1 becomes
  // 8, 16 stays 16.
  return b < 8 ? 8 : b;
}

int32_t TSsh2Packet::MACSize() const { return FMAC ? FMAC->Get_HashSize() : 0; }

void TSsh2Packet::InitWithPayload(const TBytes& Payload, int32_t Offset, int32_t Count, uint32_t Sequence,
                                  IQbRandom* Random) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Payload.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const uint8_t* source = Payload.data() + Offset;
  int32_t n = Count;
  if (FCompression) {
    // Room for growth by a tenth plus 12 bytes, rounded up to a multiple of 256. For 1000 bytes
    // that is 1112, rounded to 1280.
    const int64_t room = ((int64_t(Count) / 10 + Count + 267) / 256) * 256;
    if (room > SSH2MaxPacketSize * 2) RaisePacketSize(room);
    FScratch.assign(static_cast<size_t>(room), 0);
    int32_t produced = 0;
    if (!FCompression->Compress(source, Count, 0, FScratch.data(), static_cast<int32_t>(room), produced, true) ||
        produced < 0 || produced > room)
      RaiseQbError(TQbErrorCode::seCorruptMessage);
    source = FScratch.data();
    n = produced;
  }
  const int32_t b = BlockSize();
  const int32_t m = MACSize();
  // Pads to whole blocks: the length field counts in MAC-then-encrypt order and stays out in the
  // other. With b = 16 and n = 20 this gives 7 (4 + 1 + 20 + 7 = 32) or, for encrypt-then-MAC, 11
  // (1 + 20 + 11 = 32). The constants work because b divides 16. With n = 12 the first formula
  // gives -1, and adding a block makes it 15.
  int32_t p = (FEncryptThenMAC ? 15 : 11) - (n % b);
  if (p < 4) p += b;
  const int64_t packetLength = int64_t(n) + p + 1;
  if (packetLength > SSH2MaxPacketSize) RaisePacketSize(packetLength);
  Length = static_cast<int32_t>(packetLength);
  // Layout of Buffer: sequence number at 0, packet length at 4, padding length at 8, payload at 9,
  // then the padding, and the MAC at Length + 8. Buffer never shrinks here, so DataLength and not
  // its size tells where the packet ends.
  DataLength = Length + 8 + m;
  if (Buffer.size() < static_cast<size_t>(DataLength)) Buffer.resize(static_cast<size_t>(DataLength));
  uint8_t* d = Buffer.data();
  PutIntBE(static_cast<uint32_t>(Length), d + 4);
  d[8] = static_cast<uint8_t>(p);
  if (n > 0) std::memmove(d + 9, source, static_cast<size_t>(n));
  if (Random)
    Random->Random(d, 9 + n, p);
  else
    SystemRandomBytes(d + 9 + n, static_cast<size_t>(p));

  auto computeMAC = [&] {
    if (!FMAC) return;
    // The MAC covers the sequence number in front of the packet, which both sides count and which
    // is never sent.
    PutIntBE(Sequence, d);
    const TBytes digest = FMAC->ComputeHash(d, 0, Length + 8);
    std::memcpy(Buffer.data() + Length + 8, digest.data(), static_cast<size_t>(m));
  };
  if (FEncryptThenMAC) {
    // Starts at 8 because the length stays readable in this order. The MAC is computed afterwards,
    // over the encrypted bytes.
    if (FCipher) FCipher->TransformBlock(Buffer, 8, Length);
    computeMAC();
  } else {
    // Here the MAC covers the plain packet, so it must be taken before the cipher overwrites it;
    // the MAC itself stays unencrypted.
    computeMAC();
    if (FCipher) FCipher->TransformBlock(Buffer, 4, Length + 4);
  }
  PutIntBE(Sequence, Buffer.data());
}

void TSsh2Packet::WriteTo(TPlainSocket& Socket) { Socket.Write(Buffer, WireOffset(), WireCount()); }

void TSsh2Packet::CheckMAC(TBytes& Data, int32_t Offset, int32_t PacketLength, uint32_t Sequence) {
  if (Offset < 4) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const int32_t m = MACSize();
  // Overwrites the four bytes in front of the packet with the sequence number, so that the MAC
  // input is contiguous. This is why Offset must be at least 4.
  PutIntBE(Sequence, Data.data() + Offset - 4);
  const TBytes digest = FMAC->ComputeHash(Data.data(), Offset - 4, PacketLength + 8);
  if (static_cast<int32_t>(digest.size()) != m ||
      !ct::Equal(digest.data(), Data.data() + Offset + 4 + PacketLength, static_cast<size_t>(m)))
    RaiseQbError(TQbErrorCode::seHashVerificationNotCorrespond);
}

void TSsh2Packet::Decompress(const TBytes& Data, int32_t Offset, int32_t Count) {
  // A payload that cannot be decompressed is a broken connection: it is never
  // replaced by an empty or a raw payload.
  int32_t room = std::max(Count * 4, 256);
  for (;;) {
    // The buffer doubles until the output fits: 100 bytes start with 400, then 800, up to the cap.
    // Output that does not fit at the cap is an error, which bounds the memory a small packet can
    // claim.
    room = std::min(room, MaxDecompressedSize);
    if (Buffer.size() < static_cast<size_t>(room)) Buffer.resize(static_cast<size_t>(room));
    int32_t produced = 0;
    bool done = false;
    try {
      done = FCompression->Decompress(Data.data() + Offset, Count, 0, Buffer.data(), room, produced);
    } catch (const Exception&) {
      RaiseQbError(TQbErrorCode::seCorruptMessage);
    }
    if (produced < 0 || produced > room) RaiseQbError(TQbErrorCode::seCorruptMessage);
    if (done) {
      Length = produced;
      return;
    }
    if (room >= MaxDecompressedSize) RaiseQbError(TQbErrorCode::seCorruptMessage);
    room *= 2;
  }
}

void TSsh2Packet::InitFromStream(TBytes& Data, int32_t Offset, uint32_t Sequence) {
  if (Offset < 4 || static_cast<size_t>(Offset) + 4 > Data.size()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const uint32_t raw = GetIntBE(Data.data() + Offset);
  // Checked while still unsigned, so that the cast below cannot turn negative.
  if (raw < 1 || raw > static_cast<uint32_t>(SSH2MaxPacketSize)) RaisePacketSize(raw);
  const int32_t len = static_cast<int32_t>(raw);
  const int32_t m = MACSize();
  const int32_t b = BlockSize();
  if (static_cast<size_t>(Offset) + 4 + static_cast<size_t>(len) + static_cast<size_t>(m) > Data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // Whole cipher blocks only (RFC 4253, 6): the encrypted part is a multiple
  // of the block size (8 without a cipher).
  if ((FEncryptThenMAC ? len : len + 4) % b != 0) RaisePacketSize(len);
  // In this order a packet with a wrong MAC is refused before any of it is decrypted.
  if (FEncryptThenMAC && FMAC) CheckMAC(Data, Offset, len, Sequence);
  if (FCipher) {
    if (FEncryptThenMAC)
      FCipher->TransformBlock(Data, Offset + 4, len);
    else if (b < len + 4)
      FCipher->TransformBlock(Data, Offset + b, len + 4 - b);
  }
  // The first byte behind the length field, now in clear in either order. At least 4 bytes of
  // padding are required, and padding plus this byte must fit into len.
  const int32_t p = Data[static_cast<size_t>(Offset) + 4];
  if (p < 4 || p + 1 > len) RaiseQbErrorFmt(TQbErrorCode::seInvalidPaddingSize, {p});
  if (!FEncryptThenMAC && FMAC) CheckMAC(Data, Offset, len, Sequence);
  const int32_t payloadLength = len - p - 1;
  if (FCompression) {
    Decompress(Data, Offset + 5, payloadLength);
  } else {
    if (Buffer.size() < static_cast<size_t>(payloadLength)) Buffer.resize(static_cast<size_t>(payloadLength));
    if (payloadLength > 0)
      std::memcpy(Buffer.data(), Data.data() + Offset + 5, static_cast<size_t>(payloadLength));
    Length = payloadLength;
  }
}

TSsh2DataHandler::TSsh2DataHandler() = default;
TSsh2DataHandler::~TSsh2DataHandler() = default;

void TSsh2DataHandler::SetCipher(std::unique_ptr<ICryptoTransform> Cipher, std::unique_ptr<IHashTransform> MAC,
                                 bool EncryptThenMAC) {
  FPacket.SetCipher(std::move(Cipher), std::move(MAC), EncryptThenMAC);
}

void TSsh2DataHandler::SetCompression(std::unique_ptr<IQbCompression> Compression) {
  FPacket.SetCompression(std::move(Compression));
}

// Returning false means that more bytes are needed, with Needed as their number once it can be
// told. A later call with more data carries on from there.
bool TSsh2DataHandler::ConstructPacket(TDataPacket& Data, int32_t& Needed) {
  Needed = 0;
  if (FFailed) RaiseQbError(TQbErrorCode::seConnectionClosed);
  try {
    const int32_t u = Data.Unread();
    if (u <= 0) return false;
    const int32_t m = FPacket.MACSize();
    if (FPacket.EncryptThenMAC()) {
      Needed = 4 - u;
      if (Needed > 0) return false;
    } else if (!FFirstBlockDecrypted) {
      const int32_t first = FPacket.Cipher() ? FPacket.BlockSize() : 4;
      Needed = first - u;
      if (Needed > 0) return false;
      // Decrypting in place advances the cipher, so the flag keeps a second call for the same
      // packet from doing it again.
      if (FPacket.Cipher()) FPacket.Cipher()->TransformBlock(Data.Buffer, Data.ReadPos, first);
      FFirstBlockDecrypted = true;
    }
    const uint32_t len = GetIntBE(Data.Buffer.data() + Data.ReadPos);
    // With len = 28, a MAC of 32 and 16 bytes unread, 48 are missing. The sum is 64 bits wide
    // because len may be any 32-bit value here, and it is negative when the next packet has begun
    // to arrive.
    const int64_t needed = int64_t(len) + 4 + m - u;
    if (needed > SSH2MaxPacketSize) RaisePacketSize(needed);
    if (len < 1 || len > static_cast<uint32_t>(SSH2MaxPacketSize)) RaisePacketSize(len);
    Needed = static_cast<int32_t>(needed);
    if (Needed > 0) return false;
    Needed = 0;
    FPacket.InitFromStream(Data.Buffer, Data.ReadPos, FSequence);
    // Position, flag and sequence number move together, and only after the packet has passed its
    // checks.
    Data.ReadPos += static_cast<int32_t>(len) + 4 + m;
    FFirstBlockDecrypted = false;
    ++FSequence;
    return true;
  } catch (...) {
    // The stream position and the cipher state are lost: nothing after this
    // packet can be read.
    FFailed = true;
    Needed = 0;
    throw;
  }
}

TSsh2Packet* TSsh2DataHandler::ProcessData(TDataPacket& Data, int32_t& Needed) {
  if (!ConstructPacket(Data, Needed)) return nullptr;
  // Compacting does not touch the result, because InitFromStream has put the payload into the
  // packet's own Buffer.
  Data.ReduceBuffer();
  return &FPacket;
}

// Packets are unpacked one at a time, with OnPacket in between, so a cipher that OnPacket installs
// already applies to the next packet in the same buffer.
void TSsh2DataHandler::OnData(TDataPacket& Data, int32_t& Needed) {
  Needed = 0;
  while (ConstructPacket(Data, Needed)) OnPacket(FPacket);
  Data.ReduceBuffer();
}

}  // namespace ombrix
