// A component that signs, encrypts, signs and encrypts, decrypts and checks
// CMS messages with one certificate, for byte arrays, streams and files. The
// certificate is given directly or by item name in a storage's certificate
// list; it is the signer and the recipient at once. One processor serves
// one thread at a time: every operation reuses the owned message objects.
#pragma once

#include <memory>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbCMS.h"

namespace ombrix {

class TQbCMSProcessor : private TQbStorageFreeNotify {
public:
  TQbCMSProcessor();
  ~TQbCMSProcessor() override;
  TQbCMSProcessor(const TQbCMSProcessor&) = delete;
  TQbCMSProcessor& operator=(const TQbCMSProcessor&) = delete;

  // Storage, certificate name and certificate as they are (neither clears
  // the other), digest and encryption algorithms.
  void AssignTo(TQbCMSProcessor& dest) const;

  // The storage is followed through its free notification: when it is
  // destroyed, the processor has none.
  TQbStorage* GetStorage() const { return FStorage; }
  void SetStorage(TQbStorage* value);
  const AnsiString& GetCertificateName() const { return FCertificateName; }
  // A new name forgets the certificate given directly.
  void SetCertificateName(const AnsiString& value);
  // A new certificate (not owned) empties the name.
  void SetCertificate(TQbCertificate* value);
  // The certificate given, else the one of the name in the storage
  // (seStorageNoSet without storage, seCertificateNotDefined without such
  // a certificate).
  TQbCertificate* GetCertificate() const;
  TQbHashAlgorithm GetDigestAlgorithm() const { return FDigestAlgorithm; }
  // A hash without object identifier raises seUnknownHashAlgorithm.
  void SetDigestAlgorithm(TQbHashAlgorithm value);
  TQbSymmetricAlgorithm GetEncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  // AES-128/192/256-CBC and Triple-DES-CBC; others raise seCipherNotSupported.
  void SetEncryptionAlgorithm(TQbSymmetricAlgorithm value);

  // ---- transfer encodings
  static TBytes EncodeData(const TBytes& data, TQbCMSEncoding transferEncoding);
  // The bytes from the input's position to its end, in blocks of 64,512.
  static void EncodeData(TStream* inStream, TStream* outStream, TQbCMSEncoding transferEncoding);
  static TBytes DecodeData(const TBytes& data);
  // DER input is copied from the input's position in blocks of 65,536.
  static void DecodeData(TStream* inStream, TStream* outStream);

  // ---- operations; the stream forms read from the input's position to its
  // end and leave the last message in the message objects; the file forms
  // create (or truncate) their output files and leave the objects empty.
  TBytes Encrypt(const TBytes& data, TQbCMSEncoding transferEncoding);
  void Encrypt(TStream* inStream, TStream* outStream, TQbCMSEncoding transferEncoding);
  void Encrypt(const AnsiString& inFileName, const AnsiString& outFileName, TQbCMSEncoding transferEncoding);

  TBytes Decrypt(const TBytes& data);
  // The decrypted content replaces what the output held from its position
  // on; the output's position is left at the start of the content.
  void Decrypt(TStream* inStream, TStream* outStream);
  void Decrypt(const AnsiString& inFileName, const AnsiString& outFileName);

  TBytes Sign(const TBytes& data, bool includeContent, TQbCMSEncoding transferEncoding);
  void Sign(TStream* inStream, TStream* outStream, bool includeContent, TQbCMSEncoding transferEncoding);
  void Sign(const AnsiString& inFileName, const AnsiString& outFileName, bool includeContent,
            TQbCMSEncoding transferEncoding);

  // A failed check raises its error. The stream and file forms put the
  // message's DER into the second stream or file when one is given.
  void CheckSignature(const TBytes& data);
  // A detached signature in data, checked over the content given.
  void CheckSignature(const TBytes& data, const TBytes& detachedContent);
  void CheckSignature(TStream* inStream, TStream* outStream);
  void CheckSignature(const AnsiString& inFileName, const AnsiString& outFileName);

  // Signs (attached, DER) and envelopes the signed message. The temporary
  // stream or file receives the signed message; none: a memory stream.
  TBytes SignAndEncrypt(const TBytes& data, TQbCMSEncoding transferEncoding);
  void SignAndEncrypt(TStream* inStream, TStream* outStream, TStream* tempStream, TQbCMSEncoding transferEncoding);
  void SignAndEncrypt(const AnsiString& inFileName, const AnsiString& outFileName, const AnsiString& tempFileName,
                      TQbCMSEncoding transferEncoding);

  // Decrypts, checks that the content is a signed message (else
  // seWrongDataFormat), checks its signature and gives the signed content.
  TBytes DecryptAndCheckSignature(const TBytes& data);
  void DecryptAndCheckSignature(TStream* inStream, TStream* outStream, TStream* tempStream);
  void DecryptAndCheckSignature(const AnsiString& inFileName, const AnsiString& outFileName,
                                const AnsiString& tempFileName);

  TQbCMSEnvelopedData* EnvelopedData() const { return FEnvelopedData.get(); }
  TQbCMSSignedData* SignedData() const { return FSignedData.get(); }

private:
  void StorageFreed(TQbStorage* storage) override;
  // Empties the message objects (the file forms close their streams).
  void ForgetStreams();
  void PrepareSigner();
  void Envelope(const TQbCMSContentInfo* contentInfo);
  void CheckSignedContentType() const;

  TQbStorage* FStorage = nullptr;
  AnsiString FCertificateName;
  TQbCertificate* FCertificate = nullptr;
  TQbHashAlgorithm FDigestAlgorithm = TQbHashAlgorithm::haSHA2_256;
  TQbSymmetricAlgorithm FEncryptionAlgorithm = TQbSymmetricAlgorithm::saAES192_cbc;
  std::unique_ptr<TQbOId> FContentType;
  std::unique_ptr<TQbCMSEnvelopedData> FEnvelopedData;
  std::unique_ptr<TQbCMSRecipient> FRecipient;
  std::unique_ptr<TQbCMSSignedData> FSignedData;
  std::unique_ptr<TQbCMSSignerInfo> FSignerInfo;
};

}  // namespace ombrix
