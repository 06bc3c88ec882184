/*
 * Signs, envelopes, decrypts and verifies CMS messages by driving one enveloped-data and one
 * signed-data object that are built once and reused between operations. Writing a message
 * initialises such an object with the input, computes with the certificate from GetCertificate,
 * sets the transfer encoding and encodes. Reading removes the transfer encoding first, then parses
 * the DER and decrypts or checks it. The file forms open streams and call the stream forms; the
 * combined operations chain signing and enveloping through a byte array or a temporary stream. The
 * objects carry state from one step to the next, so the order of calls inside a method matters.
 */
#include "security/pki/QbCMSProcessor.h"

#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCertificate.h"

namespace ombrix {

namespace {

// Whole Base64 lines (48 bytes each) fill every block but the last.
constexpr int32_t kEncodeBlockSize = 64512;
constexpr int32_t kCopyBlockSize = 65536;

// For states that the callers' own logic rules out, as opposed to bad input, which is reported
// through RaiseQbError. Being noreturn, it can end a branch without a return after it.
[[noreturn]] void RaiseInconsistent(const char* what) {
  throw EQbError(std::string_view(AnsiString("Internal error in the CMS processor: ") + what));
}

// Copies count bytes (all to the end when negative) from the input's
// position to the output.
void CopyBlocks(TStream* input, TStream* output, int64_t count = -1) {
  if (count < 0) count = input->GetSize() - input->GetPosition();
  // Sized to the smaller of the two limits, so short copies allocate little. With count 100000 the
  // buffer has 65536 bytes and the loop copies 65536, then 34464. With count 0 it is empty and the
  // loop does not run.
  TBytes buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyBlockSize)));
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, kCopyBlockSize));
    input->ReadBuffer(buffer.data(), n);
    output->WriteBuffer(buffer.data(), n);
    count -= n;
  }
}

// A stream given by the caller, else a memory stream of its own.
class TStreamOrMemory {
public:
  // FOwn stays empty when a stream is given, so the destructor frees just the memory stream made
  // here. The caller keeps ownership of a given stream.
  explicit TStreamOrMemory(TStream* given) : FStream(given) {
    if (!FStream) {
      FOwn = std::make_unique<TBytesStream>();
      FStream = FOwn.get();
    }
  }
  TStream* operator->() const { return FStream; }
  TStream* Get() const { return FStream; }

private:
  std::unique_ptr<TBytesStream> FOwn;
  TStream* FStream;
};

// Runs at the end of a file form, also on failure: the message objects must
// not keep slices of the file streams that the form closes.
template <class F>
class TAtExit {
public:
  explicit TAtExit(F f) : FF(std::move(f)) {}
  // An exception leaving a destructor while another one unwinds the stack would end the program,
  // so whatever FF raises is dropped and the first error reaches the caller.
  ~TAtExit() {
    try {
      FF();
    } catch (...) {
    }
  }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

private:
  F FF;
};

std::unique_ptr<TFileStream> OpenInput(const AnsiString& fileName) {
  return std::make_unique<TFileStream>(fileName, fm::fmOpenRead);
}

std::unique_ptr<TFileStream> CreateOutput(const AnsiString& fileName) {
  // An empty name means no file, not an error. Forms that need an output test for null and raise;
  // CheckSignature and the temporary files pass the null on, and the stream forms then work in
  // memory.
  if (fileName.empty()) return nullptr;
  return std::make_unique<TFileStream>(fileName, fm::fmCreate);
}

}  // namespace

TQbCMSProcessor::TQbCMSProcessor()
    : FContentType(std::make_unique<TQbOId>()),
      FEnvelopedData(std::make_unique<TQbCMSEnvelopedData>()),
      FRecipient(std::make_unique<TQbCMSRecipient>()),
      FSignedData(std::make_unique<TQbCMSSignedData>()),
      FSignerInfo(std::make_unique<TQbCMSSignerInfo>()) {}

TQbCMSProcessor::~TQbCMSProcessor() {
  // Without this the storage would later call StorageFreed on a destroyed processor.
  if (FStorage) FStorage->RemoveFreeNotification(this);
}

// ---------------------------------------------------------------- configuration

void TQbCMSProcessor::AssignTo(TQbCMSProcessor& dest) const {
  // The storage goes through its setter so that dest registers for the free notification itself.
  // Name and certificate are written directly, because SetCertificateName clears the certificate
  // and SetCertificate clears the name, so using both setters would lose one of them. The
  // certificate pointer is shared, not copied.
  dest.SetStorage(FStorage);
  dest.FCertificateName = FCertificateName;
  dest.FCertificate = FCertificate;
  dest.FDigestAlgorithm = FDigestAlgorithm;
  dest.FEncryptionAlgorithm = FEncryptionAlgorithm;
}

void TQbCMSProcessor::ForgetStreams() {
  // Init with empty data replaces the message held so far. The algorithm is just a filler here:
  // the encrypting methods call Init again with FEncryptionAlgorithm.
  FEnvelopedData->Init(TBytes(), TQbSymmetricAlgorithm::saTripleDES_cbc);
  FSignedData->Init(TBytes());
}

void TQbCMSProcessor::StorageFreed(TQbStorage* storage) {
  // No RemoveFreeNotification here, since the storage itself is going away. A directly given
  // certificate is left as it is.
  if (storage == FStorage) FStorage = nullptr;
}

void TQbCMSProcessor::SetStorage(TQbStorage* value) {
  // Setting the same storage again must not register a second time. For a real change the old
  // registration is removed before the new one is made, so the processor is registered with one
  // storage at most.
  if (value == FStorage) return;
  if (FStorage) FStorage->RemoveFreeNotification(this);
  FStorage = value;
  if (FStorage) FStorage->FreeNotification(this);
}

void TQbCMSProcessor::SetCertificateName(const AnsiString& value) {
  // An equal name changes nothing, and that includes the direct certificate. After
  // SetCertificate(x) the name is empty, so SetCertificateName with an empty string keeps x;
  // SetCertificate(nullptr) is the way to drop it.
  if (value == FCertificateName) return;
  FCertificateName = value;
  FCertificate = nullptr;
}

void TQbCMSProcessor::SetCertificate(TQbCertificate* value) {
  // Passing null while no certificate is set returns here and keeps the name.
  if (value == FCertificate) return;
  FCertificate = value;
  FCertificateName.clear();
}

TQbCertificate* TQbCMSProcessor::GetCertificate() const {
  // A direct certificate needs no storage. A name is looked up again on each call, so a change in
  // the storage's list takes effect at the next operation. The result is not null, as both
  // failures raise.
  if (FCertificate) return FCertificate;
  if (!FStorage) RaiseQbError(TQbErrorCode::seStorageNoSet);
  TQbCertificate* certificate = FStorage->GetCertificates()->FindCertificate(FCertificateName);
  if (!certificate) RaiseQbError(TQbErrorCode::seCertificateNotDefined);
  return certificate;
}

void TQbCMSProcessor::SetDigestAlgorithm(TQbHashAlgorithm value) {
  // Called for its exception alone. It comes before the assignment, so a refused hash leaves the
  // previous one in force.
  CipherFactory::HashAlgorithmToOid(value);  // raises for a hash without identifier
  FDigestAlgorithm = value;
}

void TQbCMSProcessor::SetEncryptionAlgorithm(TQbSymmetricAlgorithm value) {
  switch (value) {
    case TQbSymmetricAlgorithm::saAES256_cbc:
    case TQbSymmetricAlgorithm::saAES192_cbc:
    case TQbSymmetricAlgorithm::saAES128_cbc:
    case TQbSymmetricAlgorithm::saTripleDES_cbc:
      FEncryptionAlgorithm = value;
      return;
    default:
      RaiseQbError(TQbErrorCode::seCipherNotSupported);
  }
}

// ---------------------------------------------------------------- transfer encodings

TBytes TQbCMSProcessor::EncodeData(const TBytes& data, TQbCMSEncoding transferEncoding) {
  // DER is the message itself and gets no header, body encoding or footer.
  if (transferEncoding == TQbCMSEncoding::ceDER) return data;
  TQbCMSData encoder;
  encoder.TransferEncoding = transferEncoding;
  TBytes out = encoder.GetHeader();
  const TBytes body = encoder.EncodeBlock(data, 0, static_cast<int32_t>(data.size()));
  const TBytes footer = encoder.GetFooter();
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

void TQbCMSProcessor::EncodeData(TStream* inStream, TStream* outStream, TQbCMSEncoding transferEncoding) {
  if (!inStream || !outStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCMSData encoder;
  encoder.TransferEncoding = transferEncoding;
  encoder.WriteHeader(outStream);
  int64_t left = inStream->GetSize() - inStream->GetPosition();
  // The max guards against a position beyond the end, where left is negative and would turn into a
  // huge size. In that case, as with empty input, just header and footer are written.
  TBytes block(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(left, 0), kEncodeBlockSize)));
  while (left > 0) {
    // For 150000 bytes the blocks are 64512, 64512 and 20976. A full block is 1344 lines of 48
    // bytes, so it ends on a line boundary.
    const auto n = static_cast<int32_t>(std::min<int64_t>(left, kEncodeBlockSize));
    inStream->ReadBuffer(block.data(), n);
    left -= n;
    int32_t rest = 0;
    // left is already reduced by n, so left == 0 marks the last block, the one that may end in a
    // partial line. n is passed because a short last block leaves old bytes behind it in the
    // buffer.
    encoder.EncodeBlock(block, 0, n, outStream, left == 0, rest);
    // The next read overwrites the buffer from its start, so bytes left over in the middle would
    // be missing from the output.
    if (left > 0 && rest != 0) RaiseInconsistent("a block left bytes unencoded");
  }
  encoder.WriteFooter(outStream);
}

TBytes TQbCMSProcessor::DecodeData(const TBytes& data) {
  TQbCMSEncoding encoding;
  return TQbCMSData::DecodeData(data, encoding);
}

void TQbCMSProcessor::DecodeData(TStream* inStream, TStream* outStream) {
  TQbCMSEncoding encoding;
  TQbCMSData::DecodeData(inStream, outStream, encoding);
  // For the other encodings the decoded bytes are already in outStream. DER needs no decoding, so
  // what remains in the input is copied unchanged.
  if (encoding == TQbCMSEncoding::ceDER) CopyBlocks(inStream, outStream);
}

// ---------------------------------------------------------------- encryption

void TQbCMSProcessor::Envelope(const TQbCMSContentInfo* contentInfo) {
  // FEnvelopedData is reused, so the certificate list of the previous message is cleared before
  // the new one is set up. Transfer encoding and Encode are left to the caller, which chooses
  // between an array and a stream.
  FEnvelopedData->ClearCertificateList();
  FEnvelopedData->Init(contentInfo, FEncryptionAlgorithm);
  FRecipient->Init(GetCertificate());
  FEnvelopedData->Encrypt(FRecipient.get());
}

TBytes TQbCMSProcessor::Encrypt(const TBytes& data, TQbCMSEncoding transferEncoding) {
  FEnvelopedData->ClearCertificateList();
  FEnvelopedData->Init(data, FEncryptionAlgorithm);
  FRecipient->Init(GetCertificate());
  FEnvelopedData->Encrypt(FRecipient.get());
  FEnvelopedData->TransferEncoding = transferEncoding;
  TBytes result = FEnvelopedData->Encode();
  // No copy of the data stays behind.
  FEnvelopedData->Init(TBytes(), TQbSymmetricAlgorithm::saTripleDES_cbc);
  return result;
}

void TQbCMSProcessor::Encrypt(TStream* inStream, TStream* outStream, TQbCMSEncoding transferEncoding) {
  if (!inStream || !outStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FEnvelopedData->ClearCertificateList();
  // The object is not emptied at the end, so it may go on referring to inStream. The file form
  // deals with that through ForgetStreams.
  FEnvelopedData->Init(inStream, FEncryptionAlgorithm);
  FRecipient->Init(GetCertificate());
  FEnvelopedData->Encrypt(FRecipient.get());
  FEnvelopedData->TransferEncoding = transferEncoding;
  FEnvelopedData->Encode(outStream);
}

void TQbCMSProcessor::Encrypt(const AnsiString& inFileName, const AnsiString& outFileName,
                              TQbCMSEncoding transferEncoding) {
  // Declared before the streams, so it is destroyed after them and also runs when opening one of
  // them fails. The files are closed by then, so ForgetStreams must drop references without
  // reading through them.
  TAtExit forget([this] { ForgetStreams(); });
  auto in = OpenInput(inFileName);
  auto out = CreateOutput(outFileName);
  if (!out) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Encrypt(in.get(), out.get(), transferEncoding);
}

TBytes TQbCMSProcessor::Decrypt(const TBytes& data) {
  FEnvelopedData->Decode(DecodeData(data));
  return FEnvelopedData->Decrypt(GetCertificate());
}

void TQbCMSProcessor::Decrypt(TStream* inStream, TStream* outStream) {
  if (!inStream || !outStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // Looked up before anything is written, so a missing certificate leaves outStream untouched.
  TQbCertificate* certificate = GetCertificate();
  const int64_t start = outStream->GetPosition();
  TQbCMSEncoding encoding;
  // For an encoded message outStream doubles as the work area: it takes the DER first and the
  // decrypted content afterwards. It must therefore be readable and seekable as well as writable.
  TQbCMSData::DecodeData(inStream, outStream, encoding);
  if (encoding == TQbCMSEncoding::ceDER) {
    // The message is read where it is; only its content is decrypted out.
    FEnvelopedData->Decode(inStream);
  } else {
    outStream->SetPosition(start);
    FEnvelopedData->Decode(outStream);
  }
  // Back to where the output began, so that the content takes the place of the DER. With a start
  // of 10, DER and content both begin at 10 and bytes 0 to 9 stay as they were.
  outStream->SetPosition(start);
  FEnvelopedData->Decrypt(certificate, outStream);
  outStream->SetPosition(start);
}

void TQbCMSProcessor::Decrypt(const AnsiString& inFileName, const AnsiString& outFileName) {
  TAtExit forget([this] { ForgetStreams(); });
  auto in = OpenInput(inFileName);
  auto out = CreateOutput(outFileName);
  if (!out) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Decrypt(in.get(), out.get());
}

// ---------------------------------------------------------------- signatures

void TQbCMSProcessor::PrepareSigner() {
  // The certificate comes first, so a missing one raises before the signer or the signed data is
  // changed. The list is cleared because FSignedData still has that of the previous message.
  FSignerInfo->SetCertificate(GetCertificate());
  FSignerInfo->SetDigestAlgorithm(FDigestAlgorithm);
  FSignedData->ClearCertificateList();
}

TBytes TQbCMSProcessor::Sign(const TBytes& data, bool includeContent, TQbCMSEncoding transferEncoding) {
  PrepareSigner();
  FSignedData->Init(data);
  FSignedData->ComputeSignature(FSignerInfo.get());
  FSignedData->TransferEncoding = transferEncoding;
  // The signature is already computed over the data at this point; includeContent just decides
  // whether the content travels with it. Without it the receiver needs the CheckSignature form
  // that takes detachedContent.
  TBytes result = FSignedData->Encode(includeContent);
  FSignedData->Init(TBytes());
  return result;
}

void TQbCMSProcessor::Sign(TStream* inStream, TStream* outStream, bool includeContent,
                           TQbCMSEncoding transferEncoding) {
  if (!inStream || !outStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  PrepareSigner();
  FSignedData->Init(inStream);
  FSignedData->ComputeSignature(FSignerInfo.get());
  FSignedData->TransferEncoding = transferEncoding;
  FSignedData->Encode(outStream, includeContent);
}

void TQbCMSProcessor::Sign(const AnsiString& inFileName, const AnsiString& outFileName, bool includeContent,
                           TQbCMSEncoding transferEncoding) {
  TAtExit forget([this] { ForgetStreams(); });
  auto in = OpenInput(inFileName);
  auto out = CreateOutput(outFileName);
  if (!out) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Sign(in.get(), out.get(), includeContent, transferEncoding);
}

void TQbCMSProcessor::CheckSignature(const TBytes& data) {
  FSignedData->Decode(DecodeData(data));
  // Checks against this processor's certificate. There is no result value: returning normally
  // means that the check passed.
  FSignedData->CheckSignature(GetCertificate());
}

void TQbCMSProcessor::CheckSignature(const TBytes& data, const TBytes& detachedContent) {
  FSignedData->Decode(DecodeData(data));
  FSignedData->CheckSignature(GetCertificate(), detachedContent);
}

void TQbCMSProcessor::CheckSignature(TStream* inStream, TStream* outStream) {
  if (!inStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TStreamOrMemory der(outStream);
  // A caller's stream gets the DER from its position on.
  const int64_t derStart = der->GetPosition();
  TQbCMSEncoding encoding;
  TQbCMSData::DecodeData(inStream, der.Get(), encoding);
  if (encoding == TQbCMSEncoding::ceDER) {
    // A caller's stream gets the message too; it is read from the input.
    const int64_t start = inStream->GetPosition();
    if (outStream) {
      CopyBlocks(inStream, outStream);
      // The copy has moved the input to its end, and Decode has to start at the message again.
      inStream->SetPosition(start);
    }
    FSignedData->Decode(inStream);
  } else {
    // Decoding left the position behind the DER. If the caller's stream stood at 100, the DER
    // starts at 100 and is parsed from there, not from 0.
    der->SetPosition(derStart);
    FSignedData->Decode(der.Get());
  }
  FSignedData->CheckSignature(GetCertificate());
}

void TQbCMSProcessor::CheckSignature(const AnsiString& inFileName, const AnsiString& outFileName) {
  TAtExit forget([this] { ForgetStreams(); });
  auto in = OpenInput(inFileName);
  // Not tested for null, unlike in the other file forms: without an output name the stream form
  // decodes into memory.
  auto out = CreateOutput(outFileName);
  CheckSignature(in.get(), out.get());
}

// ---------------------------------------------------------------- both

TBytes TQbCMSProcessor::SignAndEncrypt(const TBytes& data, TQbCMSEncoding transferEncoding) {
  // Attached and in DER, because the whole signed message becomes the content of the envelope. The
  // requested transfer encoding applies to the outer message alone.
  const TBytes signedMessage = Sign(data, true, TQbCMSEncoding::ceDER);
  // Marks the content as a signed message; CheckSignedContentType looks for this identifier on the
  // receiving side.
  FContentType->SetValue(CMS_OID_SIGNED_DATA);
  TQbCMSContentInfo contentInfo;
  contentInfo.Init(FContentType.get(), signedMessage);
  Envelope(&contentInfo);
  FEnvelopedData->TransferEncoding = transferEncoding;
  TBytes result = FEnvelopedData->Encode();
  FEnvelopedData->Init(TBytes(), TQbSymmetricAlgorithm::saTripleDES_cbc);
  return result;
}

void TQbCMSProcessor::SignAndEncrypt(TStream* inStream, TStream* outStream, TStream* tempStream,
                                     TQbCMSEncoding transferEncoding) {
  if (!inStream || !outStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TStreamOrMemory temp(tempStream);
  Sign(inStream, temp.Get(), true, TQbCMSEncoding::ceDER);
  // Sign wrote from the stream's current position, while the message is read back from 0. A
  // tempStream given by the caller must therefore stand at 0 on entry.
  temp->SetPosition(0);
  FContentType->SetValue(CMS_OID_SIGNED_DATA);
  TQbCMSContentInfo contentInfo;
  contentInfo.Init(FContentType.get(), temp.Get());
  Envelope(&contentInfo);
  FEnvelopedData->TransferEncoding = transferEncoding;
  FEnvelopedData->Encode(outStream);
}

void TQbCMSProcessor::SignAndEncrypt(const AnsiString& inFileName, const AnsiString& outFileName,
                                     const AnsiString& tempFileName, TQbCMSEncoding transferEncoding) {
  TAtExit forget([this] { ForgetStreams(); });
  auto in = OpenInput(inFileName);
  auto out = CreateOutput(outFileName);
  if (!out) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // An empty name gives null, and the signed message is then kept in memory. A named file is not
  // deleted here and remains for the caller to handle.
  auto temp = CreateOutput(tempFileName);
  SignAndEncrypt(in.get(), out.get(), temp.get(), transferEncoding);
}

void TQbCMSProcessor::CheckSignedContentType() const {
  // Reads the type from the envelope that Decrypt has just parsed, so it must run after Decrypt
  // and before FEnvelopedData is initialised again.
  if (FEnvelopedData->ContentInfo()->ContentType()->Value() != CMS_OID_SIGNED_DATA)
    RaiseQbError(TQbErrorCode::seWrongDataFormat);
}

TBytes TQbCMSProcessor::DecryptAndCheckSignature(const TBytes& data) {
  const TBytes signedMessage = Decrypt(data);
  CheckSignedContentType();
  // Parsed without DecodeData, since the inner message is expected in plain DER, as SignAndEncrypt
  // produces it.
  FSignedData->Decode(signedMessage);
  FSignedData->CheckSignature(GetCertificate());
  return FSignedData->ContentInfo()->GetContentData();
}

void TQbCMSProcessor::DecryptAndCheckSignature(TStream* inStream, TStream* outStream, TStream* tempStream) {
  if (!inStream || !outStream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TStreamOrMemory temp(tempStream);
  Decrypt(inStream, temp.Get());
  CheckSignedContentType();
  temp->SetPosition(0);
  FSignedData->Decode(temp.Get());
  // outStream has received nothing yet. Keep the check ahead of the copy below, so that content
  // with a failed signature is not handed out.
  FSignedData->CheckSignature(GetCertificate());
  const TQbCMSContentInfo* content = FSignedData->ContentInfo();
  if (content->HasStream()) {
    const TQbStreamInfo& slice = content->ContentStream();
    // slice.Position is an offset within slice.Stream, so applying it to temp makes sense only if
    // the two are the same stream.
    if (slice.Stream != temp.Get()) RaiseInconsistent("the signed content is not in the decrypted stream");
    temp->SetPosition(slice.Position);
    // Copies the content without the signature structure around it: a slice at position 60 with
    // size 500 gives bytes 60 to 559 of temp.
    CopyBlocks(temp.Get(), outStream, slice.Size);
  } else if (!content->Content().empty()) {
    // A message read whole keeps its content in memory. (One without content
    // has failed the check above.)
    outStream->WriteBuffer(content->Content().data(), static_cast<int64_t>(content->Content().size()));
  }
}

void TQbCMSProcessor::DecryptAndCheckSignature(const AnsiString& inFileName, const AnsiString& outFileName,
                                               const AnsiString& tempFileName) {
  TAtExit forget([this] { ForgetStreams(); });
  auto in = OpenInput(inFileName);
  // The file is created before the message is checked, so a failed check leaves an empty output
  // file behind.
  auto out = CreateOutput(outFileName);
  if (!out) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  auto temp = CreateOutput(tempFileName);
  DecryptAndCheckSignature(in.get(), out.get(), temp.get());
}

}  // namespace ombrix
