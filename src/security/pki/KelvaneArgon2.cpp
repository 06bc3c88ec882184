/*
 * Turns a password into a tag of 1 to 1024 bytes by filling a table of 1024-byte blocks, where a
 * new block mixes its predecessor with another block picked pseudo-randomly. ComputeHash checks
 * the parameters, seeds two blocks per lane and fills the rest pass by pass and slice by slice;
 * Finalize then folds the last blocks into the tag. The variants differ in GenerateState, which
 * supplies the numbers that pick the other block, either from precomputed addresses or from the
 * previous block. Lanes is the shared state and is overwritten in place, so the order of the steps
 * is part of the result.
 */
#include "security/pki/KelvaneArgon2.h"

#include <cstring>

#include "runtime/CLRClasses.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

// The pseudo-random 64-bit value of block index of a segment.
class IArgon2PseudoRands {
public:
  virtual ~IArgon2PseudoRands() = default;
  // index counts from the start of the segment, prevOffset from the start of the lane; each source
  // uses the one it needs and ignores the other.
  virtual uint64_t PseudoRand(int32_t index, int32_t lane, int32_t prevOffset) const = 0;
};

namespace {

// Hashed into H0, so another value here changes the tags.
constexpr int32_t kVersion = 0x13;
constexpr int32_t kBlockBytes = 1024;
constexpr int32_t kSyncPoints = 4;

// Data-independent: the values precomputed from the address blocks.
class TPseudoRandsArgon2i final : public IArgon2PseudoRands {
public:
  explicit TPseudoRandsArgon2i(std::vector<uint64_t>&& values) : FValues(std::move(values)) {}
  uint64_t PseudoRand(int32_t index, int32_t, int32_t) const override { return FValues[static_cast<size_t>(index)]; }

private:
  std::vector<uint64_t> FValues;
};

// Data-dependent: the first word of the previous block.
class TPseudoRandsArgon2d final : public IArgon2PseudoRands {
public:
  // Holds a reference to the lanes, so this object must not outlive the TArgon2 that made it.
  explicit TPseudoRandsArgon2d(const TArgon2LaneArray& lanes) : FLanes(lanes) {}
  uint64_t PseudoRand(int32_t, int32_t lane, int32_t prevOffset) const override {
    // Reads the block at the time of the call, so the previous block must be complete before the
    // next number is asked for.
    return FLanes[static_cast<size_t>(lane)][static_cast<size_t>(prevOffset)][0];
  }

private:
  const TArgon2LaneArray& FLanes;
};

void PutLE32(TBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutLE32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The length in front keeps neighbouring fields apart: "ab" followed by "c" hashes differently
// from "a" followed by "bc". An empty field still adds its four zero bytes.
void AppendWithLength(TBytes& out, const TBytes& data) {
  PutLE32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// Builds each word from its highest byte down, so the result does not depend on the byte order of
// the host.
void BlockFromBytes(TUInt64Array128& block, const uint8_t* bytes) {
  for (size_t i = 0; i < block.size(); ++i) {
    uint64_t w = 0;
    for (int b = 7; b >= 0; --b) w = (w << 8) | bytes[8 * i + static_cast<size_t>(b)];
    block[i] = w;
  }
}

void BlockToBytes(const TUInt64Array128& block, uint8_t* bytes) {
  for (size_t i = 0; i < block.size(); ++i)
    for (int b = 0; b < 8; ++b) bytes[8 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(block[i] >> (8 * b));
}

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Adds twice the product of the low 32-bit halves to the plain sum, modulo 2^64: x = 3 and y = 5
// give 3 + 5 + 2 * 15 = 38.
inline uint64_t BlaMka(uint64_t x, uint64_t y) {
  const uint64_t m = 0xFFFFFFFFull;
  return x + y + 2 * ((x & m) * (y & m));
}

inline void ModifiedG(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = BlaMka(a, b);
  d = Rotr(d ^ a, 32);
  c = BlaMka(c, d);
  b = Rotr(b ^ c, 24);
  a = BlaMka(a, b);
  d = Rotr(d ^ a, 16);
  c = BlaMka(c, d);
  b = Rotr(b ^ c, 63);
}

// The BLAKE2b round without message words over 16 words given by index.
inline void Round(uint64_t* z, const int (&i)[16]) {
  ModifiedG(z[i[0]], z[i[4]], z[i[8]], z[i[12]]);
  ModifiedG(z[i[1]], z[i[5]], z[i[9]], z[i[13]]);
  ModifiedG(z[i[2]], z[i[6]], z[i[10]], z[i[14]]);
  ModifiedG(z[i[3]], z[i[7]], z[i[11]], z[i[15]]);
  // The calls above mixed the columns of a 4 by 4 arrangement; these four mix its diagonals, which
  // carries a change over to the other columns.
  ModifiedG(z[i[0]], z[i[5]], z[i[10]], z[i[15]]);
  ModifiedG(z[i[1]], z[i[6]], z[i[11]], z[i[12]]);
  ModifiedG(z[i[2]], z[i[7]], z[i[8]], z[i[13]]);
  ModifiedG(z[i[3]], z[i[4]], z[i[9]], z[i[14]]);
}

// Takes 16 consecutive words: c = 1 covers words 16 to 31.
void DoRoundColumns(uint64_t* z, int c) {
  int i[16];
  for (int k = 0; k < 16; ++k) i[k] = 16 * c + k;
  Round(z, i);
}

// Takes one pair of words from each of the eight groups that DoRoundColumns mixed: r = 1 covers 2,
// 3, 18, 19 and so on up to 114, 115.
void DoRoundRows(uint64_t* z, int r) {
  int i[16];
  for (int k = 0; k < 8; ++k) {
    i[2 * k] = 2 * r + 16 * k;
    i[2 * k + 1] = 2 * r + 16 * k + 1;
  }
  Round(z, i);
}

// The reference index within the lane (RFC 9106 section 3.4.2).
uint32_t IndexAlpha(bool sameLane, uint32_t j1, uint32_t q, uint32_t s, int32_t pass, int32_t slice, int32_t index) {
  uint64_t area;
  const uint64_t idx = static_cast<uint64_t>(index);
  // area is the number of blocks that may be referred to. In the first pass these are blocks
  // already written: in slice 2 with s = 8 and index 3 the own lane offers 2 * 8 + 3 - 1 = 18,
  // leaving out the previous block, and another lane offers its 16 finished ones.
  if (pass == 0) {
    if (slice == 0)
      area = idx - 1;
    else if (sameLane)
      area = static_cast<uint64_t>(slice) * s + idx - 1;
    else
      area = static_cast<uint64_t>(slice) * s - (index == 0 ? 1 : 0);
  } else {
    // Later passes can refer to the three other segments too: q = 32, s = 8 and index 3 give 32 -
    // 8 + 3 - 1 = 26 blocks in the own lane and 24 in another.
    area = sameLane ? q - s + idx - 1 : q - s - (index == 0 ? 1 : 0);
  }
  uint64_t x = static_cast<uint64_t>(j1);
  // Squaring favours recent blocks, since a small x gives a high position. With area 18 and j1 =
  // 0x80000000, x becomes 0x40000000, a quarter of the range, and relative is 18 - 1 - 4 = 13.
  x = (x * x) >> 32;
  const uint64_t relative = area - 1 - ((area * x) >> 32);
  // In later passes counting starts at the segment after the current one, which holds the oldest
  // blocks: slice 1 with s = 8 starts at 16, and a relative of 20 wraps to 36 % 32 = 4.
  const uint64_t start =
      pass != 0 && slice < kSyncPoints - 1 ? static_cast<uint64_t>(slice + 1) * s : 0;
  return static_cast<uint32_t>((start + relative) % q);
}

}  // namespace

TArgon2::TArgon2(int32_t length) : HashLength(length) {}

TArgon2::~TArgon2() = default;

// The lower bound on DegreeOfParallelism keeps InitializeLanes from dividing by zero, and the
// upper bounds keep its products within int32_t.
void TArgon2::ValidateParameters() const {
  if (HashLength > kBlockBytes)
    throw InvalidOperationException("Current implementation of Argon2 only supports generating up to 1024 bytes");
  if (HashLength < 1) throw InvalidOperationException("Argon2 requires a tag of at least 1 byte (HashLength)");
  if (Iterations < 1) throw InvalidOperationException("Cannot perform an Argon2 Hash with out at least 1 iteration");
  if (MemorySize < 4) throw InvalidOperationException("Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)");
  if (DegreeOfParallelism < 1)
    throw InvalidOperationException("Argon2 requires at least 1 thread (DegreeOfParallelism)");
  // Costs beyond these come from damaged or hostile files, not from people.
  if (Iterations > MaxIterations) throw InvalidOperationException("Argon2 supports at most 1000 iterations");
  if (MemorySize > MaxMemorySize) throw InvalidOperationException("Argon2 supports at most 1 GiB of memory");
  if (DegreeOfParallelism > MaxDegreeOfParallelism)
    throw InvalidOperationException("Argon2 supports at most 64 lanes (DegreeOfParallelism)");
}

// Up to 64 bytes come from one digest of that size. Longer output chains digests and takes 32
// bytes from each: a length of 100 is made of 32 + 32 bytes and a last digest of 36.
void TArgon2::Blake2Hash(const TBytes& input, uint8_t* output, int32_t length) {
  THash_Blake2b hash;
  if (length <= 64) {
    hash.InitSize(length);
    const TBytes v = hash.ComputeHash(input);
    std::memcpy(output, v.data(), static_cast<size_t>(length));
    return;
  }
  TBytes v = hash.ComputeHash(input);
  while (length > 64) {
    std::memcpy(output, v.data(), 32);
    output += 32;
    length -= 32;
    // Hashes again here only when another 32-byte part follows; the last part is hashed from v
    // below, with its own digest size.
    if (length > 64) v = hash.ComputeHash(v);
  }
  hash.InitSize(length);
  TBytes last = hash.ComputeHash(v);
  std::memcpy(output, last.data(), static_cast<size_t>(length));
  ct::SecureZero(v.data(), v.size());
  ct::SecureZero(last.data(), last.size());
}

void TArgon2::Compress(TUInt64Array128& dest, const TUInt64Array128& ref, const TUInt64Array128& prev) {
  TUInt64Array128 z;
  for (size_t i = 0; i < z.size(); ++i) {
    z[i] = ref[i] ^ prev[i];
    // dest receives the xor of the inputs here and the permuted z at the end. On a block that is
    // still zero this amounts to writing it; in later passes the old content is mixed in.
    dest[i] ^= z[i];
  }
  for (int c = 0; c < 8; ++c) DoRoundColumns(z.data(), c);
  for (int r = 0; r < 8; ++r) DoRoundRows(z.data(), r);
  for (size_t i = 0; i < z.size(); ++i) dest[i] ^= z[i];
}

TBytes TArgon2::Initialize(const TBytes& password) const {
  TBytes buf;
  // 40 is six 4-byte numbers plus four 4-byte lengths. Reserving the whole size keeps the buffer
  // from growing, which would leave copies of the password that the wipe below does not reach.
  buf.reserve(40 + password.size() + Salt.size() + Secret.size() + AssociatedData.size());
  for (const int32_t v : {DegreeOfParallelism, HashLength, MemorySize, Iterations, kVersion, GetType()})
    PutLE32(buf, static_cast<uint32_t>(v));
  AppendWithLength(buf, password);
  AppendWithLength(buf, Salt);
  AppendWithLength(buf, Secret);
  AppendWithLength(buf, AssociatedData);
  THash_Blake2b hash;
  TBytes h0 = hash.ComputeHash(buf);
  ct::SecureZero(buf.data(), buf.size());
  return h0;
}

void TArgon2::InitializeLanes(const TBytes& password) {
  // Must come before MemorySize is rounded, because H0 covers the value as the caller set it.
  TBytes h0 = Initialize(password);
  const int32_t p = DegreeOfParallelism;
  // Rounds down to a multiple of 4 * p so that the lanes split into four equal segments: 100 with
  // p = 3 becomes 96, which gives q = 32.
  MemorySize = 4 * p * (MemorySize / (4 * p));
  const int32_t q = MemorySize / p;
  if (q < 4) {
    ct::SecureZero(h0.data(), h0.size());
    throw InvalidOperationException("Memory should be enough to provide at least 4 blocks per DegreeOfParallelism");
  }
  Lanes.clear();
  Lanes.assign(static_cast<size_t>(p), TArgon2Lane(static_cast<size_t>(q), TUInt64Array128{}));
  TBytes buf;
  PutLE32(buf, kBlockBytes);
  buf.insert(buf.end(), h0.begin(), h0.end());
  // Leaves room for the block number and the lane number, which the loop rewrites for each seed
  // block.
  buf.resize(buf.size() + 8);
  uint8_t bytes[kBlockBytes];
  for (int32_t block = 0; block < 2; ++block)
    for (int32_t lane = 0; lane < p; ++lane) {
      PutLE32(&buf[buf.size() - 8], static_cast<uint32_t>(block));
      PutLE32(&buf[buf.size() - 4], static_cast<uint32_t>(lane));
      Blake2Hash(buf, bytes, kBlockBytes);
      BlockFromBytes(Lanes[static_cast<size_t>(lane)][static_cast<size_t>(block)], bytes);
    }
  ct::SecureZero(bytes, sizeof bytes);
  ct::SecureZero(buf.data(), buf.size());
  ct::SecureZero(h0.data(), h0.size());
}

std::unique_ptr<IArgon2PseudoRands> TArgon2::AddressState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                          int32_t slice) {
  TUInt64Array128 input{};
  input[0] = static_cast<uint64_t>(pass);
  input[1] = static_cast<uint64_t>(lane);
  input[2] = static_cast<uint64_t>(slice);
  input[3] = static_cast<uint64_t>(MemorySize);
  input[4] = static_cast<uint64_t>(Iterations);
  input[5] = static_cast<uint64_t>(GetType());
  TUInt64Array128 address{};
  // In the first segment the values for blocks 0 and 1 are computed although the seeds fill those
  // blocks; this keeps the values aligned with the index j of ComputeHash.
  std::vector<uint64_t> values(static_cast<size_t>(segmentLength));
  for (int32_t i = 0; i < segmentLength; ++i) {
    if (i % 128 == 0) {
      // One address block serves 128 numbers, and its counter starts at 1: a segment of 300 blocks
      // uses the counters 1, 2 and 3.
      ++input[6];
      TUInt64Array128 first{};
      Compress(first, input, ZeroBlock);
      // Compress xors into its target, so the address block of the previous round has to be
      // cleared first.
      address.fill(0);
      Compress(address, first, ZeroBlock);
    }
    values[static_cast<size_t>(i)] = address[static_cast<size_t>(i % 128)];
  }
  return std::make_unique<TPseudoRandsArgon2i>(std::move(values));
}

std::unique_ptr<IArgon2PseudoRands> TArgon2::DataState() { return std::make_unique<TPseudoRandsArgon2d>(Lanes); }

std::unique_ptr<IArgon2PseudoRands> TArgon2d::GenerateState(int32_t, int32_t, int32_t, int32_t) { return DataState(); }

std::unique_ptr<IArgon2PseudoRands> TArgon2i::GenerateState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                            int32_t slice) {
  return AddressState(segmentLength, pass, lane, slice);
}

std::unique_ptr<IArgon2PseudoRands> TArgon2id::GenerateState(int32_t segmentLength, int32_t pass, int32_t lane,
                                                             int32_t slice) {
  // The first half of the first pass picks blocks independently of the password; from slice 2 on
  // the choice depends on the data.
  if (pass == 0 && slice < 2) return AddressState(segmentLength, pass, lane, slice);
  return DataState();
}

TBytes TArgon2::Finalize() {
  const int32_t p = DegreeOfParallelism;
  // The xor is collected in the last block of lane 0 itself, so Finalize changes the lanes and can
  // run just once per fill.
  TUInt64Array128& last = Lanes[0].back();
  for (int32_t lane = 1; lane < p; ++lane) {
    const TUInt64Array128& other = Lanes[static_cast<size_t>(lane)].back();
    for (size_t i = 0; i < last.size(); ++i) last[i] ^= other[i];
  }
  TBytes buf(4 + kBlockBytes);
  PutLE32(buf.data(), static_cast<uint32_t>(HashLength));
  BlockToBytes(last, buf.data() + 4);
  TBytes tag(static_cast<size_t>(HashLength));
  Blake2Hash(buf, tag.data(), HashLength);
  ct::SecureZero(buf.data(), buf.size());
  return tag;
}

// The slice loop lies outside the lane loop: all lanes finish a slice before the next one starts,
// so a reference into another lane finds its earlier segments complete.
TBytes TArgon2::ComputeHash(const TBytes& password) {
  ValidateParameters();
  InitializeLanes(password);
  const int32_t p = DegreeOfParallelism;
  const int32_t q = MemorySize / p;
  const int32_t s = q / kSyncPoints;
  for (int32_t pass = 0; pass < Iterations; ++pass)
    for (int32_t slice = 0; slice < kSyncPoints; ++slice)
      for (int32_t lane = 0; lane < p; ++lane) {
        const int32_t start = pass == 0 && slice == 0 ? 2 : 0;
        // With segments of at most two blocks, the seeds leave nothing to compute in the first
        // slice.
        if (start >= s) continue;
        const std::unique_ptr<IArgon2PseudoRands> state = GenerateState(s, pass, lane, slice);
        TArgon2Lane& own = Lanes[static_cast<size_t>(lane)];
        for (int32_t j = start; j < s; ++j) {
          const int32_t curr = slice * s + j;
          // In later passes the first block of a lane follows the last one, which closes the lane
          // into a ring.
          const int32_t prev = curr == 0 ? q - 1 : curr - 1;
          const uint64_t v = state->PseudoRand(j, lane, prev);
          const uint32_t j1 = static_cast<uint32_t>(v);
          const uint32_t j2 = static_cast<uint32_t>(v >> 32);
          // The high half of the number picks the lane: 7 with p = 3 gives lane 1. In the first
          // slice the other lanes have no finished segment yet, so the reference stays in the own
          // lane.
          const int32_t refLane = pass == 0 && slice == 0 ? lane : static_cast<int32_t>(j2 % static_cast<uint32_t>(p));
          const uint32_t refIndex = IndexAlpha(refLane == lane, j1, static_cast<uint32_t>(q),
                                               static_cast<uint32_t>(s), pass, slice, j);
          Compress(own[static_cast<size_t>(curr)], Lanes[static_cast<size_t>(refLane)][refIndex],
                   own[static_cast<size_t>(prev)]);
        }
      }
  return Finalize();
}

}  // namespace ombrix
