// Entry point shared by the libFuzzer target ssh_packet_fuzz and the replay
// tests SSHPacketFuzzReplay (label ssh): arbitrary bytes as what an SSH
// server sends first, its identification line (after other lines) and the
// binary packets behind it. The first byte chooses the keys in force: none,
// aes128-ctr with hmac-sha1, aes256-cbc with hmac-sha2-256 encrypt-then-MAC,
// or 3des-cbc with hmac-md5. The packets are read fed whole and, for small
// inputs, byte by byte. EQbError (and the run time's conversion error for a
// version that is not a number) is the clean refusal; a crash, an overrun or
// any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbClient.h"
#include "security/ssh/QbSSH2DataHandler.h"

namespace ombrix::fuzz {

class TSSHFuzzHandler final : public TSsh2DataHandler {
public:
  void OnPacket(TSsh2Packet& p) override { Total += size_t(p.Length); }
  void OnError(const Exception&) override {}
  void OnClosed() override {}
  size_t Total = 0;
};

inline void SetFuzzKeys(TSsh2DataHandler& h, uint8_t mode) {
  struct Keys {
    TQbSymmetricAlgorithm Cipher;
    TQbHMACAlgorithm MAC;
    bool EncryptThenMAC;
  };
  static const Keys keys[] = {
      {TQbSymmetricAlgorithm::saAES128_ctr, TQbHMACAlgorithm::hmacSHA1, false},
      {TQbSymmetricAlgorithm::saAES256_cbc, TQbHMACAlgorithm::hmacSHA2_256_etm, true},
      {TQbSymmetricAlgorithm::saTripleDES_cbc, TQbHMACAlgorithm::hmacMD5, false},
  };
  if (mode % 4 == 0) return;
  const Keys& k = keys[mode % 4 - 1];
  auto cipher = CipherFactory::CreateCipher(k.Cipher, TBytes(size_t(CipherFactory::GetKeySize(k.Cipher)), 0x11),
                                            TBytes(size_t(CipherFactory::GetBlockSize(k.Cipher)), 0x22));
  cipher->CreateDecryptor();
  h.SetCipher(std::move(cipher), CipherFactory::CreateHMAC(k.MAC, TBytes(20, 0x33)), k.EncryptThenMAC);
}

inline void ReadPackets(const TBytes& stream, size_t from, uint8_t mode, bool bytewise) {
  TSSHFuzzHandler h;
  SetFuzzKeys(h, mode);
  TDataPacket d;
  int32_t needed = 0;
  try {
    const size_t step = bytewise ? 1 : stream.size() - from;
    for (size_t at = from; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      d.CheckAndRealloc(int32_t(n));
      std::memcpy(d.Buffer.data() + d.WritePos, stream.data() + at, n);
      d.WritePos += int32_t(n);
      h.OnData(d, needed);
      if (needed < 0 || needed > SSH2MaxPacketSize) std::abort();
    }
  } catch (const EQbError&) {
  }
}

inline void FuzzSSHPacket(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t mode = data[0];
  const TBytes stream(data + 1, data + size);
  int32_t lineStart = 0, scan = 0;
  AnsiString line;
  bool found = false;
  try {
    found = TSshConnection::FindVersionLine(stream, 0, int32_t(stream.size()), lineStart, scan, line);
    if (found) TSshConnection::VerifyVersion(line);
  } catch (const EQbError&) {
  } catch (const EConvertError&) {
  }
  const size_t from = found ? size_t(scan) : 0;
  ReadPackets(stream, from, mode, false);
  if (stream.size() - from <= 4096) ReadPackets(stream, from, mode, true);
}

}  // namespace ombrix::fuzz
