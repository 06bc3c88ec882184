// The fixture of the CMS tests: RSA signers made once per test suite by the
// openssl test CA, loaded with their private keys, and messages written
// where openssl cms reads them (S/MIME bodies with their MIME header).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CertTestUtil.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbCMS.h"

namespace ombrix::test {

// The error code a call raises; seSuccess when it raises none.
template <class F>
TQbErrorCode CodeOf(F&& f) {
  try {
    f();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

inline constexpr char kMimeHeader[] =
    "MIME-Version: 1.0\nContent-Disposition: attachment; filename=\"smime.p7m\"\n"
    "Content-Type: application/pkcs7-mime; name=\"smime.p7m\"\nContent-Transfer-Encoding: base64\n\n";

// The -inform/-outform name openssl gives an encoding.
inline const char* InForm(TQbCMSEncoding e) {
  return e == TQbCMSEncoding::ceDER ? "DER" : e == TQbCMSEncoding::cePEM ? "PEM" : "SMIME";
}

// Suite: the test suite's own class (each suite has its own signers).
template <class Suite>
class TCMSTest : public ::testing::Test {
protected:
  // Self-signed RSA signers of the given key kinds (rsa, rsa2048) with the
  // given certificate extensions.
  static void MakeSigners(std::initializer_list<std::pair<const char*, const char*>> signers,
                          const std::string& extensions) {
    FCA = new TTestCA();
    for (const auto& [name, kind] : signers) ASSERT_TRUE(FCA->Key(name, kind) && FCA->Root(name, extensions));
  }
  static void TearDownTestSuite() {
    delete FCA;
    FCA = nullptr;
  }

  // The certificate with its private key.
  static std::unique_ptr<TQbCertificate> Load(const std::string& name) {
    std::unique_ptr<TQbCertificate> cert = FCA->Load(name);
    cert->GetKey()->ImportFrom(AnsiString(FCA->Dir(name + ".key")));
    return cert;
  }
  static std::string Dir(const std::string& name) { return FCA->Dir(name); }
  static void Write(const std::string& name, const TBytes& data) { WriteFileBytes(Dir(name), data); }
  static TBytes Read(const std::string& name) { return ReadFileBytes(Dir(name)); }

  // Product output as openssl reads it: S/MIME bodies get their MIME header.
  static void WriteMessage(const std::string& name, const TBytes& message, TQbCMSEncoding encoding) {
    TBytes file = message;
    if (encoding == TQbCMSEncoding::ceSMIME) {
      const std::string header = kMimeHeader;
      file.assign(header.begin(), header.end());
      file.insert(file.end(), message.begin(), message.end());
    }
    Write(name, file);
  }

  static inline TTestCA* FCA = nullptr;
};

}  // namespace ombrix::test
