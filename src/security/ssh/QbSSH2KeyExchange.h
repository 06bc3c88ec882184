// TKeyExchanger: one SSH-2 key exchange of a TSsh2Connection (RFC 4253
// sections 7 and 8, RFC 4419 group exchange, RFC 5656 ECDH, RFC 8731
// Curve25519, RFC 8268 groups, RFC 8332 rsa-sha2 host keys): KEXINIT
// negotiation, the Diffie-Hellman or ECDH messages, the exchange hash, the
// host-key check, key derivation and NEWKEYS. The first exchange runs
// synchronously inside Connect; re-exchanges advance packet by packet on
// the receive thread.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbBigInteger.h"

namespace ombrix {

class ICryptoTransform;
class IHashTransform;
class IQbCompression;
class TQbKey;
class TSsh2Connection;
class TSSHDataStream;
enum class TQbErrorCode : uint16_t;

class TKeyExchanger {
public:
  // Group-exchange request sizes (bits). A group outside 2048..8192 bits is
  // refused whatever the request said.
  static constexpr uint32_t GroupMinBits = 2048;
  static constexpr uint32_t GroupPreferredBits = 2048;
  static constexpr uint32_t GroupMaxBits = 8192;
  // The strict key exchange markers of OpenSSH (its PROTOCOL file, 1.10).
  static constexpr const char* StrictKexClient = "kex-strict-c-v00@openssh.com";
  static constexpr const char* StrictKexServer = "kex-strict-s-v00@openssh.com";

  enum TState : uint8_t {
    ksCreated, ksInitSent, ksDHInitSent, ksGroupRequested, ksGexInitSent, ksECDHInitSent, ksNewKeysSent, ksFinished
  };

  // SessionId is empty for the connection's first exchange.
  TKeyExchanger(TSsh2Connection& Connection, const TBytes& SessionId);
  virtual ~TKeyExchanger();
  TKeyExchanger(const TKeyExchanger&) = delete;
  TKeyExchanger& operator=(const TKeyExchanger&) = delete;

  // The whole first exchange on the connecting thread; failures raise.
  virtual bool SyncKeyExchange();
  // A client-started re-exchange: sends KEXINIT and returns.
  virtual void StartReexchange();
  // Advances a re-exchange by one received payload.
  virtual void AsyncProcessPacket(const TBytes& Payload);

  // The first name of Client (in its order) that Server contains, compared
  // without regard to ASCII case; raises Code with both lists otherwise.
  static AnsiString DecideAlgorithm(const AnsiString& Client, const AnsiString& Server, TQbErrorCode Code);

  TState State() const { return FState; }
  TQbKeyExchangeAlgorithm Method() const { return FMethod; }
  const TBytes& ExchangeHash() const { return FExchangeHash; }
  const TBytes& SessionId() const { return FSessionId; }

  // RFC 4253 7.2: HASH(K || H || Letter || session_id), extended with
  // HASH(K || H || K1 || ...) until Size bytes exist. K is the shared secret
  // as a big-endian magnitude.
  static TBytes DeriveKey(TQbHashAlgorithm Hash, const TBytes& K, const TBytes& H, char Letter,
                          const TBytes& SessionId, int32_t Size);
  // 1 < Value < P - 1: the check of e, f and g (RFC 4253 8, RFC 4419 3).
  static bool InGroupRange(const TBigInteger& Value, const TBigInteger& P);

protected:
  void SendInit();
  void ProcessInit(const TBytes& Payload);
  void SendFirstMethodMessage();
  void SendClientValue(uint8_t Type, int32_t RandomBytes, TState Next);
  void ProcessGroupReply(const TBytes& Payload, uint8_t Type, bool GroupExchange);
  void SendDHInit();
  void ProcessDHReply(const TBytes& Payload);
  void SendDHERequest();
  void ProcessDHEGroup(const TBytes& Payload);
  void SendDHEInit();
  void ProcessDHEReply(const TBytes& Payload);
  void SendECDHInit();
  void ProcessECDHReply(const TBytes& Payload);
  // Whatever reply the state waits for, then NEWKEYS.
  void ProcessReply(const TBytes& Payload);
  // The exchange hash of finite-field Diffie-Hellman; WithGroup for the
  // group exchange, which hashes the group's sizes and values too.
  TBytes CalcDHKeyHash(const TBytes& HostKey, bool WithGroup);
  TBytes CalcECDHKeyHash(const TBytes& HostKey);
  void WriteCommonHashInputs(TSSHDataStream& S, const TBytes& HostKey);
  TBytes HashOf(const TBytes& Data) const;
  // Verifies the trust in the key and the signature over H; raises
  // seVerifyHostKeyFailed or seHostKeyNotVerifed. An expected key that
  // differs refuses the server before its signature is checked; the server
  // key event is asked only about a key whose signature holds.
  void VerifyHostKey(const TBytes& HostKey, const TBytes& Signature, const TBytes& H);
  virtual bool VerifyKeySignature(TQbKey& Key, const TBytes& Signature, const TBytes& H);
  void FinishExchange(const TBytes& HostKey, const TBytes& Signature, const TBytes& H);
  void CreateEncAlg(std::unique_ptr<ICryptoTransform>& Cipher, std::unique_ptr<IHashTransform>& MAC,
                    bool& EncryptThenMAC, std::unique_ptr<IQbCompression>& Compressor, bool Sending);
  void SendNewKeys();
  void ProcessNewKeys(const TBytes& Payload);
  void SetSecretFromMagnitude(const TBytes& Magnitude);
  void ClearSecrets();

  TSsh2Connection& FConnection;
  TBytes FServerInit;  // I_S
  TBytes FClientInit;  // I_C
  TState FState = ksCreated;
  TQbKeyExchangeAlgorithm FMethod = TQbKeyExchangeAlgorithm::keCurve25519Sha256;
  TQbHashAlgorithm FHash = TQbHashAlgorithm::haSHA2_256;
  TBigInteger FPrime;
  TBigInteger FGenerator;
  TBigInteger FPrivate;
  TBigInteger FClientValue;  // e
  TBigInteger FServerValue;  // f
  TBytes FSharedSecret;      // K, big-endian magnitude
  TQbECName FCurve = TQbECName::x25519;
  std::unique_ptr<TQbKey> FEphemeralKey;
  TBytes FClientPoint;  // Q_C
  TBytes FServerPoint;  // Q_S
  TQbHashAlgorithm FSignatureHash = TQbHashAlgorithm::haNone;
  TBytes FExchangeHash;
  TBytes FSessionId;
  const bool FInitial;  // the connection's first exchange
  // Negotiated here, recorded in the connection information as well.
  AnsiString FHostKeyName;
  TQbAsymmetricAlgorithm FHostKeyAlgorithm = TQbAsymmetricAlgorithm::aaRSA;
  TQbSymmetricAlgorithm FCipherClient = TQbSymmetricAlgorithm::saAES256_ctr;
  TQbSymmetricAlgorithm FCipherServer = TQbSymmetricAlgorithm::saAES256_ctr;
  TQbHMACAlgorithm FHMACClient = TQbHMACAlgorithm::hmacSHA2_256;
  TQbHMACAlgorithm FHMACServer = TQbHMACAlgorithm::hmacSHA2_256;
  TQbCompressionAlgorithm FCompressionClient = TQbCompressionAlgorithm::csaNone;
  TQbCompressionAlgorithm FCompressionServer = TQbCompressionAlgorithm::csaNone;
};

}  // namespace ombrix
