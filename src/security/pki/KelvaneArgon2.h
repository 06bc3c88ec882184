// Argon2 (RFC 9106, version 1.3), the memory-hard password hash of PuTTY's
// version 3 key files, in its three variants. All lanes are computed in the
// calling thread, one after another; the tag is the same as that of a
// parallel computation. BLAKE2b is the only hash.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// One 1024-byte block, little-endian 64-bit words.
using TUInt64Array128 = std::array<uint64_t, 128>;
using TArgon2Lane = std::vector<TUInt64Array128>;
using TArgon2LaneArray = std::vector<TArgon2Lane>;

// The pseudo-random values of one segment (defined with the variants).
class IArgon2PseudoRands;

class TArgon2 {
public:
  // The largest costs accepted: memory in KiB (1 GiB), passes and lanes.
  // Larger values raise before anything is allocated.
  static constexpr int32_t MaxMemorySize = 1024 * 1024;
  static constexpr int32_t MaxIterations = 1000;
  static constexpr int32_t MaxDegreeOfParallelism = 64;

  // length: the tag length in bytes (at most 1024).
  explicit TArgon2(int32_t length);
  virtual ~TArgon2();
  TArgon2(const TArgon2&) = delete;
  TArgon2& operator=(const TArgon2&) = delete;

  TBytes AssociatedData;  // X
  TBytes Salt;            // S
  TBytes Secret;          // K
  int32_t DegreeOfParallelism = 0;  // p
  int32_t MemorySize = 0;           // m in KiB; holds m' (a multiple of 4p) after a hash
  int32_t Iterations = 0;           // t
  int32_t HashLength = 0;           // T

  // The tag of password under the parameters. Bad parameters raise
  // InvalidOperationException before any memory is allocated.
  TBytes ComputeHash(const TBytes& password);

  // y of RFC 9106: 0 Argon2d, 1 Argon2i, 2 Argon2id.
  virtual int32_t GetType() const = 0;

protected:
  virtual std::unique_ptr<IArgon2PseudoRands> GenerateState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                            int32_t slice) = 0;
  // The data-independent and the data-dependent sources of a segment.
  std::unique_ptr<IArgon2PseudoRands> AddressState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                   int32_t slice);
  std::unique_ptr<IArgon2PseudoRands> DataState();

  // H' of RFC 9106 over input, which already starts with the length.
  static void Blake2Hash(const TBytes& input, uint8_t* output, int32_t length);
  // Dest := Dest xor G(Prev, Ref).
  static void Compress(TUInt64Array128& dest, const TUInt64Array128& ref, const TUInt64Array128& prev);

  TUInt64Array128 ZeroBlock{};
  TArgon2LaneArray Lanes;

private:
  void ValidateParameters() const;
  TBytes Initialize(const TBytes& password) const;  // H0
  void InitializeLanes(const TBytes& password);
  TBytes Finalize();
};

class TArgon2d : public TArgon2 {
public:
  using TArgon2::TArgon2;
  int32_t GetType() const override { return 0; }

protected:
  std::unique_ptr<IArgon2PseudoRands> GenerateState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                    int32_t slice) override;
};

class TArgon2i : public TArgon2 {
public:
  using TArgon2::TArgon2;
  int32_t GetType() const override { return 1; }

protected:
  std::unique_ptr<IArgon2PseudoRands> GenerateState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                    int32_t slice) override;
};

class TArgon2id : public TArgon2i {
public:
  using TArgon2i::TArgon2i;
  int32_t GetType() const override { return 2; }

protected:
  std::unique_ptr<IArgon2PseudoRands> GenerateState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                    int32_t slice) override;
};

}  // namespace ombrix
