/*
 * Turns bytes into Base64 text and back, for byte arrays and for streams. Both kinds share the two
 * Internal methods, which work on one block of memory and check no buffer sizes. Streams are read
 * in blocks from the current position to the end; encoding uses a block size that needs no padding
 * in between, and decoding carries an unfinished group into the next block. Decoding skips
 * characters outside the alphabet instead of reporting them, and ends at the first '='.
 */
#include "runtime/NXBase64.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ombrix {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotBase64 = 0xFF;
// A multiple of 3, so that a full chunk encodes without '=' and padding can occur only at the very
// end: 65535 / 3 * 4 = 87380.
constexpr int32_t kChunk = 65535;
constexpr int32_t kEncodedChunk = 87380;

constexpr std::array<uint8_t, 128> MakeReverse() {
  std::array<uint8_t, 128> t{};
  for (auto& v : t) v = kNotBase64;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 128> kReverse = MakeReverse();

int32_t EncodedLength(int32_t count) { return 4 * (count / 3) + (count % 3 ? 4 : 0); }

// One stream cannot serve as both, since reading and writing would move the same position.
void CheckStreams(const TStream* input, const TStream* output) {
  if (!input || !output || input == output) throw Exception("Invalid input arguments");
}

}  // namespace

// out must have room for EncodedLength(count) bytes from outOffset. The bytes 0x4D 0x61 give the
// values 19, 22 and 4 and one '=', so "TWE=".
void TBase64::InternalEncode(const uint8_t* data, int32_t offset, int32_t count, uint8_t* out,
                             int32_t outOffset, int32_t& outLen) {
  outLen = count > 0 ? EncodedLength(count) : 0;
  if (count <= 0) return;
  const uint8_t* p = data + offset;
  uint8_t* o = out + outOffset;
  int32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint8_t b0 = p[i], b1 = p[i + 1], b2 = p[i + 2];
    *o++ = static_cast<uint8_t>(kAlphabet[b0 >> 2]);
    *o++ = static_cast<uint8_t>(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    *o++ = static_cast<uint8_t>(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
    *o++ = static_cast<uint8_t>(kAlphabet[b2 & 63]);
  }
  const int32_t rest = count - i;
  if (rest == 1) {
    const uint8_t b0 = p[i];
    *o++ = static_cast<uint8_t>(kAlphabet[b0 >> 2]);
    *o++ = static_cast<uint8_t>(kAlphabet[(b0 & 3) << 4]);
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    const uint8_t b0 = p[i], b1 = p[i + 1];
    *o++ = static_cast<uint8_t>(kAlphabet[b0 >> 2]);
    *o++ = static_cast<uint8_t>(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    *o++ = static_cast<uint8_t>(kAlphabet[(b1 & 15) << 2]);
    *o++ = '=';
  }
}

// final tells on entry that no more data follows, and is set on return when '=' was met. Without
// it outLen counts complete groups alone, and pending is the number of input bytes after the last
// complete group, which the caller must present again.
void TBase64::InternalDecode(const uint8_t* data, int32_t offset, int32_t count, uint8_t* out,
                             int32_t outOffset, int32_t& outLen, int32_t& pending, bool& final) {
  outLen = 0;
  uint32_t acc = 0;
  int bits = 0;
  int32_t written = 0;
  int32_t groupEnd = offset;
  uint8_t* o = out + outOffset;
  const int32_t end = offset + std::max(count, 0);
  for (int32_t i = offset; i < end; ++i) {
    const uint8_t c = data[i];
    if (c >= 128) continue;
    const uint8_t v = kReverse[c];
    if (v == kNotBase64) {
      if (c == '=') {
        final = true;
        break;
      }
      continue;
    }
    // Bits collect until a byte is full: after the four characters of a group 6, 4, 2 and 0 bits
    // are left over, so bits is 0 only at a group's end.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      o[written++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
    if (bits == 0) {
      outLen = written;
      groupEnd = i + 1;
    }
  }
  // The bytes of a short last group count too: "TWE" gives two bytes and its last 2 bits are
  // dropped.
  if (final) outLen = written;
  pending = end - groupEnd;
}

TBytes TBase64::Encode(const TBytes& data) { return Encode(data, 0, static_cast<int32_t>(data.size())); }

TBytes TBase64::Encode(const TBytes& data, int32_t offset, int32_t count) {
  if (count <= 0) return TBytes();
  TBytes out(static_cast<size_t>(EncodedLength(count)));
  int32_t len = 0;
  InternalEncode(data.data(), offset, count, out.data(), 0, len);
  out.resize(static_cast<size_t>(len));
  return out;
}

TBytes TBase64::Decode(const TBytes& data) { return Decode(data, 0, static_cast<int32_t>(data.size())); }

TBytes TBase64::Decode(const TBytes& data, int32_t offset, int32_t count) {
  if (count <= 0) return TBytes();
  // Every 4 characters give 3 bytes; a last group of 2 or 3 characters gives
  // at most 2 more, which count * 3 / 4 + 3 always covers.
  TBytes out(static_cast<size_t>(count) * 3 / 4 + 3);
  int32_t len = 0;
  int32_t pending = 0;
  // Marks the data as complete, so missing padding is accepted: "TQ" decodes like "TQ==".
  bool final = true;
  InternalDecode(data.data(), offset, count, out.data(), 0, len, pending, final);
  out.resize(static_cast<size_t>(len));
  return out;
}

void TBase64::Encode(TStream* input, TStream* output) {
  CheckStreams(input, output);
  std::vector<uint8_t> in(kChunk);
  std::vector<uint8_t> text(kEncodedChunk);
  int64_t remaining = input->GetSize() - input->GetPosition();
  while (remaining > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(remaining, kChunk));
    input->ReadBuffer(in.data(), chunk);
    int32_t len = 0;
    InternalEncode(in.data(), 0, chunk, text.data(), 0, len);
    output->WriteBuffer(text.data(), len);
    remaining -= chunk;
  }
}

void TBase64::Decode(TStream* input, TStream* output) {
  CheckStreams(input, output);
  // The characters of an incomplete group are carried in front of the next
  // chunk instead of being read again, so every round consumes input.
  std::vector<uint8_t> in(kChunk + 4);
  std::vector<uint8_t> bytes(kChunk);
  int32_t carried = 0;
  bool final = false;
  for (;;) {
    const int64_t left = input->GetSize() - input->GetPosition();
    int32_t chunk = kChunk;
    // An input of exactly kChunk characters is not final yet; the next round reads nothing more
    // and finishes the carried characters, if there are any.
    if (left < kChunk) {
      chunk = static_cast<int32_t>(std::max<int64_t>(left, 0));
      final = true;
    }
    if (chunk == 0 && carried == 0) break;
    input->ReadBuffer(in.data() + carried, chunk);
    const int32_t total = carried + chunk;
    int32_t len = 0;
    int32_t pending = 0;
    InternalDecode(in.data(), 0, total, bytes.data(), 0, len, pending, final);
    output->WriteBuffer(bytes.data(), len);
    if (final) break;
    // Only alphabet characters of the unfinished group matter; keep at most
    // the last three of them.
    carried = 0;
    uint8_t keep[3];
    // Skipped characters such as line breaks count in pending, so it can exceed 3 and the tail is
    // filtered again here.
    for (int32_t i = total - pending; i < total; ++i) {
      const uint8_t c = in[static_cast<size_t>(i)];
      if (c < 128 && kReverse[c] != kNotBase64) keep[carried++ % 3] = c;
    }
    if (carried > 3) carried = 3;  // cannot happen: a fourth would complete a group
    std::copy(keep, keep + carried, in.begin());
  }
  // Cuts off what a previously longer output stream still holds after the decoded data.
  output->SetSize(output->GetPosition());
}

}  // namespace ombrix
