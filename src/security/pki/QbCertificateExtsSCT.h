// The Certificate Transparency extension 1.3.6.1.4.1.11129.2.4.2: the
// signed certificate timestamps of RFC 6962 that a log handed the issuer.
// The timestamps are decoded and shown; their signatures are not verified.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXDateTime.h"
#include "security/pki/QbCertificateExtsList.h"

namespace ombrix {

class TQbSignedCertificateTimestamp : public TQbPersistent {
public:
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // Reads the serialized SCT that fills buffer[position, end). A version
  // other than 1 sets only Version. A field that does not fit in the item
  // raises seWrongExtensionData.
  void Parse(const TBytes& buffer, int32_t position, int32_t end);
  // Six lines, each ending in CR LF: version, log id, time, hash, key
  // algorithm, signature.
  AnsiString ToString() const;

  int32_t Version = 0;
  TBytes LogID;
  // Local time.
  TDateTime Timestamp;
  TQbHashAlgorithm HashAlgorithm = TQbHashAlgorithm::haNone;
  TQbAsymmetricAlgorithm SignatureAlgorithm = TQbAsymmetricAlgorithm::aaDSA;
  TBytes Signature;
};

class TQbSignedCertificateTimestampList : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbSignedCertificateTimestamp::StaticClass(); }
  TQbSignedCertificateTimestamp* GetSCT(int32_t index) const {
    return static_cast<TQbSignedCertificateTimestamp*>(Get(index));
  }
  void SetSCT(int32_t index, std::unique_ptr<TQbSignedCertificateTimestamp> item);
  // Each item's text followed by one more CR LF.
  AnsiString ToString() const;
};

class TQbCertSignedCertificateTimestampListExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertSignedCertificateTimestampListExtension, TQbCertificateExtension)
public:
  ~TQbCertSignedCertificateTimestampListExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbSignedCertificateTimestampList* SignedCertificateTimestamps() const { return FList.get(); }

private:
  std::unique_ptr<TQbSignedCertificateTimestampList> FList;
};

}  // namespace ombrix
