// Signed certificate timestamps (RFC 6962 section 3.2): a TLS-encoded list
// inside the extension's OCTET STRING.
#include "security/pki/QbCertificateExtsSCT.h"

#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbCertificateExtsImpl.h"

namespace ombrix {

namespace {

// The single error for malformed timestamp data. Being noreturn, it lets the code after each check
// rely on the checked bounds.
[[noreturn]] void WrongData() { RaiseQbError(TQbErrorCode::seWrongExtensionData); }

// Reads two bytes, high byte first: 0x01 0x2C gives 300. There is no bounds check, so the caller
// must know that p + 1 lies inside the buffer.
uint32_t U16At(const TBytes& b, int32_t p) {
  return (static_cast<uint32_t>(b[static_cast<size_t>(p)]) << 8) | b[static_cast<size_t>(p) + 1];
}

// Milliseconds since 1970-01-01 per day, and the day number of that date.
constexpr double kMsPerDay = 86400000.0;
constexpr double kUnixEpochDay = 25569.0;

}  // namespace

// ---------------------------------------------------------------- one timestamp

QB_DEFINE_PERSISTENT_CLASS(TQbSignedCertificateTimestamp, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbSignedCertificateTimestamp::Clone() const { return QbCloneByAssign(this); }

// Plain field copies; assigning an object to itself changes nothing, so no early return is needed
// as it is for the name classes.
void TQbSignedCertificateTimestamp::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  const auto* src = static_cast<const TQbSignedCertificateTimestamp*>(source);
  Version = src->Version;
  LogID = src->LogID;
  Timestamp = src->Timestamp;
  HashAlgorithm = src->HashAlgorithm;
  SignatureAlgorithm = src->SignatureAlgorithm;
  Signature = src->Signature;
}

void TQbSignedCertificateTimestamp::Parse(const TBytes& buffer, int32_t p, int32_t end) {
  // An empty range is refused too, since the version byte is read next.
  if (p < 0 || end < p || static_cast<size_t>(end) > buffer.size() || p >= end) WrongData();
  Version = buffer[static_cast<size_t>(p)];
  // The layout below belongs to version byte 0. For another version the remaining fields keep
  // their previous values, and the caller steps over the item by its length.
  if (Version != 0) return;
  // Every field must lie inside this item, not merely inside the list.
  const int64_t limit = end;
  // 47 is the size without the variable parts: version 1, log id 32, time 8, extensions length 2,
  // hash 1, signature algorithm 1, signature length 2. The sum is 64-bit so that it cannot
  // overflow.
  if (int64_t{p} + 47 > limit) WrongData();
  LogID.assign(buffer.begin() + p + 1, buffer.begin() + p + 33);
  uint64_t ms = 0;
  for (int32_t i = 0; i < 8; ++i) ms = (ms << 8) | buffer[static_cast<size_t>(p + 33 + i)];
  // Turns milliseconds into days and shifts them to the TDateTime origin: 43200000 ms is 0.5 day,
  // giving 25569.5, noon on 1 January 1970, before the local offset is added.
  Timestamp = TDateTime(static_cast<double>(ms) / kMsPerDay + kUnixEpochDay + GetLocalTimeZoneOffsetDays());
  const int32_t f = static_cast<int32_t>(U16At(buffer, p + 41));
  // The extensions of length f are skipped, not stored. This check must precede the reads below,
  // whose positions all move by f.
  if (int64_t{p} + 47 + f > limit) WrongData();
  static constexpr TQbHashAlgorithm kHashes[] = {
      TQbHashAlgorithm::haNone,     TQbHashAlgorithm::haMD5,      TQbHashAlgorithm::haSHA1,
      TQbHashAlgorithm::haSHA2_224, TQbHashAlgorithm::haSHA2_256, TQbHashAlgorithm::haSHA2_384,
      TQbHashAlgorithm::haSHA2_512};
  const uint8_t hash = buffer[static_cast<size_t>(p + 43 + f)];
  // The hash byte is the index into the table: 4 gives haSHA2_256, while 7 and above give haNone
  // instead of reading past its end.
  HashAlgorithm = hash < std::size(kHashes) ? kHashes[hash] : TQbHashAlgorithm::haNone;
  switch (buffer[static_cast<size_t>(p + 44 + f)]) {
    case 2: SignatureAlgorithm = TQbAsymmetricAlgorithm::aaDSA; break;
    case 3: SignatureAlgorithm = TQbAsymmetricAlgorithm::aaEC; break;
    default: SignatureAlgorithm = TQbAsymmetricAlgorithm::aaRSA; break;
  }
  const int32_t g = static_cast<int32_t>(U16At(buffer, p + 45 + f));
  // An empty signature is refused. The signature may end before the item does; bytes after it are
  // ignored.
  if (g < 1 || int64_t{p} + 47 + f + g > limit) WrongData();
  Signature.assign(buffer.begin() + p + 47 + f, buffer.begin() + p + 47 + f + g);
}

AnsiString TQbSignedCertificateTimestamp::ToString() const {
  // The stored version is the raw byte, so 0 prints as "v1".
  AnsiString s = "v" + std::to_string(Version + 1) + "\r\n";
  s += BytesToHexStr(LogID) + "\r\n";
  s += DateTimeToStr(Timestamp) + "\r\n";
  // Every member of the hash enumeration has a name; "NONE" for haNone.
  s += CipherFactory::HashAlgorithmToName(HashAlgorithm) + "\r\n";
  s += CipherFactory::PublicKeyAlgorithmToName(SignatureAlgorithm) + "\r\n";
  s += BytesToHexStr(Signature) + "\r\n";
  return s;
}

// ---------------------------------------------------------------- the list

void TQbSignedCertificateTimestampList::SetSCT(int32_t index, std::unique_ptr<TQbSignedCertificateTimestamp> item) {
  QbPutItem(*this, index, std::move(item));
}

AnsiString TQbSignedCertificateTimestampList::ToString() const {
  AnsiString s;
  for (int32_t i = 0; i < GetCount(); ++i) s += GetSCT(i)->ToString() + "\r\n";
  return s;
}

// ---------------------------------------------------------------- the extension

QB_IMPLEMENT_EXTENSION(TQbCertSignedCertificateTimestampListExtension, TQbCertificateExtension)
TQbCertSignedCertificateTimestampListExtension::~TQbCertSignedCertificateTimestampListExtension() = default;

// Unwraps the octet string, checks the outer length, then walks items that each carry a two-byte
// length. If an item raises, the list keeps those read before it and the failing one.
void TQbCertSignedCertificateTimestampListExtension::Parse(const TBytes& data) {
  QbResetList(FList);
  TQbASN1Compiler c;
  QbParseExtensionData(c, TQbASN1Description::asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC, data);
  const TBytes buffer = c.GetRoot()->GetAsBytes();
  const auto size = static_cast<int64_t>(buffer.size());
  if (size < 2) WrongData();
  const int64_t listLength = U16At(buffer, 0);
  // The length prefix does not count itself. For one item of 119 bytes it holds 121 and the buffer
  // has 123 bytes. As the prefix is at most 65535, the positions below fit in int32_t.
  if (listLength < 2 || listLength + 2 != size) WrongData();
  int64_t position = 2;
  // A single byte left at the end ends the list.
  while (position + 1 < size) {
    const int64_t h = U16At(buffer, static_cast<int32_t>(position));
    position += 2;
    // Checked before the item is created, so Parse gets a range that is not empty and lies inside
    // the buffer.
    if (h < 1 || position + h > size) WrongData();
    auto sct = std::make_unique<TQbSignedCertificateTimestamp>();
    TQbSignedCertificateTimestamp* item = sct.get();
    FList->Add(std::move(sct));
    item->Parse(buffer, static_cast<int32_t>(position), static_cast<int32_t>(position + h));
    // Advances by the stated length and not by what Parse used, so an item with an unread version
    // does not upset the next one.
    position += h;
  }
}

AnsiString TQbCertSignedCertificateTimestampListExtension::ToString() const {
  // The list may still be null if nothing has been parsed; the text is then empty.
  return FList ? FList->ToString() : AnsiString();
}

}  // namespace ombrix
