// The SSL 3.0 protocol service (RFC 6101): its MD5/SHA-1 key-derivation
// stream, the record MAC with pad1/pad2, the handshake MAC of Finished and
// the service that ties them to the key block and the Finished message.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "security/tls/QbLayersProtocol.h"

namespace ombrix {

// The key-derivation function of RFC 6101 sections 6.1 and 6.2.2: block n is
// MD5(secret || SHA-1(n times the letter 'A' + n - 1 || secret || salt)),
// at most 26 blocks (416 bytes).
class TSsl3DeriveBytes final : public TBlockDeriveBytes {
public:
  static constexpr int32_t MaxBytes = 416;
  // randoms: client random || server random (64 bytes, else
  // seInvalidInputArgs); the salt is taken in that order when clientFirst,
  // else with the halves swapped.
  TSsl3DeriveBytes(const TBytes& secret, const TBytes& randoms, bool clientFirst);
  ~TSsl3DeriveBytes() override;
  // GetBytes raises seSsl3PseudoRandomError for a byte past the 416th.

private:
  void NextBlock() override;
  TBytes FSecret, FSalt;
  THash_MD5 FMD5;
  THash_SHA1 FSHA1;
  int32_t FCounter = 0;
};

// The record MAC (RFC 6101 section 5.2.3.1):
// hash(secret || pad2 || hash(secret || pad1 || data)).
class TSsl3RecordMAC final : public TKeyedHashAlgorithm {
public:
  // hash: haMD5 or haSHA1; an empty secret raises seInvalidInputArgs.
  TSsl3RecordMAC(TQbHashAlgorithm hash, const TBytes& macSecret);
  ~TSsl3RecordMAC() override;
  void Initialize() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  int32_t GetHashSize() const override { return FHash->GetHashSize(); }
  THashAlgorithmClassRef ClassType() const override;

private:
  void Start();
  std::unique_ptr<THashAlgorithm> FHash;
  TBytes FPad1, FPad2;
  bool FStarted = false;
};

// The handshake MAC of Finished and CertificateVerify (RFC 6101 section
// 5.6.9): hash(master || pad2 || hash(data || master || pad1)).
class TSsl3HandshakeMac final : public TKeyedHashAlgorithm {
public:
  // hash: haMD5 or haSHA1 (the object computes it); an empty master secret
  // raises seInvalidInputArgs.
  TSsl3HandshakeMac(TQbHashAlgorithm hash, std::unique_ptr<THashAlgorithm> hashObject, const TBytes& masterSecret);
  ~TSsl3HandshakeMac() override;
  void Initialize() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  int32_t GetHashSize() const override { return FHash->GetHashSize(); }
  THashAlgorithmClassRef ClassType() const override;

private:
  std::unique_ptr<THashAlgorithm> FHash;
  TBytes FPad1, FPad2;
};

class TSsl3HandshakeProtocol final : public THandshakeProtocolService {
public:
  using THandshakeProtocolService::THandshakeProtocolService;
  using THandshakeProtocolService::MakeMasterSecret;
  // 48 bytes of the derivation over the pre-master secret (the label is
  // not used in SSL 3.0).
  void MakeMasterSecret(const TBytes& secret, std::string_view label, const TBytes& seed) override;
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition& definition) override;
  void WriteFinishedMessage(THandshakeMessage& message) override;
  // A length other than 36 gets decode_error, other bytes decrypt_error.
  void VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) override;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TQbSSLProtocol GetProtocol() const override { return TQbSSLProtocol::spSsl3; }
  // MD5 handshake MAC || SHA-1 handshake MAC over the transcript and the
  // side's sender ("CLNT" or "SRVR").
  TBytes ComputeFinished(TQbSSLConnectionEnd side);
};

}  // namespace ombrix
