// PKCS#1 RSA keys, OpenSSL's traditional DSA keys, SEC 1 private keys,
// SubjectPublicKeyInfo, and the PEM and DER entry points of the key files.
#include "security/pki/KelvaneKeyFiles.h"

#include <strings.h>

#include "security/pki/KelvaneKeyFilesImpl.h"
#include "security/pki/KelvanePEM.h"

namespace ombrix {

namespace keyfiles {

// Finds out what kind of key a PEM text or DER body holds, decodes it into a key, and writes keys
// back. The PEM and DER entry points choose a decoder by label or by trial parse; numbers are read
// with a size limit, checked as a set, stored, and then completed with the values that follow from
// them. A decoder that meets another structure returns and leaves the key alone, while numbers
// that cannot form a key raise seBrokenKey. Encoders take the opposite path and refuse a number
// that is absent.
std::unique_ptr<TBigInteger> Number(TQbLexemInfo* lexem, int32_t maxBits) {
  const TBytes magnitude = lexem->GetAsBigInteger();
  // A cheap length test before the conversion; BitCount below is the exact one. For 521 bits it
  // admits 521 / 8 + 1 = 66 bytes, which can hold up to 528 bits, so both tests are needed.
  if (magnitude.size() > static_cast<size_t>(maxBits) / 8 + 1) Raise(TQbErrorCode::seBrokenKey);
  auto value = std::make_unique<TBigInteger>(magnitude);
  if (value->BitCount() > maxBits) Raise(TQbErrorCode::seBrokenKey);
  return value;
}

void SetNumber(TQbLexemInfo* lexem, const std::unique_ptr<TBigInteger>& value) {
  // A null number means the key lacks that part, for instance the private value of a public key.
  if (!value) Raise(TQbErrorCode::seKeyNotReady);
  lexem->SetAsBigInteger(value->GetBytes());
}

// Y is not among the parameters; EncodePublicKeyInfo writes it separately as the subject key.
TBytes EncodeDSAParams(const TQbDSAData& data) {
  TQbASN1Compiler c;
  c.Parse(TQbASN1Description::asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC);
  SetNumber(c.GetValueByName("P"), data.P);
  SetNumber(c.GetValueByName("Q"), data.Q);
  SetNumber(c.GetValueByName("G"), data.G);
  return c.Build();
}

// The description must be that of a single INTEGER, since the number goes into the root itself.
TBytes EncodeInteger(TQbASN1Description description, const std::unique_ptr<TBigInteger>& value) {
  TQbASN1Compiler c;
  c.Parse(description);
  SetNumber(c.GetRoot(), value);
  return c.Build();
}

namespace {
// Strictly greater, and false for null: one test covers both an absent and a too small number, and
// code after it may dereference the pointer.
bool Above(const std::unique_ptr<TBigInteger>& v, int64_t low) { return v && v->Greater(TBigInteger(low)); }
}  // namespace

void CheckRSANumbers(const TQbRSAData& d, bool isPrivate) {
  // Both numbers must be present, the modulus odd, as a product of odd primes is, and the exponent
  // at least 2.
  if (!Above(d.PubMod, 1) || !d.PubMod->IsOdd() || !Above(d.PubExp, 1)) Raise(TQbErrorCode::seBrokenKey);
  if (!isPrivate) return;
  // DP and DQ are not asked for, because TakeRSA has them computed from D and the primes.
  if (!Above(d.D, 0) || !Above(d.P, 1) || !Above(d.Q, 1) || !Above(d.U, 0)) Raise(TQbErrorCode::seBrokenKey);
  // The primes must make the modulus: a CRT result under numbers that do not
  // belong together would be a wrong signature that reveals a factor.
  if (!d.P->Mul(*d.Q).Equal(*d.PubMod)) Raise(TQbErrorCode::seBrokenKey);
}

void CheckDSANumbers(const TQbDSAData& d, bool isPrivate) {
  // Q and G must both lie in 2 .. P - 1. The presence tests stand first because the later
  // comparisons dereference the numbers.
  if (!Above(d.P, 2) || !Above(d.Q, 1) || !Above(d.G, 1) || !d.P->IsOdd() || d.Q->GreaterOrEqual(*d.P) ||
      d.G->GreaterOrEqual(*d.P))
    Raise(TQbErrorCode::seBrokenKey);
  // X must lie in 1 .. Q - 1.
  if (isPrivate && (!Above(d.X, 0) || d.X->GreaterOrEqual(*d.Q))) Raise(TQbErrorCode::seBrokenKey);
  // Y is checked for a public key only; for a private key it may be absent, since TakeDSA computes
  // it.
  if (!isPrivate && (!Above(d.Y, 0) || d.Y->GreaterOrEqual(*d.P))) Raise(TQbErrorCode::seBrokenKey);
}

void TakeRSA(TQbKey& key, TQbRSAData&& data, bool isPrivate) {
  // Private numbers that came along are dropped, so a key taken as public cannot count as private.
  if (!isPrivate) data.D.reset(), data.P.reset(), data.Q.reset(), data.U.reset(), data.DP.reset(), data.DQ.reset();
  // The check runs before the key is touched, so refused numbers do not replace what the key
  // holds.
  CheckRSANumbers(data, isPrivate);
  TQbKeyUtils::SetRSAData(key, std::move(data));
  if (!isPrivate) return;
  try {
    // This may also exchange P and Q to suit U, so the key's primes can stand in another order
    // than in the file.
    key.Calc_DP_DQ();
  } catch (...) {
    // SetRSAData has already made the key ready; without this step a key with missing CRT
    // exponents would pass as usable.
    key.SetReady(false);
    throw;
  }
}

void TakeDSA(TQbKey& key, TQbDSAData&& data, bool isPrivate) {
  if (!isPrivate) data.X.reset();
  CheckDSANumbers(data, isPrivate);
  const bool needY = isPrivate;
  TQbKeyUtils::SetDSAData(key, std::move(data));
  if (!needY) return;
  try {
    // Replaces whatever Y came with the data by G^X mod P.
    key.CalcY();
  } catch (...) {
    // As in TakeRSA, the key is already marked ready and must lose that mark when Y could not be
    // computed.
    key.SetReady(false);
    throw;
  }
}

// Null both when there is no curve and when it is of another class, so callers test the result
// before use.
TQbECCryptographyBI* CurveBI(const TQbECData& data) {
  return dynamic_cast<TQbECCryptographyBI*>(data.ECCryptography.get());
}

// Not null for X25519 and Ed25519 alike; the caller must look at PreHashType to tell them apart.
TQbECCryptographyX25519* Curve25519(const TQbECData& data) {
  return dynamic_cast<TQbECCryptographyX25519*>(data.ECCryptography.get());
}

void CheckKeyReady(const TQbKey& key) {
  if (!key.GetReady()) Raise(TQbErrorCode::seKeyNotReady);
}

}  // namespace keyfiles

using namespace keyfiles;

namespace {

using D = TQbASN1Description;
using Alg = TQbAsymmetricAlgorithm;

// The numbers come back unchecked, and the file's DP and DQ are not read; TakeRSA does the
// checking and computes those two.
TQbRSAData ReadRSA(TQbASN1Compiler& c, bool isPrivate) {
  TQbRSAData d;
  d.PubMod = Number(c.GetValueByName("PubMod"));
  d.PubExp = Number(c.GetValueByName("PubExp"));
  if (isPrivate) {
    d.D = Number(c.GetValueByName("D"));
    d.P = Number(c.GetValueByName("P"));
    d.Q = Number(c.GetValueByName("Q"));
    d.U = Number(c.GetValueByName("U"));
  }
  return d;
}

// The flags name the elements that the parsed description has: public bodies are read with Y,
// private ones with X and without Y.
TQbDSAData ReadDSA(TQbASN1Compiler& c, bool withY, bool withX) {
  TQbDSAData d;
  d.P = Number(c.GetValueByName("P"));
  d.Q = Number(c.GetValueByName("Q"));
  d.G = Number(c.GetValueByName("G"));
  if (withY) d.Y = Number(c.GetValueByName("Y"));
  if (withX) d.X = Number(c.GetValueByName("X"));
  return d;
}

// OpenSSL's "DSA PUBLIC KEY" body: Y first, then the parameters. The same
// four numbers in the parameters' order (P, Q, G, Y) are read too.
constexpr char kOpenSslDSAPublicKey[] = "SEQ {\"Y\" INT, \"P\" INT, \"Q\" INT, \"G\" INT}";

// Turns the exception into an answer, so that DecodeDSAPublicKey can try the other order of
// numbers.
bool ValidDSA(const TQbDSAData& d) {
  try {
    CheckDSANumbers(d, false);
    return true;
  } catch (const EQbError&) {
    return false;
  }
}

void DecodeDSAPublicKey(TQbKey& key, const TBytes& der) {
  TQbASN1Compiler c;
  if (!c.ParseText(kOpenSslDSAPublicKey, der)) return;
  TQbDSAData d = ReadDSA(c, true, false);
  // Both orders are four INTEGERs, so parsing cannot tell them apart, but the ranges can. The key
  // P 23, Q 11, G 4, Y 8 stored in that order is first read as Y 23, P 11, Q 4, G 8; Y is not
  // below P, so the second order is tried.
  if (!ValidDSA(d)) {
    TQbASN1Compiler other;
    if (!other.Parse(D::asn1_DSA_PUBLIC_KEY_PKCS1_DESC, der)) return;
    d = ReadDSA(other, true, false);
  }
  // The numbers are checked again here, so a key that fits neither order raises.
  TakeDSA(key, std::move(d), false);
}

void DecodeSubjectPublicKeyInfo(TQbKey& key, TQbASN1Compiler& c, bool ecOnly) {
  TQbLexemInfo* algorithm = c.GetRoot()->LexemByName("Algorithm");
  const AnsiString oid = algorithm->LexemByName("Algorithm")->GetAsOID();
  TQbLexemInfo* paramsLexem = algorithm->LexemByName("Parameters");
  // The parameters stay DER-encoded for the decoders below; an empty array means there are none.
  const TBytes params = paramsLexem->GetIsNull() ? TBytes() : paramsLexem->GetEncodedData();
  TQbLexemInfo* bits = c.GetValueByName("SubjectPublicKey");
  // A key is whole octets: a BIT STRING with unused bits is no key.
  const TBytes encoded = bits->GetEncodedData();
  const size_t head = static_cast<size_t>(bits->GetInfoSize());
  // The first content octet of a BIT STRING counts its unused bits, and head is the length of the
  // tag and length octets before it. In 03 42 00 04 and so on, head is 2 and the octet at index 2
  // is 0.
  if (encoded.size() <= head || encoded[head] != 0) Raise(TQbErrorCode::seBrokenKey);
  const TBytes subjectKey = bits->GetAsBytes();
  // With ecOnly set, an RSA or DSA identifier falls through to the last branch below and raises.
  if (!ecOnly && oid == kRsaOid) {
    TQbASN1Compiler inner;
    if (!inner.Parse(D::asn1_RSA_PUBLIC_KEY_PKCS1_DESC, subjectKey)) return;
    TakeRSA(key, ReadRSA(inner, false), false);
    return;
  }
  if (!ecOnly && oid == kDsaOid) {
    TQbKeyFiles::DecodeDSAKeyFromCertificate(key, subjectKey, params);
    return;
  }
  TQbECData data;
  if (oid == kEcPublicKeyOid) {
    // A plain public key may carry a curve of its own, which a certificate's key may not.
    TQbKeyFiles::DecodeECParams(data, params, true);
  } else if (oid == kEcRestrictedOid) {
    TQbASN1Compiler restrictions;
    if (!restrictions.Parse(D::asn1_EC_PK_RESTRICTIONS_DESC, params)) Raise(TQbErrorCode::seUnknownECParametersFormat);
    // The domain parameters sit one level deeper in this form; EcDomain is taken out still
    // encoded, as DecodeECParams expects.
    TQbKeyFiles::DecodeECParams(data, restrictions.GetValueByName("EcDomain")->GetEncodedData(), true);
  } else if (oid == kCurve25519Oid || oid == kX25519Oid) {
    // The identifier only proposes the type; parameters, when present, override it.
    TQbKeyFiles::DecodeX25519Params(data, params, TQbX25519PreHashType::phPure);
  } else if (oid == kEd25519Oid) {
    TQbKeyFiles::DecodeX25519Params(data, params, TQbX25519PreHashType::phHash);
  } else {
    Raise(TQbErrorCode::seUnknownECParametersFormat);
  }
  data.PublicPoint =
      data.ECCryptography->DecodePointFromOctetString(subjectKey, 0, static_cast<int32_t>(subjectKey.size()));
  TQbKeyUtils::SetECData(key, std::move(data));
}

// The first BEGIN line at or after from; label gets the text between
// "-----BEGIN " and "-----".
bool FindBlock(const std::vector<AnsiString>& lines, size_t from, size_t& at, AnsiString& label) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  for (size_t i = from; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    if (!l.starts_with(kBegin) || !l.ends_with("-----") || l.size() < kBegin.size() + 5) continue;
    // The label is what remains between the 11 leading and 5 closing characters: the 31 characters
    // of an RSA PRIVATE KEY line leave 31 - 16 = 15.
    label = AnsiString(l.substr(kBegin.size(), l.size() - kBegin.size() - 5));
    at = i;
    return true;
  }
  return false;
}

}  // namespace

// The first description that parses wins, so the row order counts. The last row is the general
// public-key wrapper: an RSA or DSA key inside one is also reported as aaEC and public. The output
// arguments are set only when the result is true.
bool TQbKeyFiles::DetectPKCS1Format(const TBytes& der, TQbAsymmetricAlgorithm& algorithm, bool& isPublic) {
  struct Row {
    D description;
    Alg algorithm;
    bool isPublic;
  };
  static constexpr Row kRows[] = {{D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC, Alg::aaRSA, false},
                                  {D::asn1_DSA_PRIVATE_KEY_PKCS1_DESC, Alg::aaDSA, false},
                                  {D::asn1_DSA_PUBLIC_KEY_PKCS1_DESC, Alg::aaDSA, true},
                                  {D::asn1_RSA_PUBLIC_KEY_PKCS1_DESC, Alg::aaRSA, true},
                                  {D::asn1_EC_PRIVATE_KEY_DESC, Alg::aaEC, false},
                                  {D::asn1_EC_PUBLIC_KEY_DESC, Alg::aaEC, true}};
  for (const Row& r : kRows) {
    // A new compiler for each row, so a failed attempt leaves nothing behind for the next.
    TQbASN1Compiler c;
    if (c.Parse(r.description, der)) {
      algorithm = r.algorithm;
      isPublic = r.isPublic;
      return true;
    }
  }
  return false;
}

// Bytes that do not have the expected structure leave the key not loaded without raising; wrong
// numbers in the right structure do raise.
void TQbKeyFiles::DecodeKeyFromPKCS1Format(TQbKey& key, const TBytes& der, TQbAsymmetricAlgorithm algorithm,
                                           bool isPublic) {
  TQbASN1Compiler c;
  switch (algorithm) {
    case Alg::aaRSA:
      if (!c.Parse(isPublic ? D::asn1_RSA_PUBLIC_KEY_PKCS1_DESC : D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC, der)) return;
      TakeRSA(key, ReadRSA(c, !isPublic), !isPublic);
      return;
    case Alg::aaDSA:
      if (isPublic) {
        DecodeDSAPublicKey(key, der);
        return;
      }
      if (!c.Parse(D::asn1_DSA_PRIVATE_KEY_PKCS1_DESC, der)) return;
      // The file's Y of a private key is not believed: it follows from X.
      TakeDSA(key, ReadDSA(c, false, true), true);
      return;
    case Alg::aaEC:
      if (isPublic) {
        if (c.Parse(D::asn1_EC_PUBLIC_KEY_DESC, der)) DecodeSubjectPublicKeyInfo(key, c, true);
        return;
      }
      DecodeKeyFromECFormat(key, der, TBytes());
      // A body that is no SEC 1 key may be the bare 32-byte value of a Curve25519 key. The test
      // works only if the key came in not ready, and an error raised by the first attempt ends the
      // search.
      if (!key.GetReady()) DecodeKeyFromX25519Format(key, der, TQbX25519PreHashType::phPure);
      return;
  }
  // Reached only by a value outside the three algorithms.
  Raise(TQbErrorCode::seInternalError);
}

void TQbKeyFiles::DecodeKeyFromOpenSSLFormat(TQbKey& key, const TBytes& der, bool isPublic) {
  TQbASN1Compiler c;
  if (isPublic) {
    // The descriptions use the same element names, so the common readers serve whichever one
    // parses. When none does, the key is left as it was.
    if (c.Parse(D::asn1_RSA_PUBLIC_KEY_OPENSSL_DESC, der) || c.Parse(D::asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2, der))
      TakeRSA(key, ReadRSA(c, false), false);
    else if (c.Parse(D::asn1_DSA_PUBLIC_KEY_OPENSSL_DESC, der))
      TakeDSA(key, ReadDSA(c, true, false), false);
    return;
  }
  if (c.Parse(D::asn1_RSA_PRIVATE_KEY_OPENSSL_DESC, der))
    TakeRSA(key, ReadRSA(c, true), true);
  else if (c.Parse(D::asn1_DSA_PRIVATE_KEY_OPENSSL_DESC, der))
    TakeDSA(key, ReadDSA(c, false, true), true);
}

TBytes TQbKeyFiles::EncodeKeyToPKCS1Format(const TQbKey& key, bool publicOnly) {
  CheckKeyReady(key);
  // A key without a private half is written in its public form even if the caller asked for the
  // private one.
  publicOnly = publicOnly || !key.GetIsPrivate();
  TQbASN1Compiler c;
  switch (key.GetAlgorithm()) {
    case Alg::aaRSA: {
      const TQbRSAData& r = key.RSAData();
      c.Parse(publicOnly ? D::asn1_RSA_PUBLIC_KEY_PKCS1_DESC : D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC);
      SetNumber(c.GetValueByName("PubMod"), r.PubMod);
      SetNumber(c.GetValueByName("PubExp"), r.PubExp);
      if (!publicOnly) {
        c.GetValueByName("Version")->SetAsInteger(0);
        SetNumber(c.GetValueByName("D"), r.D);
        SetNumber(c.GetValueByName("P"), r.P);
        SetNumber(c.GetValueByName("Q"), r.Q);
        SetNumber(c.GetValueByName("DP"), r.DP);
        SetNumber(c.GetValueByName("DQ"), r.DQ);
        // The coefficient is the inverse of the second prime modulo the first, so it is valid only
        // with P and Q in the order Calc_DP_DQ gave them.
        SetNumber(c.GetValueByName("U"), r.U);
      }
      return c.Build();
    }
    case Alg::aaDSA: {
      const TQbDSAData& d = key.DSAData();
      // The public form in OpenSSL's order, which openssl reads.
      if (publicOnly)
        c.ParseText(kOpenSslDSAPublicKey);
      else
        c.Parse(D::asn1_DSA_PRIVATE_KEY_PKCS1_DESC);
      if (!publicOnly) c.GetValueByName("Version")->SetAsInteger(0);
      SetNumber(c.GetValueByName("P"), d.P);
      SetNumber(c.GetValueByName("Q"), d.Q);
      SetNumber(c.GetValueByName("G"), d.G);
      SetNumber(c.GetValueByName("Y"), d.Y);
      if (!publicOnly) SetNumber(c.GetValueByName("X"), d.X);
      return c.Build();
    }
    case Alg::aaEC:
      if (publicOnly) return EncodePublicKeyInfo(key);
      // A Curve25519 private value cannot go into the SEC 1 structure, because EncodeKeyToECFormat
      // accepts only a big-integer value.
      if (Curve25519(key.ECData())) return EncodePrivateKeyToPKCS8Format(key);
      return EncodeKeyToECFormat(key);
  }
  Raise(TQbErrorCode::seInternalError);
}

// One wrapper serves the three algorithms; they differ in the identifier, the parameters and the
// contents of the bit string.
TBytes TQbKeyFiles::EncodePublicKeyInfo(const TQbKey& key) {
  CheckKeyReady(key);
  TQbASN1Compiler c;
  c.Parse(D::asn1_EC_PUBLIC_KEY_DESC);
  TQbLexemInfo* algorithm = c.GetRoot()->LexemByName("Algorithm");
  TQbLexemInfo* oid = algorithm->LexemByName("Algorithm");
  TQbLexemInfo* params = algorithm->LexemByName("Parameters");
  TQbLexemInfo* subjectKey = c.GetValueByName("SubjectPublicKey");
  switch (key.GetAlgorithm()) {
    case Alg::aaRSA: {
      TQbASN1Compiler inner;
      inner.Parse(D::asn1_RSA_PUBLIC_KEY_PKCS1_DESC);
      SetNumber(inner.GetValueByName("PubMod"), key.RSAData().PubMod);
      SetNumber(inner.GetValueByName("PubExp"), key.RSAData().PubExp);
      oid->SetAsOID(kRsaOid);
      // 05 00 is a DER NULL, the parameters that go with the RSA identifier.
      params->SetEncodedData(TBytes{0x05, 0x00});
      subjectKey->SetAsBytes(inner.Build());
      break;
    }
    case Alg::aaDSA:
      oid->SetAsOID(kDsaOid);
      // The key is split the way DecodeDSAKeyFromCertificate joins it: P, Q and G as parameters, Y
      // alone in the bit string.
      params->SetEncodedData(EncodeDSAParams(key.DSAData()));
      subjectKey->SetAsBytes(EncodeInteger(D::asn1_DSA_CERT_PUBLIC_KEY_DESC, key.DSAData().Y));
      break;
    case Alg::aaEC: {
      const TQbECData& e = key.ECData();
      if (!e.ECCryptography || !e.PublicPoint) Raise(TQbErrorCode::seKeyNotReady);
      if (const TQbECCryptographyX25519* x = Curve25519(e)) {
        // RFC 8410: the identifier says what the key is; no parameters.
        if (x->PreHashType == TQbX25519PreHashType::phCtx) Raise(TQbErrorCode::seUnsupportedECParameters);
        oid->SetAsOID(x->PreHashType == TQbX25519PreHashType::phHash ? kEd25519Oid : kX25519Oid);
      } else {
        oid->SetAsOID(kEcPublicKeyOid);
        params->SetEncodedData(EncodeECParams(e));
      }
      subjectKey->SetAsBytes(e.ECCryptography->EncodePointToOctetString(e.PublicPoint.get()));
      break;
    }
  }
  return c.Build();
}

void TQbKeyFiles::DecodePublicKeyInfo(TQbKey& key, const TBytes& der) {
  TQbASN1Compiler c;
  if (c.Parse(D::asn1_EC_PUBLIC_KEY_DESC, der)) DecodeSubjectPublicKeyInfo(key, c, false);
}

// ---------------------------------------------------------------- entry points

void TQbKeyFiles::LoadKeyFromPKCS1Format(TQbKey& key, const TBytes& der, TQbAsymmetricAlgorithm algorithm,
                                         bool isPublic) {
  LoadFrame(key, [&] { DecodeKeyFromPKCS1Format(key, der, algorithm, isPublic); });
}

void TQbKeyFiles::LoadPublicKeyInfo(TQbKey& key, const TBytes& der) {
  LoadFrame(key, [&] { DecodePublicKeyInfo(key, der); });
}

// Walks the PEM blocks in order. The first block with a known key label decides the outcome, even
// if it fails to load; blocks with other labels are passed over, and a text without a known one
// raises seWrongDataFormat.
void TQbKeyFiles::LoadKeyFromPEM(TQbKey& key, const AnsiString& text, const AnsiString& password) {
  const std::vector<AnsiString> all = TQbPEMArmour::SplitLines(text);
  TBytes ecParams;
  size_t at = 0;
  AnsiString label;
  for (size_t from = 0; FindBlock(all, from, at, label); from = at + 1) {
    // The block's reader gets the text from its BEGIN line to the end of the file, and the END
    // line built from the label marks where to stop.
    const std::vector<AnsiString> lines(all.begin() + static_cast<ptrdiff_t>(at), all.end());
    const AnsiString end = "-----END " + label + "-----";
    AnsiString comment;
    if (label == "EC PARAMETERS") {
      // OpenSSL can write the curve as a block of its own before the key, so it is kept for a
      // later EC PRIVATE KEY block.
      ecParams = TQbPEMArmour::ParsePEMKey(lines, end, comment);
      continue;
    }
    struct Kind {
      const char* label;
      Alg algorithm;
      bool isPublic;
    };
    static constexpr Kind kPKCS1[] = {{"RSA PRIVATE KEY", Alg::aaRSA, false},
                                      {"RSA PUBLIC KEY", Alg::aaRSA, true},
                                      {"DSA PRIVATE KEY", Alg::aaDSA, false},
                                      {"DSA PUBLIC KEY", Alg::aaDSA, true}};
    for (const Kind& k : kPKCS1)
      if (label == k.label) {
        const TBytes der = TQbPEMArmour::ParsePrivatePEMKey(lines, password, end, comment);
        LoadKeyFromPKCS1Format(key, der, k.algorithm, k.isPublic);
        return;
      }
    // Not in the table above, since LoadKeyFromPKCS1Format has no way to pass the separately
    // stored curve parameters.
    if (label == "EC PRIVATE KEY") {
      const TBytes der = TQbPEMArmour::ParsePrivatePEMKey(lines, password, end, comment);
      LoadFrame(key, [&] { DecodeKeyFromECFormat(key, der, ecParams); });
      return;
    }
    if (label == "PUBLIC KEY") {
      LoadPublicKeyInfo(key, TQbPEMArmour::ParsePEMKey(lines, end, comment));
      return;
    }
    if (label == "PRIVATE KEY") {
      LoadKeyFromPKCS8Format(key, TQbPEMArmour::ParsePEMKey(lines, end, comment));
      return;
    }
    if (label == "OPENSSH PRIVATE KEY") {
      // Here and for an encrypted PKCS#8 key the password goes to the inner reader, because the
      // encryption lies within the decoded data and not in PEM header lines.
      LoadKeyFromOpenSSHFormat(key, TQbPEMArmour::ParsePEMKey(lines, end, comment), password);
      return;
    }
    if (label == "ENCRYPTED PRIVATE KEY") {
      LoadKeyFromPKCS8EncFormat(key, TQbPEMArmour::ParsePEMKey(lines, end, comment), password);
      return;
    }
  }
  Raise(TQbErrorCode::seWrongDataFormat);
}

void TQbKeyFiles::LoadKeyFromDER(TQbKey& key, const TBytes& der, const AnsiString& password) {
  TQbASN1Compiler c;
  // The parse serves only to recognize the format; the loader that is chosen parses the bytes
  // again.
  if (c.Parse(D::asn1_PKCS8_KEY_DESC, der)) {
    LoadKeyFromPKCS8Format(key, der);
    return;
  }
  if (c.Parse(D::asn1_PRIVATE_KEY_PKCS8ENC_DESC, der)) {
    LoadKeyFromPKCS8EncFormat(key, der, password);
    return;
  }
  Alg algorithm;
  bool isPublic;
  // Past this line both variables are set; on failure they would hold no value.
  if (!DetectPKCS1Format(der, algorithm, isPublic)) Raise(TQbErrorCode::seWrongDataFormat);
  // This result covers wrapped RSA and DSA keys too. The PKCS#1 path would accept only
  // elliptic-curve identifiers in the wrapper and refuse them.
  if (algorithm == Alg::aaEC && isPublic)
    LoadPublicKeyInfo(key, der);
  else
    LoadKeyFromPKCS1Format(key, der, algorithm, isPublic);
}

}  // namespace ombrix
