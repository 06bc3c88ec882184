// CMS SignedData: decoding, signature checks, new signatures and encoding
// with encapsulated or detached content, streamed when the content is a
// stream slice.
#include <algorithm>
#include <cstring>

#include "runtime/NXConvert.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbCMS.h"

namespace ombrix {

using valuetext::SameTextAscii;

namespace {

// Content is encoded in blocks of this size. It is a multiple of 48, and EncodeContentData counts
// on that: a full block must leave no rest, or it raises seInternalError.
constexpr int32_t kContentBlock = 64512;  // 1344 * 48


}  // namespace

TQbCMSSignedData::TQbCMSSignedData()
    : FContentInfo(std::make_unique<TQbCMSContentInfo>()), FSignatures(std::make_unique<TQbCMSSignatures>()) {
  // The content info starts out read-only. The Init and Decode methods change it under a
  // TWritableScope object, so keep that scope in any new method that changes it.
  SetReadOnly(true);
}

TQbCMSSignedData::~TQbCMSSignedData() {
  // Decoded signatures hold a pointer to the certificate list, so they are destroyed before the
  // list is cleared.
  FSignatures.reset();
  ClearCertificateList();
}

void TQbCMSSignedData::SetReadOnly(bool value) { FContentInfo->SetReadOnly(value); }

void TQbCMSSignedData::Init(const TQbCMSContentInfo* contentInfo) {
  if (!contentInfo) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TWritableScope writable(*this);
  FContentInfo->Assign(contentInfo);
  // The old signatures were made over the old content, so they are dropped with it. Certificates
  // already in the list stay.
  FSignatures->Clear();
}

void TQbCMSSignedData::Init(const TBytes& content) {
  TWritableScope writable(*this);
  FContentInfo->Init(content);
  FSignatures->Clear();
}

void TQbCMSSignedData::Init(TStream* stream) {
  if (!stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TWritableScope writable(*this);
  FContentInfo->Init(stream);
  FSignatures->Clear();
}

// Keeps FDigestAlgorithms sorted and free of duplicates: lower_bound finds the first entry not
// below the OID, and the insert happens there only when that entry differs. The order is that of
// the text, not of the numbers, so "1.10" comes before "1.2".
void TQbCMSSignedData::AddDigestAlgorithm(const AnsiString& oid) {
  auto it = std::lower_bound(FDigestAlgorithms.begin(), FDigestAlgorithms.end(), oid);
  if (it == FDigestAlgorithms.end() || *it != oid) FDigestAlgorithms.insert(it, oid);
}

// Returns the first signature whose signer identifier matches the certificate. It does not return
// null: no match raises seSignatureNotFound, so callers use the result without a test. If one
// certificate signed twice, the later signature is not reached through here.
TQbCMSSignature* TQbCMSSignedData::FindSignatureInfo(TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  for (int32_t i = 0; i < FSignatures->GetCount(); ++i) {
    TQbCMSSignature* s = FSignatures->GetSignatures(i);
    if (s->SignerIdentifier()->CheckCertificateMatching(certificate)) return s;
  }
  RaiseQbError(TQbErrorCode::seSignatureNotFound);
}

// Builds the signature apart from the list and adds it only once it is computed, so a failure
// while signing leaves the list as it was. Afterwards the signer's certificate is put into the
// message unless it is already there.
void TQbCMSSignedData::ComputeSignature(const TQbCMSSignerInfo* signerInfo) {
  if (!signerInfo || !signerInfo->Certificate()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  auto signature = std::make_unique<TQbCMSSignature>();
  signature->SetReadOnly(false);
  // The qualified call copies just the signer-info part; the source is no full signature.
  signature->TQbCMSSignerInfo::Assign(signerInfo);
  signature->SetContent(FContentInfo->Content());
  signature->SetContentStream(FContentInfo->ContentStream());
  // The content-type attribute names the content actually signed.
  if (signature->IncludedAttributes().Contains(TQbCMSIncludedAttribute::ciaContentType))
    signature->SetContentType(FContentInfo->ContentType()->Value());
  // Attributes, content and content type must all be set by now, since the signature is computed
  // from them.
  signature->ComputeSignature();
  signature->SetReadOnly(true);
  FSignatures->Add(std::move(signature));

  TQbCertificate* signer = signerInfo->Certificate();
  const AnsiString serial = signer->GetSerialNumber();
  for (int32_t i = 0; i < FCertificates->GetCount(); ++i) {
    TQbCertificate* c = FCertificates->GetCertificate(i);
    // Serial number and issuer name together identify a certificate; a serial number alone may
    // recur under another issuer. The signature is already in the list here, so returning skips
    // nothing but the copy.
    if (c->GetSerialNumber() == serial && c->GetIssuerName()->Equals(signer->GetIssuerName())) return;
  }
  // The message carries its own copy: the caller's certificate stays where
  // it is (a storage list keeps it), and the copy goes with the message.
  std::unique_ptr<TQbStorageItem> copy = signer->Clone();
  // The number is the position the copy will take: with two certificates in the list, the name
  // ends in 3.
  copy->SetItemName(AnsiString(CertificateMarker) + std::to_string(FCertificates->GetCount() + 1));
  FCertificates->Add(copy.get(), true);
  // The pointer is released only after Add has returned. If Add throws, the unique_ptr still frees
  // the copy.
  copy.release();
}

// Checks a signature over content kept outside the message. It is refused when the message has
// content of its own, as bytes or as a non-empty stream slice, and when the detached content is
// empty. The content is lent to the signature for the length of the check and taken away again on
// both the normal and the failing path.
void TQbCMSSignedData::CheckSignature(TQbCertificate* certificate, const TBytes& detachedContent) {
  if (!certificate || detachedContent.empty() || !FContentInfo->Content().empty() ||
      (FContentInfo->HasStream() && FContentInfo->ContentStream().Size > 0))
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCMSSignature* signature = FindSignatureInfo(certificate);
  const TQbStreamInfo noStream;
  signature->SetContent(detachedContent);
  signature->SetContentStream(noStream);
  try {
    // Looks the signature up again and finds the same object, because the search returns the first
    // match and the list has not changed.
    CheckSignature(certificate);
  } catch (...) {
    signature->SetContent(TBytes());
    throw;
  }
  signature->SetContent(TBytes());
}

void TQbCMSSignedData::CheckSignature(TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCMSSignature* signature = FindSignatureInfo(certificate);
  // The certificate can be set only while the signature is writable. The flag goes back on in both
  // paths, before the check itself runs.
  signature->SetReadOnly(false);
  try {
    signature->SetCertificate(certificate);
    signature->SetReadOnly(true);
  } catch (...) {
    signature->SetReadOnly(true);
    throw;
  }
  signature->CheckSignature();
  // The signed content-type attribute must name the encapsulated content's
  // type, which the signature does not cover by itself (RFC 5652, 11.1).
  if (signature->SignedAttributes()->GetCount() > 0) {
    // Read after CheckSignature has returned, so the attributes compared here have already been
    // through the signature check.
    const AnsiString signedType = signature->GetContentType();
    if (!signedType.empty() && signedType != FContentInfo->ContentType()->Value())
      RaiseQbError(TQbErrorCode::seInvalidSignature);
  }
}

void TQbCMSSignedData::Decode(const TBytes& data) {
  if (data.empty()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbASN1Compiler c;
  if (!c.Parse(TQbASN1Description::asn1_SIGNED_DATA_DESC, data)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  Decode(c, false);
}

void TQbCMSSignedData::Decode(TStream* stream) {
  TQbASN1Compiler c;
  TQbStreamInfo slice;
  // A true result means that the parser left the content out and reported its place in slice. On
  // false the content is taken from the parsed lexem as stream information instead.
  if (!ParseFromStream(c, stream, TQbASN1Description::asn1_SIGNED_DATA_DESC, true, slice)) {
    Decode(c, true);
    return;
  }
  // The content stays in the stream: only the message around it was parsed.
  Decode(c, false);
  // This has to follow Decode, which clears the content info and hands each signature the parsed
  // bytes. Both the message and its signatures are switched to the slice here, so they read the
  // same content.
  FContentInfo->FContent.clear();
  FContentInfo->FContentStream = slice;
  for (int32_t i = 0; i < FSignatures->GetCount(); ++i) {
    FSignatures->GetSignatures(i)->SetContent(TBytes());
    FSignatures->GetSignatures(i)->SetContentStream(slice);
  }
}

// Fills the object from a parsed message. keepStreamSlice decides whether the content is kept as a
// reference into the source stream or copied as bytes. Everything old is cleared before the first
// check, so after a failure the earlier message is gone and the object may be partly filled.
void TQbCMSSignedData::Decode(TQbASN1Compiler& compiler, bool keepStreamSlice) {
  TWritableScope writable(*this);
  ClearCertificateList();
  FDigestAlgorithms.clear();
  FContentInfo->Clear();
  FSignatures->Clear();
  TQbLexemInfo* root = compiler.GetRoot();
  if (!root) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  if (root->LexemByName("ContentType")->GetAsOID() != CMS_OID_SIGNED_DATA)
    RaiseQbError(TQbErrorCode::seNotSignedData);
  TQbLexemInfo* content = root->LexemByName("Content");
  TQbLexemInfo* digests = content->LexemByName("DigestAlgorithms");
  for (int32_t i = 0; i < digests->GetValueCount(); ++i)
    AddDigestAlgorithm(digests->GetValue(i)->LexemByName("Algorithm")->GetAsOID());

  TQbLexemInfo* encap = content->LexemByName("EncapContentInfo");
  FContentInfo->FContentType->SetValue(encap->LexemByName("eContentType")->GetAsOID());
  TQbLexemInfo* eContent = encap->LexemByName("eContent");
  // An absent eContent means detached content. The content info then stays empty, which the
  // CheckSignature overload with detached content requires.
  if (!eContent->GetIsNull()) {
    if (keepStreamSlice)
      FContentInfo->FContentStream.Assign(eContent->GetAsStreamInfo());
    else
      FContentInfo->FContent = eContent->GetAsBytes();
  }

  TQbLexemInfo* certificates = content->LexemByName("Certificates");
  for (int32_t i = 0; i < certificates->GetValueCount(); ++i)
    AddDecodedCertificate(certificates->GetValue(i)->LexemByName("CertificateDesc"));

  // Signers come after the certificates, so the list handed to each signature is already filled.
  TQbLexemInfo* signers = content->LexemByName("SignerInfos");
  for (int32_t i = 0; i < signers->GetValueCount(); ++i) {
    auto signature = std::make_unique<TQbCMSSignature>();
    TQbCMSSignature* added = signature.get();
    // The list takes ownership before parsing, and the raw pointer stays valid because the object
    // itself does not move. An item whose Parse raises remains in the list.
    FSignatures->Add(std::move(signature));
    added->SetCertificateList(FCertificates.get());
    if (keepStreamSlice)
      added->SetContentStream(FContentInfo->FContentStream);
    else
      added->SetContent(FContentInfo->FContent);
    added->Parse(signers->GetValue(i));
  }
}

TBytes TQbCMSSignedData::Encode(bool includeContent) {
  TBytesStream stream;
  Encode(&stream, includeContent);
  return stream.Bytes();
}

// Fills the template from the current state, builds it and writes it between header and footer.
// Streamed content is not loaded whole: the build only reserves its length, and EncodeContentData
// supplies the octets while writing.
void TQbCMSSignedData::Encode(TStream* stream, bool includeContent) {
  if (!stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (FSignatures->GetCount() == 0) RaiseQbError(TQbErrorCode::seDataNotSigned);
  TQbASN1Compiler c;
  if (!c.Parse(TQbASN1Description::asn1_SIGNED_DATA_DESC) || !c.GetRoot())
    RaiseQbError(TQbErrorCode::seWrongDataFormat);
  TQbLexemInfo* root = c.GetRoot();
  root->LexemByName("ContentType")->SetAsOID(CMS_OID_SIGNED_DATA);
  TQbLexemInfo* content = root->LexemByName("Content");
  // Starting value only: other content types need 3, and the signer loop can raise it. Plain data
  // with one version 3 signer gives max(1, 3) = 3.
  int32_t version = FContentInfo->ContentType()->Value() == CMS_OID_DATA ? 1 : 3;

  TQbLexemInfo* encap = content->LexemByName("EncapContentInfo");
  encap->LexemByName("eContentType")->SetAsOID(FContentInfo->ContentType()->Value());
  TQbLexemInfo* eContent = encap->LexemByName("eContent");
  const TQbStreamInfo& slice = FContentInfo->ContentStream();
  // A non-empty slice takes precedence over content bytes. With includeContent false neither
  // branch below runs, and eContent stays unset, which gives a detached signature.
  const bool streamed = includeContent && slice.Stream && slice.Size > 0;
  if (streamed)
    eContent->SetPredefinedSize(slice.Size);
  else if (includeContent && !FContentInfo->Content().empty())
    eContent->SetAsBytes(FContentInfo->Content());

  // The field is touched only when there is something to write, so that an empty list leaves it
  // absent.
  if (FCertificates->GetCount() > 0) {
    TQbLexemInfo* certificates = content->LexemByName("Certificates");
    certificates->SetValueCount(FCertificates->GetCount());
    for (int32_t i = 0; i < FCertificates->GetCount(); ++i)
      certificates->GetValue(i)->SetEncodedData(FCertificates->GetCertificate(i)->GetRawData());
  }

  // Rebuilt from the signatures present now, so algorithms read from a decoded message but used by
  // no signer are not written again.
  FDigestAlgorithms.clear();
  TQbLexemInfo* signers = content->LexemByName("SignerInfos");
  signers->SetValueCount(FSignatures->GetCount());
  for (int32_t i = 0; i < FSignatures->GetCount(); ++i) {
    TQbCMSSignature* s = FSignatures->GetSignatures(i);
    AddDigestAlgorithm(s->DigestAlgorithm()->Algorithm()->Value());
    version = std::max(version, s->GetVersion());
    signers->GetValue(i)->SetEncodedData(s->Encode());
  }
  // Filled only now, since the signer loop above has to collect the algorithms first. Two signers
  // with the same hash yield one entry.
  TQbLexemInfo* digests = content->LexemByName("DigestAlgorithms");
  digests->SetValueCount(static_cast<int32_t>(FDigestAlgorithms.size()));
  for (size_t i = 0; i < FDigestAlgorithms.size(); ++i)
    digests->GetValue(static_cast<int32_t>(i))->LexemByName("Algorithm")->SetAsOID(FDigestAlgorithms[i]);
  content->LexemByName("Version")->SetAsInteger(version);

  TBytes built = c.Build();
  WriteHeader(stream);
  if (streamed) {
    // The offset is read after Build, which lays out the message. WriteAround uses it to put the
    // content between the two parts of built. The lambda captures nothing and gets this object
    // through self.
    WriteAround(
        stream, built, eContent->GetOffset(),
        [](void* self, TStream* output, const TBytes& rest, int32_t offset, int32_t count) {
          TBytes tail;
          static_cast<TQbCMSSignedData*>(self)->EncodeContentData(output, rest, offset, count, tail);
          return tail;
        },
        this);
  } else {
    WriteAround(stream, built, -1, nullptr, nullptr);
  }
  WriteFooter(stream);
}

// Writes the slice between the parts of the built message. The up to 48 octets at offset are
// leading octets not yet written, and go in front of the content. What the last block cannot
// encode is returned in tail, for the caller to put before the octets that follow.
void TQbCMSSignedData::EncodeContentData(TStream* output, const TBytes& data, int32_t offset, int32_t count,
                                         TBytes& tail) {
  const TQbStreamInfo& slice = FContentInfo->ContentStream();
  // The negative tests come before the casts, which would turn a negative number into a huge one.
  // Adding as size_t keeps the sum from overflowing int32_t.
  if (!output || !slice.Stream || count > 48 || count < 0 || offset < 0 ||
      static_cast<size_t>(offset) + static_cast<size_t>(count) > data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TBytes buffer(kContentBlock + 48);
  if (count > 0) std::memcpy(buffer.data(), data.data() + offset, static_cast<size_t>(count));
  int32_t carried = count;
  slice.Stream->SetPosition(slice.Position);
  int64_t remaining = slice.Size;
  int32_t rest = 0;
  // The carried octets shorten only the first read. With count 10 and a slice of 65000, 65010
  // reaches 64512, so 64502 octets are read and 498 remain for the last block.
  while (carried + remaining >= kContentBlock) {
    const int32_t n = kContentBlock - carried;
    slice.Stream->ReadBuffer(buffer.data() + carried, n);
    remaining -= n;
    EncodeBlock(buffer, 0, kContentBlock, output, false, rest);
    if (rest != 0) RaiseQbError(TQbErrorCode::seInternalError);
    carried = 0;
  }
  // The loop ends with carried + remaining below kContentBlock, so the cast cannot lose anything
  // and the data fits the buffer.
  const int32_t n = static_cast<int32_t>(remaining);
  if (n > 0) slice.Stream->ReadBuffer(buffer.data() + carried, n);
  const int32_t total = carried + n;
  EncodeBlock(buffer, 0, total, output, false, rest);
  // The last rest octets of the block were not encoded. They are handed back rather than finished
  // here, because more of the message follows.
  tail.assign(buffer.begin() + (total - rest), buffer.begin() + total);
}

}  // namespace ombrix
