// The certificate side of the protocol services: the Certificate message and
// the signatures of ServerKeyExchange and CertificateVerify.
#include <algorithm>
#include <string>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbLayersChain.h"
#include "security/tls/QbLayersProtocol.h"
#include "security/tls/QbMD5SHA1CSP.h"

namespace ombrix {

namespace {

// The 13 schemes a server accepts and lists: every scheme but the SHA-1 ones.
constexpr int kServerSchemeCount = 13;

// Builds the byte string that the ServerKeyExchange signatures cover: a copy of a followed by n
// bytes at b. When n is zero or negative the result is just a, and b is not read.
TBytes Concat(const TBytes& a, const uint8_t* b, int32_t n) {
  TBytes out(a.size() + static_cast<size_t>(std::max(n, 0)));
  std::copy(a.begin(), a.end(), out.begin());
  if (n > 0) std::copy(b, b + n, out.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return out;
}


}  // namespace

// ---- Certificate message

void THandshakeProtocolService::WriteCertificateMessage(THandshakeMessage& message, TQbCertificateList* list) {
  // A null list still gives a well-formed message: three zero bytes, the length of an empty
  // certificate list.
  if (!list) {
    message.WriteInt24(0);
    return;
  }
  const int32_t start = message.WriteOffset;
  // The list's total length is known only once the certificates are written, so its three bytes
  // are skipped here and filled in after the loop. Certificates of 500 and 700 bytes, each behind
  // its own 3-byte length, give 503 + 703 = 1206; the 3 subtracted there are the skipped bytes
  // themselves.
  message.SkipWrite(3);
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (TQbCertificate* certificate = list->GetCertificate(i)) message.WriteBuf24(certificate->GetRawData());
  message.WriteInt24ByOffset(static_cast<uint32_t>(message.WriteOffset - start - 3), start);
}

// Parses the whole message into a local vector first and touches list only when every entry has
// loaded, so a fault halfway leaves the caller's list as it was. The code after each fault()
// counts on SendAlert raising and not returning.
void THandshakeProtocolService::ReadCertificateMessage(THandshakeMessage& message, TQbCertificateList& list) {
  const auto fault = [this] {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  };
  std::vector<std::unique_ptr<TQbCertificate>> read;
  try {
    const int32_t total = static_cast<int32_t>(message.ReadInt24());
    if (total > message.RestCount()) fault();
    const int32_t end = message.ReadOffset + total;
    while (message.ReadOffset < end) {
      // A further entry needs at least its 3-byte length inside the list. With a total of 10, a
      // first certificate of 5 bytes uses 8, and the 2 bytes left are a fault.
      if (end - message.ReadOffset < 3) fault();
      const int32_t length = static_cast<int32_t>(message.ReadInt24());
      // The length is measured against the end of the list, not the end of the message, so an
      // entry cannot run past the announced total. An empty entry is refused as well.
      if (length == 0 || length > end - message.ReadOffset) fault();
      auto certificate = std::make_unique<TQbCertificate>();
      certificate->SetRawData(nullptr, nullptr, message.Read(length));
      read.push_back(std::move(certificate));
    }
  } catch (const EQbAlertError&) {
    // An alert raised by fault() has to pass through unchanged. Without this handler the next one
    // would catch it and send a second alert.
    throw;
  } catch (const Exception&) {
    fault();
  }
  for (auto& certificate : read) {
    // The name is the certificate's position in the list, taken before it is added: the first one
    // appended to a list that already holds two is named "2". After release() the vector no longer
    // owns the certificate.
    certificate->SetItemName(AnsiString(std::to_string(list.GetCount())));
    list.Add(certificate.release(), false);
  }
}

// ---- CertificateRequest

namespace {
// ClientCertificateType codes as they appear on the wire.
constexpr uint8_t kRsaSign = 1, kEcdsaSign = 64;
}

// Writes the fields in the order the parser reads them: the type count and types, the scheme list,
// then the names. The scheme step writes nothing in the base class; TLS 1.2 overrides it, which
// lets one body serve both message layouts.
void THandshakeProtocolService::MakeCertificateRequestMessage(THandshakeMessage& message,
                                                              TQbDistinguishedNameList* names) {
  message.WriteInt8(2);
  message.WriteInt8(kRsaSign);
  message.WriteInt8(kEcdsaSign);
  WriteSignatureAndHash(message);
  if (!names) {
    message.WriteInt16(0);
    return;
  }
  // A zero length holds the place, and start remembers where it stands. Names of 100 and 50 DER
  // bytes, each behind a 2-byte length, later replace it with 102 + 52 = 154.
  const int32_t start = message.WriteInt16(0);
  for (int32_t i = 0; i < names->GetCount(); ++i)
    if (TQbDistinguishedName* name = names->GetName(i)) message.WriteBuf16(name->Encode());
  message.WriteInt16ByOffset(static_cast<uint16_t>(message.WriteOffset - start - 2), start);
}

std::unique_ptr<TQbDistinguishedNameList> THandshakeProtocolService::ParseCertificateRequestMessage(
    THandshakeMessage& message) {
  const auto fault = [this] {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  };
  auto list = std::make_unique<TQbDistinguishedNameList>();
  bool supported = false;
  try {
    const int32_t types = message.ReadInt8();
    // Every type byte is read even after a match, because the scheme list begins right behind the
    // last one.
    for (int32_t i = 0; i < types; ++i) {
      const uint8_t type = message.ReadInt8();
      supported = supported || type == kRsaSign || type == kEcdsaSign;
    }
    // Consumes the scheme list in TLS 1.2 and nothing in the base class. It has to run here,
    // between the types and the names, or the next two bytes would be misread as the length of the
    // name list.
    ReadSignatureAndHash(message);
    if (message.RestCount() == 0) return list;
    int32_t total = message.ReadInt16();
    while (total > 0) {
      const int32_t length = message.ReadInt16();
      if (length == 0) break;
      if (length > message.RestCount()) fault();
      const TBytes der = message.Read(length);
      auto name = std::make_unique<TQbDistinguishedName>();
      name->Decode(der, 0, length);
      // A name decodes only when it encodes back to the same bytes.
      if (name->Encode() != der) fault();
      list->Add(std::move(name));
      // Each name uses its own bytes plus the 2 of its length. A total of 154 falls to 52 after a
      // 100-byte name and to 0 after a 50-byte one, which ends the loop.
      total -= length + 2;
    }
  } catch (const EQbAlertError&) {
    throw;
  } catch (const Exception&) {
    fault();
  }
  // Tested after the names are parsed, so a malformed name list is reported as decode_error even
  // when no offered type is usable.
  if (!supported) return nullptr;
  return list;
}

// ---- SSL 3.0 to TLS 1.1 signatures

namespace {
// MD5 || SHA-1 of data for RSA keys, SHA-1 alone for EC keys (RFC 4492).
bool VerifyLegacy(TQbCertificate& certificate, const TBytes& data, const TBytes& signature, bool tls,
                  const TBytes& masterSecret) {
  // For EC keys the data goes in whole and VerifySign is told to hash it with SHA-1. The RSA path
  // below computes the digest itself and hands over the finished value.
  if (certificate.GetKey()->GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC)
    return certificate.VerifySign(data, signature, TQbHashAlgorithm::haSHA1, TQbPaddingMode::pmNone);
  TMD5SHA1CryptoServiceProvider hash;
  hash.IsTLS = tls;
  // The master secret enters the digest only in the SSL 3.0 form, and it must be set before
  // ComputeHash runs.
  if (!tls) hash.SetMasterKey(masterSecret);
  const TBytes digest = hash.ComputeHash(data);
  // The digest is two hashes side by side, 16 + 20 = 36 bytes, so no single hash algorithm can be
  // named for it and haNone is passed.
  return certificate.VerifyHashSign(digest, signature, TQbHashAlgorithm::haNone, TQbPaddingMode::pmPKCS1);
}

// The signing counterpart of VerifyLegacy. Key test, digest and padding must stay the same in
// both, or signatures made here would fail the check there.
TBytes SignLegacy(TQbCertificate& certificate, const TBytes& data, bool tls, const TBytes& masterSecret) {
  if (certificate.GetKey()->GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC)
    return certificate.Sign(data, TQbHashAlgorithm::haSHA1, TQbPaddingMode::pmNone);
  TMD5SHA1CryptoServiceProvider hash;
  hash.IsTLS = tls;
  if (!tls) hash.SetMasterKey(masterSecret);
  const TBytes digest = hash.ComputeHash(data);
  return certificate.SignHash(digest, TQbHashAlgorithm::haNone, TQbPaddingMode::pmPKCS1);
}

}  // namespace

TQbPaddingMode PaddingOf(TQbSchemePadding padding) {
  switch (padding) {
    case TQbSchemePadding::pmPKCS1: return TQbPaddingMode::pmPKCS1;
    case TQbSchemePadding::pmPSS: return TQbPaddingMode::pmPSS;
    default: return TQbPaddingMode::pmNone;
  }
}

// A certificate signed with RSASSA-PSS takes the rsa_pss_pss schemes.
bool IsRSAPSSCertificate(TQbCertificate& certificate) {
  TQbHashAlgorithm hash = TQbHashAlgorithm::haNone;
  TQbPaddingMode padding = TQbPaddingMode::pmNone;
  try {
    TQbCertificate::GetSignAndPadAlg(certificate.GetSignatureAlgorithm(), hash, padding);
  } catch (const EQbError&) {
    // A signature algorithm that the lookup rejects counts as not PSS, so callers get an answer
    // instead of an exception.
    return false;
  }
  return padding == TQbPaddingMode::pmPSS;
}

void PreparePSS(TQbKey& key, const TTLSSignatureAndHashAlgorithm& a) {
  // For other paddings the key's parameters are left as they are.
  if (a.SignaturePadding != TQbSchemePadding::pmPSS) return;
  TQbPSSParams params;
  params.HashAlgorithm = a.Hash;
  params.MGFHashAlgorithm = a.Hash;
  // The salt is as long as the hash output, for example 32 bytes with SHA-256.
  params.SaltLength = CipherFactory::GetHashSize(a.Hash);
  key.SetPSSParams(&params);
}

void THandshakeProtocolService::WriteCertificateVerifyMessage(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // FTranscriptLength, not the size of the vector, marks the end of the transcript. The
  // CertificateVerify being written must not be stored yet, since the peer checks the signature
  // over the messages before it.
  const TBytes transcript(FTranscript.begin(), FTranscript.begin() + FTranscriptLength);
  message.WriteBuf16(SignLegacy(*certificate, transcript, GetProtocol() != TQbSSLProtocol::spSsl3, FMasterSecret));
}

void THandshakeProtocolService::WriteServerKeyExchangeSign(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adHandshakeFailure, TQbErrorCode::seServerCertificateNotSpecified);
  // Covers the randoms and everything written to the message from StartOffset up to now. The call
  // must therefore come after the last parameter is written and before anything else is added.
  const TBytes data = Concat(FHandshakeLayer.Random, message.Data().data() + message.StartOffset,
                             message.WriteOffset - message.StartOffset);
  message.WriteBuf16(SignLegacy(*certificate, data, GetProtocol() != TQbSSLProtocol::spSsl3, FMasterSecret));
}

void THandshakeProtocolService::VerifyServerKeyExchange(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adHandshakeFailure, TQbErrorCode::seServerCertificateNotReceived);
  // Built before the signature is read: ReadOffset still marks the end of the parameters here, and
  // the reads below move it on.
  const TBytes data = Concat(FHandshakeLayer.Random, message.Data().data() + message.StartOffset,
                             message.ReadOffset - message.StartOffset);
  TBytes signature;
  try {
    signature = message.Read(message.ReadInt16());
  } catch (const EQbError&) {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  }
  // Stays false when the check raises, so a signature or key that the crypto code rejects with an
  // error ends in the same decrypt_error alert as one that simply does not match.
  bool ok = false;
  try {
    ok = VerifyLegacy(*certificate, data, signature, GetProtocol() != TQbSSLProtocol::spSsl3, FMasterSecret);
  } catch (const EQbError&) {
  }
  if (!ok)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError,
                              TQbTLSCertificateChain::ForgedServerSignature(certificate));
}

// Reads the signature and checks it over the stored transcript. The message being checked must not
// have been added to the transcript yet, because the client signed only what came before it.
void THandshakeProtocolService::VerifyCertificateMessage(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adHandshakeFailure, TQbErrorCode::seServerCertificateNotReceived);
  TBytes signature;
  try {
    signature = message.Read(message.ReadInt16());
  } catch (const EQbError&) {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  }
  const TBytes transcript(FTranscript.begin(), FTranscript.begin() + FTranscriptLength);
  bool ok = false;
  try {
    ok = VerifyLegacy(*certificate, transcript, signature, GetProtocol() != TQbSSLProtocol::spSsl3, FMasterSecret);
  } catch (const EQbError&) {
  }
  if (!ok) FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seHashVerificationNotCorrespond);
}

// ---- TLS 1.2 signatures

void TTls12HandshakeProtocol::WriteSignatureAndHash(THandshakeMessage& message) {
  // The length counts bytes, not schemes: 13 codes of two bytes make 26. The loop takes the first
  // 13 entries of the code table, so the table's order decides what is offered.
  message.WriteInt16(2 * kServerSchemeCount);
  for (int i = 0; i < kServerSchemeCount; ++i) message.WriteInt16(SIGNATURE_SCHEME_CODES[static_cast<size_t>(i)]);
}

void TTls12HandshakeProtocol::ReadSignatureAndHash(THandshakeMessage& message) {
  const int32_t length = message.ReadInt16();
  if (length == 0) return;
  RequestedSignatureSchemes.clear();
  for (int32_t i = 0; i < length / 2; ++i) {
    const uint8_t scheme = TCipherSuites::ToSignatureScheme(message.ReadInt16());
    // Unknown codes are dropped here, which keeps each stored scheme a valid index into
    // SCHEME_ALGORITHMS for WriteCertificateVerifyMessage.
    if (scheme < QbSSLSignatureSchemeCount) RequestedSignatureSchemes.push_back(static_cast<TQbSSLSignatureScheme>(scheme));
  }
  // An odd length leaves one byte that belongs to no scheme. A length of 5 gives two schemes and
  // one skipped byte, so the caller continues at the right place.
  if (length % 2) message.SkipRead(1);
}

// The scheme indexes the table directly, so callers must have checked its range. An EQbError
// becomes false, which leaves the choice of alert to the caller.
bool TTls12HandshakeProtocol::VerifyWithScheme(TQbCertificate& certificate, TQbSSLSignatureScheme scheme,
                                               const TBytes& data, const TBytes& signature) {
  const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(scheme)];
  try {
    // The PSS parameters are held by the key, so they must be set before it is used for the check.
    PreparePSS(*certificate.GetKey(), a);
    return certificate.VerifySign(data, signature, a.Hash, PaddingOf(a.SignaturePadding));
  } catch (const EQbError&) {
    return false;
  }
}

void TTls12HandshakeProtocol::WriteWithScheme(THandshakeMessage& message, TQbCertificate& certificate,
                                              TQbSSLSignatureScheme scheme, const TBytes& data) {
  const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(scheme)];
  PreparePSS(*certificate.GetKey(), a);
  // Signing comes before the first write, so if it raises, the message is not left with a scheme
  // code and no signature.
  const TBytes signature = certificate.Sign(data, a.Hash, PaddingOf(a.SignaturePadding));
  message.WriteInt16(SIGNATURE_SCHEME_CODES[static_cast<size_t>(scheme)]);
  message.WriteBuf16(signature);
}

void TTls12HandshakeProtocol::WriteCertificateVerifyMessage(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const TQbAsymmetricAlgorithm keyAlgorithm = certificate->GetKey()->GetAlgorithm();
  TQbHashAlgorithm certificateHash = TQbHashAlgorithm::haNone;
  TQbPaddingMode certificatePadding = TQbPaddingMode::pmNone;
  // Only the padding is used below; the hash is an unused output of the call.
  TQbCertificate::GetSignAndPadAlg(certificate->GetSignatureAlgorithm(), certificateHash, certificatePadding);
  const TQbSSLSignatureScheme* chosen = nullptr;
  // Goes through the schemes in the order the server listed them and stops at the first fit. An
  // RSA key passes over ECDSA entries, then takes the first RSA entry that asks for no particular
  // key padding or for the one the certificate was signed with.
  for (const TQbSSLSignatureScheme& scheme : RequestedSignatureSchemes) {
    const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(scheme)];
    if (a.Signature == keyAlgorithm &&
        (a.KeyPadding == TQbSchemePadding::pmNone || PaddingOf(a.KeyPadding) == certificatePadding)) {
      // Points into RequestedSignatureSchemes, so that vector must not change before the signature
      // is written.
      chosen = &scheme;
      break;
    }
  }
  // Relies on SendAlert raising: chosen is dereferenced below without another test.
  if (!chosen)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adUnsupportedCertificate,
                              TQbErrorCode::seCertificateNotCorrespondToCertificateRequest);
  const TBytes transcript(FTranscript.begin(), FTranscript.begin() + FTranscriptLength);
  WriteWithScheme(message, *certificate, *chosen, transcript);
}

void TTls12HandshakeProtocol::WriteServerKeyExchangeSign(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seServerCertificateNotSpecified);
  const TQbAsymmetricAlgorithm keyAlgorithm = certificate->GetKey()->GetAlgorithm();
  TQbSSLSignatureScheme scheme;
  // Sets the fallback that stands when the client sent no signature_algorithms or none of its
  // entries fits. Other key types end in the alert, so scheme has a value whenever the code goes
  // on.
  if (keyAlgorithm == TQbAsymmetricAlgorithm::aaRSA) scheme = TQbSSLSignatureScheme::ssRSA_PKCS1_SHA256;
  else if (keyAlgorithm == TQbAsymmetricAlgorithm::aaEC) scheme = TQbSSLSignatureScheme::ssECDSA_SECP256r1_SHA256;
  else FHandshakeLayer.SendAlert(TQbAlertDescription::adUnsupportedCertificate, TQbErrorCode::seCannotSignData);
  TTLSHelloExtensions* hello = FHandshakeLayer.Options().ClientHelloExtensions;
  // The client's order decides. If it offers rsa_pss_pss_sha256, rsa_pkcs1_sha1 and
  // rsa_pkcs1_sha256 to a server whose RSA certificate is not PSS-signed, the first fails on the
  // padding, the second on SHA-1, and the third is taken.
  if (TTLSSignatureAlgorithmsExtension* list = hello ? hello->Find<TTLSSignatureAlgorithmsExtension>() : nullptr) {
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TQbSSLSignatureScheme s = list->GetSignatureScheme(i);
      const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(s)];
      // An RSA key signs with rsa_pss_pss only when it is an RSASSA-PSS key.
      const bool fits = a.Signature == keyAlgorithm &&
                        (keyAlgorithm != TQbAsymmetricAlgorithm::aaRSA ||
                         (a.KeyPadding == TQbSchemePadding::pmPSS) == IsRSAPSSCertificate(*certificate));
      if (fits && a.Hash != TQbHashAlgorithm::haSHA1) {
        scheme = s;
        break;
      }
    }
  }
  // Collected before WriteWithScheme adds the scheme code, which is not part of the signed data.
  const TBytes data = Concat(FHandshakeLayer.Random, message.Data().data() + message.StartOffset,
                             message.WriteOffset - message.StartOffset);
  WriteWithScheme(message, *certificate, scheme, data);
}

void TTls12HandshakeProtocol::VerifyServerKeyExchange(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seServerCertificateNotReceived);
  // Kept because reading the scheme and signature moves ReadOffset, while the signed data ends
  // here.
  const int32_t parametersEnd = message.ReadOffset;
  uint16_t code = 0;
  TBytes signature;
  try {
    code = message.ReadInt16();
    signature = message.Read(message.ReadInt16());
  } catch (const EQbError&) {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  }
  const uint8_t ordinal = TCipherSuites::ToSignatureScheme(code);
  // Must come before the table lookups below, which use ordinal as an index.
  if (ordinal >= QbSSLSignatureSchemeCount)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<TQbSSLSignatureScheme>(ordinal);
  const TQbAsymmetricAlgorithm keyAlgorithm = certificate->GetKey()->GetAlgorithm();
  if (SCHEME_ALGORITHMS[ordinal].Signature != keyAlgorithm)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seHashVerificationNotCorrespond);
  // Only a scheme this client offered: its signature_algorithms, or without
  // one SHA-1 with the key's algorithm (RFC 5246 7.4.1.4.1).
  bool offered = false;
  TTLSHelloExtensions* hello = FHandshakeLayer.Options().ClientHelloExtensions;
  TTLSSignatureAlgorithmsExtension* list = hello ? hello->Find<TTLSSignatureAlgorithmsExtension>() : nullptr;
  if (list) {
    // Compares with the list this client itself sent and stops at the first match. An empty list
    // therefore offers nothing, unlike a missing one.
    for (int32_t i = 0; i < list->Count() && !offered; ++i) offered = list->GetSignatureScheme(i) == scheme;
  } else {
    offered = SCHEME_ALGORITHMS[ordinal].Hash == TQbHashAlgorithm::haSHA1;
  }
  if (!offered)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adIllegalParameter, TQbErrorCode::seInvalidSignatureSchemeAlgorithm);
  const TBytes data = Concat(FHandshakeLayer.Random, message.Data().data() + message.StartOffset,
                             parametersEnd - message.StartOffset);
  if (!VerifyWithScheme(*certificate, scheme, data, signature))
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError,
                              TQbTLSCertificateChain::ForgedServerSignature(certificate));
}

void TTls12HandshakeProtocol::VerifyCertificateMessage(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::sePeerCertificateNotReceived);
  uint16_t code = 0;
  try {
    code = message.ReadInt16();
  } catch (const EQbError&) {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  }
  const uint8_t ordinal = TCipherSuites::ToSignatureScheme(code);
  if (ordinal >= QbSSLSignatureSchemeCount)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seInvalidSignatureSchemeAlgorithm);
  if (SCHEME_ALGORITHMS[ordinal].Signature != certificate->GetKey()->GetAlgorithm())
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError,
                              TQbErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // Accepts ordinals 0 to 12, the same schemes that WriteSignatureAndHash lists. Both depend on
  // the SHA-1 schemes standing after the first 13; a new scheme placed among them means changing
  // kServerSchemeCount too.
  if (ordinal >= kServerSchemeCount)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adInsufficientSecurity,
                              TQbErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // Read after the scheme checks, so an unsuitable scheme is reported as such even when the
  // signature behind it is cut short.
  TBytes signature;
  try {
    signature = message.Read(message.ReadInt16());
  } catch (const EQbError&) {
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  }
  // An empty signature counts as a malformed message and gives decode_error, not the decrypt_error
  // of a failed check.
  if (signature.empty()) FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  const TBytes transcript(FTranscript.begin(), FTranscript.begin() + FTranscriptLength);
  if (!VerifyWithScheme(*certificate, static_cast<TQbSSLSignatureScheme>(ordinal), transcript, signature))
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seHashVerificationNotCorrespond);
}

}  // namespace ombrix
