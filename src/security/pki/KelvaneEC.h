// Elliptic-curve keys: the point and curve-object classes that every EC key
// holds. This unit has the abstract bases and the Curve25519/Ed25519 curve
// object; its values are plain 32-byte strings in the byte order of
// RFC 7748 and RFC 8032.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbEC25519.h"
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
