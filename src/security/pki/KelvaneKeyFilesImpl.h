// Helpers shared by the key-file sources (not for other modules).
#pragma once

#include <initializer_list>
#include <memory>

#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/QbASN1.h"

namespace ombrix::keyfiles {

inline constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";
inline constexpr char kDsaOid[] = "1.2.840.10040.4.1";
inline constexpr char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
inline constexpr char kEcRestrictedOid[] = "1.2.840.10045.2.2";
inline constexpr char kCurve25519Oid[] = "1.3.101.100";
inline constexpr char kX25519Oid[] = "1.3.101.110";
inline constexpr char kEd25519Oid[] = "1.3.101.112";

[[noreturn]] inline void Raise(TQbErrorCode code) { RaiseQbError(code); }

// A number of a template element; elements that are too long for a key raise
// seBrokenKey.
std::unique_ptr<TBigInteger> Number(TQbLexemInfo* lexem, int32_t maxBits = QbMaxKeyFileBits);
void SetNumber(TQbLexemInfo* lexem, const std::unique_ptr<TBigInteger>& value);

// The DER of DSA parameters (P, Q, G), and of one INTEGER of a template
// that is a single INTEGER.
TBytes EncodeDSAParams(const TQbDSAData& data);
TBytes EncodeInteger(TQbASN1Description description, const std::unique_ptr<TBigInteger>& value);

// Sanity of numbers read from a file; seBrokenKey when they cannot form a key.
void CheckRSANumbers(const TQbRSAData& data, bool isPrivate);
void CheckDSANumbers(const TQbDSAData& data, bool isPrivate);
// e·d ≡ 1 mod λ(n) for a private RSA key; seBrokenKey otherwise.
void CheckRSAExponents(const TQbRSAData& data);

// The key takes the numbers; a private RSA key gets DP and DQ (P and Q put in
// the order U asks for) and a DSA key without Y gets Y. A failure leaves the
// key cleared and raises.
void TakeRSA(TQbKey& key, TQbRSAData&& data, bool isPrivate);
void TakeDSA(TQbKey& key, TQbDSAData&& data, bool isPrivate);

// The numbers of an RSA or DSA key in the order a key format stores them,
// read with the format's number reader or written with its writer.
template <class Data>
using TKeyNumberOrder = std::initializer_list<std::unique_ptr<TBigInteger> Data::*>;

template <class Data, typename Read>
Data ReadKeyNumbers(TKeyNumberOrder<Data> order, Read&& read) {
  Data data;
  for (auto number : order) data.*number = read();
  return data;
}

template <class Data, typename Write>
void WriteKeyNumbers(const Data& data, TKeyNumberOrder<Data> order, Write&& write) {
  for (auto number : order) write(data.*number);
}

// The curve object of a key as the big-integer or the Curve25519 class.
TQbECCryptographyBI* CurveBI(const TQbECData& data);
TQbECCryptographyX25519* Curve25519(const TQbECData& data);

// The Load* frame: clear, decode, check, save; a failure leaves the key cleared.
template <typename F>
void LoadFrame(TQbKey& key, F&& decode) {
  {
    std::unique_lock<std::recursive_mutex> lock(key.ItemLock());
    key.SetReady(false);
    try {
      decode();
      key.CheckReady();
    } catch (...) {
      key.SetReady(false);
      throw;
    }
  }
  key.SaveToStorageIfPossible();
}

// A ready key, else seKeyNotReady.
void CheckKeyReady(const TQbKey& key);

}  // namespace ombrix::keyfiles
