// SSH-2 binary packets (RFC 4253, section 6): TSsh2Packet builds the wire
// image of an outgoing payload (compression, padding, sequence-numbered MAC,
// encryption in either MAC order) and checks and extracts a received one;
// TSsh2DataHandler finds packet boundaries in the receive buffer, decrypting
// the first block once to learn the length.
#pragma once

#include <cstdint>
#include <memory>

#include "security/ssh/QbDataHandler.h"

namespace ombrix {

class ICryptoTransform;
class IHashTransform;
class IQbCompression;
class IQbRandom;
class TPlainSocket;

// The largest packet (packet_length, or bytes still missing) accepted.
constexpr int32_t SSH2MaxPacketSize = 133120;

class TSsh2Packet {
public:
  TSsh2Packet();
  ~TSsh2Packet();
  TSsh2Packet(const TSsh2Packet&) = delete;
  TSsh2Packet& operator=(const TSsh2Packet&) = delete;

  // Builds the outgoing wire image of Payload[Offset, Offset+Count) with the
  // sequence number; padding comes from Random (the system's generator when
  // null). Raises seInvalidPacketSize when the packet would exceed the limit.
  void InitWithPayload(const TBytes& Payload, int32_t Offset, int32_t Count, uint32_t Sequence,
                       IQbRandom* Random);
  // Checks and extracts the received packet whose packet_length field is at
  // Offset of Data (at least 4) and whose bytes are all present; decrypts in
  // place. The payload lands in Buffer from index 0, its length in Length.
  // In MAC-then-encrypt order the first cipher block must already be
  // decrypted (ConstructPacket does that to learn the length).
  void InitFromStream(TBytes& Data, int32_t Offset, uint32_t Sequence);
  // Writes the wire image (without the leading sequence number).
  void WriteTo(TPlainSocket& Socket);

  // Cipher (in the direction of this packet's use), MAC and MAC order.
  void SetCipher(std::unique_ptr<ICryptoTransform> Cipher, std::unique_ptr<IHashTransform> MAC,
                 bool EncryptThenMAC);
  void SetCompression(std::unique_ptr<IQbCompression> Compression);

  ICryptoTransform* Cipher() const { return FCipher.get(); }
  IHashTransform* MAC() const { return FMAC.get(); }
  bool EncryptThenMAC() const { return FEncryptThenMAC; }
  int32_t BlockSize() const;
  int32_t MACSize() const;

  // The bytes that go on the wire: Buffer from offset 4, DataLength - 4 bytes.
  int32_t WireOffset() const { return 4; }
  int32_t WireCount() const { return DataLength - 4; }

  int32_t DataLength = 0;
  int32_t Length = 0;
  TBytes Buffer;

private:
  void CheckMAC(TBytes& Data, int32_t Offset, int32_t PacketLength, uint32_t Sequence);
  void Decompress(const TBytes& Data, int32_t Offset, int32_t Count);

  std::unique_ptr<ICryptoTransform> FCipher;
  std::unique_ptr<IHashTransform> FMAC;
  bool FEncryptThenMAC = false;
  std::unique_ptr<IQbCompression> FCompression;
  TBytes FScratch;
};

class TSsh2DataHandler : public TDataHandler {
public:
  TSsh2DataHandler();
  ~TSsh2DataHandler() override;

  // Governs received packets from the next packet boundary on.
  void SetCipher(std::unique_ptr<ICryptoTransform> Cipher, std::unique_ptr<IHashTransform> MAC,
                 bool EncryptThenMAC);
  void SetCompression(std::unique_ptr<IQbCompression> Compression);

  // True when one packet was extracted into Packet(). A packet that fails
  // its length, padding or MAC check raises EQbError; after that the handler
  // stays failed and raises seConnectionClosed on every later call.
  bool ConstructPacket(TDataPacket& Data, int32_t& Needed);
  // The extracted packet (the data packet then compacted), or null.
  TSsh2Packet* ProcessData(TDataPacket& Data, int32_t& Needed);
  // Delivers every complete packet to OnPacket, then compacts. Errors leave
  // to the caller (the socket reports them and closes).
  void OnData(TDataPacket& Data, int32_t& Needed) override;
  virtual void OnPacket(TSsh2Packet& Packet) = 0;

  TSsh2Packet& Packet() { return FPacket; }
  uint32_t ReceiveSequence() const { return FSequence; }
  // Strict key exchange: the sequence starts at 0 again after NEWKEYS.
  void ResetReceiveSequence() { FSequence = 0; }
  bool Failed() const { return FFailed; }

private:
  bool FFirstBlockDecrypted = false;
  bool FFailed = false;
  uint32_t FSequence = 0;
  TSsh2Packet FPacket;
};

}  // namespace ombrix
