// Entry point shared by the libFuzzer target base64_hex_fuzz and the replay
// test Base64HexFuzzReplay (label runtime): arbitrary bytes through the
// Base64 coder (arrays and streams) and the hexadecimal and GUID readers.
// Properties: decode(encode(x)) == x; the stream decoder gives what the
// array decoder gives, also when a group straddles its chunk boundary; hex
// and GUID text written from a value reads back as that value. A failed
// property throws std::logic_error.
//
// Input: one selector byte, then the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/NXBase64.h"
#include "runtime/NXClasses.h"
#include "runtime/NXFunctionsBcd.h"

namespace ombrix::fuzz {

namespace b64 {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("base64/hex property: " + what);
}

inline TBytes StreamDecode(const TBytes& text) {
  TBytesStream in(text), out;
  TBase64::Decode(&in, &out);
  return out.Bytes();
}

inline TBytes StreamEncode(const TBytes& data) {
  TBytesStream in(data), out;
  TBase64::Encode(&in, &out);
  return out.Bytes();
}

}  // namespace b64

inline void FuzzBase64Hex(const uint8_t* data, size_t size) {
  using namespace b64;
  if (size == 0) return;
  const uint8_t sel = data[0];
  const TBytes in(data + 1, data + size);

  // Round trip of arbitrary bytes, arrays and streams.
  const TBytes text = TBase64::Encode(in);
  Require(text.size() == (in.size() + 2) / 3 * 4, "encoded length");
  Require(TBase64::Decode(text) == in, "decode(encode(x)) != x");
  Require(StreamEncode(in) == text, "stream encoder differs");
  Require(StreamDecode(text) == in, "stream decode(encode(x)) != x");

  // Arbitrary text: the decoders agree; a sub-range reads only its bytes.
  const TBytes decoded = TBase64::Decode(in);
  Require(decoded.size() <= in.size() * 3 / 4 + 3, "decoded length");
  Require(StreamDecode(in) == decoded, "stream decoder differs on arbitrary text");
  Require(TBase64::Decode(TBase64::Encode(decoded)) == decoded, "re-encoded text differs");
  if (!in.empty()) {
    const int32_t off = int32_t(sel % in.size());
    const int32_t count = int32_t(in.size()) - off;
    const TBytes part(in.begin() + off, in.end());
    Require(TBase64::Decode(in, off, count) == TBase64::Decode(part), "sub-range decode");
  }
  if ((sel & 0xC0) == 0xC0) {
    // Move the text behind alphabet characters so that its groups straddle
    // the stream decoder's chunk boundary.
    TBytes padded(65532 + (sel & 3), 'A');
    padded.insert(padded.end(), in.begin(), in.end());
    Require(StreamDecode(padded) == TBase64::Decode(padded), "stream decoder differs at a chunk edge");
  }

  // Hexadecimal text and GUIDs.
  const std::string_view sv(reinterpret_cast<const char*>(in.data()), in.size());
  const TBytes hex = HexToBytes(sv);
  Require(hex.size() == (in.size() + 1) / 2, "hex length");
  Require(HexToBytes(BytesToHexStr(in)) == in, "hex round trip");
  if (!in.empty()) {
    const AnsiString sep(1, char(sel));
    (void)BytesToHexStr(in, sep);
  }
  TGUID guid{};
  if (TryStrToGUID(sv, guid)) {
    TGUID again{};
    Require(TryStrToGUID(ConvertGUIDToString(guid, true), again) && again == guid, "GUID round trip");
    Require(ConvertGUIDToString(guid, false).size() == 36, "bare GUID length");
  }
}

}  // namespace ombrix::fuzz
