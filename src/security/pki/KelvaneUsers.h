// The accounts of an SSH server's users kept in a storage (TQbUser in a
// TQbUserList), with the record they are stored as and the login checks;
// and the time-based one-time passwords of RFC 6238 (TTOTPToken).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/KelvaneStorageItem.h"

namespace ombrix {

class TTOTPToken {
public:
  // The one-time password of now for a Base32 secret: digits 0..9 (else
  // seInvalidInputArgs), period in seconds at least 1 and a hash whose
  // digest has at least 20 bytes (else seInvalidInputArgs; haNone
  // seInvalidHashAlgorithm). The caller pads it to digits places.
  static int32_t Generate(const AnsiString& secret, int32_t period, int32_t digits, TQbHashAlgorithm hashAlgorithm);
  // The same at a given time (whole seconds since 1970-01-01 UTC).
  static int32_t GenerateAt(const AnsiString& secret, int32_t period, int32_t digits, TQbHashAlgorithm hashAlgorithm,
                            int64_t unixTime);
};

enum class TQbUserAuthentication : uint8_t { uaPublicKey, uaPassword, uaOSAuthentication };

using TQbUserAuthentications = TQbFlagSet8<TQbUserAuthentication>;

class TQbUserList;

class TQbUser : public TQbStorageItem, private TQbKeyClient {
public:
  // All four channel permissions, no authentications, no key.
  explicit TQbUser(TQbStorageList* list = nullptr);
  ~TQbUser() override;

  static const TQbStorageItemClass* StaticClass();
  const TQbStorageItemClass* ClassType() const override { return StaticClass(); }

  // The same item name, letter case included.
  bool Equals(const TQbStorageItem* item) const override;
  // A rename makes the user ready and saves it.
  void SetItemName(const AnsiString& value) override;

  const AnsiString& GetDomain() const { return FDomain; }
  void SetDomain(const AnsiString& value);
  const AnsiString& GetHomePath() const { return FHomePath; }
  void SetHomePath(const AnsiString& value);
  const AnsiString& GetExtData() const { return FExtData; }
  void SetExtData(const AnsiString& value);
  TQbSSHChannelPermissions GetSSHChannelPermissions() const { return FPermissions; }
  void SetSSHChannelPermissions(TQbSSHChannelPermissions value);
  TQbUserAuthentications GetAuthentications() const { return FAuthentications; }
  // Creates the key when uaPublicKey comes in, frees it when it goes.
  void SetAuthentications(TQbUserAuthentications value);
  const AnsiString& GetPassword() const { return FPassword; }
  // Stores the password with its unsalted SHA-1 hash (40 lower-case hex
  // digits; empty for an empty password) and saves the user.
  void SetPassword(const AnsiString& value);
  const AnsiString& GetPasswordHash() const { return FPasswordHash; }
  // The key exists exactly while uaPublicKey is allowed.
  TQbKey* GetKey() const { return FKey.get(); }
  // Copies value into the user's key; seKeyAuthNotSupported without uaPublicKey.
  void SetKey(const TQbKey* value);
  TQbUserList* GetUserList() const;
  void SetUserList(TQbUserList* value);

  // The login checks: both hand the session settings to the client info
  // (the password check also the domain and the OS-authentication flag).
  void CheckUserPass(IQbSSHClientInfo& clientInfo, const AnsiString& password, bool& accept) const;
  void CheckUserKey(IQbSSHClientInfo& clientInfo, TQbKey* key, bool& accept) const;

  // The user record (version 4 written; 1 to 4 read). A record of another
  // name or version raises seWrongDataFormat, a short one seUnexpectedEOP.
  TBytes SaveToBytes() const;
  void LoadFromBytes(const TBytes& data);
  // The key record: marker 1 (SSH encodings) or 11 (PKCS#8 for private
  // elliptic-curve keys), the private flag, the encoded key.
  TBytes SaveKeyToBytes() const;
  void LoadKeyFromBytes(const TBytes& data);

  // The permission bits of the record and of the SSH client info.
  static uint32_t PermissionsToBits(TQbSSHChannelPermissions value);
  static TQbSSHChannelPermissions BitsToPermissions(uint32_t bits);

protected:
  void InternalAssign(const TQbStorageItem& source) override;

private:
  TKind KeyClientKind() const override { return TKind::kcUser; }
  void KeyChanged() override { SaveToStorageIfPossible(); }
  void CheckAuthenticationKey();
  void ClearSecrets();

  AnsiString FDomain;
  AnsiString FHomePath;
  AnsiString FExtData;
  TQbSSHChannelPermissions FPermissions;
  TQbUserAuthentications FAuthentications;
  AnsiString FPassword;
  AnsiString FPasswordHash;
  std::unique_ptr<TQbKey> FKey;
};

class TQbUserList : public TQbStorageList {
public:
  explicit TQbUserList(TQbStorage* storage) : TQbStorageList(storage) {}
  const TQbStorageItemClass* GetItemClassType() const override { return TQbUser::StaticClass(); }
  AnsiString GetItemDefName() const override { return "usr"; }

  TQbUser* GetUser(int32_t index) { return static_cast<TQbUser*>(GetItem(index)); }
  void SetUser(int32_t index, const TQbUser& user) { SetItem(index, user); }
  void CheckUserName(const AnsiString& name) { CheckItemName(name, true); }
  TQbUser* FindUser(const AnsiString& name) { return static_cast<TQbUser*>(FindItem(name)); }
  TQbUser* UserByName(const AnsiString& name) { return static_cast<TQbUser*>(ItemByName(name)); }
  void GetUserNames(TStringList& list) const { GetItemNames(list); }
};

}  // namespace ombrix
