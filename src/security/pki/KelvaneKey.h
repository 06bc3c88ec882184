// The asymmetric key item: an RSA, DSA or elliptic-curve key pair, or only
// its public half, kept by name in a key list. Generation, signatures and
// encryption are its operations too (KelvaneKeyGen.cpp, KelvaneSchemes.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneSchemes.h"
#include "security/pki/KelvaneStorageItem.h"

namespace ombrix {

class TQbKeyList;

// The forms ExportTo writes: for a private key kfDefault and kfPKCS1 the
// traditional PEM block of the algorithm (an OpenSSH block for Curve25519
// and Ed25519), kfDER unencrypted PKCS#8 DER, kfPKCS8 and kfPKCS8enc the
// PKCS#8 PEM blocks, kfIETF the SSH2 block; for a public key kfDefault one
// OpenSSH line, kfPKCS1 the PKCS#1 / DSA / SubjectPublicKeyInfo block.
enum class TQbKeyFormat : uint8_t { kfDefault, kfDER, kfPKCS8, kfPKCS8enc, kfIETF, kfPKCS1 };

// The numbers of a DSA key; absent numbers are null.
struct TQbDSAData {
  std::unique_ptr<TBigInteger> X;  // private value
  std::unique_ptr<TBigInteger> G;  // generator
  std::unique_ptr<TBigInteger> P;  // prime modulus
  std::unique_ptr<TBigInteger> Q;  // prime order of G
  std::unique_ptr<TBigInteger> Y;  // public value G^X mod P
};

// The numbers of an RSA key; a public key has PubExp and PubMod only.
struct TQbRSAData {
  std::unique_ptr<TBigInteger> D;   // private exponent
  std::unique_ptr<TBigInteger> P;   // the primes
  std::unique_ptr<TBigInteger> Q;
  std::unique_ptr<TBigInteger> U;   // Q^-1 mod P
  std::unique_ptr<TBigInteger> DP;  // D mod (P - 1)
  std::unique_ptr<TBigInteger> DQ;  // D mod (Q - 1)
  std::unique_ptr<TBigInteger> PubExp;
  std::unique_ptr<TBigInteger> PubMod;
};

// An object built on a key (an SSH user or a certificate) that is told when
// the key's material changes.
class TQbKeyClient {
public:
  enum class TKind : uint8_t { kcOther, kcUser, kcCertificate };
  virtual ~TQbKeyClient() = default;
  virtual TKind KeyClientKind() const = 0;
  // A user saves itself; a certificate takes the new key.
  virtual void KeyChanged() = 0;
};

class TQbKey : public TQbStorageItem {
public:
  explicit TQbKey(TQbStorageList* list = nullptr);
  ~TQbKey() override;

  static const TQbStorageItemClass* StaticClass();
  const TQbStorageItemClass* ClassType() const override { return StaticClass(); }

  [[noreturn]] void RaiseError() const;  // seBrokenKey
  void CheckReady() const;

  // Users and certificates only; other objects are ignored. No duplicate check.
  void RegisterClient(TQbKeyClient* client);
  void UnregisterClient(TQbKeyClient* client);
  void SaveToStorageIfPossible() override;
  // A key that a certificate uses keeps its list (seCertStorageCannotBeChanged).
  void SetStorageList(TQbStorageList* value) override;
  TQbKeyList* GetKeyList() const;
  void SetKeyList(TQbKeyList* value);

  bool Equals(const TQbStorageItem* item) const override;
  static bool CompareDSAData(const TQbDSAData& a, const TQbDSAData& b, bool publicOnly);
  static bool CompareRSAData(const TQbRSAData& a, const TQbRSAData& b, bool publicOnly);
  static bool CompareECData(const TQbECData& a, const TQbECData& b, bool publicOnly);

  TQbAsymmetricAlgorithm GetAlgorithm() const { return FAlgorithm; }
  int32_t GetKeySize() const;   // bytes; 0 when not ready
  int32_t GetBitCount() const;  // 0 when not ready
  bool GetIsPrivate() const;

  const TQbRSAData& RSAData() const { return FRSAData; }
  const TQbDSAData& DSAData() const { return FDSAData; }
  const TQbECData& ECData() const { return FECData; }

  // The SSH public-key blob of the key (KelvaneSSHKeys.cpp).
  TBytes GetSSHKeyData();
  // The key becomes the blob's public key and is saved; a blob that is
  // refused raises EQbError and leaves the key not ready.
  void SetSSHKeyData(const TBytes& data);

  // ---- key files (KelvaneKeyImport.cpp)
  // Reads a key file of any supported kind (at most 1 MiB from the
  // position); text before the first PEM begin line is skipped. A key no
  // reader accepts raises seBrokenKey; a failure leaves the key empty.
  void ImportFrom(TStream& stream, const AnsiString& password, AnsiString& comment);
  void ImportFrom(TStream& stream, const AnsiString& password = AnsiString());
  void ImportFrom(const AnsiString& fileName, const AnsiString& password, AnsiString& comment);
  void ImportFrom(const AnsiString& fileName, const AnsiString& password = AnsiString());
  void ExportTo(TStream& stream, bool publicKeyOnly, const AnsiString& password, TQbSymmetricAlgorithm cipher,
                TQbKeyFormat format, const AnsiString& comment);
  void ExportTo(const AnsiString& fileName, bool publicKeyOnly, const AnsiString& password,
                TQbSymmetricAlgorithm cipher, TQbKeyFormat format, const AnsiString& comment);

  // ---- generation
  // An RSA or DSA key pair of bitCount bits (a positive multiple of 128); a
  // null random source means the module's source.
  void Generate(TQbAsymmetricAlgorithm algorithm, int32_t bitCount, IQbRandom* random = nullptr);
  // A key pair on a named curve; a null random source means the operating
  // system's generator. A failure leaves the key not ready and without a curve.
  void GenerateEC(TQbECName name, IQbRandom* random = nullptr);
  // Puts P and Q in the order that U = Q^-1 mod P asks for and computes DP and DQ.
  void Calc_DP_DQ();
  // Y = G^X mod P.
  void CalcY();

  // ---- signatures and encryption
  TBytes Sign(const TBytes& data, TQbHashAlgorithm hash, TQbPaddingMode padding);
  TBytes SignHash(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding);
  bool VerifySign(const TBytes& data, const TBytes& signature, TQbHashAlgorithm hash, TQbPaddingMode padding);
  bool VerifyHashSign(const TBytes& hash, const TBytes& signature, TQbHashAlgorithm hashAlgorithm,
                      TQbPaddingMode padding);
  TBytes Encrypt(const TBytes& data, TQbPaddingMode padding);
  TBytes Decrypt(const TBytes& data, TQbPaddingMode padding);

  // The parameters of PSS signatures and of OAEP encryption; the setters copy.
  TQbPSSParams* GetPSSParams() const { return FPSSParams.get(); }
  void SetPSSParams(const TQbPSSParams* value) { FPSSParams->Assign(value); }
  TQbOAEPParams* GetOAEPParams() const { return FOAEPParams.get(); }
  void SetOAEPParams(const TQbOAEPParams* value) { FOAEPParams->Assign(value); }

protected:
  void InternalAssign(const TQbStorageItem& source) override;
  void FreeData() override;

  void GenerateRSA(int32_t bitCount, IQbRandom* random);
  void GenerateDSA(int32_t bitCount, IQbRandom* random);

  TBytes RSASignHash(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding);
  bool RSAVerifyHash(const TBytes& hash, const TBytes& signature, TQbHashAlgorithm hashAlgorithm,
                     TQbPaddingMode padding);
  TBytes DSASignHash(const TBytes& hash);
  bool DSAVerifyHash(const TBytes& hash, const TBytes& signature);
  TBytes ECSignHash(const TBytes& hash);
  bool ECVerifyHash(const TBytes& hash, const TBytes& signature);
  // c^PubExp mod PubMod as k bytes; the input must be below the modulus.
  TBytes RSAPublicModPow(const TBytes& data) const;
  // The CRT private operation on a blinded input, as k bytes.
  TBytes RSAPrivateModPow(const TBytes& data) const;
  void CheckNumbers(bool needPrivate) const;

private:
  friend class TQbKeyUtils;

  std::vector<TQbKeyClient*> FClients;  // not owned
  std::unique_ptr<TQbPSSParams> FPSSParams;
  std::unique_ptr<TQbOAEPParams> FOAEPParams;
  TQbAsymmetricAlgorithm FAlgorithm = TQbAsymmetricAlgorithm::aaRSA;
  TQbDSAData FDSAData;
  TQbRSAData FRSAData;
  TQbECData FECData;
};

// Access of other units to the key's protected operations.
class TQbKeyUtils {
public:
  // The numbers move into the key as given (not checked, not completed); the
  // key becomes a ready RSA key. Nothing is saved and no client is told.
  static void SetRSAData(TQbKey& key, TQbRSAData&& data);
  // The same for DSA numbers and for an elliptic-curve key.
  static void SetDSAData(TQbKey& key, TQbDSAData&& data);
  static void SetECData(TQbKey& key, TQbECData&& data);
  static void SetSSHKeyData(TQbKey& key, const TBytes& data) { key.SetSSHKeyData(data); }
  static TBytes GetSSHKeyData(TQbKey& key) { return key.GetSSHKeyData(); }
};

class TQbKeyList : public TQbStorageList {
public:
  explicit TQbKeyList(TQbStorage* storage) : TQbStorageList(storage) {}
  const TQbStorageItemClass* GetItemClassType() const override { return TQbKey::StaticClass(); }
  AnsiString GetItemDefName() const override { return "key"; }

  TQbKey* GetKey(int32_t index) { return static_cast<TQbKey*>(GetItem(index)); }
  void SetKey(int32_t index, const TQbKey& key) { SetItem(index, key); }
  void CheckKeyName(const AnsiString& name) { CheckItemName(name, true); }
  TQbKey* FindKey(const AnsiString& name) { return static_cast<TQbKey*>(FindItem(name)); }
  TQbKey* KeyByName(const AnsiString& name) { return static_cast<TQbKey*>(ItemByName(name)); }
  void GetKeyNames(TStringList& list) const { GetItemNames(list); }
};

// The small sieve of Eratosthenes of the DSA prime search: bit i stands for
// the odd number 2i + 3, a set bit for a composite.
class TPrimeSieve {
public:
  explicit TPrimeSieve(int32_t bound);
  // 2 plus the number of clear bits.
  uint32_t AvailablePrimes() const;
  // The next prime above n, or 0 past the sieve's end.
  uint32_t GetNextPrime(uint32_t n) const;

private:
  std::vector<uint32_t> FTable;
};

// A uniform value in 1 .. bound - 1 (bound above 2), drawn by rejection.
TBigInteger RandomBigIntegerBelow(const TBigInteger& bound, IQbRandom* random);

// The DSA prime search: a prime P of primeBits bits with 2Q dividing P - 1,
// Q a prime of orderBits bits.
void FindRandomStrongPrime(int32_t primeBits, int32_t orderBits, IQbRandom* random, TBigInteger& prime,
                           TBigInteger& order);
// A generator of the order-Q subgroup of Z_P*, or 0 when Q does not divide P - 1.
TBigInteger FindRandomGenerator(const TBigInteger& order, const TBigInteger& prime, IQbRandom* random);

}  // namespace ombrix
