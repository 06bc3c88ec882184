/*
 * Converts values to and from application buffers of 4-byte characters. On the way in, a source
 * becomes text, the text becomes a zero-terminated vector of characters, and
 * InternalWritePUCS4Char cuts that vector to the buffer. On the way out, SourceWide turns the
 * buffer into UTF-16, which is handed on as it is or as UTF-8 to the shared readers and copy
 * writers of DataConverters. All state travels in TConvertInfo: its lengths are inputs first and
 * are then overwritten with results, so the order of reading and writing them matters.
 */
#include "odbc/conversion/ODBC_WideChar4.h"

#include <cstring>

#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "runtime/MemDataBlob.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

// The shared copy writers and text readers.
using namespace DataConverters;

// The result carries a terminating zero that is no part of the text: InternalWritePUCS4Char takes
// it off when it counts characters, so a vector built elsewhere must end with one too.
std::vector<uint32_t> UTF16ToUCS4(std::u16string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDFFF && i + 1 < text.size()) {
      uint32_t next = text[i + 1];
      // The low ten bits of both units make one number: D83D DE00 gives 0x3D << 10 | 0x200 =
      // 0xF600, and adding 0x10000 gives 0x1F600.
      out.push_back((((u & 0x3FF) << 10) | (next & 0x3FF)) + 0x10000);
      ++i;
    } else {
      out.push_back(u);
    }
  }
  out.push_back(0);
  return out;
}

// The result can be longer than count, as a character above 0xFFFF takes two units. Offsets into
// it are therefore not offsets into the 4-byte buffer.
WideString UCS4ToUTF16(const uint32_t* units, size_t count) {
  WideString s;
  s.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = units[i];
    if (v < 0x10000) {
      s.push_back(static_cast<char16_t>(v));
    } else if (v <= 0x10FFFF) {
      // The reverse of the pairing in UTF16ToUCS4: 0x1F600 less 0x10000 is 0xF600, whose upper ten
      // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      v -= 0x10000;
      s.push_back(static_cast<char16_t>(0xD800 | ((v >> 10) & 0x3FF)));
      s.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      // Above the last Unicode character there is no UTF-16 form, so one replacement character
      // keeps the place.
      s.push_back(u'\uFFFD');
    }
  }
  return s;
}

// Counts characters before the terminating zero, 0 for null. The units are read with memcpy
// because an application buffer need not be aligned to 4 bytes.
size_t UCS4Length(const void* units) {
  if (!units) return 0;
  auto p = static_cast<const uint8_t*>(units);
  size_t n = 0;
  uint32_t unit = 0;
  std::memcpy(&unit, p, 4);
  while (unit != 0) std::memcpy(&unit, p + 4 * ++n, 4);
  return n;
}

namespace {

using CS = TConvertStatus;
using UC = TODBCUCS4Converters;

// Without settings in the conversion's info the run time's process-wide ones apply, not those of
// DriverFormatSettings.
const TFormatSettings& SettingsOf(const TConvertInfo& i) {
  return i.FormatSettings ? *i.FormatSettings : FormatSettings();
}

std::vector<uint32_t> ToUCS4(const WideString& text) { return UTF16ToUCS4(text); }
// UTF-8 text; ASCII (every byte below 0x80) is its bytes widened, without
// the UTF-16 text between.
// Replaced tells whether bytes that are no UTF-8 became U+FFFD.
std::vector<uint32_t> ToUCS4(std::string_view text, bool& replaced) {
  replaced = false;
  std::vector<uint32_t> out;
  out.reserve(text.size() + 1);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The first byte outside ASCII drops what was gathered and decodes the whole text again from
    // its start, so the result never mixes the two ways.
    if (b >= 0x80) return UTF16ToUCS4(Utf8ToWide(text, replaced));
    out.push_back(b);
  }
  out.push_back(0);
  return out;
}
std::vector<uint32_t> ToUCS4(std::string_view text) {
  bool replaced;
  return ToUCS4(text, replaced);
}
// The conversion to string_view picks the UTF-8 overload; with the plain argument this function
// would call itself without end.
std::vector<uint32_t> ToUCS4(const AnsiString& text) { return ToUCS4(std::string_view(text)); }

// Writes a text from the character SourceOffset on.
CS WriteFromOffset(TConvertInfo& i, const std::vector<uint32_t>& text) {
  // SourceLen and DestLen are handed over by reference: afterwards SourceLen holds the characters
  // left from SourceOffset on and DestLen the end of what was written.
  return UC::InternalWritePUCS4Char(text, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                    i.IgnoreConvertErrors);
}

// The driver's 8-bit text (UTF-8) from the character SourceOffset on.
CS WriteUtf8(TConvertInfo& i, std::string_view text) {
  bool replaced;
  const std::vector<uint32_t> ucs4 = ToUCS4(text, replaced);
  // Bytes that did not decode still leave a written text; the flag only changes the answer, so
  // that the caller learns the characters are not the original ones.
  return ReplacedStatus(WriteFromOffset(i, ucs4), replaced);
}

// Numbers: a number cut short is another number.
CS WriteNumberText(TConvertInfo& i, const AnsiString& text) {
  CS w = WriteFromOffset(i, ToUCS4(text));
  // With errors ignored the leading digits are already in the buffer here, and the answer is an
  // overflow all the same.
  return w == CS::csStringTruncated ? CS::csValueOverflow : w;
}

// Text and fit status of a number with a fraction: written when it fits or
// errors are ignored.
CS WriteCheckedNumber(TConvertInfo& i, CS fit, const AnsiString& text) {
  // Whole digits that fit with the fraction cut: a text cut short (01004).
  if (fit == CS::csFractionTruncated) fit = CS::csStringTruncated;
  // Returns before the write, so a number that does not fit leaves the buffer as it was.
  if (fit != CS::csSuccess && !i.IgnoreConvertErrors) return fit;
  return DataConverters::Max(fit, WriteFromOffset(i, ToUCS4(text)));
}

// A date or time text with its status: written from its first character;
// an invalid value leaves an empty string.
CS WriteDateText(TConvertInfo& i, CS st, const AnsiString& text) {
  // Offset 0 instead of SourceOffset: a date or time is not continued in pieces, and a cut one
  // counts as an overflow below.
  CS w = UC::InternalWritePUCS4Char(ToUCS4(text), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                    i.IgnoreConvertErrors);
  // The status of the value comes before that of the write, and is returned even when errors are
  // ignored.
  if (st != CS::csSuccess) return st;
  return w == CS::csStringTruncated ? CS::csValueOverflow : w;
}

// The 8-bit text of the source, where it stands (empty for no source or a
// length of 0 or below).
std::string_view AStrSourceView(const TConvertInfo& i, bool ext) {
  // For the ext types Source points at a pointer to the text, which may itself lie unaligned. The
  // view returned borrows the source's memory and copies nothing, so it must not outlive the
  // source.
  const void* p = ext ? (i.Source ? GetUnalignedPtr(i.Source) : nullptr) : i.Source;
  if (!p) return {};
  // A negative length means the text ends at its zero byte; otherwise the length counts bytes, not
  // characters.
  int32_t len = i.SourceLen < 0 ? static_cast<int32_t>(std::strlen(static_cast<const char*>(p)))
                                : i.SourceLen;
  if (len <= 0) return {};
  return std::string_view(static_cast<const char*>(p), static_cast<size_t>(len));
}

// Copies the text, unlike AStrSourceView. Source is reached the same way, and lengths count 16-bit
// units.
WideString ReadWStrSource(const TConvertInfo& i, bool ext) {
  const void* p = ext ? (i.Source ? GetUnalignedPtr(i.Source) : nullptr) : i.Source;
  if (!p) return WideString();
  int32_t len = i.SourceLen;
  if (len < 0) {
    // Finds the terminating zero unit by unit; the byte position is 2 * len, and the unaligned
    // read allows for a text at an odd address.
    len = 0;
    while (GetUnaligned<char16_t>(BytePtr(p, 2 * len)) != 0) ++len;
  }
  WideString w;
  DataConverters::InternalReadWStr(p, len, w);
  return w;
}

// Chooses how BlobText makes characters of the blob's content: UTF-8 for bkMemo, UTF-16 for
// bkWideMemo, one character for each byte for bkBlob.
enum class TBlobKind { bkBlob, bkMemo, bkWideMemo };

// The whole text of a blob; the piece is cut from it by characters, so that
// a character outside the BMP or a multi-byte 8-bit character is never
// split between two pieces.
CS BlobText(TConvertInfo& i, TBlobKind kind) {
  // Source points at the blob pointer, not at the blob.
  auto* blob = static_cast<TBlob*>(i.Source ? GetUnalignedPtr(i.Source) : nullptr);
  int32_t offset = 0, len = 0;
  WideString w;
  bool replaced = false;
  if (kind == TBlobKind::bkMemo) {
    AnsiString a;
    // Asks for the memo from 0 on without a limit. SourceOffset counts characters, so it can only
    // be applied after decoding, in WriteFromOffset.
    DataConverters::InternalMemoToAStr(blob, offset, len, 0, -1, a);
    w = Utf8ToWide(a, replaced);
  } else if (kind == TBlobKind::bkWideMemo) {
    DataConverters::InternalWideMemoToWStr(blob, offset, len, 0, -1, w, true);
  } else if (blob) {
    // Binary data: each byte one character.
    const uint32_t size = blob->GetSize();
    TBytes data(size);
    const uint32_t got = size > 0 ? blob->Read(0, size, data.data()) : 0;
    // Takes only the bytes the blob delivered, which may be fewer than its stated size. A byte
    // becomes a unit below 0x100, so the bytes can never form a surrogate pair.
    w.assign(data.begin(), data.begin() + got);
  }
  // Only the memo branch can set the flag; for the other two kinds the status of the write passes
  // on.
  return ReplacedStatus(WriteFromOffset(i, ToUCS4(w)), replaced);
}

// The two ext kinds take Source as the address of a pointer to the data; the two others take it as
// the data itself.
enum class TBytesKind { bkBytes, bkVarBytes, bkExtBytes, bkExtVarBytes };

CS BytesText(TConvertInfo& i, TBytesKind kind) {
  const bool ext = kind == TBytesKind::bkExtBytes || kind == TBytesKind::bkExtVarBytes;
  const void* p = ext ? (i.Source ? GetUnalignedPtr(i.Source) : nullptr) : i.Source;
  WideString w;
  if (p) {
    int32_t len = i.SourceLen;
    if (kind == TBytesKind::bkVarBytes || kind == TBytesKind::bkExtVarBytes)
      DataConverters::InternalVarBytesToWStr(p, w, len);
    else
      DataConverters::InternalBytesToWStr(p, len, w);
  }
  // A null source leaves w empty, so the buffer receives an empty string and not an error.
  return WriteFromOffset(i, ToUCS4(w));
}

// ---- out of the buffer -------------------------------------------------------------------------

WideString SourceWide(const TConvertInfo& i) {
  // SourceLen counts 4-byte characters, not bytes; a negative one asks for the length up to the
  // terminating zero. A null source gives an empty text.
  const int32_t n = i.SourceLen < 0 ? static_cast<int32_t>(UCS4Length(i.Source)) : i.SourceLen;
  if (n <= 0 || !i.Source) return WideString();
  // The buffer may be unaligned: copy it into units first.
  std::vector<uint32_t> units(static_cast<size_t>(n));
  std::memcpy(units.data(), i.Source, 4 * static_cast<size_t>(n));
  return UCS4ToUTF16(units.data(), units.size());
}

AnsiString SourceAnsi(const TConvertInfo& i) { return WideToUtf8(SourceWide(i)); }

// Decimal text with either separator for the process-wide one.
AnsiString NumberText(const TConvertInfo& i) {
  AnsiString s = SourceAnsi(i);
  DataConverters::ChangeDecimalSeparator(s);
  return s;
}

// One pattern serves date, time and timestamp targets alike. With the driver's own settings it is
// "yyyy-mm-dd hh:mm:ss".
AnsiString ParseFormat(const TConvertInfo& i) {
  const TFormatSettings& fs = SettingsOf(i);
  return fs.ShortDateFormat + " " + fs.LongTimeFormat;
}

// The capacity to hand to a text writer so that a value cut short ends on a
// whole character: a cut between the two units of a UTF-16 pair, or inside
// a UTF-8 sequence, moves back to the character's start.
int32_t WholeCharacterRoom(const WideString& text, int32_t sourceOffset, int32_t destOffset,
                           int32_t destLen) {
  // Index of the first unit that would no longer fit. At or past the end of the text nothing is
  // cut, so the capacity stays as it is; 64 bits keep the sum from overflowing.
  const int64_t cut = static_cast<int64_t>(sourceOffset) + destLen - destOffset;
  if (cut <= sourceOffset || cut >= static_cast<int64_t>(text.size())) return destLen;
  const char16_t unit = text[static_cast<size_t>(cut)];
  // A low surrogate at the cut means its high half would be the last unit written. For the units
  // 'a', D83D, DE00 and a capacity of 2 the cut is 2, where DE00 stands, so 1 is returned and the
  // pair is left for the next piece.
  return (unit >= 0xDC00 && unit <= 0xDFFF) ? destLen - 1 : destLen;
}

int32_t WholeCharacterRoom(const AnsiString& text, int32_t sourceOffset, int32_t destOffset,
                           int32_t destLen) {
  // The same cut in bytes of UTF-8. For 61 C3 A9 and a capacity of 2 it falls on A9, a
  // continuation byte; one step back is the lead byte C3, so the capacity becomes 1.
  int64_t cut = static_cast<int64_t>(sourceOffset) + destLen - destOffset;
  if (cut <= sourceOffset || cut >= static_cast<int64_t>(text.size())) return destLen;
  int32_t back = 0;
  // A UTF-8 character has at most three continuation bytes, hence the limit of 3. The search does
  // not go back before the piece's own start.
  while (cut - back > sourceOffset && back < 3 &&
         (static_cast<unsigned char>(text[static_cast<size_t>(cut - back)]) & 0xC0) == 0x80)
    ++back;
  return destLen - back;
}

// Chooses the copy writer in TextToBytes; the two ext kinds also need the StringHeap of the
// conversion's info.
enum class TBytesDest { bdBytes, bdVarBytes, bdExtBytes, bdExtVarBytes };

CS TextToBytes(TConvertInfo& i, TBytesDest kind) {
  // Must come before SourceLen is set below, because SourceWide reads it as the count of 4-byte
  // characters. The local text also has to live until the copy is done, as the writers get a
  // pointer into it.
  const WideString w = SourceWide(i);
  // From here on the source is measured in bytes of its UTF-16 form: "ab" counts 4. SourceOffset
  // is taken in the same measure.
  i.SourceLen = static_cast<int32_t>(2 * w.size());
  const void* bytes = w.data();
  const bool ign = i.IgnoreConvertErrors;
  switch (kind) {
    case TBytesDest::bdBytes:
      return DataConverters::InternalCopyToBytes(bytes, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TBytesDest::bdVarBytes:
      return DataConverters::InternalCopyToVarBytes(bytes, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                        ign);
    case TBytesDest::bdExtBytes:
      return DataConverters::InternalCopyToExtBytes(i.StringHeap, bytes, i.SourceOffset, i.SourceLen, i.Dest,
                                        i.DestOffset, i.DestLen, ign);
    default:
      return DataConverters::InternalCopyToExtVarBytes(i.StringHeap, bytes, i.SourceOffset, i.SourceLen, i.Dest,
                                           i.DestOffset, i.DestLen, ign);
  }
}

}  // namespace

// Capacity in characters besides the terminating zero: 12 bytes give 2, 11 bytes give 1, and 4
// bytes give 0, room for the zero alone. Below 4 bytes not even that fits, which -1 tells the
// writer.
int32_t UCS4CapacityOfOctets(int64_t bufferLength) {
  if (bufferLength < 4) return -1;
  const int64_t chars = bufferLength / 4 - 1;
  return chars > INT32_MAX ? INT32_MAX : static_cast<int32_t>(chars);
}

// The one place that writes into a 4-byte-character buffer. The capacity in destLen leaves out the
// terminating zero, so dest must hold destLen + 1 characters. Offsets and lengths count
// characters.
CS UC::InternalWritePUCS4Char(const std::vector<uint32_t>& value, int32_t startChar, int32_t& sourceLen,
                              void* dest, int32_t destOffset, int32_t& destLen, bool ignoreErrors) {
  const int32_t n = value.empty() ? 0 : static_cast<int32_t>(value.size() - 1);
  if (startChar < 0) startChar = 0;
  // An offset past the end leaves an empty rest instead of reading outside the vector.
  if (startChar > n) startChar = n;
  if (destOffset < 0) destOffset = 0;
  // Reports all that is left, not only what fits: with 10 characters and a start of 4 it is 6,
  // even when the room is 4. The caller can tell from it how much remains.
  sourceLen = n - startChar;
  const int32_t room = destLen - destOffset;
  // On the early return below the caller finds the room here, and the buffer is untouched.
  destLen = room;
  int32_t count = sourceLen;
  CS status = CS::csSuccess;
  // A capacity of -1 comes here even for an empty text, since 0 > -1, so a missing place for the
  // zero is reported as a cut.
  if (sourceLen > room) {
    status = CS::csStringTruncated;
    if (!ignoreErrors) return status;
    count = room;
  }
  // The count is negative when errors are ignored and the room is below 0; then neither text nor
  // zero may be written.
  if (count >= 0) {
    auto* out = static_cast<uint8_t*>(dest);
    if (count > 0)
      std::memcpy(out + 4 * static_cast<size_t>(destOffset), value.data() + startChar,
                  4 * static_cast<size_t>(count));
    const uint32_t zero = 0;
    // Copied by memcpy, like the text, because dest may be unaligned.
    std::memcpy(out + 4 * static_cast<size_t>(destOffset + count), &zero, 4);
  }
  destLen = destOffset + count;
  return status;
}

// ---- into the buffer: numbers -------------------------------------------------------------------

CS UC::BoolToODBCUCS4String(TConvertInfo& i) { return WriteNumberText(i, InternalBoolToStr(i.Source)); }
// The integer texts come without a fit status, so only the write can fail: 12345 into a capacity
// of 3 answers csValueOverflow, never a shortened number.
CS UC::Int8ToODBCUCS4String(TConvertInfo& i) { return WriteNumberText(i, InternalInt8ToStr(i.Source)); }
CS UC::Int16ToODBCUCS4String(TConvertInfo& i) { return WriteNumberText(i, InternalInt16ToStr(i.Source)); }
CS UC::Int32ToODBCUCS4String(TConvertInfo& i) { return WriteNumberText(i, InternalInt32ToStr(i.Source)); }
CS UC::Int64ToODBCUCS4String(TConvertInfo& i) { return WriteNumberText(i, InternalInt64ToStr(i.Source)); }
CS UC::UInt8ToODBCUCS4String(TConvertInfo& i) { return WriteNumberText(i, InternalUInt8ToStr(i.Source)); }
CS UC::UInt16ToODBCUCS4String(TConvertInfo& i) {
  return WriteNumberText(i, InternalUInt16ToStr(i.Source));
}
CS UC::UInt32ToODBCUCS4String(TConvertInfo& i) {
  return WriteNumberText(i, InternalUInt32ToStr(i.Source));
}
CS UC::UInt64ToODBCUCS4String(TConvertInfo& i) {
  return WriteNumberText(i, InternalUInt64ToStr(i.Source));
}

CS UC::SingleToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  // Unlike the integers, a number with a fraction is judged against DestLen and DestScale while
  // its text is made, and WriteCheckedNumber decides whether it is written.
  CS fit = InternalSingleToStr(i.Source, text, i.DestLen, i.DestScale);
  return WriteCheckedNumber(i, fit, text);
}
CS UC::FloatToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS fit = InternalFloatToStr(i.Source, text, i.DestLen, i.DestScale);
  return WriteCheckedNumber(i, fit, text);
}
CS UC::ExtendedToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS fit = InternalExtendedToStr(i.Source, text, i.DestLen, i.DestScale);
  return WriteCheckedNumber(i, fit, text);
}
// A currency value is held as its double value.
CS UC::CurrencyToODBCUCS4String(TConvertInfo& i) { return FloatToODBCUCS4String(i); }
CS UC::BCDToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS fit = InternalBCDToStr(i.Source, text, i.DestLen, i.DestScale);
  return WriteCheckedNumber(i, fit, text);
}
CS UC::FmtBCDToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS fit = InternalFmtBCDToStr(i.Source, text, i.DestLen, i.DestScale);
  return WriteCheckedNumber(i, fit, text);
}

// ---- into the buffer: dates and times -------------------------------------------------------------

CS UC::DateToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  // No early return for an invalid date: WriteDateText still writes, so that the buffer does not
  // keep an earlier value.
  CS st = InternalDateToStr(i.Source, text, CheckDateTimeFormat(i.Format, i.DestLen), SettingsOf(i));
  return WriteDateText(i, st, text);
}

CS UC::TimeToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS st = InternalTimeToStr(i.Source, 0, text, CheckDateTimeFormat(i.Format, i.DestLen), SettingsOf(i));
  return WriteDateText(i, st, text);
}

CS UC::SQLTimeStampToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS st = InternalSQLTimeStampToStr(i.Source, i.SourceScale, text,
                                    CheckDateTimeFormat(i.Format, i.DestLen), SettingsOf(i));
  // An invalid timestamp leaves the buffer alone unless errors are ignored. Unlike dates and
  // times, the text starts at SourceOffset, and a cut stays csStringTruncated.
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return Max(st, WriteFromOffset(i, ToUCS4(text)));
}

CS UC::SQLTimeStampOffsetToODBCUCS4String(TConvertInfo& i) {
  AnsiString text;
  CS st = InternalSQLTimeStampOffsetToStr(i.Source, i.SourceScale, text,
                                          CheckDateTimeFormat(i.Format, i.DestLen), SettingsOf(i));
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return Max(st, WriteFromOffset(i, ToUCS4(text)));
}

// An invalid structure is reported for the value even when errors are
// ignored (the text of the zero date or midnight is written then).
CS UC::ODBCDateToODBCUCS4String(TConvertInfo& i) {
  TDateTime value;
  CS st = TODBCDateTimeConverters::InternalODBCDateToDateTime(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return Max(st, WriteFromOffset(i, ToUCS4(DateToStr(value, SettingsOf(i)))));
}

CS UC::ODBCTimeToODBCUCS4String(TConvertInfo& i) {
  TDateTime value;
  CS st = TODBCDateTimeConverters::InternalODBCTimeToDateTime(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return Max(st, WriteFromOffset(i, ToUCS4(TimeToStr(value, SettingsOf(i)))));
}

// ---- into the buffer: text, blobs and bytes ---------------------------------------------------------

CS UC::AStrToODBCUCS4String(TConvertInfo& i) { return WriteUtf8(i, AStrSourceView(i, false)); }
// Same path as AStrToODBCUCS4String, with one more pointer to follow to reach the text.
CS UC::ExtAStrToODBCUCS4String(TConvertInfo& i) { return WriteUtf8(i, AStrSourceView(i, true)); }
CS UC::WStrToODBCUCS4String(TConvertInfo& i) { return WriteFromOffset(i, ToUCS4(ReadWStrSource(i, false))); }
CS UC::ExtWStrToODBCUCS4String(TConvertInfo& i) {
  return WriteFromOffset(i, ToUCS4(ReadWStrSource(i, true)));
}
CS UC::BlobToODBCUCS4String(TConvertInfo& i) { return BlobText(i, TBlobKind::bkBlob); }
CS UC::MemoToODBCUCS4String(TConvertInfo& i) { return BlobText(i, TBlobKind::bkMemo); }
CS UC::WideMemoToODBCUCS4String(TConvertInfo& i) { return BlobText(i, TBlobKind::bkWideMemo); }
CS UC::BytesToODBCUCS4String(TConvertInfo& i) { return BytesText(i, TBytesKind::bkBytes); }
CS UC::VarBytesToODBCUCS4String(TConvertInfo& i) { return BytesText(i, TBytesKind::bkVarBytes); }
CS UC::ExtBytesToODBCUCS4String(TConvertInfo& i) { return BytesText(i, TBytesKind::bkExtBytes); }
CS UC::ExtVarBytesToODBCUCS4String(TConvertInfo& i) { return BytesText(i, TBytesKind::bkExtVarBytes); }

// ---- out of the buffer --------------------------------------------------------------------------------

CS UC::ODBCUCS4StringToBool(TConvertInfo& i) {
  // The integer readers get the text as typed; the decimal separator is only adapted for targets
  // that can have a fraction, through NumberText.
  return InternalStrToBool(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToInt8(TConvertInfo& i) {
  return InternalStrToInt8(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToInt16(TConvertInfo& i) {
  return InternalStrToInt16(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToInt32(TConvertInfo& i) {
  return InternalStrToInt32(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToInt64(TConvertInfo& i) {
  return InternalStrToInt64(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToUInt8(TConvertInfo& i) {
  return InternalStrToUInt8(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToUInt16(TConvertInfo& i) {
  return InternalStrToUInt16(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToUInt32(TConvertInfo& i) {
  return InternalStrToUInt32(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToUInt64(TConvertInfo& i) {
  return InternalStrToUInt64(SourceAnsi(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToSingle(TConvertInfo& i) {
  return InternalStrToSingle(NumberText(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToFloat(TConvertInfo& i) {
  return InternalStrToFloat(NumberText(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToExtended(TConvertInfo& i) {
  return InternalStrToExtended(NumberText(i), i.Dest, i.IgnoreConvertErrors);
}
// Parsed as a double, matching CurrencyToODBCUCS4String on the way in.
CS UC::ODBCUCS4StringToCurrency(TConvertInfo& i) { return ODBCUCS4StringToFloat(i); }
CS UC::ODBCUCS4StringToBCD(TConvertInfo& i) {
  return InternalStrToBCD(NumberText(i), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToFmtBCD(TConvertInfo& i) {
  return InternalStrToFmtBCD(NumberText(i), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToDate(TConvertInfo& i) {
  return InternalStrToDate(SourceAnsi(i), ParseFormat(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToTime(TConvertInfo& i) {
  return InternalStrToTime(SourceAnsi(i), ParseFormat(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToSQLTimeStamp(TConvertInfo& i) {
  return InternalStrToSQLTimeStamp(SourceAnsi(i), ParseFormat(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToSQLTimeStampOffset(TConvertInfo& i) {
  return InternalStrToSQLTimeStampOffset(SourceAnsi(i), ParseFormat(i), i.Dest, i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToODBCDate(TConvertInfo& i) {
  return TODBCDateTimeConverters::InternalStrToODBCDate(SourceAnsi(i), ParseFormat(i), i.Dest,
                                                        i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToODBCTime(TConvertInfo& i) {
  return TODBCDateTimeConverters::InternalStrToODBCTime(SourceAnsi(i), ParseFormat(i), i.Dest,
                                                        i.IgnoreConvertErrors);
}

CS UC::ODBCUCS4StringToAStr(TConvertInfo& i) {
  const AnsiString s = SourceAnsi(i);
  // Replaces the count of 4-byte characters with that of UTF-8 bytes, so the text must have been
  // read before this line.
  i.SourceLen = static_cast<int32_t>(s.size());
  // The room only shrinks when the text does not fit anyway, so a value that fits is never
  // reported as cut.
  int32_t destLen = WholeCharacterRoom(s, i.SourceOffset, i.DestOffset, i.DestLen);
  CS st = InternalWritePAChar(s.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, destLen,
                              i.IgnoreConvertErrors);
  // On a refused write the caller's DestLen stays unchanged; the shortened room remains in the
  // local variable.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) i.DestLen = destLen;
  return st;
}
CS UC::ODBCUCS4StringToExtAStr(TConvertInfo& i) {
  const AnsiString s = SourceAnsi(i);
  i.SourceLen = static_cast<int32_t>(s.size());
  int32_t destLen = WholeCharacterRoom(s, i.SourceOffset, i.DestOffset, i.DestLen);
  CS st = InternalWriteExtPAChar(i.StringHeap, s.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                 i.DestOffset, destLen, i.IgnoreConvertErrors);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) i.DestLen = destLen;
  return st;
}
CS UC::ODBCUCS4StringToWStr(TConvertInfo& i) {
  // Offsets and lengths of the value now count UTF-16 units: a character above 0xFFFF counts 1 in
  // the buffer but 2 here.
  const WideString w = SourceWide(i);
  i.SourceLen = static_cast<int32_t>(w.size());
  int32_t destLen = WholeCharacterRoom(w, i.SourceOffset, i.DestOffset, i.DestLen);
  CS st = InternalWritePWChar(w.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, destLen,
                              i.IgnoreConvertErrors);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) i.DestLen = destLen;
  return st;
}
CS UC::ODBCUCS4StringToExtWStr(TConvertInfo& i) {
  const WideString w = SourceWide(i);
  i.SourceLen = static_cast<int32_t>(w.size());
  // Keeps both halves of a surrogate pair in the same piece, as for the plain UTF-16 target.
  int32_t destLen = WholeCharacterRoom(w, i.SourceOffset, i.DestOffset, i.DestLen);
  CS st = InternalWriteExtPWChar(i.StringHeap, w.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                 i.DestOffset, destLen, i.IgnoreConvertErrors);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) i.DestLen = destLen;
  return st;
}

CS UC::ODBCUCS4StringToBlob(TConvertInfo& i) {
  // Dest holds the address of a blob pointer, so the text goes into the blob object it names and
  // not into Dest itself.
  return InternalWStrToWideMemo(SourceWide(i), i.SourceOffset, i.SourceLen,
                                static_cast<TBlob*>(GetUnalignedPtr(i.Dest)), i.DestOffset, i.DestLen,
                                i.IgnoreConvertErrors, false);
}
CS UC::ODBCUCS4StringToMemo(TConvertInfo& i) {
  // Memos take the 8-bit form, so the text goes in as UTF-8.
  return InternalAStrToMemo(SourceAnsi(i), i.SourceOffset, i.SourceLen,
                            static_cast<TBlob*>(GetUnalignedPtr(i.Dest)), i.DestOffset, i.DestLen,
                            i.IgnoreConvertErrors);
}
CS UC::ODBCUCS4StringToWideMemo(TConvertInfo& i) {
  return InternalWStrToWideMemo(SourceWide(i), i.SourceOffset, i.SourceLen,
                                static_cast<TBlob*>(GetUnalignedPtr(i.Dest)), i.DestOffset, i.DestLen,
                                i.IgnoreConvertErrors, true);
}

// The byte targets receive the UTF-16 form of the text, two bytes for each unit, not the 4-byte
// characters of the buffer.
CS UC::ODBCUCS4StringToBytes(TConvertInfo& i) { return TextToBytes(i, TBytesDest::bdBytes); }
CS UC::ODBCUCS4StringToVarBytes(TConvertInfo& i) { return TextToBytes(i, TBytesDest::bdVarBytes); }
CS UC::ODBCUCS4StringToExtBytes(TConvertInfo& i) { return TextToBytes(i, TBytesDest::bdExtBytes); }
CS UC::ODBCUCS4StringToExtVarBytes(TConvertInfo& i) { return TextToBytes(i, TBytesDest::bdExtVarBytes); }

}  // namespace ombrix
