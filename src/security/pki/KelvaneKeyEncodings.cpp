// The algorithm-specific pieces of key data: EC domain parameters, SEC 1
// private keys, the Curve25519/Ed25519 private value and parameters, and the
// public keys of a SubjectPublicKeyInfo.
#include <strings.h>

#include "security/crypto/QbECCurves.h"
#include "security/pki/KelvaneECFixed.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvaneKeyFilesImpl.h"

namespace ombrix {

using namespace keyfiles;

namespace {

using D = TQbASN1Description;

// Converts curve parameters and key bodies between DER and the numbers a key works with. A decoder
// builds its data in a local variable, the curve first and then the public point, which only that
// curve can read or compute, and hands it to the key as the last step, so a failure before that
// leaves the key as it was. A private-key body that does not parse makes its decoder return
// quietly, while bad parameters or numbers raise. Stand-alone parameters and those inside a
// private key go through the same pair of CHOICE helpers.
constexpr char kPrimeFieldOid[] = "1.2.840.10045.1.1";
constexpr char kChar2FieldOid[] = "1.2.840.10045.1.2";
constexpr char kTrinomialOid[] = "1.2.840.10045.1.2.3.2";
constexpr char kPentanomialOid[] = "1.2.840.10045.1.2.3.3";

bool SameName(const AnsiString& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The noreturn mark matters: a branch that ends here may leave variables such as the curve kind
// unset.
[[noreturn]] void BadParams() { Raise(TQbErrorCode::seUnknownECParametersFormat); }

// The named curve whose parameters the explicit curve has, if any.
bool FindNamedCurve(const TQbECCryptographyBI& curve, TQbECKind kind, TQbECName& name) {
  // Compares the six numbers that define the group. Seed and cofactor are not compared, so a curve
  // that omits them still matches its named row.
  for (int n = 0; n < QbECNameCount; ++n) {
    const TQbECParameters& row = EllipticCurvesParameters(static_cast<TQbECName>(n));
    // P is a prime in one kind and the bits of a reduction polynomial in the other, so equal
    // integers mean equal fields only within one kind.
    if (row.Kind != kind) continue;
    if (TBigInteger(row.P, 16).Equal(curve.P) && TBigInteger(row.A, 16).Equal(curve.A) &&
        TBigInteger(row.B, 16).Equal(curve.B) && TBigInteger(row.N, 16).Equal(curve.Order) &&
        TBigInteger(row.Gx, 16).Equal(curve.Base.X) && TBigInteger(row.Gy, 16).Equal(curve.Base.Y)) {
      name = row.ECName;
      return true;
    }
  }
  return false;
}

int32_t SmallInt(TQbLexemInfo* lexem, int64_t low, int64_t high) {
  const int64_t v = lexem->GetAsInteger();
  // The range is tested on the 64-bit value, before the cast, so that a huge number cannot wrap
  // into the range.
  if (v < low || v > high) BadParams();
  return static_cast<int32_t>(v);
}

// The curve of the chosen alternative of an ECParameters CHOICE element.
void DecodeECParamsChoice(TQbECData& data, TQbLexemInfo* choice, bool allowExplicit) {
  // The caller must pass data without a curve; an existing one is never replaced.
  if (data.ECCryptography) Raise(TQbErrorCode::seInternalError);
  TQbLexemInfo* alt = choice ? choice->GetChoiceLexem() : nullptr;
  // An element that returns itself has no chosen alternative.
  if (!alt || alt == choice) BadParams();
  if (SameName(alt->Name(), "Named")) {
    const TQbECName name = OidToECName(alt->GetAsOID());
    // Curve25519 also needs a PreHashType, which a bare name does not give; it has its own readers
    // below.
    if (name == TQbECName::x25519) BadParams();
    data.ECName = name;
    data.ECCryptography = CreateECCryptography(name);
    return;
  }
  if (!SameName(alt->Name(), "Specified")) BadParams();
  TQbLexemInfo* field = alt->LexemByName("FieldID");
  const AnsiString fieldType = field->LexemByName("FieldType")->GetAsOID();
  TQbLexemInfo* fieldParams = field->LexemByName("Params")->GetChoiceLexem();
  std::unique_ptr<TQbECCryptographyBI> curve;
  TQbECKind kind;
  int32_t bits = 0;
  if (fieldType == kPrimeFieldOid) {
    if (!SameName(fieldParams->Name(), "PrimeP")) BadParams();
    auto fp = std::make_unique<TQbECCryptographyFp>();
    // The size limit comes first, which bounds the cost of the primality test.
    fp->P = *Number(fieldParams, QbMaxExplicitCurveBits);
    bits = fp->P.BitCount();
    // A prime field of at least a few bits: the arithmetic needs an odd prime.
    if (bits < 8 || !fp->P.IsOdd() || !fp->P.IsProbablePrime(20)) BadParams();
    curve = std::move(fp);
    kind = TQbECKind::Fp;
  } else if (fieldType == kChar2FieldOid) {
    if (!SameName(fieldParams->Name(), "CharacteristicTwo")) BadParams();
    auto f2m = std::make_unique<TQbECCryptographyF2m>();
    const int32_t m = SmallInt(fieldParams->LexemByName("M"), 8, QbMaxExplicitCurveBits);
    // The polynomial starts as x^m + 1 and the basis adds the middle terms. For sect233k1, M is
    // 233 and the trinomial value 74, so bits 233, 74 and 0 are set.
    TBigInteger poly(1);
    poly.SetBit(m);
    TQbLexemInfo* basis = fieldParams->LexemByName("Params")->GetChoiceLexem();
    if (SameName(basis->Name(), "Trinomial")) {
      poly.SetBit(SmallInt(basis, 1, m - 1));
    } else if (SameName(basis->Name(), "Pentanomial")) {
      const int32_t k1 = SmallInt(basis->LexemByName("k1"), 1, m - 1);
      const int32_t k2 = SmallInt(basis->LexemByName("k2"), 1, m - 1);
      const int32_t k3 = SmallInt(basis->LexemByName("k3"), 1, m - 1);
      // Strict order also excludes equal exponents, which would set one bit twice and leave fewer
      // than five terms.
      if (!(k1 < k2 && k2 < k3)) BadParams();
      poly.SetBit(k1);
      poly.SetBit(k2);
      poly.SetBit(k3);
    } else {
      BadParams();
    }
    f2m->P = poly;
    // The field has m bits although the polynomial has m + 1.
    bits = m;
    curve = std::move(f2m);
    kind = TQbECKind::F2m;
  } else {
    BadParams();
  }
  // Bytes of one field element, rounded up: 521 bits give (521 + 7) / 8 = 66.
  curve->Size = (bits + 7) / 8;
  TQbLexemInfo* coefficients = alt->LexemByName("Curve");
  curve->A = TBigInteger(coefficients->LexemByName("A")->GetAsBytes());
  curve->B = TBigInteger(coefficients->LexemByName("B")->GetAsBytes());
  TQbLexemInfo* seed = coefficients->LexemByName("Seed");
  if (!seed->GetIsNull()) curve->Seed = seed->GetAsBytes();
  // The order may be one bit longer than the field, as on secp160r1, where it has 161 bits.
  curve->Order = *Number(alt->LexemByName("Order"), QbMaxExplicitCurveBits + 1);
  TQbLexemInfo* cofactor = alt->LexemByName("Cofactor");
  // Zero stands for an absent cofactor, and the encoder then leaves the element out again.
  curve->Cofactor = cofactor->GetIsNull() ? 0 : SmallInt(cofactor, 1, 0xFFFF);
  if (curve->A.BitCount() > bits || curve->B.BitCount() > bits || curve->Order.BitCount() < 8 ||
      curve->Order.BitCount() > bits + 1)
    BadParams();
  curve->Prepare();
  const TBytes base = alt->LexemByName("Base")->GetAsBytes();
  std::unique_ptr<TQbCustomECPoint> point =
      curve->DecodePointFromOctetString(base, 0, static_cast<int32_t>(base.size()));
  curve->Base.Assign(point.get());
  // The order must be the base point's: with a cofactor of 1 the point was
  // not checked against it, and a secret's multiple of the base (blinded by
  // multiples of the order) would differ from one computation to the next.
  if (curve->Cofactor == 1 && !curve->InSubgroup(curve->Base)) BadParams();
  // A curve spelled out in full that equals a named one becomes the named one. It is therefore
  // accepted even when allowExplicit is false.
  TQbECName named;
  if (FindNamedCurve(*curve, kind, named)) {
    data.ECName = named;
    data.ECCryptography = CreateECCryptography(named);
    return;
  }
  if (!allowExplicit) BadParams();
  // This flag sends EncodeECParamsChoice to the full form; ECName keeps its default and does not
  // describe this curve.
  curve->NamedCurve = false;
  data.ECCryptography = std::move(curve);
}

// Fills an ECParameters CHOICE element with the curve of data.
void EncodeECParamsChoice(const TQbECData& data, TQbLexemInfo* choice) {
  TQbECCryptographyBI* curve = CurveBI(data);
  if (!curve) Raise(TQbErrorCode::seUnsupportedECParameters);
  if (curve->NamedCurve) {
    choice->SetChoiceLexem("Named");
    choice->GetChoiceLexem()->SetAsOID(ECNameToOid(data.ECName));
    return;
  }
  choice->SetChoiceLexem("Specified");
  TQbLexemInfo* spec = choice->GetChoiceLexem();
  spec->LexemByName("Version")->SetAsInteger(1);
  TQbLexemInfo* field = spec->LexemByName("FieldID");
  TQbLexemInfo* fieldParams = field->LexemByName("Params");
  if (dynamic_cast<TQbECCryptographyFp*>(curve)) {
    field->LexemByName("FieldType")->SetAsOID(kPrimeFieldOid);
    fieldParams->SetChoiceLexem("PrimeP");
    fieldParams->GetChoiceLexem()->SetAsBigInteger(curve->P.GetBytes());
  } else {
    field->LexemByName("FieldType")->SetAsOID(kChar2FieldOid);
    fieldParams->SetChoiceLexem("CharacteristicTwo");
    TQbLexemInfo* two = fieldParams->GetChoiceLexem();
    // The number of set bits tells the basis. x^233 + x^74 + 1 gives 233, 74, 0: the first is M,
    // the second the trinomial's value, and the constant term is not written.
    const TIntArr& bits = curve->P.GetSetBitsArray();  // highest first
    TQbLexemInfo* basis = two->LexemByName("Params");
    two->LexemByName("M")->SetAsInteger(bits.at(0));
    if (bits.size() == 3) {
      two->LexemByName("Basis")->SetAsOID(kTrinomialOid);
      basis->SetChoiceLexem("Trinomial");
      basis->GetChoiceLexem()->SetAsInteger(bits[1]);
    } else if (bits.size() == 5) {
      two->LexemByName("Basis")->SetAsOID(kPentanomialOid);
      basis->SetChoiceLexem("Pentanomial");
      TQbLexemInfo* penta = basis->GetChoiceLexem();
      // The list falls while k1 to k3 rise, hence the reversed indexes: sect163k1 gives 163, 7, 6,
      // 3, 0, so k3 is 7, k2 is 6 and k1 is 3.
      penta->LexemByName("k3")->SetAsInteger(bits[1]);
      penta->LexemByName("k2")->SetAsInteger(bits[2]);
      penta->LexemByName("k1")->SetAsInteger(bits[3]);
    } else {
      Raise(TQbErrorCode::seUnsupportedECParameters);
    }
  }
  TQbLexemInfo* coefficients = spec->LexemByName("Curve");
  coefficients->LexemByName("A")->SetAsBytes(curve->BigIntToHexBuf(curve->A));
  coefficients->LexemByName("B")->SetAsBytes(curve->BigIntToHexBuf(curve->B));
  if (!curve->Seed.empty()) coefficients->LexemByName("Seed")->SetAsBytes(curve->Seed);
  spec->LexemByName("Base")->SetAsBytes(curve->EncodePointToOctetString(&curve->Base));
  spec->LexemByName("Order")->SetAsBigInteger(curve->Order.GetBytes());
  if (curve->Cofactor > 0) spec->LexemByName("Cofactor")->SetAsInteger(curve->Cofactor);
}

// X25519 and Ed25519 keys share this curve class and differ here in the PreHashType: phPure for
// the first, phHash for the second.
std::unique_ptr<TQbECCryptographyX25519> NewCurve25519(TQbX25519PreHashType preHash) {
  auto curve = std::make_unique<TQbECCryptographyX25519>();
  curve->PreHashType = preHash;
  return curve;
}

}  // namespace

// Either sets the curve or raises, so callers may use data.ECCryptography without a test.
// Certificates pass allowExplicit as false.
void TQbKeyFiles::DecodeECParams(TQbECData& data, const TBytes& der, bool allowExplicit) {
  TQbASN1Compiler c;
  if (der.empty() || !c.Parse(D::asn1_EC_DOMAIN_PARAMS_DESC, der)) BadParams();
  DecodeECParamsChoice(data, c.GetRoot(), allowExplicit);
}

// Parse without data sets up the empty structure, which is filled in and then built.
TBytes TQbKeyFiles::EncodeECParams(const TQbECData& data) {
  TQbASN1Compiler c;
  c.Parse(D::asn1_EC_DOMAIN_PARAMS_DESC);
  EncodeECParamsChoice(data, c.GetRoot());
  return c.Build();
}

// A body of another structure leaves the key untouched without an error; DecodeKeyFromPKCS1Format
// relies on this to try the Curve25519 form next.
void TQbKeyFiles::DecodeKeyFromECFormat(TQbKey& key, const TBytes& der, const TBytes& params) {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_EC_PRIVATE_KEY_DESC, der)) return;
  TQbECData data;
  // A CHOICE carries no presence of its own: its chosen alternative does.
  TQbLexemInfo* inner = c.GetRoot()->LexemByName("Params");
  TQbLexemInfo* chosen = inner->GetChoiceLexem();
  // Parameters inside the key win over those the caller found elsewhere. With neither there is no
  // curve to compute on, which is an error.
  if (chosen != inner && !chosen->GetIsNull())
    DecodeECParamsChoice(data, inner, true);
  else if (!params.empty())
    DecodeECParams(data, params, true);
  else
    BadParams();
  TQbECCryptographyBI* curve = CurveBI(data);
  if (!curve) BadParams();
  const TBytes secret = c.GetValueByName("PrivateKey")->GetAsBytes();
  // One octet above the field size is allowed because the order can be longer than the field: on
  // secp160r1 Size is 20 but a private value may take 21 octets.
  if (secret.size() > static_cast<size_t>(curve->Size) + 1) Raise(TQbErrorCode::seBrokenKey);
  auto koef = std::make_unique<TBigIntegerField>(TBigInteger(secret));
  // The private value must lie in 1 .. Order - 1; zero would give the point at infinity.
  if (koef->Value.IsZero() || koef->Value.GreaterOrEqual(curve->Order)) Raise(TQbErrorCode::seBrokenKey);
  // The public point always follows from the private value; a [1] element
  // that disagrees is not believed.
  data.PublicPoint = curve->MulPoint(&curve->Base, koef.get());
  data.PrivateKoef = std::move(koef);
  TQbKeyUtils::SetECData(key, std::move(data));
}

TBytes TQbKeyFiles::EncodeKeyToECFormat(const TQbKey& key, bool withParams) {
  const TQbECData& e = key.ECData();
  TQbECCryptographyBI* curve = CurveBI(e);
  // A Curve25519 private value is a T32BytesField, so the cast gives null and such a key is
  // refused here.
  const auto* koef = dynamic_cast<const TBigIntegerField*>(e.PrivateKoef.get());
  if (!curve || !koef || !e.PublicPoint) Raise(TQbErrorCode::seKeyNotReady);
  TQbASN1Compiler c;
  c.Parse(D::asn1_EC_PRIVATE_KEY_DESC);
  c.GetValueByName("Version")->SetAsInteger(1);
  // RFC 5915: as many octets as the order needs (on sect233k1 one less than
  // the field, on secp160r1 one more).
  c.GetValueByName("PrivateKey")->SetAsBytes(koef->Value.GetBytes((curve->Order.BitCount() + 7) / 8));
  // Without parameters the result does not say which curve it is on; the caller must store that
  // beside it, or DecodeKeyFromECFormat will raise.
  if (withParams) EncodeECParamsChoice(e, c.GetRoot()->LexemByName("Params"));
  c.GetRoot()->LexemByName("PublicKey")->SetAsBytes(curve->EncodePointToOctetString(e.PublicPoint.get()));
  return c.Build();
}

void TQbKeyFiles::DecodeKeyFromX25519Format(TQbKey& key, const TBytes& der, TQbX25519PreHashType preHash) {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_EC_POINT_DESC, der)) return;
  const TBytes secret = c.GetRoot()->GetAsBytes();
  // Another length means another format, so the key stays untouched and nothing is raised.
  if (secret.size() != 32) return;
  TQbECData data;
  data.ECName = TQbECName::x25519;
  auto curve = NewCurve25519(preHash);
  auto koef = std::make_unique<T32BytesField>(secret);
  // The point is computed before the moves below, which leave koef and curve null.
  data.PublicPoint = curve->PublicFromPrivate(*koef);
  data.PrivateKoef = std::move(koef);
  data.ECCryptography = std::move(curve);
  TQbKeyUtils::SetECData(key, std::move(data));
}

// The caller's preHash, taken from the algorithm identifier, holds only when there are no
// parameters. An identifier that suggests phHash with the parameter 1 ends as phPure.
void TQbKeyFiles::DecodeX25519Params(TQbECData& data, const TBytes& der, TQbX25519PreHashType preHash) {
  if (!der.empty()) {
    TQbASN1Compiler c;
    if (!c.Parse(D::asn1_X25519_PUBLIC_KEY_PARAMS_DESC, der)) BadParams();
    switch (c.GetRoot()->GetAsInteger()) {
      case 1: preHash = TQbX25519PreHashType::phPure; break;
      case 2: preHash = TQbX25519PreHashType::phHash; break;
      default: BadParams();
    }
  }
  data.ECName = TQbECName::x25519;
  data.ECCryptography = NewCurve25519(preHash);
}

// The reverse mapping of DecodeX25519Params; phCtx has no number there and raises.
TBytes TQbKeyFiles::EncodeX25519Params(const TQbECData& data) {
  const TQbECCryptographyX25519* curve = Curve25519(data);
  if (!curve) Raise(TQbErrorCode::seUnsupportedECParameters);
  TQbASN1Compiler c;
  c.Parse(D::asn1_X25519_PUBLIC_KEY_PARAMS_DESC);
  switch (curve->PreHashType) {
    case TQbX25519PreHashType::phPure: c.GetRoot()->SetAsInteger(1); break;
    case TQbX25519PreHashType::phHash: c.GetRoot()->SetAsInteger(2); break;
    default: Raise(TQbErrorCode::seUnsupportedECParameters);
  }
  return c.Build();
}

// The subject key holds Y alone, while P, Q and G come from the algorithm's parameters, so both
// parts must parse before the ranges can be checked.
void TQbKeyFiles::DecodeDSAKeyFromCertificate(TQbKey& key, const TBytes& keyBytes, const TBytes& params) {
  TQbASN1Compiler y, pqg;
  if (!y.Parse(D::asn1_DSA_CERT_PUBLIC_KEY_DESC, keyBytes) ||
      !pqg.Parse(D::asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, params))
    Raise(TQbErrorCode::seBrokenKey);
  TQbDSAData data;
  data.Y = Number(y.GetRoot());
  data.P = Number(pqg.GetValueByName("P"));
  data.Q = Number(pqg.GetValueByName("Q"));
  data.G = Number(pqg.GetValueByName("G"));
  TakeDSA(key, std::move(data), false);
}

void TQbKeyFiles::DecodeECKeyFromCertificate(TQbKey& key, const TBytes& keyBytes, const TBytes& params) {
  TQbECData data;
  DecodeECParams(data, params, false);
  data.PublicPoint =
      data.ECCryptography->DecodePointFromOctetString(keyBytes, 0, static_cast<int32_t>(keyBytes.size()));
  TQbKeyUtils::SetECData(key, std::move(data));
}

// No parameters are read, so the caller's preHash alone decides between the two kinds of key.
void TQbKeyFiles::DecodeX25519KeyFromCertificate(TQbKey& key, const TBytes& keyBytes,
                                                 TQbX25519PreHashType preHash) {
  TQbECData data;
  data.ECName = TQbECName::x25519;
  data.ECCryptography = NewCurve25519(preHash);
  data.PublicPoint =
      data.ECCryptography->DecodePointFromOctetString(keyBytes, 0, static_cast<int32_t>(keyBytes.size()));
  TQbKeyUtils::SetECData(key, std::move(data));
}

}  // namespace ombrix
