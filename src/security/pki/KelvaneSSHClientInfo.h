// What the key store and the SSH code share about a connecting SSH client:
// the channel permissions a user is granted, and the interface of the SSH
// server's record of the client that the store's user checks read (the
// user name) and fill (domain, home path, permissions, extended data). The
// SSH connection information implements it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// A set of small enumeration members, bit n for ordinal n.
template <class E>
struct TQbFlagSet8 {
  uint8_t Bits = 0;
  constexpr TQbFlagSet8() = default;
  constexpr TQbFlagSet8(std::initializer_list<E> members) {
    for (E e : members) Include(e);
  }
  constexpr bool Contains(E e) const { return (Bits >> static_cast<int>(e)) & 1; }
  constexpr void Include(E e) { Bits = static_cast<uint8_t>(Bits | (1u << static_cast<int>(e))); }
  constexpr void Exclude(E e) { Bits = static_cast<uint8_t>(Bits & ~(1u << static_cast<int>(e))); }
  bool operator==(const TQbFlagSet8&) const = default;
};

enum class TQbSSHChannelPermission : uint8_t {
  cpAllowLocalForwarding, cpAllowRemoteForwarding, cpAllowShell, cpAllowSFTP
};
using TQbSSHChannelPermissions = TQbFlagSet8<TQbSSHChannelPermission>;
constexpr TQbSSHChannelPermissions AllSSHChannelPermissions{
    TQbSSHChannelPermission::cpAllowLocalForwarding, TQbSSHChannelPermission::cpAllowRemoteForwarding,
    TQbSSHChannelPermission::cpAllowShell, TQbSSHChannelPermission::cpAllowSFTP};

class IQbSSHClientInfo {
public:
  virtual ~IQbSSHClientInfo() = default;
  // The user name the client logs in with (UTF-8).
  virtual AnsiString GetUser() const = 0;
  virtual void SetDomain(const AnsiString& value) = 0;
  virtual void SetOSAuthentication(bool value) = 0;
  virtual void SetHomePath(const AnsiString& value) = 0;
  // Bit n for the permission of ordinal n.
  virtual void SetSSHChannelPermissions(uint32_t value) = 0;
  virtual void SetUserExtData(const AnsiString& value) = 0;
};

}  // namespace ombrix
