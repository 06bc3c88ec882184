// The fuzz entry of the CMS processor's streamed forms (libFuzzer target
// cms_processor_fuzz and the replay test CMSProcessorFuzzReplay, label pki):
// arbitrary bytes as a message for the processor that holds the certificate
// and key below, read by Decrypt, CheckSignature and
// DecryptAndCheckSignature, each in its byte-array form and in its stream
// form (the message read from the input's position, the result written
// into an output stream that already holds bytes before its position).
// Properties: both forms refuse the same messages with the library's error
// (or the run time's conversion error for a date that names no calendar
// day); where they accept, they give the same content, the stream form
// leaves the bytes before the output's position as they were, and
// CheckSignature's DER copy is the message's DER. A breach is thrown as
// std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "CMSFuzzEntry.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/QbCMSProcessor.h"

namespace ombrix::fuzz {

// A self-signed RSA-1024 certificate (digitalSignature, keyEncipherment)
// and its key: the signer and recipient of the seed messages
// (fuzz/make_cms_processor_corpus.sh reads both from this file).
inline constexpr const char* kCMSProcessorCertificate = R"(-----BEGIN CERTIFICATE-----
MIICJTCCAY6gAwIBAgIUPQooxBTrdx2odFdRE/l7lkQ2kL8wDQYJKoZIhvcNAQEL
BQAwHTEbMBkGA1UEAwwSY21zLXByb2Nlc3Nvci1mdXp6MCAXDTI2MTIxNjE0MTEx
MloYDzIxMjYxMTIyMTQxMTEyWjAdMRswGQYDVQQDDBJjbXMtcHJvY2Vzc29yLWZ1
enowgZ8wDQYJKoZIhvcNAQEBBQADgY0AMIGJAoGBANJtL1eDuCideRYbeu5l1pUF
jiXtsYiq8e8ahywJJ5rTENdeANTEKJv4Ss3YozZxgGp8FnMazaZjkFdNnRrMYCwI
wvq+8YzW12Dj67rlJy7tlYCWWkPN+TVjhf6Dmyjq8Ufukn/32pMmsv94LjAedIQB
o4Sny8xmzmRr34vDWF+VAgMBAAGjYDBeMB8GA1UdIwQYMBaAFJWkjDe0IaJ9j1XG
mDvNrUbpttcgMA8GA1UdEwEB/wQFMAMBAf8wCwYDVR0PBAQDAgWgMB0GA1UdDgQW
BBSVpIw3tCGifY9Vxpg7za1G6bbXIDANBgkqhkiG9w0BAQsFAAOBgQDFrbOqEH4s
KJueCF5boyRgbGujCVFrzSENXAaY62UiZ8lcJdVxFpm0Gm6kkJ6K4ydASxsXKecn
tt59O1TPVrCht51iLtaQL+QWRPIcf4Z9ffFFWfDdOtnwaqztBRb07tXNfmla2MIb
jqZxFoxeHfAlANLwBqj5KgQMuKcToiSXgg==
-----END CERTIFICATE-----
)";
inline constexpr const char* kCMSProcessorKey = R"(-----BEGIN PRIVATE KEY-----
MIICeAIBADANBgkqhkiG9w0BAQEFAASCAmIwggJeAgEAAoGBANJtL1eDuCideRYb
eu5l1pUFjiXtsYiq8e8ahywJJ5rTENdeANTEKJv4Ss3YozZxgGp8FnMazaZjkFdN
nRrMYCwIwvq+8YzW12Dj67rlJy7tlYCWWkPN+TVjhf6Dmyjq8Ufukn/32pMmsv94
LjAedIQBo4Sny8xmzmRr34vDWF+VAgMBAAECgYB2bjcn5R1/1mkw9RRyGmT0CGVh
mW7DAZsavG55bUmaDNK8s8558VD9v3eydQwe9zCUPfSQofQ+gmjZifgy/fXdrVms
cx/d2JOoujUkWgDx0fqJkAcf/PsO/D/8uRJsJf5FDIREnwXdyrIffTwkv4rMgkBb
LmesAgvALayji+8aQQJBAO1gxDfm3pbq+/i2PtUcnkgTcWgEnyPQai5jyCIlz8/e
CHRpkVIKu3gEwG1zlfecaDqjBcLGfUkGWwR0qH0zFgUCQQDi7yepkYcU2OOqvVdB
mCUziSfZu2znb8Y/+ZGwe1fW9xqeIx8//Aw7WeIgiBNT9Bzvoevq4Sj8u4HxhxJT
mUhRAkEAjaICEZS31PZJ92DN5pwXuMuZC8ZOKbFN2XYB0JYdA1roUoU2huwOZRL4
uZWQslfpPKtOYaPK1wpqviLY8TLM/QJBAIg0cILHFON/Vg45fHCjR9jJvoBhjPjP
zpbBTR82uL8OKwy1GeGGfzT0OtO5uJgQEXoGnpmoMLiYNmLn5ikE/DECQQCVB++d
syrB2Oa+wHLkjJKo/ylOgnDbpTz6Cn5S7n00VU2MU9CB9hx0/njw7sYITG0q94gX
y0AfNvMSsHCS44/4
-----END PRIVATE KEY-----
)";

inline void InitCMSProcessorModules() { InitCMSModules(); }

inline TQbCertificate* CMSProcessorCertificate() {
  static const std::unique_ptr<TQbCertificate> certificate = [] {
    auto c = std::make_unique<TQbCertificate>();
    const std::string cert = kCMSProcessorCertificate, key = kCMSProcessorKey;
    TBytesStream certText(TBytes(cert.begin(), cert.end()));
    c->ImportFrom(certText);
    TBytesStream keyText(TBytes(key.begin(), key.end()));
    c->GetKey()->ImportFrom(keyText);
    return c;
  }();
  return certificate.get();
}

namespace cmsprocessor {

const TBytes kHead = {'h', 'e', 'a', 'd'};

// The outcome of one form: refused, or the content it gave.
struct TOutcome {
  bool Refused = true;
  TBytes Content;
};

template <class F>
TOutcome Run(F&& f) {
  TOutcome o;
  o.Refused = CMSRefused([&] { o.Content = f(); });
  return o;
}

// The stream form of an operation: the input read from offset 3 of a stream
// that starts with three bytes of its own, the output written from offset 4
// of a stream that holds kHead. Answers what the output holds past kHead.
template <class F>
TBytes StreamForm(const TBytes& input, F&& f) {
  TBytes framed = {'x', 'y', 'z'};
  framed.insert(framed.end(), input.begin(), input.end());
  TBytesStream in(framed), out(kHead);
  in.SetPosition(3);
  out.SetPosition(static_cast<int64_t>(kHead.size()));
  f(&in, &out);
  const TBytes& all = out.Bytes();
  if (all.size() < kHead.size() || !std::equal(kHead.begin(), kHead.end(), all.begin()))
    throw std::logic_error("the stream form changed the output before its position");
  return TBytes(all.begin() + static_cast<std::ptrdiff_t>(kHead.size()), all.end());
}

inline void Compare(const char* operation, const TOutcome& bytes, const TOutcome& stream) {
  if (bytes.Refused != stream.Refused)
    throw std::logic_error(std::string(operation) + (bytes.Refused ? ": only the stream form accepts the message"
                                                                  : ": only the byte form accepts the message"));
  if (!bytes.Refused && bytes.Content != stream.Content)
    throw std::logic_error(std::string(operation) + ": the byte and stream forms give different content");
}

}  // namespace cmsprocessor

inline void FuzzCMSProcessor(const uint8_t* data, size_t size) {
  using namespace cmsprocessor;
  const TBytes input(data, data + size);
  TQbCMSProcessor p;
  p.SetCertificate(CMSProcessorCertificate());

  Compare("Decrypt", Run([&] { return p.Decrypt(input); }),
          Run([&] { return StreamForm(input, [&](TStream* in, TStream* out) { p.Decrypt(in, out); }); }));

  // CheckSignature gives no content: the outcome, and the DER copy of the
  // stream form, which is the message's DER.
  TBytes der;
  const TOutcome checked = Run([&] {
    p.CheckSignature(input);
    return TBytes();
  });
  const TOutcome streamChecked = Run([&] {
    der = StreamForm(input, [&](TStream* in, TStream* out) { p.CheckSignature(in, out); });
    return TBytes();
  });
  Compare("CheckSignature", checked, streamChecked);
  if (!checked.Refused && der != TQbCMSProcessor::DecodeData(input))
    throw std::logic_error("CheckSignature: the stream form's DER is not the message's");

  Compare("DecryptAndCheckSignature", Run([&] { return p.DecryptAndCheckSignature(input); }),
          Run([&] {
            return StreamForm(input, [&](TStream* in, TStream* out) { p.DecryptAndCheckSignature(in, out, nullptr); });
          }));
}

}  // namespace ombrix::fuzz
