// Text between the driver's 8-bit form (UTF-8), UTF-16 and the 8-bit text
// of the application (in the process's code page), for the values a
// statement hands to application buffers. The converter registry's pairs
// between 8-bit and 16-bit text take each byte as one character, which
// garbles every character outside ASCII; these converters decode and
// encode instead.
//
// Large values (memo and blob fields) into buffers of their own kind go
// through here too: the value is read whole, so that a cut value reports
// its whole remaining length, as every other column does.
//
// Offsets and lengths follow the destination: UTF-16 code units into a
// UTF-16 buffer, bytes of the 8-bit form into an 8-bit buffer, so that a
// value read in pieces continues where the last piece ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ombrix {

class TBlob;
class TConverterManager;
class TOnDemandConverter;
struct TConvertInfo;
enum class TConvertStatus : uint8_t;

// The converter from a column's type to a buffer's type when the pair is
// 8-bit text (dtAStr, dtExtAStr, dtMemo) to dtWStr or 16-bit text (dtWStr,
// dtExtWStr, dtWideMemo) to dtAStr, or dtMemo to dtAStr, dtWideMemo to
// dtWStr, dtBlob to dtBytes, and 8-bit text to dtAStr when the process's
// code page is not UTF-8 (the driver's 8-bit text is); null for any other
// pair. A value whose characters were replaced (bytes that are no text,
// characters the code page cannot hold) answers csDataTruncated.
TOnDemandConverter* TextTranscoder(uint16_t sourceType, uint16_t destType);
// The converter of the driver's 8-bit text (dtAStr, dtExtAStr, dtMemo) into
// the 8-bit buffer of a UTF-8 application that decodes the text and writes
// it again, for a column whose bytes may be no UTF-8: such bytes become
// U+FFFD and the value answers csDataTruncated. Null for other pairs and
// in another code page (where TextTranscoder's converters decode anyway).
TOnDemandConverter* CheckedUtf8Text(uint16_t sourceType, uint16_t destType);
// Whether a cut piece of a value that `converter` (one into an 8-bit
// buffer) wrote, `piece` at byte `from` of the value in the application's
// code page, holds a character replaced there, wholly or in part: a '?'
// for a character the code page lacks, or (with `sessionReplaced`: bytes of
// the session's text did not decode) a U+FFFD standing for such bytes.
// `source` is the conversion's input as it was before the conversion;
// `converted` the whole value in the code page where it is at hand (empty
// otherwise). `ownMarks` tells whether the value's own text holds a '?'
// (-1: not known yet; set when found out, so that the pieces after it need
// not find out again). False for a source that is no text.
bool CutPieceHoldsReplacement(const TOnDemandConverter* converter, const TConvertInfo& source, int64_t from,
                              std::string_view piece, std::string_view converted, bool sessionReplaced,
                              int8_t& ownMarks);

// MySQL's zero date (a zero year, month or day: '0000-00-00', and for a
// timestamp '0000-00-00 10:11:12' with the column's fraction digits) as the
// server's text into an 8-bit, UTF-16 or 4-byte-character buffer; null for
// other buffers.
TOnDemandConverter* ZeroDateText(uint16_t sourceType, uint16_t destType);

// A converter into 4-byte-character buffers for a source type the registry
// joins only with UTF-16 text (numeric structures, bit bytes, GUIDs,
// intervals): the value becomes UTF-16 text through the registry's pair,
// then 4-byte characters. Null when the registry has no such pair either.
TOnDemandConverter* UCS4ViaUTF16(uint16_t sourceType, TConverterManager& manager);
// Whether the converter is UCS4ViaUTF16's for decimals: its text is the
// UTF-16 converter's, character for character.
bool IsDecimalUCS4ViaUTF16(const TOnDemandConverter* converter);
// Whether the converter is the transcoder of BLOBs into byte buffers: the
// bytes of an 8-bit blob as they are, cut to the buffer.
bool IsBlobBytesCopy(const TOnDemandConverter* converter);
// Whether the converter copies `blob` into its buffer a range at a time
// (the bytes of an 8-bit blob into a byte or 8-bit character buffer, a
// UTF-16 blob into a UTF-16 buffer): its answer then depends only on the
// source, the source offset, the destination and its room, and
// CopyBlobRange with `unit` (bytes a character) and `terminated` gives it.
bool CopiesBlobRanges(const TOnDemandConverter* converter, TBlob& blob, int32_t& unit, bool& terminated);
TConvertStatus CopyBlobRange(TConvertInfo& info, TBlob& blob, int32_t unit, bool terminated);
// The same copy from a value in memory (`bytes` bytes of `unit`-byte
// characters): `whole` is the answer when the rest of the value fits.
TConvertStatus CopyTextRange(TConvertInfo& info, const uint8_t* value, size_t bytes, int32_t unit, bool terminated,
                             TConvertStatus whole);

}  // namespace ombrix
