/*
 * Runs the client side of an SSH-2 key exchange, first or repeated, from KEXINIT to the switch to
 * new keys. SendInit and ProcessInit settle the algorithms, a method-specific round trip yields
 * the shared secret, and FinishExchange accepts the server's host key and signature before
 * SendNewKeys derives the sending keys and ProcessNewKeys the receiving ones. SyncKeyExchange
 * fetches the packets itself in that order, while AsyncProcessPacket is handed them and picks the
 * step from FState. Both KEXINIT payloads are kept byte for byte, because the exchange hash covers
 * them.
 */
#include "security/ssh/QbSSH2KeyExchange.h"

#include <algorithm>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneSSHKeys.h"
#include "security/ssh/QbSSH2Connection.h"

namespace ombrix {

namespace {

using KEX = TQbKeyExchangeAlgorithm;

constexpr PacketTypeSSH2 MsgKexDHInit = 30;
constexpr PacketTypeSSH2 MsgKexDHReply = 31;
// The same number as the DH reply: what a packet 31 means depends on the method chosen in
// ProcessInit, and FState decides which parser gets it.
constexpr PacketTypeSSH2 MsgGexGroup = 31;
constexpr PacketTypeSSH2 MsgGexInit = 32;
constexpr PacketTypeSSH2 MsgGexReply = 33;
constexpr PacketTypeSSH2 MsgGexRequest = 34;

bool IsECDH(KEX m) {
  return m == KEX::keCurve25519Sha256 || m == KEX::keECDHSha2Nistp256 || m == KEX::keECDHSha2Nistp384 ||
         m == KEX::keECDHSha2Nistp521;
}
bool IsGroupExchange(KEX m) { return m == KEX::keDHExchSha256 || m == KEX::keDHExchSha1; }

TQbHashAlgorithm MethodHash(KEX m) {
  switch (m) {
    case KEX::keCurve25519Sha256:
    case KEX::keECDHSha2Nistp256:
    case KEX::keDHExchSha256:
    case KEX::keDHGroup14Sha256: return TQbHashAlgorithm::haSHA2_256;
    case KEX::keECDHSha2Nistp384: return TQbHashAlgorithm::haSHA2_384;
    case KEX::keECDHSha2Nistp521:
    case KEX::keDHGroup16Sha512:
    case KEX::keDHGroup18Sha512: return TQbHashAlgorithm::haSHA2_512;
    // The SHA-1 methods end here: group 1, group 14 with SHA-1 and group exchange with SHA-1. The
    // result serves both the exchange hash and the key derivation.
    default: return TQbHashAlgorithm::haSHA1;
  }
}

// Any bytes behind the last field fail the exchange.
void CheckEnd(const TSSHDataReader& r) {
  if (r.GetRest() != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
}

void CheckType(const TBytes& payload, PacketTypeSSH2 type) {
  if (payload.empty() || payload[0] != type) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
}

std::vector<std::string> SplitList(const AnsiString& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= list.size()) {
    // Without a further comma the end of the list takes its place, and the next start lies behind
    // the end, which stops the loop. Empty names are dropped: "a,,b" gives a and b, and an empty
    // list gives none.
    const size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

bool SameAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TBytes StripLeadingZeros(const TBytes& b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) ++i;
  return TBytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
}

template <class TList>
AnsiString ListText(TList* list, const TList& fallback) {
  return list ? list->AsString() : fallback.AsString();
}

// The offers of the connection information, or the defaults without one.
struct TOffers {
  AnsiString CiphersClient, CiphersServer, MACs;
};

TOffers OffersOf(TQbSSHConnectionInfo* info) {
  TOffers o;
  if (info) {
    o.CiphersClient = info->CiphersClient().AsString();
    o.CiphersServer = info->CiphersServer().AsString();
    o.MACs = info->HMACAlgorithms().AsString();
    return o;
  }
  TQbSSHCiphers ciphers;
  ciphers.SetAlgorithms(DefaultSSHCiphers());
  TQbSSHHMacAlgorithms macs;
  macs.SetAlgorithms(DefaultSSHHMacAlgorithms());
  o.CiphersClient = o.CiphersServer = ciphers.AsString();
  o.MACs = macs.AsString();
  return o;
}

// The magnitude is reduced to its shortest form first, so 00 00 7F is written as 7F. The secret
// enters the exchange hash and the key derivation through here, and both sides must hash the same
// bytes.
void WriteBytesAsMpint(TSSHDataStream& s, const TBytes& magnitude) { s.WriteAsBigInteger(StripLeadingZeros(magnitude)); }

}  // namespace

// FInitial is taken from the session id as passed in. It stays true after FinishExchange has
// filled FSessionId, and ProcessNewKeys relies on that.
TKeyExchanger::TKeyExchanger(TSsh2Connection& Connection, const TBytes& SessionId)
    : FConnection(Connection), FSessionId(SessionId), FInitial(SessionId.empty()) {}

TKeyExchanger::~TKeyExchanger() { ClearSecrets(); }

// Runs at the end of a finished exchange and again from the destructor, which covers an exchange
// that broke off. After it no more keys can be derived.
void TKeyExchanger::ClearSecrets() {
  if (!FSharedSecret.empty()) ct::SecureZero(FSharedSecret.data(), FSharedSecret.size());
  FSharedSecret.clear();
  FPrivate.SetToZero();
  FEphemeralKey.reset();
}

bool TKeyExchanger::InGroupRange(const TBigInteger& Value, const TBigInteger& P) {
  // Leaves out 0, 1 and p - 1, whose powers take at most two values and would make the secret
  // guessable. For p = 23 the range is 2 to 21.
  return !Value.IsNegative() && Value.Greater(TBigInteger(1)) && Value.Less(P.Minus(1));
}

AnsiString TKeyExchanger::DecideAlgorithm(const AnsiString& Client, const AnsiString& Server, TQbErrorCode Code) {
  const std::vector<std::string> server = SplitList(Server);
  // The client's order decides: client "a,b" against server "b,a" gives a. The name is returned in
  // the client's spelling.
  for (const std::string& name : SplitList(Client))
    for (const std::string& offered : server)
      if (SameAscii(name, offered)) return name;
  // Both lists go into the message, so that the user can see why nothing matched.
  throw EQbError::CreateFmt(std::string(EQbError(Code).what()) + " (%s <-> %s)", {Client, Server}, Code);
}

TBytes TKeyExchanger::HashOf(const TBytes& Data) const {
  return CipherFactory::CreateHash(FHash)->ComputeHash(Data);
}

TBytes TKeyExchanger::DeriveKey(TQbHashAlgorithm Hash, const TBytes& K, const TBytes& H, char Letter,
                                const TBytes& SessionId, int32_t Size) {
  TSSHDataStream prefix;
  // K and H open every hash input below, so they are built once.
  WriteBytesAsMpint(prefix, K);
  prefix.WriteBuf(H);
  TSSHDataStream first(prefix.Length() + 1 + static_cast<int32_t>(SessionId.size()));
  first.WriteBuf(prefix.ToBytes());
  first.WriteByte(static_cast<uint8_t>(Letter));
  first.WriteBuf(SessionId);
  TBytes out = CipherFactory::CreateHash(Hash)->ComputeHash(first.ToBytes());
  // Each further block hashes K, H and all the output so far. With a 32-byte hash and Size 64 the
  // loop runs once; Size 20 needs no extra round and is cut down below.
  while (static_cast<int32_t>(out.size()) < Size) {
    TSSHDataStream more;
    more.WriteBuf(prefix.ToBytes());
    more.WriteBuf(out);
    const TBytes next = CipherFactory::CreateHash(Hash)->ComputeHash(more.ToBytes());
    out.insert(out.end(), next.begin(), next.end());
  }
  // A Size of 0 or less gives an empty key.
  out.resize(static_cast<size_t>(std::max(Size, 0)));
  return out;
}

// ---- KEXINIT

void TKeyExchanger::SendInit() {
  TSshConnectionParameters& p = FConnection.Parameters();
  const TOffers offers = OffersOf(p.ConnectionInfo);
  // An empty list could never lead to an agreement, so it fails here with its own error, before
  // anything is sent.
  if (p.KeyExchangeAlgorithms.empty()) RaiseQbError(TQbErrorCode::seVerifyKeyExAlgFailed);
  if (p.HostKeyAlgorithms.empty()) RaiseQbError(TQbErrorCode::seVerifyHostKeyFailed);
  if (offers.CiphersClient.empty() || offers.CiphersServer.empty()) RaiseQbError(TQbErrorCode::seVerifyEncAlgFailed);
  if (offers.MACs.empty()) RaiseQbError(TQbErrorCode::seVerifyMacAlgFailed);
  if (p.CompressionClient.empty() || p.CompressionServer.empty())
    RaiseQbError(TQbErrorCode::seVerifyCompressAlgFailed);
  // The markers: extension negotiation (RFC 8308) and, in the first
  // exchange, strict key exchange.
  bool hasExtInfo = false, hasStrict = false;
  for (const std::string& name : SplitList(p.KeyExchangeAlgorithms)) {
    hasExtInfo |= name == "ext-info-c";
    hasStrict |= name == StrictKexClient;
  }
  // The markers are added to the connection's own parameters and not to a copy. ProcessInit reads
  // the same list to see whether strict mode was offered, and a later exchange finds them already
  // present.
  if (!hasExtInfo) p.KeyExchangeAlgorithms += ",ext-info-c";
  if (!hasStrict && FInitial) p.KeyExchangeAlgorithms += std::string(",") + StrictKexClient;

  TSSH2DataStream s;
  s.WritePacketType(SshMsg::KexInit);
  TBytes cookie(16);
  (p.Random ? p.Random : SystemRandom())->Random(cookie.data(), 0, 16);
  s.WriteBuf(cookie);
  s.WriteAStr(p.KeyExchangeAlgorithms);
  s.WriteAStr(p.HostKeyAlgorithms);
  s.WriteAStr(offers.CiphersClient);
  s.WriteAStr(offers.CiphersServer);
  // Written twice, once for each direction; the same MAC list serves both.
  s.WriteAStr(offers.MACs);
  s.WriteAStr(offers.MACs);
  s.WriteAStr(p.CompressionClient);
  s.WriteAStr(p.CompressionServer);
  // The two language lists stay empty. The flag behind them says that no guessed packet follows,
  // and the final number is reserved.
  s.WriteAStr("");
  s.WriteAStr("");
  s.WriteBool(false);
  s.WriteInt32(0);
  // The payload is kept exactly as sent, because the exchange hash needs the same bytes again.
  FClientInit = s.ToBytes();
  // The state is set before the packet leaves, so that an answer finds it already in place.
  FState = ksInitSent;
  FConnection.TransmitPacket(FClientInit);
}

void TKeyExchanger::ProcessInit(const TBytes& Payload) {
  // Kept whole for the exchange hash, like our own payload in SendInit.
  FServerInit = Payload;
  CheckType(Payload, SshMsg::KexInit);
  TSshConnectionParameters& p = FConnection.Parameters();
  TQbSSHConnectionInfo* info = p.ConnectionInfo;
  const TOffers offers = OffersOf(info);
  TSSH2DataReader r(Payload);
  r.ReadPacketType();
  // Skips the cookie, which matters only as part of the hashed payload.
  r.Read(16);
  // Each call reads the next name list, so the calls below must keep the order of the message.
  auto text = [&r] {
    const TBytes b = r.ReadString();
    return AnsiString(b.begin(), b.end());
  };

  const AnsiString serverKex = text();
  const AnsiString kex = DecideAlgorithm(p.KeyExchangeAlgorithms, serverKex, TQbErrorCode::seInvalidKeyExchangeAlgorithm);
  bool clientStrict = false, serverStrict = false;
  // Strict mode needs both markers, ours in the list we offered and the server's in its own.
  for (const std::string& name : SplitList(p.KeyExchangeAlgorithms)) clientStrict |= name == StrictKexClient;
  for (const std::string& name : SplitList(serverKex)) serverStrict |= name == StrictKexServer;
  FMethod = CipherFactory::SSH2NameToKeyExchangeAlgorithm(kex);
  FHash = MethodHash(FMethod);
  switch (FMethod) {
    case KEX::keCurve25519Sha256: FCurve = TQbECName::x25519; break;
    case KEX::keECDHSha2Nistp256: FCurve = TQbECName::secp256r1; break;
    case KEX::keECDHSha2Nistp384: FCurve = TQbECName::secp384r1; break;
    case KEX::keECDHSha2Nistp521: FCurve = TQbECName::secp521r1; break;
    case KEX::keDHGroup1Sha1: FPrime = ModpPrime1024(); break;
    case KEX::keDHGroup14Sha1:
    case KEX::keDHGroup14Sha256: FPrime = ModpPrime2048(); break;
    case KEX::keDHGroup16Sha512: FPrime = ModpPrime4096(); break;
    case KEX::keDHGroup18Sha512: FPrime = ModpPrime8192(); break;
    default: break;
  }
  // Group exchange gets its generator from the server in ProcessDHEGroup, and the curve methods
  // use none.
  if (!IsECDH(FMethod) && !IsGroupExchange(FMethod)) FGenerator = TBigInteger(2);

  FHostKeyName = DecideAlgorithm(p.HostKeyAlgorithms, text(), TQbErrorCode::seVerifyHostKeyFailed);
  FHostKeyAlgorithm = CipherFactory::SSH2NameToPublicKeyAlgorithm(FHostKeyName);
  FSignatureHash = CipherFactory::SSH2NameToHashAlgorithm(FHostKeyName);

  // The client's cipher, MAC and compression are for what we send, the server's for what we
  // receive; CreateEncAlg picks between them by direction. The two directions may differ.
  FCipherClient = CipherFactory::SSH2NameToCipherAlgorithm(
      DecideAlgorithm(offers.CiphersClient, text(), TQbErrorCode::seVerifyEncAlgFailed));
  FCipherServer = CipherFactory::SSH2NameToCipherAlgorithm(
      DecideAlgorithm(offers.CiphersServer, text(), TQbErrorCode::seVerifyEncAlgFailed));
  FHMACClient = CipherFactory::SSH2NameToHMACAlgorithm(
      DecideAlgorithm(offers.MACs, text(), TQbErrorCode::seVerifyMacAlgFailed));
  FHMACServer = CipherFactory::SSH2NameToHMACAlgorithm(
      DecideAlgorithm(offers.MACs, text(), TQbErrorCode::seVerifyMacAlgFailed));
  FCompressionClient = CipherFactory::SSH2NameToCompressionAlgorithm(
      DecideAlgorithm(p.CompressionClient, text(), TQbErrorCode::seVerifyCompressAlgFailed));
  FCompressionServer = CipherFactory::SSH2NameToCompressionAlgorithm(
      DecideAlgorithm(p.CompressionServer, text(), TQbErrorCode::seVerifyCompressAlgFailed));
  // The language lists are read and ignored, since the fields behind them can only be reached by
  // reading past them.
  r.ReadString();
  r.ReadString();
  const bool guessFollows = r.ReadBool();
  r.ReadUInt32();
  CheckEnd(r);
  // A guessed packet is never accepted, even a correct guess.
  if (guessFollows) RaiseQbError(TQbErrorCode::seInvalidMessage);
  // Comes after the whole message has been accepted, so a malformed KEXINIT cannot change the
  // connection's mode.
  FConnection.SetStrictKeyExchange(clientStrict && serverStrict, FInitial);

  if (info) {
    TQbSSHConnectionInfoUtils::SetKeyExchangeAlgorithm(*info, FMethod);
    TQbSSHConnectionInfoUtils::SetHostKeyAlgorithmName(*info, FHostKeyName);
    TQbSSHConnectionInfoUtils::SetHostKeyAlgorithm(*info, FHostKeyAlgorithm);
    TQbSSHConnectionInfoUtils::SetCipherClient(*info, FCipherClient);
    TQbSSHConnectionInfoUtils::SetCipherServer(*info, FCipherServer);
    TQbSSHConnectionInfoUtils::SetHMACClient(*info, FHMACClient);
    TQbSSHConnectionInfoUtils::SetHMACServer(*info, FHMACServer);
    TQbSSHConnectionInfoUtils::SetCompressionClient(*info, FCompressionClient);
    TQbSSHConnectionInfoUtils::SetCompressionServer(*info, FCompressionServer);
  }
}

void TKeyExchanger::SendFirstMethodMessage() {
  if (IsECDH(FMethod))
    SendECDHInit();
  else if (IsGroupExchange(FMethod))
    SendDHERequest();
  else
    SendDHInit();
}

// ---- Diffie-Hellman

namespace {
// x from RandomBytes random bytes (zeroed afterwards), e = g^x mod p.
void MakeDHValues(IQbRandom* random, int32_t randomBytes, const TBigInteger& g, const TBigInteger& p,
                  TBigInteger& x, TBigInteger& e) {
  TBytes bytes(static_cast<size_t>(randomBytes));
  for (;;) {
    random->Random(bytes.data(), 0, randomBytes);
    x = TBigInteger(bytes);
    ct::SecureZero(bytes.data(), bytes.size());
    // An exponent of 0 or 1 would give e = 1 or e = g and reveal x at once, so new bytes are
    // drawn.
    if (!x.IsZero() && !x.Equal(TBigInteger(1))) break;
  }
  e = g.ModPow(x, p);
}
}  // namespace

// e = g^x mod p with x from RandomBytes random bytes, sent as the client's
// value in a message of type Type; the state then waits for its reply.
void TKeyExchanger::SendClientValue(uint8_t Type, int32_t RandomBytes, TState Next) {
  TSshConnectionParameters& p = FConnection.Parameters();
  // FPrime and FGenerator must be set by now, from ProcessInit for a fixed group or from
  // ProcessDHEGroup. FPrivate is kept for the reply, and FClientValue for the exchange hash.
  MakeDHValues((p.Random ? p.Random : SystemRandom()).get(), RandomBytes, FGenerator, FPrime, FPrivate, FClientValue);
  TSSH2DataStream s;
  s.WritePacketType(Type);
  s.WriteBI(FClientValue);
  FState = Next;
  FConnection.TransmitPacket(s.ToBytes());
}

// The server's host key, f and signature; f must lie strictly between 1 and
// p - 1 before K = f^x mod p is computed.
void TKeyExchanger::ProcessGroupReply(const TBytes& Payload, uint8_t Type, bool GroupExchange) {
  CheckType(Payload, Type);
  TSSH2DataReader r(Payload);
  r.ReadPacketType();
  const TBytes hostKey = r.ReadString();
  FServerValue = r.ReadAsBigInteger();
  const TBytes signature = r.ReadString();
  CheckEnd(r);
  if (!InGroupRange(FServerValue, FPrime)) RaiseQbError(TQbErrorCode::seServerF_OutOfRange);
  // The hash below includes this secret, so it must be set before CalcDHKeyHash runs.
  FSharedSecret = FServerValue.ModPow(FPrivate, FPrime).GetBytes();
  FinishExchange(hostKey, signature, CalcDHKeyHash(hostKey, GroupExchange));
}

void TKeyExchanger::SendDHInit() { SendClientValue(MsgKexDHInit, 64, ksDHInitSent); }

void TKeyExchanger::ProcessDHReply(const TBytes& Payload) { ProcessGroupReply(Payload, MsgKexDHReply, false); }

void TKeyExchanger::SendDHERequest() {
  TSSH2DataStream s;
  s.WritePacketType(MsgGexRequest);
  // The same three sizes enter the exchange hash in CalcDHKeyHash. If the two places differed, the
  // server's signature would not verify.
  s.WriteInt32(GroupMinBits);
  s.WriteInt32(GroupPreferredBits);
  s.WriteInt32(GroupMaxBits);
  FState = ksGroupRequested;
  FConnection.TransmitPacket(s.ToBytes());
}

void TKeyExchanger::ProcessDHEGroup(const TBytes& Payload) {
  CheckType(Payload, MsgGexGroup);
  TSSH2DataReader r(Payload);
  r.ReadPacketType();
  FPrime = r.ReadAsBigInteger();
  FGenerator = r.ReadAsBigInteger();
  CheckEnd(r);
  // A small group gives no security and a huge one costs without end; the
  // generator must not be 0, 1 or p - 1.
  const int32_t bits = FPrime.BitCount();
  // The limits are the sizes asked for in SendDHERequest, so a server cannot answer with a group
  // outside them. An even number cannot be a prime of this size.
  if (bits < static_cast<int32_t>(GroupMinBits) || bits > static_cast<int32_t>(GroupMaxBits) || !FPrime.IsOdd() ||
      !InGroupRange(FGenerator, FPrime))
    RaiseQbError(TQbErrorCode::seInvalidMessage);
}

void TKeyExchanger::SendDHEInit() {
  // The length of the exponent follows the group: a prime of 2047 bits gets 64 random bytes (512
  // bits), one of 2048 bits gets 128 (1024 bits).
  SendClientValue(MsgGexInit, FPrime.BitCount() < 2048 ? 64 : 128, ksGexInitSent);
}

void TKeyExchanger::ProcessDHEReply(const TBytes& Payload) { ProcessGroupReply(Payload, MsgGexReply, true); }

// ---- elliptic curves

void TKeyExchanger::SendECDHInit() {
  TSshConnectionParameters& p = FConnection.Parameters();
  // A new key for each exchange. It must live until ProcessECDHReply has used its private part,
  // and ClearSecrets frees it.
  FEphemeralKey = std::make_unique<TQbKey>();
  FEphemeralKey->GenerateEC(FCurve, p.Random.get());
  const TQbECData& ec = FEphemeralKey->ECData();
  // The encoded point is kept because the exchange hash takes the same bytes that were sent.
  FClientPoint = ec.ECCryptography->EncodePointToOctetString(ec.PublicPoint.get());
  TSSH2DataStream s;
  s.WritePacketType(MsgKexDHInit);
  s.WriteAsString(FClientPoint);
  FState = ksECDHInitSent;
  FConnection.TransmitPacket(s.ToBytes());
}

void TKeyExchanger::ProcessECDHReply(const TBytes& Payload) {
  CheckType(Payload, MsgKexDHReply);
  TSSH2DataReader r(Payload);
  r.ReadPacketType();
  const TBytes hostKey = r.ReadString();
  FServerPoint = r.ReadString();
  const TBytes signature = r.ReadString();
  CheckEnd(r);
  const TQbECData& ec = FEphemeralKey->ECData();
  TQbCustomECCryptography& curve = *ec.ECCryptography;
  if (FCurve == TQbECName::x25519) {
    if (FServerPoint.size() != 32) RaiseQbError(TQbErrorCode::seIllegalKeyShareParameters);
    auto point = curve.DecodePointFromOctetString(FServerPoint, 0, 32);
    TBytes shared = curve.EncodePointToOctetString(curve.MulPoint(point.get(), ec.PrivateKoef.get()).get());
    // A server point of small order gives an all-zero result whatever our private key is, so the
    // secret would be known to everyone. RFC 8731 requires this check.
    const bool allZero = std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; });
    if (allZero || shared.size() != 32) RaiseQbError(TQbErrorCode::seIllegalKeyShareParameters);
    FSharedSecret = StripLeadingZeros(shared);
    ct::SecureZero(shared.data(), shared.size());
  } else {
    auto point = curve.DecodePointFromOctetString(FServerPoint, 0, static_cast<int32_t>(FServerPoint.size()));
    TBytes shared = curve.EncodePointToOctetString(curve.MulPoint(point.get(), ec.PrivateKoef.get()).get());
    const size_t size = static_cast<size_t>(curve.Size);
    // Expects an uncompressed point: one format byte, then x and y of equal size. For P-256 that
    // is 1 + 32 + 32 = 65 bytes.
    if (shared.size() != 2 * size + 1) RaiseQbError(TQbErrorCode::seIllegalKeyShareParameters);
    // Only the x coordinate is the shared secret; the format byte in front and y behind it are
    // left out.
    FSharedSecret = StripLeadingZeros(TBytes(shared.begin() + 1, shared.begin() + 1 + static_cast<std::ptrdiff_t>(size)));
    ct::SecureZero(shared.data(), shared.size());
  }
  FinishExchange(hostKey, signature, CalcECDHKeyHash(hostKey));
}

// ---- exchange hashes

void TKeyExchanger::WriteCommonHashInputs(TSSHDataStream& S, const TBytes& HostKey) {
  // The order is fixed by the protocol: both version strings, both KEXINIT payloads with the
  // client's first, then the host key. The server signs a hash over the same sequence, so any
  // difference shows up as a bad signature.
  const TSshConnectionParameters& p = FConnection.Parameters();
  S.WriteAStr(p.ClientVersion);
  S.WriteAStr(p.ServerVersion);
  S.WriteAsString(FClientInit);
  S.WriteAsString(FServerInit);
  S.WriteAsString(HostKey);
}

TBytes TKeyExchanger::CalcDHKeyHash(const TBytes& HostKey, bool WithGroup) {
  TSSHDataStream s;
  WriteCommonHashInputs(s, HostKey);
  if (WithGroup) {
    // Group exchange (RFC 4419): the sizes asked for and the group given.
    s.WriteInt32(GroupMinBits);
    s.WriteInt32(GroupPreferredBits);
    s.WriteInt32(GroupMaxBits);
    s.WriteBI(FPrime);
    s.WriteBI(FGenerator);
  }
  // Client value, server value and secret close the input in this order, behind the group data if
  // there is any.
  s.WriteBI(FClientValue);
  s.WriteBI(FServerValue);
  WriteBytesAsMpint(s, FSharedSecret);
  return HashOf(s.ToBytes());
}

TBytes TKeyExchanger::CalcECDHKeyHash(const TBytes& HostKey) {
  TSSHDataStream s;
  WriteCommonHashInputs(s, HostKey);
  s.WriteAsString(FClientPoint);
  s.WriteAsString(FServerPoint);
  WriteBytesAsMpint(s, FSharedSecret);
  return HashOf(s.ToBytes());
}

// ---- host key

bool TKeyExchanger::VerifyKeySignature(TQbKey& Key, const TBytes& Signature, const TBytes& H) {
  TQbHashAlgorithm hash = FSignatureHash;
  if (Key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC) {
    if (!Key.ECData().ECCryptography) return false;
    Key.ECData().ECCryptography->SSHFormat = true;
    // With haNone the key receives H itself as the message to verify. The fallback below leaves
    // this alone, because it applies only to keys that are not elliptic.
    if (Key.ECData().ECName == TQbECName::x25519) hash = TQbHashAlgorithm::haNone;
  }
  if (hash == TQbHashAlgorithm::haNone && Key.GetAlgorithm() != TQbAsymmetricAlgorithm::aaEC)
    hash = CipherFactory::PublicKeyAlgorithmToHashAlgorithm(Key.GetAlgorithm(), Key.ECData().ECName);
  try {
    return Key.VerifySign(H, Signature, hash, TQbPaddingMode::pmPKCS1);
  } catch (const Exception&) {
    // An exception during the check counts as a signature that does not hold.
    return false;
  }
}

void TKeyExchanger::VerifyHostKey(const TBytes& HostKey, const TBytes& Signature, const TBytes& H) {
  TSshConnectionParameters& p = FConnection.Parameters();
  {
    TSSHDataReader r(HostKey);
    const TBytes type = r.ReadString();
    // The type named inside the key blob must belong to the negotiated algorithm, or the server
    // could answer with a kind of key that was not agreed on.
    if (CipherFactory::SSH2NameToPublicKeyAlgorithm(AnsiString(type.begin(), type.end())) != FHostKeyAlgorithm)
      RaiseQbError(TQbErrorCode::seVerifyHostKeyFailed);
  }
  TSSHDataReader r(Signature);
  const TBytes nameBytes = r.ReadString();
  const AnsiString name(nameBytes.begin(), nameBytes.end());
  // The signature names its own algorithm. Another name is taken only if it uses the same kind of
  // key and stands in our list, for example an RSA signature with a different hash. The recorded
  // name and hash then follow the signature.
  if (!SameAscii(name, FHostKeyName)) {
    if (CipherFactory::SSH2NameToPublicKeyAlgorithm(name) != FHostKeyAlgorithm)
      RaiseQbError(TQbErrorCode::seVerifyHostKeyFailed);
    // The arguments are swapped on purpose: the server's single name is looked up in our own
    // offers, and the call throws if it is not among them.
    FHostKeyName = DecideAlgorithm(name, p.HostKeyAlgorithms, TQbErrorCode::seVerifyHostKeyFailed);
    FSignatureHash = CipherFactory::SSH2NameToHashAlgorithm(FHostKeyName);
    if (p.ConnectionInfo) TQbSSHConnectionInfoUtils::SetHostKeyAlgorithmName(*p.ConnectionInfo, FHostKeyName);
  }
  const TBytes signature = r.ReadString();
  CheckEnd(r);

  // The key is read within the caps of the key reader: a huge key would
  // make the signature check below cost minutes.
  TQbKey key;
  try {
    TQbKeyUtils::SetSSHKeyData(key, HostKey);
  } catch (const Exception&) {
    // Whatever the key reader reports, the caller sees one error for a host key that could not be
    // accepted.
    RaiseQbError(TQbErrorCode::seHostKeyNotVerifed);
  }

  // An expected key is compared first: a server offering another key is
  // refused without any computation over its key, unless the event (which
  // sees only keys whose signature holds) takes it.
  bool verdict = false;
  if (p.HostKey) {
    try {
      verdict = p.HostKey->Equals(&key);
    } catch (const Exception&) {
      // A key that cannot be compared counts as a different key.
      verdict = false;
    }
  }
  // The key the server offered goes into the refusal as ssh-keygen -l
  // shows it, so that the user can compare it with the server's own.
  auto refuseOffered = [&key, this]() {
    AnsiString fingerprint;
    try {
      fingerprint = TQbOpenSSHKeys::GetFingerprintSHA256Text(key);
    } catch (const Exception&) {
    }
    throw EQbError::CreateFmt("%s: the server offered the %s key %s",
                              {std::string_view(QbErrorMessage(TQbErrorCode::seHostKeyNotVerifed)),
                               std::string_view(FHostKeyName), std::string_view(fingerprint)},
                              TQbErrorCode::seHostKeyNotVerifed);
  };
  if (!verdict && !p.OnServerKeyValidate) refuseOffered();
  // Needed even when the key equals the expected one: a public key can be copied, and only the
  // signature over H shows that the server holds the private part.
  if (!VerifyKeySignature(key, signature, H))
    throw EQbError::CreateFmt("%s: the server's signature over the key exchange does not hold for its key",
                              {std::string_view(QbErrorMessage(TQbErrorCode::seHostKeyNotVerifed))},
                              TQbErrorCode::seHostKeyNotVerifed);
  // The verdict is still false here, so the key is refused unless the event changes it.
  if (!verdict) p.OnServerKeyValidate(this, &key, verdict);
  if (!verdict) refuseOffered();
}

void TKeyExchanger::FinishExchange(const TBytes& HostKey, const TBytes& Signature, const TBytes& H) {
  FExchangeHash = H;
  VerifyHostKey(HostKey, Signature, H);
  // The hash of the first exchange is the session id for the whole connection. Later exchanges
  // bring a new H but keep the id, and it is set only after the host key has been accepted.
  if (FSessionId.empty()) FSessionId = H;
}

// ---- keys

void TKeyExchanger::CreateEncAlg(std::unique_ptr<ICryptoTransform>& Cipher, std::unique_ptr<IHashTransform>& MAC,
                                 bool& EncryptThenMAC, std::unique_ptr<IQbCompression>& Compressor, bool Sending) {
  const TQbSymmetricAlgorithm cipher = Sending ? FCipherClient : FCipherServer;
  const TQbHMACAlgorithm mac = Sending ? FHMACClient : FHMACServer;
  const TQbCompressionAlgorithm compression = Sending ? FCompressionClient : FCompressionServer;
  // RFC 4253 gives each purpose and direction its own letter: A, C and E for IV, key and MAC key
  // from client to server, B, D and F for the way back. Swapped letters would leave the two sides
  // with different keys.
  TBytes iv = DeriveKey(FHash, FSharedSecret, FExchangeHash, Sending ? 'A' : 'B', FSessionId,
                        CipherFactory::GetBlockSize(cipher));
  TBytes key = DeriveKey(FHash, FSharedSecret, FExchangeHash, Sending ? 'C' : 'D', FSessionId,
                         CipherFactory::GetKeySize(cipher));
  TBytes macKey = DeriveKey(FHash, FSharedSecret, FExchangeHash, Sending ? 'E' : 'F', FSessionId,
                            CipherFactory::GetHMACSize(mac));
  std::unique_ptr<TSymmetricAlgorithm> c = CipherFactory::CreateCipher(cipher, key, iv);
  if (Sending)
    c->CreateEncryptor();
  else
    c->CreateDecryptor();
  Cipher = std::move(c);
  MAC = CipherFactory::CreateHMAC(mac, macKey);
  // The local copies are wiped as soon as the cipher and the MAC have been created from them.
  for (TBytes* secret : {&iv, &key, &macKey})
    if (!secret->empty()) ct::SecureZero(secret->data(), secret->size());
  // These MACs run over the encrypted packet with the length in clear. The flag decides the order
  // in which TSsh2Packet works.
  EncryptThenMAC = mac == TQbHMACAlgorithm::hmacSHA2_256_etm || mac == TQbHMACAlgorithm::hmacSHA2_512_etm ||
                   mac == TQbHMACAlgorithm::hmacSHA2_224_etm || mac == TQbHMACAlgorithm::hmacSHA2_384_etm ||
                   mac == TQbHMACAlgorithm::hmacSHA1_etm;
  Compressor.reset();
  if (compression == TQbCompressionAlgorithm::csaZLib || compression == TQbCompressionAlgorithm::csaZLibOpenSSH)
    Compressor = std::make_unique<TQbZCompression>();
}

void TKeyExchanger::SendNewKeys() {
  std::unique_ptr<ICryptoTransform> cipher;
  std::unique_ptr<IHashTransform> mac;
  std::unique_ptr<IQbCompression> compressor;
  bool etm = false;
  // The keys are derived before the lock is taken, so other senders are not held up by it.
  CreateEncAlg(cipher, mac, etm, compressor, true);
  // NEWKEYS and the switch to the new keys happen under the send lock: no
  // packet of another thread may leave between them.
  std::lock_guard<std::recursive_mutex> g(FConnection.SendLock());
  FState = ksNewKeysSent;
  // NEWKEYS itself still leaves under the old keys; the new ones apply from the packet after it.
  FConnection.TransmitPacket(TBytes{SshMsg::NewKeys});
  FConnection.RefreshSendKeys(FSessionId, std::move(cipher), std::move(mac), etm, std::move(compressor));
}

void TKeyExchanger::ProcessNewKeys(const TBytes& Payload) {
  // The message is a single byte, so anything longer is refused too.
  if (Payload.size() != 1 || Payload[0] != SshMsg::NewKeys) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
  std::unique_ptr<ICryptoTransform> cipher;
  std::unique_ptr<IHashTransform> mac;
  std::unique_ptr<IQbCompression> compressor;
  bool etm = false;
  // Derives from FSharedSecret and FExchangeHash, so the reply must have been processed and
  // ClearSecrets must not have run yet.
  CreateEncAlg(cipher, mac, etm, compressor, false);
  FConnection.RefreshRecvKeys(std::move(cipher), std::move(mac), etm, std::move(compressor));
  if (FInitial) FConnection.EndInitialExchange();
  FState = ksFinished;
  // Last on purpose: the keys of both directions exist by now, SendNewKeys having made the sending
  // ones earlier.
  ClearSecrets();
}

// ---- driving the exchange

bool TKeyExchanger::SyncKeyExchange() {
  SendInit();
  // Once the KEXINIT has been received, a receive sequence of 1 means that it had number 0, so
  // nothing came before it. The check below relies on this.
  ProcessInit(FConnection.SyncReceivePacket());
  // Strict: the server's KEXINIT must have been its very first packet.
  if (FInitial && FConnection.StrictKeyExchange() && FConnection.ReceiveSequence() != 1)
    RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
  SendFirstMethodMessage();
  // Group exchange takes one more round trip, since the client's value cannot be computed before
  // the server has named the group.
  if (IsGroupExchange(FMethod)) {
    ProcessDHEGroup(FConnection.SyncReceivePacket());
    SendDHEInit();
  }
  ProcessReply(FConnection.SyncReceivePacket());
  ProcessNewKeys(FConnection.SyncReceivePacket());
  return true;
}

void TKeyExchanger::ProcessReply(const TBytes& Payload) {
  // FState picks the parser, because the DH and ECDH replies share a packet number. A reply in any
  // other state is refused.
  switch (FState) {
    case ksDHInitSent: ProcessDHReply(Payload); break;
    case ksGexInitSent: ProcessDHEReply(Payload); break;
    case ksECDHInitSent: ProcessECDHReply(Payload); break;
    default: RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
  }
  // Reached only if the host key and the signature were accepted, since a refusal throws before
  // this.
  SendNewKeys();
}

// Sends only our KEXINIT; the server's packets then drive the rest through AsyncProcessPacket.
void TKeyExchanger::StartReexchange() { SendInit(); }

void TKeyExchanger::AsyncProcessPacket(const TBytes& Payload) {
  switch (FState) {
    // The server has started this exchange: its KEXINIT arrives before ours was sent, so ours goes
    // out as the answer.
    case ksCreated:
      ProcessInit(Payload);
      SendInit();
      SendFirstMethodMessage();
      break;
    // Our KEXINIT is already out, so the server's completes the negotiation and the method's first
    // message can follow.
    case ksInitSent:
      ProcessInit(Payload);
      SendFirstMethodMessage();
      break;
    case ksGroupRequested:
      ProcessDHEGroup(Payload);
      SendDHEInit();
      break;
    case ksDHInitSent:
    case ksGexInitSent:
    case ksECDHInitSent: ProcessReply(Payload); break;
    case ksNewKeysSent:
      ProcessNewKeys(Payload);
      if (FState != ksFinished) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
      break;
    case ksFinished: break;
  }
}

}  // namespace ombrix
