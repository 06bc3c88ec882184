// The hello-extension list (its block codec, duplicate rule and look-ups),
// the two catch-all extensions and the engine options.
#include "security/tls/QbHelloExtensions.h"

#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

// Turns a list of hello extensions into its TLS wire block and back, and holds the defaults and
// copying of the options record. Both directions rest on parallel tables indexed by the extension
// type enum: encoding maps a type to its code, parsing maps a code to the class that reads the
// body. Encode reorders the list, then frames the bodies and patches in lengths afterwards; Parse
// narrows the message's readable end around each body before handing it over. Parsed, copied and
// padding elements enter through Add, which enforces the duplicate rule.
const std::array<uint16_t, TLSExtensionTypeCount> EXTENSION_TYPE_CODES = {
    0xFFFF, 0x0000, 0x0001, 0x001C, 0x0017, 0x0023, 0x000D, 0x0005, 0x0012, 0x0010, 0x7550, 0x000A,
    0x000B, 0xFF01, 0x0015, 0x002B, 0x002D, 0x0029, 0x002A, 0x002C, 0x0032, 0x0033, 0x0031, 0x7A7A};

// Entry 0 is a placeholder for gtNone, so a TQbGreaseType value indexes the table directly.
const std::array<uint16_t, 17> GREASE_CODES = {0x0000, 0x0A0A, 0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A,
                                               0x5A5A, 0x6A6A, 0x7A7A, 0x8A8A, 0x9A9A, 0xAAAA,
                                               0xBABA, 0xCACA, 0xDADA, 0xEAEA, 0xFAFA};

bool IsGreaseCode(uint16_t code) {
  // Starts at 1 because the placeholder 0x0000 equals the server_name code, which would otherwise
  // pass as GREASE.
  for (size_t i = 1; i < GREASE_CODES.size(); ++i)
    if (GREASE_CODES[i] == code) return true;
  return false;
}

TQbGreaseType RandomGrease() {
  uint8_t b = 0;
  SystemRandomBytes(&b, 1);
  // The low four bits give 1..16, evenly spread and never gtNone: byte 0x2B gives 1 + 11 = 12,
  // which is gtBABA.
  return static_cast<TQbGreaseType>(1 + (b & 15));
}

// ---------------------------------------------------------------- base and catch-alls

TTLSHelloExtensionClassRef TTLSHelloExtension::ClassRef() {
  // InheritsFrom compares addresses, so a class must have a single descriptor; the function-local
  // static provides it. Create is null because this class is abstract.
  static const TTLSHelloExtensionClass cls{"TTLSHelloExtension", nullptr, nullptr};
  return &cls;
}

uint16_t TTLSHelloExtension::GetTypeCode() const { return EXTENSION_TYPE_CODES[static_cast<size_t>(GetType())]; }

void TTLSUnknownExtension::Encode(THandshakeMessage& message) { message.WriteBuf0(Data); }

// Takes whatever remains, which is exactly the body because the list has moved the readable end to
// the body's end.
void TTLSUnknownExtension::Parse(THandshakeMessage& message) { Data = message.Read(message.RestCount()); }

TTLSGreaseExtension::TTLSGreaseExtension() : TypeCode(GREASE_CODES[static_cast<size_t>(RandomGrease())]) {}

void TTLSGreaseExtension::Encode(THandshakeMessage&) {}

void TTLSGreaseExtension::Parse(THandshakeMessage& message) {
  if (message.RestCount() > 1) RaiseQbError(TQbErrorCode::seWrongExtensionData);
  // The optional byte is consumed but not kept. Leaving it unread would fail the list's check that
  // the whole body was read.
  message.SkipRead(message.RestCount());
}

// ---------------------------------------------------------------- the list

int32_t TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension> extension) {
  if (!extension) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const TTLSExtensionType type = extension->GetType();
  for (int32_t i = 0; i < Count(); ++i) {
    const TTLSHelloExtension* e = Items(i);
    // Unknown extensions all share etUnknown, so they clash only when their wire codes match too;
    // other types clash on the type alone.
    const bool duplicate = type == TTLSExtensionType::etUnknown
                               ? e->GetType() == TTLSExtensionType::etUnknown && e->GetTypeCode() == extension->GetTypeCode()
                               : e->GetType() == type;
    if (!duplicate) continue;
    // The rejected extension is destroyed on return, so a caller must not keep using a raw pointer
    // to it.
    if (type == TTLSExtensionType::etGrease) return 0;
    RaiseQbErrorFmt(TQbErrorCode::seExtensionClassDuplicated, {extension->ClassName()});
  }
  return TNXObjectList<TTLSHelloExtension>::Add(std::move(extension));
}

void TTLSHelloExtensions::Assign(const TTLSHelloExtensions& source) {
  // Without this check, Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TTLSHelloExtension* s = source.Items(i);
    std::unique_ptr<TTLSHelloExtension> copy = s->ClassType()->Create();
    copy->Assign(*s);
    Add(std::move(copy));
  }
}

TTLSHelloExtension* TTLSHelloExtensions::Find(TTLSHelloExtensionClassRef cls) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i)->ClassType()->InheritsFrom(cls)) return Items(i);
  return nullptr;
}

TTLSHelloExtension* TTLSHelloExtensions::FindOrCreate(TTLSHelloExtensionClassRef cls) {
  if (TTLSHelloExtension* e = Find(cls)) return e;
  if (!cls->Create) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  std::unique_ptr<TTLSHelloExtension> e = cls->Create();
  // The pointer is taken before ownership moves. Find has just missed, so a new GREASE extension
  // cannot be dropped by Add and leave it dangling.
  TTLSHelloExtension* p = e.get();
  Add(std::move(e));
  return p;
}

void TTLSHelloExtensions::RemoveIfExists(TTLSHelloExtensionClassRef cls) {
  if (TTLSHelloExtension* e = Find(cls)) Remove(e);
}

TTLSHelloExtensionClassRef TTLSHelloExtensions::GetExtensionClass(uint16_t typeCode) {
  // The order must match TTLSExtensionType and EXTENSION_TYPE_CODES: code 0x0033 sits at index 21,
  // and so does the key share class.
  static const TTLSHelloExtensionClassRef classes[TLSExtensionTypeCount] = {
      TTLSUnknownExtension::ClassRef(),
      TTLSServerNameExtension::ClassRef(),
      TTLSMaxFragmentLengthExtension::ClassRef(),
      TTLSRecordSizeLimitExtension::ClassRef(),
      TTLSExtendedMasterSecretExtension::ClassRef(),
      TTLSSessionTicketExtension::ClassRef(),
      TTLSSignatureAlgorithmsExtension::ClassRef(),
      TTLSCertificateStatusRequestExtension::ClassRef(),
      TTLSSignedCertificateTimestampExtension::ClassRef(),
      TTLSApplicationLayerProtocolNegotiationExtension::ClassRef(),
      TTLSChannelIdExtension::ClassRef(),
      TTLSSupportedGroupsExtension::ClassRef(),
      TTLSEllipticCurvePointFormatsExtension::ClassRef(),
      TTLSRenegotiationIndicationExtension::ClassRef(),
      TTLSClientHelloPaddingExtension::ClassRef(),
      TTLSSupportedVersionsExtension::ClassRef(),
      TTLSPskKeyExchangeModesExtension::ClassRef(),
      TTLSPreSharedKeyExtension::ClassRef(),
      TTLSEarlyDataExtension::ClassRef(),
      TTLSCookieExtension::ClassRef(),
      TTLSSignatureAlgorithmsCertExtension::ClassRef(),
      TTLSKeyShareExtension::ClassRef(),
      TTLSPostHandshakeAuthExtension::ClassRef(),
      TTLSGreaseExtension::ClassRef(),
  };
  for (int i = 0; i < TLSExtensionTypeCount; ++i)
    if (EXTENSION_TYPE_CODES[static_cast<size_t>(i)] == typeCode) return classes[i];
  // The table holds just one GREASE code, 0x7A7A; this catches the other fifteen.
  if (IsGreaseCode(typeCode)) return TTLSGreaseExtension::ClassRef();
  return TTLSUnknownExtension::ClassRef();
}

void TTLSHelloExtensions::Exchange(int32_t i, int32_t j) {
  if (i == j) return;
  if (i > j) std::swap(i, j);
  TTLSHelloExtension* a = Items(i);
  TTLSHelloExtension* b = Items(j);
  std::unique_ptr<TTLSHelloExtension> ob = Extract(b);
  std::unique_ptr<TTLSHelloExtension> oa = Extract(a);
  // The lower index goes first, so that position j exists again for the second insert. Swapping 1
  // and 3 in A B C D: extraction leaves A C, inserting D at 1 gives A D C, inserting B at 3 gives
  // A D C B.
  Insert(i, std::move(ob));
  Insert(j, std::move(oa));
}

namespace {

// The extensions a TLS 1.3 ServerHello (or HelloRetryRequest) carries; an
// EncryptedExtensions message carries every other one.
bool BelongsToServerHello(TTLSExtensionType type) {
  return type == TTLSExtensionType::etSupportedVersions || type == TTLSExtensionType::etPreSharedKey ||
         type == TTLSExtensionType::etCookie || type == TTLSExtensionType::etKeyShare;
}

void WriteElement(THandshakeMessage& message, TTLSHelloExtension& e, TQbSSLConnectionEnd end) {
  // Set before Encode because some bodies take a different form for client and server.
  e.ConnectionEnd = end;
  message.WriteInt16(e.GetTypeCode());
  const int32_t lengthAt = message.WriteInt16(0);
  const int32_t start = message.WriteOffset;
  e.Encode(message);
  const int32_t length = message.WriteOffset - start;
  // Checked before the cast, which would turn a length of 65536 into 0.
  if (length > 0xFFFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt16ByOffset(static_cast<uint16_t>(length), lengthAt);
}

}  // namespace

void TTLSHelloExtensions::Encode(THandshakeMessage& message, TQbSSLConnectionEnd connectionEnd,
                                 TQbSSLProtocol protocol) {
  if (Count() == 0) return;
  const int32_t blockAt = message.WriteInt16(0);
  // An earlier Encode leaves its padding in the list. It must go, or it would count towards the
  // new length and clash with the padding added below.
  RemoveIfExists(TTLSClientHelloPaddingExtension::ClassRef());
  for (int32_t i = 1; i < Count(); ++i)
    if (Items(i)->GetType() == TTLSExtensionType::etGrease) {
      Exchange(0, i);
      break;
    }
  // TLS 1.3 requires pre_shared_key to be last in a ClientHello. This runs after the GREASE move,
  // which could displace it; both swaps change the list itself.
  for (int32_t i = 0; i < Count() - 1; ++i)
    if (Items(i)->GetType() == TTLSExtensionType::etPreSharedKey) {
      Exchange(i, Count() - 1);
      break;
    }
  bool pskWritten = false;
  for (int32_t i = 0; i < Count(); ++i) {
    TTLSHelloExtension* e = Items(i);
    // Skipped elements stay in the list, so one list can serve both ServerHello and
    // EncryptedExtensions. Other message types are not filtered.
    if (protocol == TQbSSLProtocol::spTls13) {
      const bool inServerHello = BelongsToServerHello(e->GetType());
      if (message.HandshakeType == TQbHandshakeType::htServerHello && !inServerHello) continue;
      if (message.HandshakeType == TQbHandshakeType::htEncryptedExtensions && inServerHello) continue;
    }
    WriteElement(message, *e, connectionEnd);
    // Padding written after pre_shared_key would take its last place, so such a hello is not
    // padded.
    if (e->GetType() == TTLSExtensionType::etPreSharedKey) pskWritten = true;
  }
  // Padding keeps a short ClientHello out of the 256..511-byte range that
  // some middleboxes mishandle: the message becomes exactly 512 bytes.
  if (connectionEnd == TQbSSLConnectionEnd::ceClient && !pskWritten &&
      message.HandshakeType == TQbHandshakeType::htClientHello) {
    const int32_t length = message.WriteOffset - message.StartOffset + THandshakeMessage::HeaderSize;
    if (length + 4 < 512) {
      auto padding = std::make_unique<TTLSClientHelloPaddingExtension>();
      // The 4 bytes are the padding's own type code and length. A 300-byte hello gets 512 - 304 =
      // 208 bytes of padding; one of 508 or more gets none.
      padding->PaddingLength = 512 - (length + 4);
      TTLSClientHelloPaddingExtension* p = padding.get();
      Add(std::move(padding));
      WriteElement(message, *p, connectionEnd);
    }
  }
  // The 2 bytes of the block length field do not count towards the block.
  const int32_t block = message.WriteOffset - blockAt - 2;
  if (block > 0xFFFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt16ByOffset(static_cast<uint16_t>(block), blockAt);
}

void TTLSHelloExtensions::Parse(THandshakeMessage& message, TQbSSLConnectionEnd connectionEnd) {
  // A message may end without an extensions block. The list is not cleared here, so elements
  // already in it take part in the duplicate check.
  if (message.RestCount() == 0) return;
  const int32_t blockLength = message.ReadInt16();
  if (blockLength > message.RestCount()) RaiseQbError(TQbErrorCode::seInvalidMessage);
  const int32_t blockEnd = message.ReadOffset + blockLength;
  const int32_t savedEnd = message.WriteOffset;
  // RestCount now stops at the block's end, so a body length reaching past the block is refused
  // even if the message has more bytes.
  message.WriteOffset = blockEnd;
  try {
    while (message.ReadOffset < blockEnd) {
      const uint16_t typeCode = message.ReadInt16();
      const int32_t bodyLength = message.ReadInt16();
      if (bodyLength > message.RestCount()) RaiseQbError(TQbErrorCode::seInvalidMessage);
      const int32_t bodyEnd = message.ReadOffset + bodyLength;
      std::unique_ptr<TTLSHelloExtension> e = GetExtensionClass(typeCode)->Create();
      e->ConnectionEnd = connectionEnd;
      // The received code must be in place before Add, which compares unknown extensions by it.
      if (auto* unknown = dynamic_cast<TTLSUnknownExtension*>(e.get())) unknown->TypeCode = typeCode;
      if (auto* grease = dynamic_cast<TTLSGreaseExtension*>(e.get())) grease->TypeCode = typeCode;
      message.WriteOffset = bodyEnd;
      e->Parse(message);
      // Each body is read whole: leftovers are as malformed as a short body.
      if (message.ReadOffset != bodyEnd) RaiseQbError(TQbErrorCode::seInvalidMessage);
      // Reopens the rest of the block, so the next type code and length can be read.
      message.WriteOffset = blockEnd;
      Add(std::move(e));
    }
  } catch (...) {
    // The caller gets its readable end back on failure too; extensions added before the error
    // remain in the list.
    message.WriteOffset = savedEnd;
    throw;
  }
  message.WriteOffset = savedEnd;
}

// ---------------------------------------------------------------- engine options

TQbSecurityOptions::TQbSecurityOptions() {
  using G = TQbKExNamedGroupType;
  for (G g : {G::kex_x25519, G::kex_secp256r1, G::kex_secp256k1, G::kex_secp384r1, G::kex_secp521r1,
              G::kex_sect283r1, G::kex_sect283k1, G::kex_sect409r1, G::kex_sect409k1, G::kex_sect571r1,
              G::kex_sect571k1, G::kex_ffDHE2048, G::kex_ffDHE3072, G::kex_ffDHE4096, G::kex_ffDHE6144,
              G::kex_ffDHE8192})
    SupportedNamedGroups.Include(g);
}

void TQbSecurityOptions::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TQbSecurityOptions*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  // Memberwise copy: a field added to the class is carried along without a change here, and the
  // pointer members end up sharing the same objects.
  if (d != this) *d = *this;
}

}  // namespace ombrix
