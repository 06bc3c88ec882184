// The fuzz entry of the CMS readers (libFuzzer target cms_fuzz and the
// replay test CMSFuzzReplay, label pki): arbitrary bytes as a CMS message in
// DER, PEM or S/MIME text, read as SignedData, else as EnvelopedData. The
// in-memory and streamed decoders must agree on the encoding and the DER;
// decoding from bytes and from a stream (where the content stays in the
// stream) must agree on the message; a signature is checked against the
// certificate the message carries, and a decoded SignedData encodes and
// decodes again to the same content. Refusals with the library's error, and
// the run time's conversion error for a date that names no calendar day, are
// expected outcomes; a broken invariant is thrown as std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "KeyFilesFuzzEntry.h"
#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbCMS.h"

namespace ombrix::fuzz {

// The modules the readers use: those of the key-file readers.
inline void InitCMSModules() { InitKeyFileModules(); }

// Runs f; true when it refused the input with an expected error.
template <class F>
bool CMSRefused(F&& f) {
  try {
    f();
  } catch (const EQbError&) {
    return true;
  } catch (const EConvertError&) {
    return true;
  }
  return false;
}

inline void FuzzCMSSignedData(const TBytes& der) {
  TQbCMSSignedData inMemory, streamed;
  if (CMSRefused([&] { inMemory.Decode(der); })) return;
  TBytesStream stream(der);
  if (CMSRefused([&] { streamed.Decode(&stream); }))
    throw std::logic_error("signed data decoded from bytes is refused from a stream");
  if (inMemory.Signatures()->GetCount() != streamed.Signatures()->GetCount() ||
      inMemory.Certificates()->GetCount() != streamed.Certificates()->GetCount() ||
      inMemory.ContentInfo()->GetContentData() != streamed.ContentInfo()->GetContentData())
    throw std::logic_error("signed data differs between bytes and stream");
  for (int32_t i = 0; i < inMemory.Signatures()->GetCount(); ++i) {
    TQbCMSSignature* s = inMemory.Signatures()->GetSignatures(i);
    if (s->Certificate()) CMSRefused([&] { inMemory.CheckSignature(s->Certificate()); });
  }
  TBytes again;
  if (inMemory.Signatures()->GetCount() == 0 || CMSRefused([&] { again = inMemory.Encode(true); })) return;
  TQbCMSSignedData back;
  if (CMSRefused([&] { back.Decode(again); })) throw std::logic_error("encoded signed data does not decode");
  if (back.ContentInfo()->GetContentData() != inMemory.ContentInfo()->GetContentData() ||
      back.Signatures()->GetCount() != inMemory.Signatures()->GetCount())
    throw std::logic_error("encoded signed data decodes to another message");
}

inline void FuzzCMSEnvelopedData(const TBytes& der) {
  TQbCMSEnvelopedData inMemory, streamed;
  if (CMSRefused([&] { inMemory.Decode(der); })) return;
  TBytesStream stream(der);
  if (CMSRefused([&] { streamed.Decode(&stream); }))
    throw std::logic_error("enveloped data decoded from bytes is refused from a stream");
  if (inMemory.RecipientInfos()->GetCount() != streamed.RecipientInfos()->GetCount() ||
      inMemory.ContentInfo()->GetContentData() != streamed.ContentInfo()->GetContentData())
    throw std::logic_error("enveloped data differs between bytes and stream");
  for (int32_t i = 0; i < inMemory.RecipientInfos()->GetCount(); ++i) {
    TQbCMSRecipientInfo* info = inMemory.RecipientInfos()->GetRecipientInfo(i);
    TBytes encoded;
    if (CMSRefused([&] { encoded = info->Encode(); })) continue;
    auto copy = info->Clone();
    if (static_cast<TQbCMSRecipientInfo*>(copy.get())->Encode() != encoded)
      throw std::logic_error("a recipient info's copy encodes differently");
  }
  CMSRefused([&] { inMemory.GetEncryptionAlgorithm(); });
}

inline void FuzzCMS(const uint8_t* data, size_t size) {
  const TBytes input(data, data + size);
  TQbCMSEncoding encoding = TQbCMSEncoding::ceDER, streamedEncoding = TQbCMSEncoding::ceDER;
  TBytes der;
  const bool refused = CMSRefused([&] { der = TQbCMSData::DecodeData(input, encoding); });
  TBytesStream in(input), out;
  const bool streamRefused = CMSRefused([&] { TQbCMSData::DecodeData(&in, &out, streamedEncoding); });
  if (refused != streamRefused) throw std::logic_error("the streamed decoder disagrees on refusing the text");
  if (refused) return;
  if (encoding != streamedEncoding) throw std::logic_error("the decoders recognise different encodings");
  if (encoding != TQbCMSEncoding::ceDER && out.Bytes() != der)
    throw std::logic_error("the decoders give different DER");
  if (der.empty()) return;
  FuzzCMSSignedData(der);
  FuzzCMSEnvelopedData(der);
}

}  // namespace ombrix::fuzz
