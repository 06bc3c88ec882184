// The server's RSA public key for the SHA-256 based password exchange: reads
// the SubjectPublicKeyInfo PEM text the server sends, pads the message with
// PKCS#1 v1.5 encryption padding or OAEP (SHA-1, MGF1-SHA-1, empty label) and
// applies the RSA public operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

class TBigInteger;

// The module's names live in their own namespace: the symmetric ciphers have
// a padding enumeration of the same name.
namespace MyRSAKey {

enum class TPaddingMode : uint8_t { pmPKCS2 = 0, pmOAEP = 1 };

enum class THashAlgorithmType : uint8_t {
  haNone, haSHA1, haSHA2_256, haSHA2_512, haSHA2_224, haSHA2_384, haMD5, haMD4, haMD2
};

// A small checked reader for DER bytes; every short read raises
// "Unexpected end of data packet".
class TDataReader {
public:
  explicit TDataReader(const TBytes& Data) : FData(Data), FDataSize(static_cast<int32_t>(Data.size())) {}
  uint8_t ReadByte();
  uint8_t PeekByte() const;
  uint16_t ReadInt16();  // big-endian
  TBytes Read(int32_t Count);
  int32_t ReadPosition() const { return FReadPosition; }
  int32_t DataSize() const { return FDataSize; }

private:
  void Need(int64_t Count) const;
  const TBytes& FData;
  int32_t FReadPosition = 0;
  int32_t FDataSize;
};

class TRSAKey {
public:
  TRSAKey();
  ~TRSAKey();
  TRSAKey(const TRSAKey&) = delete;
  TRSAKey& operator=(const TRSAKey&) = delete;

  // The lines of a "PUBLIC KEY" PEM block, boundary lines included.
  void ImportFrom(const std::vector<AnsiString>& Lines);
  // A DER SubjectPublicKeyInfo holding an RSA key.
  void DecodeKey(const TBytes& Data);
  TBytes Encrypt(const TBytes& Message, TPaddingMode Padding);
  TBytes EncodeWithPad(const TBytes& Message, TPaddingMode Padding);
  TBytes RSAPublicModPow(const TBytes& Block);
  static TBytes MGF1(const TBytes& Seed, int32_t Length, THashAlgorithmType HashAlgorithm);
  const TBytes& GetEmptyStrHash();
  [[noreturn]] static void RaiseError();

  // Byte length of the modulus (0 without a key).
  int32_t KeySize() const;
  const TBigInteger* Modulus() const { return FModulus.get(); }
  const TBigInteger* Exponent() const { return FExponent.get(); }

  THashAlgorithmType OAEPHashAlgorithm = THashAlgorithmType::haSHA1;
  THashAlgorithmType MGFHashAlgorithm = THashAlgorithmType::haSHA1;

private:
  void CheckKey() const;
  TBytes FEmptyStrHash;
  std::unique_ptr<TBigInteger> FExponent;
  std::unique_ptr<TBigInteger> FModulus;
};

// Splits a text into lines at LF (a CR before it is dropped).
std::vector<AnsiString> SplitLines(const AnsiString& Text);

}  // namespace MyRSAKey
}  // namespace ombrix
