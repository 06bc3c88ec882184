/*
 * Keeps an SSH user as a storage item, decides whether a password or key proves that user, and
 * computes time-based one-time codes. Setters change a field and then save through the list, which
 * writes nothing while the user is not ready; loading relies on this to fill fields without
 * writing them back. SaveToBytes and LoadFromBytes must agree on field order, and older record
 * versions are read by skipping the fields they lack. FKey exists only while public key
 * authentication is on, so each change of FAuthentications must be followed by
 * CheckAuthenticationKey.
 */
#include "security/pki/KelvaneUsers.h"

#include <algorithm>

#include "runtime/NXConvert.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvaneSSH2Keys.h"

namespace ombrix {

namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

// Records are written as version 4 and read from 1 to 4. The domain and password hash are read
// from version 2 on, the home path from version 3 on.
constexpr uint8_t kRecordVersion = 4;
// First byte of a key record: 1 announces the IETF encoding and 11 the PKCS8 one. Stored records
// depend on these values, so they must not change.
constexpr uint8_t kKeyMarkerSSH = 1;
constexpr uint8_t kKeyMarkerPKCS8 = 11;
// Tags of the named sections that follow the fixed fields of a record.
constexpr const char* kPermissionsTag = "SSHPERMS";
constexpr const char* kExtDataTag = "EXTDATA";

// The stored hash of a password: SHA-1 of its UTF-8 bytes as 40 lower-case
// hexadecimal digits, empty for the empty password.
AnsiString PasswordHash(const AnsiString& password) {
  // An empty result means "no hash", which CheckUserPass never accepts.
  if (password.empty()) return AnsiString();
  TBytes digest = CipherFactory::CreateHash(TQbHashAlgorithm::haSHA1)
                      ->ComputeHash(TBytes(password.begin(), password.end()));
  AnsiString hex = BytesToHexStr(digest);
  std::fill(digest.begin(), digest.end(), 0);
  return hex;
}

// Overwrites a text's bytes before it is dropped.
void Wipe(AnsiString& text) {
  // Clearing alone only resets the length and can leave the old characters in memory.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

AnsiString AsText(const TBytes& bytes) { return AnsiString(bytes.begin(), bytes.end()); }

bool ConstantTimeEqual(const AnsiString& a, const AnsiString& b) {
  // The lengths are compared first because ct::Equal reads the same number of bytes from both
  // sides.
  return a.size() == b.size() && ct::Equal(a.data(), b.data(), a.size());
}

}  // namespace

// ---------------------------------------------------------------- one-time passwords

int32_t TTOTPToken::Generate(const AnsiString& secret, int32_t period, int32_t digits,
                             TQbHashAlgorithm hashAlgorithm) {
  return GenerateAt(secret, period, digits, hashAlgorithm, GetUnixGMTTime());
}

// Counts the whole periods since the Unix epoch, takes the HMAC of that count under the Base32
// secret and cuts a decimal code out of the digest. With a period of 30, time 59 gives count 1 and
// time 60 gives count 2. The result is a number, so a caller showing it must pad it: 12 with six
// digits stands for 000012.
int32_t TTOTPToken::GenerateAt(const AnsiString& secret, int32_t period, int32_t digits,
                               TQbHashAlgorithm hashAlgorithm, int64_t unixTime) {
  static constexpr int32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // Ten powers are tabled, so digits ends at 9, and a period of at least 1 keeps the division
  // below valid.
  if (digits < 0 || digits > 9 || period < 1) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (hashAlgorithm == TQbHashAlgorithm::haNone) RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
  // The dynamic truncation reads up to byte 15 + 3 of the digest.
  if (CipherFactory::GetHashSize(hashAlgorithm) < 20) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TBytes key = TBase32::Decode(secret);
  THMAC mac(CipherFactory::HashClass(hashAlgorithm), key);
  std::fill(key.begin(), key.end(), 0);
  const int64_t steps = unixTime / period;
  uint8_t counter[8];
  // The count goes in as eight bytes, highest first: count 1 becomes seven zero bytes and a 1.
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(static_cast<uint64_t>(steps) >> (56 - 8 * i));
  TBytes h = mac.ComputeHash(counter, 0, 8);
  // The low four bits of the last digest byte choose where the four code bytes start, from 0 to
  // 15.
  const size_t offset = h.back() & 0x0F;
  // Masking the top bit keeps the value below 2^31, so it fits the signed result.
  const uint32_t code = (static_cast<uint32_t>(h[offset] & 0x7F) << 24) | (static_cast<uint32_t>(h[offset + 1]) << 16) |
                        (static_cast<uint32_t>(h[offset + 2]) << 8) | h[offset + 3];
  std::fill(h.begin(), h.end(), 0);
  // Keeps the last digits: 1234567890 with six digits gives 567890.
  return static_cast<int32_t>(code % static_cast<uint32_t>(kPowers[digits]));
}

// ---------------------------------------------------------------- TQbUser

const TQbStorageItemClass* TQbUser::StaticClass() {
  static const TQbStorageItemClass cls{"TQbUser", TQbStorageItem::StaticClass(),
                                       [](TQbStorageList* list) -> TQbStorageItem* { return new TQbUser(list); }};
  return &cls;
}

// The base constructor runs first, so a given list already holds the user, still unnamed, before
// the permissions are set.
TQbUser::TQbUser(TQbStorageList* list)
    : TQbStorageItem(list),
      FPermissions{TQbSSHChannelPermission::cpAllowLocalForwarding, TQbSSHChannelPermission::cpAllowRemoteForwarding,
                   TQbSSHChannelPermission::cpAllowShell, TQbSSHChannelPermission::cpAllowSFTP} {}

TQbUser::~TQbUser() {
  // The key has this user registered as its client, so it goes first, while the user's other
  // members still exist.
  FKey.reset();
  ClearSecrets();
}

void TQbUser::ClearSecrets() {
  Wipe(FPassword);
  Wipe(FPasswordHash);
}

// Users are equal when their names match exactly, letter case included; list lookups by name
// ignore case. Passwords, keys and permissions play no part.
bool TQbUser::Equals(const TQbStorageItem* item) const {
  return item && item->InheritsFrom(StaticClass()) && item->GetItemName() == GetItemName();
}

void TQbUser::SetItemName(const AnsiString& value) {
  if (GetItemName() == value) return;
  // May raise on a duplicate or missing name, in which case the user is neither marked ready nor
  // saved.
  TQbStorageItem::SetItemName(value);
  // A user is complete as soon as it has a name; saving again keeps the
  // name inside the stored record equal to the file's.
  SetReadyFlag(true);
  SaveToStorageIfPossible();
}

// The cast is unchecked, so a user must only ever be put into a TQbUserList.
TQbUserList* TQbUser::GetUserList() const { return static_cast<TQbUserList*>(GetStorageList()); }

void TQbUser::SetUserList(TQbUserList* value) { SetStorageList(value); }

void TQbUser::InternalAssign(const TQbStorageItem& source) {
  if (!source.InheritsFrom(StaticClass()))
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass, {"TQbUser", source.ClassName()});
  const auto& src = static_cast<const TQbUser&>(source);
  FAuthentications = src.FAuthentications;
  FDomain = src.FDomain;
  FHomePath = src.FHomePath;
  FPermissions = src.FPermissions;
  FExtData = src.FExtData;
  // Assigning a user to itself would otherwise wipe the secrets before copying them.
  if (&src != this) {
    ClearSecrets();
    FPassword = src.FPassword;
    FPasswordHash = src.FPasswordHash;
  }
  // Creates or drops FKey to match the copied authentications, so the key copy below has a target.
  CheckAuthenticationKey();
  if (FKey && src.FKey && src.FKey->GetReady()) FKey->Assign(*src.FKey);
  // The name is copied as well. In a list this renames the entry, and it raises if another entry
  // has that name.
  SetItemName(src.GetItemName());
  // SetItemName returns early when the name is unchanged, as in Clone, so the flag is set here
  // too.
  SetReadyFlag(true);
}

// Brings FKey in line with FAuthentications. Turning public key authentication off destroys the
// key, and turning it on again starts with a new, empty one.
void TQbUser::CheckAuthenticationKey() {
  const bool wanted = FAuthentications.Contains(TQbUserAuthentication::uaPublicKey);
  if (wanted && !FKey) {
    FKey = std::make_unique<TQbKey>(nullptr);
    FKey->RegisterClient(this);
  } else if (!wanted && FKey) {
    FKey.reset();
  }
}

void TQbUser::SetDomain(const AnsiString& value) {
  // An equal value returns before the save, so the storage is not written needlessly; the other
  // setters do the same.
  if (FDomain == value) return;
  FDomain = value;
  SaveToStorageIfPossible();
}

void TQbUser::SetHomePath(const AnsiString& value) {
  if (FHomePath == value) return;
  FHomePath = value;
  SaveToStorageIfPossible();
}

void TQbUser::SetExtData(const AnsiString& value) {
  if (FExtData == value) return;
  FExtData = value;
  SaveToStorageIfPossible();
}

void TQbUser::SetSSHChannelPermissions(TQbSSHChannelPermissions value) {
  if (FPermissions == value) return;
  FPermissions = value;
  SaveToStorageIfPossible();
}

void TQbUser::SetAuthentications(TQbUserAuthentications value) {
  if (FAuthentications == value) return;
  FAuthentications = value;
  // Must come before the save, because SaveToBytes looks at FKey to decide whether a key record is
  // written.
  CheckAuthenticationKey();
  SaveToStorageIfPossible();
}

void TQbUser::SetPassword(const AnsiString& value) {
  if (FPassword == value) return;
  // Text and hash are replaced together, and the old ones are overwritten first.
  ClearSecrets();
  FPassword = value;
  FPasswordHash = PasswordHash(value);
  SaveToStorageIfPossible();
}

void TQbUser::SetKey(const TQbKey* value) {
  if (value == FKey.get()) return;
  // There is no key object unless public key authentication is on, so that has to be enabled
  // before a key is set.
  if (!FKey) RaiseQbError(TQbErrorCode::seKeyAuthNotSupported);
  if (!value) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The key tells this user, which saves itself.
  FKey->Assign(*value);
}

uint32_t TQbUser::PermissionsToBits(TQbSSHChannelPermissions value) { return value.Bits; }

TQbSSHChannelPermissions TQbUser::BitsToPermissions(uint32_t bits) {
  TQbSSHChannelPermissions p;
  // Only the low four bits are permissions; others are dropped, so 0x13 becomes 0x03.
  p.Bits = static_cast<uint8_t>(bits & 0x0F);
  return p;
}

void TQbUser::CheckUserPass(IQbSSHClientInfo& clientInfo, const AnsiString& password, bool& accept) const {
  // The user's settings are passed on before the decision, even when the password is then refused,
  // so the caller must go by accept.
  clientInfo.SetDomain(FDomain);
  clientInfo.SetOSAuthentication(FAuthentications.Contains(TQbUserAuthentication::uaOSAuthentication));
  clientInfo.SetHomePath(FHomePath);
  clientInfo.SetSSHChannelPermissions(PermissionsToBits(FPermissions));
  clientInfo.SetUserExtData(FExtData);
  // Set first, so that each path that returns without a comparison refuses.
  accept = false;
  if (!FAuthentications.Contains(TQbUserAuthentication::uaPassword)) return;
  // A user with neither password nor hash has no password that proves it.
  if (!FPassword.empty()) {
    accept = ConstantTimeEqual(FPassword, password);
  } else if (!FPasswordHash.empty()) {
    // Used when only the hash is known, as after loading from a storage that does not keep the
    // password text. An empty password hashes to an empty text, whose length differs from the
    // stored hash, and is refused.
    AnsiString hash = PasswordHash(password);
    accept = ConstantTimeEqual(FPasswordHash, hash);
    Wipe(hash);
  }
}

void TQbUser::CheckUserKey(IQbSSHClientInfo& clientInfo, TQbKey* key, bool& accept) const {
  clientInfo.SetHomePath(FHomePath);
  clientInfo.SetSSHChannelPermissions(PermissionsToBits(FPermissions));
  clientInfo.SetUserExtData(FExtData);
  // A null key, or a user without public key authentication, is refused before any comparison.
  // Unlike CheckUserPass, this passes on neither the domain nor the OS authentication setting.
  accept = FAuthentications.Contains(TQbUserAuthentication::uaPublicKey) && FKey && key && FKey->Equals(key);
}

TBytes TQbUser::SaveToBytes() const {
  TSSHDataStream out;
  out.WriteByte(kRecordVersion);
  out.WriteAStr(GetItemName());
  out.WriteBool(FAuthentications.Contains(TQbUserAuthentication::uaPublicKey));
  out.WriteBool(FAuthentications.Contains(TQbUserAuthentication::uaPassword));
  out.WriteBool(FAuthentications.Contains(TQbUserAuthentication::uaOSAuthentication));
  out.WriteAStr(FDomain);
  out.WriteAStr(FHomePath);
  const TQbStorageList* list = GetStorageList();
  // The password text is written only if the bound storage asks for it. Otherwise an empty string
  // holds its place, so the fields after it stay where the reader expects them.
  const bool storePassword = list && list->GetStorage() && list->GetStorage()->GetStoreUserPassword();
  out.WriteAStr(storePassword ? FPassword : AnsiString());
  out.WriteAStr(FPasswordHash);
  // A key that is not ready is recorded as absent, as SaveKeyToBytes would raise for it.
  const bool withKey = FAuthentications.Contains(TQbUserAuthentication::uaPublicKey) && FKey && FKey->GetReady();
  out.WriteBool(withKey);
  if (withKey) out.WriteAsString(SaveKeyToBytes());
  out.WriteAStr(kPermissionsTag);
  out.WriteInt32(PermissionsToBits(FPermissions));
  out.WriteAStr(kExtDataTag);
  out.WriteAStr(FExtData);
  return out.ToBytes();
}

void TQbUser::LoadFromBytes(const TBytes& data) {
  TLock lock(ItemLock());
  // While this is false the setters used below save nothing, and a load that fails leaves the user
  // not ready.
  SetReadyFlag(false);
  TSSHDataReader in(data);
  const uint8_t version = in.ReadByte();
  if (version < 1 || version > kRecordVersion) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  // A record copied under another name is refused.
  if (AsText(in.ReadString()) != GetItemName()) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  TQbUserAuthentications auth;
  // The three flags are read in the order SaveToBytes writes them: public key, password, OS.
  if (in.ReadBool()) auth.Include(TQbUserAuthentication::uaPublicKey);
  if (in.ReadBool()) auth.Include(TQbUserAuthentication::uaPassword);
  if (in.ReadBool()) auth.Include(TQbUserAuthentication::uaOSAuthentication);
  FAuthentications = auth;
  // FKey has to exist before the key record further down can be decoded into it.
  CheckAuthenticationKey();
  FDomain = version >= 2 ? AsText(in.ReadString()) : AnsiString();
  FHomePath = version >= 3 ? AsText(in.ReadString()) : AnsiString();
  TBytes password = in.ReadString();
  // This also computes a hash, which a version 1 record relies on. From version 2 on, the stored
  // hash replaces it, since the stored text may be empty.
  SetPassword(AsText(password));
  std::fill(password.begin(), password.end(), 0);
  if (version >= 2) {
    Wipe(FPasswordHash);
    FPasswordHash = AsText(in.ReadString());
  }
  if (in.ReadBool()) {
    // Read even when there is no FKey to fill, so the reader moves on to the sections that follow.
    const TBytes keyRecord = in.ReadString();
    if (FKey) LoadKeyFromBytes(keyRecord);
  }
  FExtData.clear();
  // Defaults for records without these sections: no extra data and all four permission bits set.
  FPermissions = BitsToPermissions(0x0F);
  while (in.GetRest() > 0) {
    // A section cut short ends the scan; what came before stays.
    try {
      const AnsiString tag = AsText(in.ReadString());
      if (valuetext::SameTextAscii(tag, kPermissionsTag))
        FPermissions = BitsToPermissions(in.ReadUInt32());
      else if (valuetext::SameTextAscii(tag, kExtDataTag))
        FExtData = AsText(in.ReadString());
    } catch (const EQbError& e) {
      // Only running out of data is tolerated; other errors go on to the caller and leave the user
      // not ready.
      if (e.ErrorCode() != TQbErrorCode::seUnexpectedEOP) throw;
      break;
    }
  }
  SetReadyFlag(true);
}

TBytes TQbUser::SaveKeyToBytes() const {
  if (!FKey || !FKey->GetReady()) RaiseQbError(TQbErrorCode::seKeyNotReady);
  TSSHDataStream out;
  if (!FKey->GetIsPrivate()) {
    out.WriteByte(kKeyMarkerSSH);
    out.WriteBool(false);
    out.WriteBuf(TQbSSH2Keys::EncodePublicKeyToIETFFormat(*FKey));
  } else if (FKey->GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC) {
    out.WriteByte(kKeyMarkerPKCS8);
    out.WriteBool(true);
    TBytes der = TQbKeyFiles::EncodePrivateKeyToPKCS8Format(*FKey);
    out.WriteBuf(der);
    // The encoded private key is overwritten once it has been written out.
    std::fill(der.begin(), der.end(), 0);
  } else {
    out.WriteByte(kKeyMarkerSSH);
    out.WriteBool(true);
    TBytes blob = TQbSSH2Keys::EncodePrivateKeyToIETFFormat(*FKey, AnsiString());
    out.WriteBuf(blob);
    std::fill(blob.begin(), blob.end(), 0);
  }
  return out.ToBytes();
}

void TQbUser::LoadKeyFromBytes(const TBytes& data) {
  if (!FKey) RaiseQbError(TQbErrorCode::seKeyAuthNotSupported);
  // Drops the previous key first, so a record that fails to decode does not leave the old key in
  // use.
  FKey->SetReady(false);
  TSSHDataReader in(data);
  const uint8_t marker = in.ReadByte();
  if (marker != kKeyMarkerSSH && marker != kKeyMarkerPKCS8) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  const bool isPrivate = in.ReadBool();
  const TBytes encoded = in.ReadAll();
  // The private flag is tested before the marker, so a public key is read in the IETF form
  // whichever of the two markers it has.
  if (!isPrivate)
    TQbSSH2Keys::DecodePublicKeyFromIETFFormat(*FKey, encoded);
  else if (marker == kKeyMarkerPKCS8)
    TQbKeyFiles::DecodePrivateKeyFromPKCS8Format(*FKey, encoded);
  else
    TQbSSH2Keys::DecodePrivateKeyFromIETFFormat(*FKey, encoded, AnsiString());
  FKey->CheckReady();
}

}  // namespace ombrix
