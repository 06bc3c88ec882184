/*
 * Translates between the engine's enumerations and their wire codes, names and definitions by
 * searching constant tables. The cipher-suite table is indexed directly by enumeration ordinal
 * through Row, while look-ups from a code or a name scan from the start and turn the matching
 * position back into an enumeration value. The order of rows and codes is therefore part of the
 * contract with the enumerations.
 */
#include "security/tls/QbCipherSuites.h"

#include "runtime/NXTypes.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

struct TSuiteRow {
  uint16_t Code;
  const char* Name;
  TCipherDefinition Definition;
};

// The first argument is dropped in the expansion, so a row belongs to a suite only by its
// position: the included rows must follow the enumeration's order.
#define QB_CIPHER_SUITE(value, code, name, cls, mode, key, iv, hash, protocols) \
  {code, name, {cls, mode, key, iv, hash, TQbSSLProtocols::FromBits(protocols)}},
const TSuiteRow kSuites[QbSSLCipherAlgorithmCount] = {
#include "security/tls/QbCipherSuiteTable.inc"
};
#undef QB_CIPHER_SUITE

// The bounds test comes before the array access, so an out-of-range cast raises instead of reading
// past the table.
const TSuiteRow& Row(TQbSSLCipherAlgorithm suite) {
  const auto i = static_cast<size_t>(suite);
  if (i >= static_cast<size_t>(QbSSLCipherAlgorithmCount)) RaiseQbError(TQbErrorCode::seInvalidCipherAlgorithm);
  return kSuites[i];
}

}  // namespace

// The array position is the group's ordinal and the curves come before the finite-field groups:
// code 29 gives ordinal 0, code 0x0100 gives ordinal 26. ToEllipticCurve relies on this by
// scanning just the first QbECNameCount entries.
const std::array<uint16_t, QbKExNamedGroupCount> KEX_NAMED_GROUP_CODES = {
    29, 16, 17, 15, 19, 18, 21, 20, 23, 22, 24, 25, 2, 3, 1, 4,
    5, 7, 6, 8, 10, 9, 12, 11, 14, 13, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104};
const std::array<uint8_t, 3> ELLIPTIC_CURVE_DOMAIN_CODES = {1, 2, 3};

const TCipherDefinition& SSLCipherDefinitions(TQbSSLCipherAlgorithm suite) { return Row(suite).Definition; }

uint16_t CipherSuiteCode(TQbSSLCipherAlgorithm suite) { return Row(suite).Code; }

TQbSSLCipherAlgorithm TCipherSuites::ToCipherAlgorithm(uint16_t code) {
  for (int i = 0; i < QbSSLCipherAlgorithmCount; ++i)
    if (kSuites[i].Code == code) return static_cast<TQbSSLCipherAlgorithm>(i);
  return TQbSSLCipherAlgorithm::caNone;
}

void TCipherSuites::CipherAlgorithmToBuf(TQbSSLCipherAlgorithm suite, TBytes& buffer, int32_t offset) {
  // The sign is tested first because a negative offset cast to size_t would become huge. With a
  // 4-byte buffer, offset 2 fits and offset 3 raises.
  if (offset < 0 || buffer.size() < static_cast<size_t>(offset) + 2) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const uint16_t code = Row(suite).Code;
  buffer[static_cast<size_t>(offset)] = static_cast<uint8_t>(code >> 8);
  buffer[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(code);
}

AnsiString TCipherSuites::CipherAlgorithmToName(TQbSSLCipherAlgorithm suite) { return Row(suite).Name; }

TQbSSLCipherAlgorithm TCipherSuites::NameToCipherAlgorithm(std::string_view name) {
  AnsiString text(name);
  // The name is brought to one form before comparing: "tls-rsa-with-aes-128-cbc-sha" becomes
  // "TLS_RSA_WITH_AES_128_CBC_SHA", then loses "WITH_" and the leading "TLS_", leaving
  // "RSA_AES_128_CBC_SHA".
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == '-') c = '_';
  }
  const size_t with = text.find("WITH_");
  if (with != AnsiString::npos) text.erase(with, 5);
  if (text.compare(0, 4, "TLS_") == 0) text.erase(0, 4);
  for (int i = 0; i < QbSSLCipherAlgorithmCount; ++i)
    if (CompareKeys(text, kSuites[i].Name) == 0) return static_cast<TQbSSLCipherAlgorithm>(i);
  RaiseQbError(TQbErrorCode::seInvalidCipherAlgorithm);
}

uint8_t TCipherSuites::ToSignatureScheme(uint16_t code) {
  for (size_t i = 0; i < SIGNATURE_SCHEME_CODES.size(); ++i)
    if (SIGNATURE_SCHEME_CODES[i] == code) return static_cast<uint8_t>(i);
  return 255;
}

bool TCipherSuites::ToKExNamedGroup(uint16_t code, TQbKExNamedGroupType& group) {
  for (size_t i = 0; i < KEX_NAMED_GROUP_CODES.size(); ++i)
    if (KEX_NAMED_GROUP_CODES[i] == code) {
      group = static_cast<TQbKExNamedGroupType>(i);
      return true;
    }
  return false;
}

TQbECName TCipherSuites::ToEllipticCurve(uint16_t code) {
  for (int i = 0; i < QbECNameCount; ++i)
    if (KEX_NAMED_GROUP_CODES[static_cast<size_t>(i)] == code) return static_cast<TQbECName>(i);
  RaiseQbError(TQbErrorCode::seInvalidEllipticCurveName);
}

// The ombrix:: prefix matters: without it the name would resolve to this static member and the
// call would recurse.
TQbECName TCipherSuites::OidToECName(std::string_view oid) { return ombrix::OidToECName(oid); }
AnsiString TCipherSuites::ECNameToOid(TQbECName curve) { return ombrix::ECNameToOid(curve); }
TQbECName TCipherSuites::SshIdToECName(std::string_view id) { return ombrix::SshIdToECName(id); }
AnsiString TCipherSuites::ECNameToSshId(TQbECName curve) { return ombrix::ECNameToSshId(curve); }

TCipherSuite::~TCipherSuite() {
  for (TBytes* iv : {&LocalIV, &RemoteIV}) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores to memory about to be freed.
    volatile uint8_t* p = iv->data();
    for (size_t i = 0; i < iv->size(); ++i) p[i] = 0;
  }
}

}  // namespace ombrix
