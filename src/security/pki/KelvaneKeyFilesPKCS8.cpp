// PKCS#8 private keys (RFC 5208, RFC 5958, RFC 8410) and their password
// encryption (RFC 8018 PBES2, PKCS#5 v1.5 and PKCS#12 schemes).
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbConstTime.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvaneKeyFilesImpl.h"

namespace ombrix {

using namespace keyfiles;

namespace {

using D = TQbASN1Description;
using Alg = TQbAsymmetricAlgorithm;

constexpr char kPBES2Oid[] = "1.2.840.113549.1.5.13";
// Feeds both the derivation and the written Iters field, so a file states the same count that its
// key was derived with.
constexpr int32_t kWriteIterations = 10000;

// The DER of an OCTET STRING holding bytes.
TBytes OctetString(const TBytes& bytes) {
  TQbASN1Compiler c;
  // The EC point template serves because it is a lone OCTET STRING. A 32-byte private value comes
  // out as 34 bytes: tag 04, length 20 hex, then the value.
  c.Parse(D::asn1_EC_POINT_DESC);
  c.GetRoot()->SetAsBytes(bytes);
  return c.Build();
}

// Decides whether DecryptPKCS8 demands whole blocks and looks for padding. Data in other modes may
// have any length and is returned exactly as decrypted.
bool IsBlockMode(TCipherMode mode) { return mode == TCipherMode::cmCBC || mode == TCipherMode::cmECB; }

// Decrypts with the scheme of the identifier; false when it names no scheme
// known here or the data is not whole blocks of a block mode.
bool DecryptPKCS8(const AnsiString& oid, const TBytes& params, const AnsiString& password, bool legacyPrf,
                  const TBytes& encrypted, TBytes& plain) {
  std::unique_ptr<TSymmetricAlgorithm> cipher =
      TQbKeyDerivationProcessor::CreateCipherByOID(oid, params, password, legacyPrf);
  if (!cipher) return false;
  const bool blocks = IsBlockMode(cipher->Mode());
  const size_t block = static_cast<size_t>(cipher->BlockSize());
  // With a 16-byte block, 48 bytes pass and 50 are refused. Refusing empty data also matters
  // further down, where plain.back() needs at least one byte, and the zero test guards the
  // remainder.
  if (blocks && (encrypted.empty() || block == 0 || encrypted.size() % block != 0)) return false;
  // Decryption runs in place on this copy, so the caller's encrypted bytes stay intact for a
  // second attempt.
  plain = encrypted;
  cipher->DecodeBuffer(plain.data(), plain.data(), static_cast<int32_t>(plain.size()));
  if (blocks) {
    // Writers add 1..block bytes of padding; a plaintext with a padding that
    // is not valid is handed on as it is (the DER reader decides).
    const size_t pad = plain.back();
    // The upper bound keeps the loop inside the buffer, since plain holds at least one block here.
    // With 8-byte blocks, 24 bytes ending in 03 03 03 shrink to 21, while a last byte of 00 or 09
    // removes nothing.
    bool valid = pad >= 1 && pad <= block;
    for (size_t k = 1; valid && k <= pad; ++k) valid = plain[plain.size() - k] == pad;
    if (valid) plain.resize(plain.size() - pad);
  }
  // True says only that decryption ran. A wrong password also gets here, and shows up when the
  // caller parses the result.
  return true;
}

}  // namespace

// The algorithm identifier picks the reader for the inner PrivateKey bytes. An unknown identifier,
// or a structure that does not parse here, returns quietly with the key not ready.
void TQbKeyFiles::DecodePrivateKeyFromPKCS8Format(TQbKey& key, const TBytes& der) {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_PKCS8_KEY_DESC, der)) return;
  TQbLexemInfo* algorithm = c.GetRoot()->LexemByName("PrivateKeyAlgorithm");
  const AnsiString oid = algorithm->LexemByName("Algorithm")->GetAsOID();
  TQbLexemInfo* paramsLexem = algorithm->LexemByName("Parameters");
  // The parameters are kept as complete DER, because the DSA and EC branches parse them again as
  // structures of their own.
  const TBytes params = paramsLexem->GetIsNull() ? TBytes() : paramsLexem->GetEncodedData();
  const TBytes inner = c.GetValueByName("PrivateKey")->GetAsBytes();
  if (oid == kRsaOid) {
    TQbASN1Compiler rsa;
    // This parse is only a probe and its result is dropped. It makes an inner structure of another
    // shape a quiet return, and DecodeKeyFromPKCS1Format then reads the same bytes again for the
    // numbers.
    if (!rsa.Parse(D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC, inner)) return;
    DecodeKeyFromPKCS1Format(key, inner, Alg::aaRSA, false);
  } else if (oid == kDsaOid) {
    TQbASN1Compiler pqg, x;
    // A DSA key is split in two: P, Q and G stand in the identifier's parameters and the inner
    // bytes are the single INTEGER X. Both halves must parse before any number is read.
    if (!pqg.Parse(D::asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, params) ||
        !x.Parse(D::asn1_DSA_PRIVATE_KEY_PKCS8_DESC, inner))
      return;
    TQbDSAData data;
    data.P = Number(pqg.GetValueByName("P"));
    data.Q = Number(pqg.GetValueByName("Q"));
    data.G = Number(pqg.GetValueByName("G"));
    data.X = Number(x.GetRoot());
    // Y is not stored in this form, so TakeDSA has to supply it.
    TakeDSA(key, std::move(data), true);
  } else if (oid == kEcPublicKeyOid) {
    DecodeKeyFromECFormat(key, inner, params);
  } else if (oid == kX25519Oid) {
    // X25519 and Ed25519 share one inner format, so the pre-hash type set from the identifier is
    // all that tells the two keys apart afterwards.
    DecodeKeyFromX25519Format(key, inner, TQbX25519PreHashType::phPure);
  } else if (oid == kEd25519Oid) {
    DecodeKeyFromX25519Format(key, inner, TQbX25519PreHashType::phHash);
  }
}

void TQbKeyFiles::DecodePrivateKeyFromPKCS8EncFormat(TQbKey& key, const TBytes& der, const AnsiString& password) {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_PRIVATE_KEY_PKCS8ENC_DESC, der)) return;
  TQbLexemInfo* scheme = c.GetRoot()->LexemByName("EncryptionAlgorithm");
  const AnsiString oid = scheme->LexemByName("Algorithm")->GetAsOID();
  TQbLexemInfo* paramsLexem = scheme->LexemByName("Parameters");
  const TBytes params = paramsLexem->GetIsNull() ? TBytes() : paramsLexem->GetEncodedData();
  const TBytes encrypted = c.GetValueByName("EncryptedData")->GetAsBytes();
  // PBES2 files that name no PRF mean HMAC-SHA-1; older writers of this key
  // store meant another one, which is tried when the first gives no key.
  const int attempts = oid == kPBES2Oid ? 2 : 1;
  // The key must come in not ready, or the loop never runs; LoadFrame sees to that. The second
  // pass runs only if the first gave no key.
  for (int attempt = 0; attempt < attempts && !key.GetReady(); ++attempt) {
    TBytes plain;
    if (!DecryptPKCS8(oid, params, password, attempt == 1, encrypted, plain)) return;
    try {
      DecodePrivateKeyFromPKCS8Format(key, plain);
    } catch (const EQbError&) {
      // Garbage from a wrong key may look like a key of broken numbers.
      key.SetReady(false);
      // For PBES2 an error in the first pass is swallowed (0 + 1 is not 2) and one in the second
      // is rethrown (1 + 1 is 2). Other schemes have a single pass, so their first error goes out.
      if (attempt + 1 == attempts) {
        // The rethrow skips the wipe at the end of the loop body, so the decrypted bytes are
        // cleared here first.
        ct::SecureZero(plain.data(), plain.size());
        throw;
      }
    }
    ct::SecureZero(plain.data(), plain.size());
  }
}

TBytes TQbKeyFiles::EncodePrivateKeyToPKCS8Format(const TQbKey& key) {
  CheckKeyReady(key);
  if (!key.GetIsPrivate()) Raise(TQbErrorCode::seKeyNotReady);
  TQbASN1Compiler c;
  c.Parse(D::asn1_PKCS8_KEY_DESC);
  c.GetValueByName("Version")->SetAsInteger(0);
  TQbLexemInfo* algorithm = c.GetRoot()->LexemByName("PrivateKeyAlgorithm");
  TQbLexemInfo* oid = algorithm->LexemByName("Algorithm");
  TQbLexemInfo* params = algorithm->LexemByName("Parameters");
  TBytes inner;
  switch (key.GetAlgorithm()) {
    case Alg::aaRSA:
      oid->SetAsOID(kRsaOid);
      // 05 00 is a DER NULL, which PKCS#1 requires as the parameters of rsaEncryption.
      params->SetEncodedData(TBytes{0x05, 0x00});
      inner = EncodeKeyToPKCS1Format(key, false);
      break;
    case Alg::aaDSA:
      oid->SetAsOID(kDsaOid);
      params->SetEncodedData(EncodeDSAParams(key.DSAData()));
      inner = EncodeInteger(D::asn1_DSA_PRIVATE_KEY_PKCS8_DESC, key.DSAData().X);
      break;
    case Alg::aaEC: {
      const TQbECData& e = key.ECData();
      if (const TQbECCryptographyX25519* curve = Curve25519(e)) {
        const auto* koef = dynamic_cast<const T32BytesField*>(e.PrivateKoef.get());
        // The cast gives null when the private value is missing or of another field type. This
        // branch sets no parameters, as RFC 8410 wants them absent.
        if (!koef || curve->PreHashType == TQbX25519PreHashType::phCtx) Raise(TQbErrorCode::seKeyNotReady);
        // RFC 8410: the identifier tells an X25519 key from an Ed25519 one.
        oid->SetAsOID(curve->PreHashType == TQbX25519PreHashType::phHash ? kEd25519Oid : kX25519Oid);
        TBytes secret = koef->GetBytes();
        inner = OctetString(secret);
        ct::SecureZero(secret.data(), secret.size());
      } else {
        oid->SetAsOID(kEcPublicKeyOid);
        params->SetEncodedData(EncodeECParams(e));
        // The curve already stands in the identifier's parameters, and the decoder passes them
        // back to DecodeKeyFromECFormat.
        inner = EncodeKeyToECFormat(key, false);
      }
      break;
    }
  }
  c.GetValueByName("PrivateKey")->SetAsBytes(inner);
  ct::SecureZero(inner.data(), inner.size());
  return c.Build();
}

TBytes TQbKeyFiles::EncodePrivateKeyToPKCS8EncFormat(const TQbKey& key, const AnsiString& password,
                                                     TQbSymmetricAlgorithm cipher, TQbHashAlgorithm prf,
                                                     IQbRandom* random) {
  switch (cipher) {
    case TQbSymmetricAlgorithm::saAES128_cbc:
    case TQbSymmetricAlgorithm::saAES192_cbc:
    case TQbSymmetricAlgorithm::saAES256_cbc:
    case TQbSymmetricAlgorithm::saTripleDES_cbc: break;
    default: Raise(TQbErrorCode::seCipherNotSupported);
  }
  const AnsiString prfOid = TQbKeyDerivationProcessor::HashAlgorithmToPrfOid(prf);
  if (!random) random = KelvaneRandom();
  if (!random) throw Exception("Internal Error");
  TBytes plain = EncodePrivateKeyToPKCS8Format(key);
  const size_t block = static_cast<size_t>(CipherFactory::GetBlockSize(cipher));
  // The padding is never empty. With a 16-byte block, 121 bytes get 7 and become 128, while 128
  // bytes get a full 16 and become 144.
  const size_t pad = block - plain.size() % block;
  plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
  const TBytes salt = random->RandomBytes(16);
  const TBytes iv = random->RandomBytes(static_cast<int32_t>(block));
  TBytes derived = TQbKeyDerivationProcessor::PBKDF2FromPassword(password, salt, CipherFactory::GetKeySize(cipher),
                                                                 kWriteIterations, prf);
  std::unique_ptr<TSymmetricAlgorithm> c = CipherFactory::CreateCipher(cipher, derived, iv);
  ct::SecureZero(derived.data(), derived.size());
  // Encrypts in place: from here on plain holds the ciphertext, which is what goes into
  // EncryptedData below.
  c->EncodeBuffer(plain.data(), plain.data(), static_cast<int32_t>(plain.size()));

  TQbASN1Compiler out;
  out.Parse(D::asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC);
  out.GetValueByName("Salt")->SetAsBytes(salt);
  out.GetValueByName("Iters")->SetAsInteger(kWriteIterations);
  // The PRF has to be written out, since a reader takes a missing one as HMAC-SHA-1 and would
  // derive a different key for the SHA-256 default.
  TQbLexemInfo* prfSeq = out.GetValueByName("Prf");
  prfSeq->LexemByName("Algorithm")->SetAsOID(prfOid);
  prfSeq->LexemByName("Parameters")->SetEncodedData(TBytes{0x05, 0x00});
  out.GetValueByName("Algo")->SetAsOID(CipherFactory::EncryptionAlgorithmToOid(cipher));
  out.GetValueByName("IV")->SetAsBytes(iv);
  out.GetValueByName("EncryptedData")->SetAsBytes(plain);
  return out.Build();
}

// LoadFrame turns the decoder's quiet returns into an error through CheckReady, and saves the key
// only after success.
void TQbKeyFiles::LoadKeyFromPKCS8Format(TQbKey& key, const TBytes& der) {
  LoadFrame(key, [&] { DecodePrivateKeyFromPKCS8Format(key, der); });
}

// The key's lock is held during the password derivation too, so other users of the key wait for up
// to two passes.
void TQbKeyFiles::LoadKeyFromPKCS8EncFormat(TQbKey& key, const TBytes& der, const AnsiString& password) {
  LoadFrame(key, [&] { DecodePrivateKeyFromPKCS8EncFormat(key, der, password); });
}

}  // namespace ombrix
