// PKCS#12 (RFC 7292) import: the password MAC, plain, password-encrypted,
// signed and enveloped safes, every bag kind, and the pairing of private keys
// with their certificates; and the password record at the front of an
// auto-login wallet file.
//
// A file without MAC data is accepted without any check of its integrity: a
// wrong password then shows only when an encrypted safe or a shrouded key is
// opened. The password of an auto-login wallet sits beside its key in the
// same file (obfuscation, not protection): only the file's permissions keep
// it from other users.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TQbCertificate;
class TQbStorageItem;

// One bag of a PKCS#12 file: its item (key, certificate or revocation list,
// owned until a storage takes it), its attributes and, for a secret bag, the
// secret's type and value.
class TQbPKCS12Bag {
public:
  TQbPKCS12Bag();
  ~TQbPKCS12Bag();
  TQbPKCS12Bag(const TQbPKCS12Bag&) = delete;
  TQbPKCS12Bag& operator=(const TQbPKCS12Bag&) = delete;

  std::unique_ptr<TQbStorageItem> Item;
  AnsiString FriendlyName;  // UTF-8; empty when absent
  TBytes LocalKeyId;        // empty when absent
  AnsiString SecretTypeId;
  TBytes SecretValue;
};

using TQbPKCS12BagList = std::vector<std::unique_ptr<TQbPKCS12Bag>>;

// Limits on what a file can make the reader do.
constexpr int32_t QbMaxPKCS12MacIterations = 1000000;
constexpr int32_t QbMaxPKCS12NestingDepth = 4;

class TQbPKCS12Processor {
public:
  TQbPKCS12Processor();
  ~TQbPKCS12Processor();
  TQbPKCS12Processor(const TQbPKCS12Processor&) = delete;
  TQbPKCS12Processor& operator=(const TQbPKCS12Processor&) = delete;

  // Frees every bag and the items they still own.
  void Clear();
  // Opens the file for reading and imports it.
  void ImportFrom(const AnsiString& fileName, const AnsiString& password);
  // Imports the PFX from the stream's position (from its start when the
  // stream is at its end). A MAC that does not match (also the result of a
  // wrong password) raises sePKCS12DataBroken; other damage
  // seWrongPKCS12Context. A failing import keeps the bags read before it.
  void ImportFrom(TStream& stream, const AnsiString& password);
  // Adds the bags of one SafeContents (DER, or DER inside an OCTET STRING).
  void ParseBags(const TBytes& data, const AnsiString& password);

  // The password of an auto-login wallet whose record starts at the stream's
  // position; the stream is left at the PKCS#12 data that follows. A
  // malformed record raises sePKCS12DataBroken.
  static AnsiString ImportPasswordFromSSO(TStream& stream);

  TQbPKCS12BagList& Keys() { return FKeys; }
  TQbPKCS12BagList& Certificates() { return FCertificates; }
  TQbPKCS12BagList& CRLs() { return FCRLs; }
  TQbPKCS12BagList& Secrets() { return FSecrets; }

  // Not owned: the certificate (with its private key) that opens enveloped
  // safes, and the one whose key checks a signed authenticated safe.
  TQbCertificate* CertificateEnc = nullptr;
  TQbCertificate* CertificateSign = nullptr;

private:
  void ParseBagsAt(const TBytes& data, const AnsiString& password, int32_t depth);
  void PairKeys();

  TQbPKCS12BagList FKeys;
  TQbPKCS12BagList FCertificates;
  TQbPKCS12BagList FCRLs;
  TQbPKCS12BagList FSecrets;
};

}  // namespace ombrix
