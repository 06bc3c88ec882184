// Base64 (RFC 4648, standard alphabet, padded, no line breaks) for byte
// arrays and streams. The decoder is lenient: it skips every character that
// is not in the alphabet and stops at the first "=".
#pragma once

#include <cstdint>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TBase64 {
public:
  static TBytes Encode(const TBytes& data);
  static TBytes Encode(const TBytes& data, int32_t offset, int32_t count);
  // Encodes input from its position to its end and appends the text to output.
  static void Encode(TStream* input, TStream* output);
  static TBytes Decode(const TBytes& data);
  static TBytes Decode(const TBytes& data, int32_t offset, int32_t count);
  // Decodes input from its position and writes the bytes to output, whose
  // size is then set to its position.
  static void Decode(TStream* input, TStream* output);

  // The cores. out must hold 4 * ceil(count / 3) bytes for encoding and
  // count * 3 / 4 + 3 bytes for decoding. pending: the input bytes after the
  // last complete 4-character group, which a later call must see again.
  static void InternalEncode(const uint8_t* data, int32_t offset, int32_t count, uint8_t* out,
                             int32_t outOffset, int32_t& outLen);
  static void InternalDecode(const uint8_t* data, int32_t offset, int32_t count, uint8_t* out,
                             int32_t outOffset, int32_t& outLen, int32_t& pending, bool& final);
};

}  // namespace ombrix
