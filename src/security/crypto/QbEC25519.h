// Curve25519 primitives: the X25519 key agreement (RFC 7748) and pure
// Ed25519 signatures (RFC 8032). Byte strings are little-endian as in the
// RFCs; every function is a stateless function of its arguments.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/NXSysUtils.h"

namespace ombrix {

using T32Bytes = std::array<uint8_t, 32>;

// result = X25519(scalar, u). The scalar is clamped on a private copy; bit 255
// of u is ignored. Returns false when the result is all zero (a peer value of
// small order): key agreement must then be refused by the caller.
bool X25519ScalarMult(T32Bytes& result, const T32Bytes& scalar, const T32Bytes& u);

// True when all 32 bytes are zero; the time does not depend on the bytes.
bool X25519IsAllZero(const T32Bytes& value);

// The Ed25519 public key of a 32-byte seed.
void X25519PublicFromPrivate(const T32Bytes& privateKey, T32Bytes& publicKey);

// The 64-byte Ed25519 signature R || S of the message. The public key that
// enters the signature is always derived from the seed.
TBytes X25519Sign(const TBytes& message, const T32Bytes& privateKey);
// The same; the given public key is not trusted (signing with a key of
// another seed would reveal the secret scalar), the derived one is used.
TBytes X25519Sign(const TBytes& message, const T32Bytes& privateKey, const T32Bytes& publicKey);

// True when the signature is a valid Ed25519 signature of the message under
// the public key. Never raises on bad data: a wrong length, S >= L, a public
// key that is not a canonical curve point or a mismatch answer false.
bool X25519VerifySign(const TBytes& message, const TBytes& signature, const T32Bytes& publicKey);

}  // namespace ombrix
