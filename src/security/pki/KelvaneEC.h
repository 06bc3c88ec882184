// Elliptic-curve keys: the point and curve-object classes that every EC key
// holds. The abstract bases; the curves over GF(p) and GF(2^m) with
// big-integer coordinates (SEC 1 point encoding, key generation, ECDSA in DER
// and SSH form); and the Curve25519/Ed25519 curve object, whose values are
// plain 32-byte strings in the byte order of RFC 7748 and RFC 8032.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbEC25519.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

class TQbCustomECPoint {
public:
  virtual ~TQbCustomECPoint() = default;
  virtual const char* ClassName() const = 0;
  virtual void Assign(const TQbCustomECPoint* source) = 0;
  virtual bool Equals(const TQbCustomECPoint* other) const = 0;
};

class TQbCustomECCryptography;

// The curve object, public point and private coefficient of an EC key; the
// coefficient is null in a public key.
struct TQbECData {
  TQbECName ECName = TQbECName::x25519;
  std::unique_ptr<TQbCustomECCryptography> ECCryptography;
  std::unique_ptr<TQbCustomECPoint> PublicPoint;
  std::unique_ptr<TPersistent> PrivateKoef;
};

class TQbCustomECCryptography {
public:
  virtual ~TQbCustomECCryptography() = default;
  virtual const char* ClassName() const = 0;
  // A new object of the same class, as its plain constructor makes it.
  virtual std::unique_ptr<TQbCustomECCryptography> NewInstance() const = 0;

  // A new private coefficient and its public point in data; a null random
  // source means the operating system's generator.
  virtual void GeneratePrivateKey(TQbECData& data, IQbRandom* random) = 0;
  virtual int32_t GetBitCount() const = 0;
  // Copies the curve; the source must be of the same class, else
  // EQbError seInvalidInputArgs.
  virtual void Assign(const TQbCustomECCryptography& source);
  virtual bool Equals(const TQbCustomECCryptography& other) const;
  virtual std::unique_ptr<TQbCustomECPoint> NewPublicPoint() const = 0;
  virtual std::unique_ptr<TPersistent> NewPrivateKoef() const = 0;
  virtual std::unique_ptr<TQbCustomECPoint> MulPoint(const TQbCustomECPoint* point, const TPersistent* koef) = 0;
  virtual std::unique_ptr<TQbCustomECPoint> DecodePointFromOctetString(const TBytes& buffer, int32_t offset,
                                                                       int32_t count) = 0;
  virtual TBytes EncodePointToOctetString(const TQbCustomECPoint* point) = 0;
  virtual TBytes SignHash(const TBytes& hash, const TPersistent* privateKoef, const TQbCustomECPoint* publicPoint) = 0;
  virtual bool VerifyHash(const TBytes& hash, const TBytes& sign, const TQbCustomECPoint* publicPoint) = 0;

  bool NamedCurve = false;
  int32_t Size = 0;
  bool SSHFormat = false;
};

// ---- curves with big-integer coordinates

// The private coefficient d of a prime- or binary-curve key, 1 <= d < n.
class TBigIntegerField final : public TPersistent {
public:
  TBigIntegerField() = default;
  explicit TBigIntegerField(const TBigInteger& value) : Value(value) {}
  const char* ClassName() const override { return "TBigIntegerField"; }
  // Compares in time independent of where the values differ.
  bool Equal(const TBigIntegerField& other) const;
  TBigInteger Value;

protected:
  void AssignTo(TPersistent& dest) const override;
};

// A point of a TQbECCryptographyBI. Z = 0 is the point at infinity, Z = 1 an
// affine point (x, y) = (X, Y); other Z are the curve's projective working
// form. A fresh point is the point at infinity. Every point handed out by a
// curve object is affine.
class TQbECPointBI final : public TQbCustomECPoint {
public:
  const char* ClassName() const override { return "TQbECPointBI"; }
  // A point of another class raises EConvertError; null does nothing.
  void Assign(const TQbCustomECPoint* source) override;
  // The raw coordinates: two projective forms of one point differ.
  bool Equals(const TQbCustomECPoint* other) const override;
  bool IsInfinity() const { return Z.IsZero(); }
  TBigInteger X, Y, Z;
};

// The curve over a field with big-integer parameters: y^2 = x^3 + ax + b over
// GF(p) (TQbECCryptographyFp) or y^2 + xy = x^3 + ax^2 + b over GF(2^m)
// (TQbECCryptographyF2m, P the reduction polynomial). A prepared object may
// be used by several threads at once.
class TQbECCryptographyBI : public TQbCustomECCryptography {
public:
  // Empty: the caller fills the parameters and calls Prepare.
  TQbECCryptographyBI() = default;
  // The named curve of the row (NamedCurve true), prepared.
  explicit TQbECCryptographyBI(const TQbECParameters& params);

  // A random coefficient 1 <= k < n (rejection sampling); a null source
  // means the operating system's generator.
  TBigInteger GenerateRandomKoef(IQbRandom* random) const;
  void GeneratePrivateKey(TQbECData& data, IQbRandom* random) override;
  int32_t GetBitCount() const override { return P.BitCount(); }
  // Copies the curve parameters; the source must be of the same class, else
  // EConvertError.
  void Assign(const TQbCustomECCryptography& source) override;
  bool Equals(const TQbCustomECCryptography& other) const override;
  std::unique_ptr<TQbCustomECPoint> NewPublicPoint() const override;
  std::unique_ptr<TPersistent> NewPrivateKoef() const override;
  // k.P for a secret k (a TBigIntegerField) and an affine point P; the
  // product at infinity raises EQbError sePointInfinitive.
  std::unique_ptr<TQbCustomECPoint> MulPoint(const TQbCustomECPoint* point, const TPersistent* koef) override;
  // k.P by the width-5 wNAF method, for public scalars (not in constant time).
  std::unique_ptr<TQbECPointBI> MulPointWNAF(const TQbECPointBI& point, const TBigInteger& k) const;
  // Whether n.P is the point at infinity (P affine): P lies in the subgroup
  // of order n, which the blinded multiplication by a secret relies on.
  bool InSubgroup(const TQbECPointBI& point) const;
  // SEC 1 section 2.3.4: 0x04 || X || Y, or 0x02/0x03 || X (compressed). The
  // point must be a finite point of the curve with coordinates below p (below
  // 2^m on a binary curve) and, where the cofactor is above 1, in the
  // subgroup of order n; anything else raises seWrongECPointFormat.
  std::unique_ptr<TQbCustomECPoint> DecodePointFromOctetString(const TBytes& buffer, int32_t offset,
                                                               int32_t count) override;
  // 0x04 || X || Y, each Size bytes; the point at infinity is the byte 0x00.
  TBytes EncodePointToOctetString(const TQbCustomECPoint* point) override;
  // ECDSA of the digest: DER SEQUENCE {r, s}, or with SSHFormat mpint r,
  // mpint s. The digest enters as its leftmost bitlen(n) bits; the nonce is
  // drawn from the operating system's generator.
  TBytes SignHash(const TBytes& hash, const TPersistent* privateKoef, const TQbCustomECPoint* publicPoint) override;
  // False for anything but a valid signature in the form SSHFormat selects
  // (never raises for bad input).
  bool VerifyHash(const TBytes& hash, const TBytes& sign, const TQbCustomECPoint* publicPoint) override;

  // Checks the parameters and fills the caches of the field arithmetic.
  virtual void Prepare() = 0;
  virtual void Invert(TQbECPointBI& point) const = 0;
  // R := P0 + P1; R may be an operand.
  virtual void AddPoints(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const = 0;
  virtual void DblPoint(const TQbECPointBI& p1, TQbECPointBI& r) const = 0;
  // Affine form; the point at infinity raises sePointInfinitive.
  virtual void ToAffineCoord(TQbECPointBI& point) const = 0;
  virtual bool NeedConvertToAffineCoordOnPrecomp() const { return false; }
  // Whether the affine point satisfies the curve equation.
  virtual bool IsPointBelongTo(const TQbECPointBI& point) const = 0;

  // The width-5 non-adjacent form, least significant digit first.
  static TIntArr Compute_wNAF(const TBigInteger& k);
  static void SetToInfinity(TQbECPointBI& point) { point.Z.SetToZero(); }
  static void ClonePoint(const TQbECPointBI& source, TQbECPointBI& dest);
  // When an operand is the point at infinity, r := the other and true.
  static bool AddInfinity(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r);
  // The big-endian magnitude, left-padded with zeros to Size bytes.
  TBytes BigIntToHexBuf(const TBigInteger& value) const;

  TBigInteger P, A, B, Order;
  TQbECPointBI Base;
  TBytes Seed;
  int32_t Cofactor = 0;

protected:
  // k.P for a secret k where the curve has a constant-time method; the
  // default is the wNAF method.
  virtual std::unique_ptr<TQbECPointBI> MulPointSecret(const TQbECPointBI& point, const TBigInteger& k) const;
  // s = k^-1 (e + d r) mod n of a signature.
  virtual TBigInteger SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                                 const TBigInteger& r) const;
  // k.P as a working point (the point at infinity included); P affine.
  void MulRaw(const TQbECPointBI& point, const TBigInteger& k, TQbECPointBI& r) const;
  // The affine x of u1.G + u2.Q by wNAF (public scalars); false when the sum
  // is the point at infinity.
  virtual bool LinearCombinationX(const TBigInteger& u1, const TBigInteger& u2, const TQbECPointBI& q,
                                  TBigInteger& x) const;
  // The digest as an integer (its leftmost bitlen(n) bits).
  TBigInteger HashToInteger(const TBytes& hash) const;
  // Field elements are below p (prime), or of degree below m (binary).
  virtual bool IsFieldElement(const TBigInteger& value) const = 0;
  // y of the point with the x and the compressed bit; false when none.
  virtual bool DecompressY(const TBigInteger& x, int yBit, TBigInteger& y) const = 0;
  TBytes EncodeSignature(const TBigInteger& r, const TBigInteger& s) const;
  bool DecodeSignature(const TBytes& sign, TBigInteger& r, TBigInteger& s) const;
  void CheckPrepared() const;
};

class TQbECCryptographyFp final : public TQbECCryptographyBI {
public:
  TQbECCryptographyFp() = default;
  explicit TQbECCryptographyFp(const TQbECParameters& params);
  ~TQbECCryptographyFp() override;
  const char* ClassName() const override { return "TQbECCryptographyFp"; }
  std::unique_ptr<TQbCustomECCryptography> NewInstance() const override;

  void Prepare() override;
  void Invert(TQbECPointBI& point) const override;
  void AddPoints(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const override;
  void DblPoint(const TQbECPointBI& p1, TQbECPointBI& r) const override;
  void ToAffineCoord(TQbECPointBI& point) const override;
  bool IsPointBelongTo(const TQbECPointBI& point) const override;
  // Whether MulPoint runs in constant time on this curve (a prime-order
  // curve whose field and order fit the fixed-size arithmetic).
  bool HasConstantTimeMul() const { return FFixed != nullptr; }
  // The constant-time arithmetic (KelvaneECFixed.h).
  struct TFixed;

protected:
  std::unique_ptr<TQbECPointBI> MulPointSecret(const TQbECPointBI& point, const TBigInteger& k) const override;
  TBigInteger SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                         const TBigInteger& r) const override;
  bool LinearCombinationX(const TBigInteger& u1, const TBigInteger& u2, const TQbECPointBI& q,
                          TBigInteger& x) const override;
  bool IsFieldElement(const TBigInteger& value) const override;
  bool DecompressY(const TBigInteger& x, int yBit, TBigInteger& y) const override;

private:
  TBigInteger Red(const TBigInteger& value) const;
  TBigInteger SubMod(const TBigInteger& a, const TBigInteger& b) const;
  std::unique_ptr<TFixed> FFixed;
};

class TQbECCryptographyF2m final : public TQbECCryptographyBI {
public:
  TQbECCryptographyF2m() = default;
  explicit TQbECCryptographyF2m(const TQbECParameters& params);
  const char* ClassName() const override { return "TQbECCryptographyF2m"; }
  std::unique_ptr<TQbCustomECCryptography> NewInstance() const override;

  void Prepare() override;
  void Invert(TQbECPointBI& point) const override;
  void AddPoints(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const override;
  void DblPoint(const TQbECPointBI& p1, TQbECPointBI& r) const override;
  void ToAffineCoord(TQbECPointBI& point) const override;
  bool NeedConvertToAffineCoordOnPrecomp() const override { return true; }
  bool IsPointBelongTo(const TQbECPointBI& point) const override;

  // Affine group law (any a).
  void AddPointsGF2m(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const;
  void DblPointGF2m(const TQbECPointBI& p1, TQbECPointBI& r) const { AddPointsGF2m(p1, p1, r); }
  // Lopez-Dahab (a = 0 or 1): p0 projective, p1 affine, else seInvalidInputArgs.
  void AddPointsGF2mLD(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const;
  void DblPointGF2mLD(const TQbECPointBI& p1, TQbECPointBI& r) const;

  int32_t ABitCount = 0;

protected:
  bool IsFieldElement(const TBigInteger& value) const override;
  bool DecompressY(const TBigInteger& x, int yBit, TBigInteger& y) const override;

private:
  TBigInteger Mul(const TBigInteger& a, const TBigInteger& b) const { return a.ModMul_GF2m(b, P); }
  TBigInteger Sqr(const TBigInteger& a) const { return a.ModSqr_GF2m(P); }
};

// A new curve object of the class the curve's row names, prepared.
std::unique_ptr<TQbCustomECCryptography> CreateECCryptography(TQbECName name);

// ---- Curve25519 and Ed25519

// What the 32-byte keys of a TQbECCryptographyX25519 are: X25519 keys for key
// agreement (phPure) or Ed25519 signature keys (phHash); phCtx is not
// supported.
enum class TQbX25519PreHashType : uint8_t { phPure, phHash, phCtx };

// The private value of a Curve25519 or Ed25519 key.
class T32BytesField final : public TPersistent {
public:
  T32BytesField() { Value.fill(0); }
  // The first 32 bytes; a shorter array leaves the value all zero.
  explicit T32BytesField(const TBytes& bytes);
  ~T32BytesField() override;
  const char* ClassName() const override { return "T32BytesField"; }
  bool Equal(const T32BytesField& other) const;
  TBytes GetBytes() const { return TBytes(Value.begin(), Value.end()); }
  T32Bytes Value;

protected:
  void AssignTo(TPersistent& dest) const override;
};

// An X25519 u-coordinate or an encoded Ed25519 public key.
class TQbECPointX25519 final : public TQbCustomECPoint {
public:
  TQbECPointX25519() { Value.fill(0); }
  const char* ClassName() const override { return "TQbECPointX25519"; }
  // A point of another class raises EConvertError; null does nothing.
  void Assign(const TQbCustomECPoint* source) override;
  bool Equals(const TQbCustomECPoint* other) const override;
  // True for the all-zero value, the result of a multiplication by a peer
  // value of small order (key agreement must refuse it).
  bool IsAllZero() const { return X25519IsAllZero(Value); }
  T32Bytes Value;
};

class TQbECCryptographyX25519 final : public TQbCustomECCryptography {
public:
  TQbECCryptographyX25519();
  const char* ClassName() const override { return "TQbECCryptographyX25519"; }
  std::unique_ptr<TQbCustomECCryptography> NewInstance() const override;

  void GeneratePrivateKey(TQbECData& data, IQbRandom* random) override;
  int32_t GetBitCount() const override { return Size * 8; }
  // Also copies PreHashType, so that a copied Ed25519 key stays one.
  void Assign(const TQbCustomECCryptography& source) override;
  std::unique_ptr<TQbCustomECPoint> NewPublicPoint() const override;
  std::unique_ptr<TPersistent> NewPrivateKoef() const override;
  // X25519 of the coefficient and the point; an all-zero result is returned
  // as such (see TQbECPointX25519::IsAllZero).
  std::unique_ptr<TQbCustomECPoint> MulPoint(const TQbCustomECPoint* point, const TPersistent* koef) override;
  std::unique_ptr<TQbCustomECPoint> DecodePointFromOctetString(const TBytes& buffer, int32_t offset,
                                                               int32_t count) override;
  TBytes EncodePointToOctetString(const TQbCustomECPoint* point) override;
  // A pure Ed25519 signature of the whole hash array as the message. Only
  // Ed25519 (phHash) keys sign; the public key used is the one derived from
  // the private value.
  TBytes SignHash(const TBytes& hash, const TPersistent* privateKoef, const TQbCustomECPoint* publicPoint) override;
  bool VerifyHash(const TBytes& hash, const TBytes& sign, const TQbCustomECPoint* publicPoint) override;

  // The public value of a private value by PreHashType.
  std::unique_ptr<TQbECPointX25519> PublicFromPrivate(const T32BytesField& privateKoef) const;

  TQbX25519PreHashType PreHashType = TQbX25519PreHashType::phPure;
};

}  // namespace ombrix
