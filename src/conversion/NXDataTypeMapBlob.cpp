// The converters whose source is a large object: a blob's bytes are a
// fixed-size value's raw bytes or are copied as bytes; a memo (8-bit) or
// wide memo (UTF-16) is read as text and converted by the text rules.
#include <cstring>

#include "conversion/NXDataTypeMapBinary.h"
#include "conversion/NXDataTypeMapBlob.h"
#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapText.h"
#include "runtime/MemData.h"
#include "runtime/NXFunctions.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
namespace DC = DataConverters;

// The source slot holds a pointer to the blob, not the blob's bytes, and the slot may lie
// unaligned in its record. The converters below get their blob here and use it without another
// null check.
TBlob* SourceBlob(const TConvertInfo& i) {
  auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Source));
  if (!blob) AssertionFailed("NXDataTypeMap", __LINE__);
  return blob;
}

// A fixed-size destination of n bytes from the blob's bytes: an empty blob
// is zero; another size than n is csInvalidBlobValue. The rules after the
// copy are those of a byte value of the blob's size.
CS BlobFixed(TConvertInfo& i, int32_t n, TConvertProcedure bytesRule) {
  TBlob* blob = SourceBlob(i);
  const uint32_t size = blob->GetSize();
  // An empty blob fills the n bytes with zeros and reports success without asking the byte rule at
  // all.
  if (size == 0) {
    std::memset(i.Dest, 0, static_cast<size_t>(n));
    return CS::csSuccess;
  }
  // At most n bytes are read, whatever the blob's size, so the buffer has to hold n. The widest n
  // used below is 20.
  const uint32_t take = size < static_cast<uint32_t>(n) ? size : static_cast<uint32_t>(n);
  uint8_t buf[64] = {};
  blob->Read(0, take, buf);
  TConvertInfo b = i;
  b.Source = buf;
  // A larger blob is reported as n + 1 bytes: with n = 8, a blob of 5000 bytes gives 9. That is
  // enough for the byte rule to see a wrong size, and the stated length still lies inside the
  // 64-byte buffer.
  b.SourceLen = size > static_cast<uint32_t>(n) ? n + 1 : static_cast<int32_t>(size);
  const CS s = bytesRule(b);
  // The byte rule names its own kind of source in the error, so that status is renamed for a blob.
  // Other statuses pass through unchanged.
  return s == CS::csInvalidBinaryValue ? CS::csInvalidBlobValue : s;
}

// A memo as 8-bit text from SourceOffset to the end, then the text rule.
CS MemoAsText(TConvertInfo& i, TConvertProcedure textRule) {
  AnsiString s;
  // The 0 and -1 stand where MemoToA passes DestOffset and DestLen. The destination here is a
  // value, not text, so its length must not cut the text that is read.
  DC::InternalMemoToAStr(SourceBlob(i), i.SourceOffset, i.SourceLen, 0, -1, s);
  // The copy still points to the caller's Dest, so the text rule writes its result there directly.
  // The string s has to live until the rule returns, because t.Source points into it.
  TConvertInfo t = i;
  t.Source = s.c_str();
  t.SourceLen = static_cast<int32_t>(s.size());
  const CS r = textRule(t);
  // The length goes back to the caller's record; other changes the rule makes to its copy are
  // dropped.
  i.SourceLen = t.SourceLen;
  return r;
}

// Works as MemoAsText does, with UTF-16 text and the wide text rules. SourceLen then counts wide
// characters, not bytes.
CS WideMemoAsText(TConvertInfo& i, TConvertProcedure textRule) {
  WideString w;
  DC::InternalWideMemoToWStr(SourceBlob(i), i.SourceOffset, i.SourceLen, 0, -1, w, true);
  TConvertInfo t = i;
  t.Source = w.c_str();
  t.SourceLen = static_cast<int32_t>(w.size());
  const CS r = textRule(t);
  i.SourceLen = t.SourceLen;
  return r;
}

// Text read with a room limit: a cut text is written only when errors are
// ignored, so a failed conversion leaves the destination as it was.
CS WriteA(TConvertInfo& i, CS read, const AnsiString& s, bool ext) {
  if (read != CS::csSuccess && !i.IgnoreConvertErrors) {
    // Nothing is written on this path, but DestLen is still reduced to the room behind the offset:
    // a length of 10 with an offset of 4 leaves 6.
    i.DestLen -= i.DestOffset;
    return read;
  }
  const CS w = ext ? DC::InternalWriteExtPAChar(i.StringHeap, s.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                                i.DestOffset, i.DestLen, true)
                   : DC::InternalWritePAChar(s.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                             i.DestLen, i.IgnoreConvertErrors);
  // An error from reading outranks the result of the write, so a cut text that was written because
  // errors are ignored still reports the cut.
  return read != CS::csSuccess ? read : w;
}

// The wide twin of WriteA, with the same order: refuse a failed read unless errors are ignored,
// then write, then report the read's error first.
CS WriteW(TConvertInfo& i, CS read, const WideString& s, bool ext) {
  if (read != CS::csSuccess && !i.IgnoreConvertErrors) {
    i.DestLen -= i.DestOffset;
    return read;
  }
  const CS w = ext ? DC::InternalWriteExtPWChar(i.StringHeap, s.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                                i.DestOffset, i.DestLen, i.IgnoreConvertErrors)
                   : DC::InternalWritePWChar(s.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                             i.DestLen, i.IgnoreConvertErrors);
  return read != CS::csSuccess ? read : w;
}

// The read is told the destination's offset and length, so it can stop at the room there is. Its
// status must reach WriteA, which decides whether a cut text may be written.
CS MemoToA(TConvertInfo& i, bool ext) {
  AnsiString s;
  const CS r = DC::InternalMemoToAStr(SourceBlob(i), i.SourceOffset, i.SourceLen, i.DestOffset, i.DestLen, s);
  i.SourceLen = static_cast<int32_t>(s.size());
  return WriteA(i, r, s, ext);
}

// Same path as MemoToA for UTF-16 text. Both callers in this file pass true for checkUnicode.
CS WideMemoToW(TConvertInfo& i, bool ext, bool checkUnicode) {
  WideString s;
  const CS r =
      DC::InternalWideMemoToWStr(SourceBlob(i), i.SourceOffset, i.SourceLen, i.DestOffset, i.DestLen, s, checkUnicode);
  i.SourceLen = static_cast<int32_t>(s.size());
  return WriteW(i, r, s, ext);
}

CS MemoToW(TConvertInfo& i, bool ext) {
  WideString s;
  DC::InternalMemoToWStr(SourceBlob(i), i.SourceOffset, i.SourceLen, i.DestOffset, i.DestLen, s, true);
  // WriteW is given csSuccess as the read status, so the result of this conversion is the status
  // of the write.
  return WriteW(i, CS::csSuccess, s, ext);
}

// Binary data as wide text: each byte one character, as for byte values
// (its bytes are never read in pairs as UTF-16).
CS BlobToW(TConvertInfo& i, bool ext) {
  // The whole blob is read from its start; SourceOffset is applied later, when WriteW passes it to
  // the writer.
  TBlob* blob = SourceBlob(i);
  const uint32_t size = blob->GetSize();
  TBytes data(size);
  const uint32_t got = size > 0 ? blob->Read(0, size, data.data()) : 0;
  // Each byte widens to one character, so a byte of 65 becomes 'A' and 10 bytes become 10
  // characters. Bytes that Read did not deliver are left out.
  const WideString s(data.begin(), data.begin() + got);
  i.SourceLen = static_cast<int32_t>(s.size());
  return WriteW(i, CS::csSuccess, s, ext);
}

// Narrows UTF-16 text to 8-bit text while reading. As in MemoToW, the status returned is that of
// the write.
CS WideMemoToA(TConvertInfo& i, bool ext) {
  AnsiString s;
  DC::InternalWideMemoToAStr(SourceBlob(i), i.SourceOffset, i.SourceLen, i.DestOffset, i.DestLen, s, true);
  return WriteA(i, CS::csSuccess, s, ext);
}

}  // namespace

// A blob is no number, empty or not (as binary data is no number).
#define OMBRIX_BLOB_NUMBER(D) \
  CS DC::BlobTo##D(TConvertInfo&) { return CS::csInvalidDataMapping; }
// These converters do not look at their record: the destination stays as it was even when
// IgnoreConvertErrors is set.
OMBRIX_BLOB_NUMBER(Int8)
OMBRIX_BLOB_NUMBER(UInt8)
OMBRIX_BLOB_NUMBER(Int16)
OMBRIX_BLOB_NUMBER(UInt16)
OMBRIX_BLOB_NUMBER(Int32)
OMBRIX_BLOB_NUMBER(UInt32)
OMBRIX_BLOB_NUMBER(Int64)
OMBRIX_BLOB_NUMBER(UInt64)
OMBRIX_BLOB_NUMBER(Single)
OMBRIX_BLOB_NUMBER(Float)
OMBRIX_BLOB_NUMBER(Extended)
OMBRIX_BLOB_NUMBER(BCD)
OMBRIX_BLOB_NUMBER(FmtBCD)
OMBRIX_BLOB_NUMBER(Bool)
#undef OMBRIX_BLOB_NUMBER
#define OMBRIX_BLOB_FIXED(D, N) \
  CS DC::BlobTo##D(TConvertInfo& i) { return BlobFixed(i, N, &DC::BytesTo##D); }
OMBRIX_BLOB_FIXED(Date, 4)
OMBRIX_BLOB_FIXED(Time, 4)
OMBRIX_BLOB_FIXED(DateTime, 8)
OMBRIX_BLOB_FIXED(SQLTimeStamp, 16)
OMBRIX_BLOB_FIXED(SQLTimeStampOffset, 20)
#undef OMBRIX_BLOB_FIXED

#define OMBRIX_MEMO_TEXT(D)                                                          \
  CS DC::MemoTo##D(TConvertInfo& i) { return MemoAsText(i, &DC::AStrTo##D); }        \
  CS DC::WideMemoTo##D(TConvertInfo& i) { return WideMemoAsText(i, &DC::WStrTo##D); }
OMBRIX_MEMO_TEXT(Int8)
OMBRIX_MEMO_TEXT(UInt8)
OMBRIX_MEMO_TEXT(Int16)
OMBRIX_MEMO_TEXT(UInt16)
OMBRIX_MEMO_TEXT(Int32)
OMBRIX_MEMO_TEXT(UInt32)
OMBRIX_MEMO_TEXT(Int64)
OMBRIX_MEMO_TEXT(UInt64)
OMBRIX_MEMO_TEXT(Single)
OMBRIX_MEMO_TEXT(Float)
OMBRIX_MEMO_TEXT(Extended)
OMBRIX_MEMO_TEXT(BCD)
OMBRIX_MEMO_TEXT(FmtBCD)
OMBRIX_MEMO_TEXT(Bool)
OMBRIX_MEMO_TEXT(Date)
OMBRIX_MEMO_TEXT(Time)
OMBRIX_MEMO_TEXT(DateTime)
OMBRIX_MEMO_TEXT(SQLTimeStamp)
OMBRIX_MEMO_TEXT(SQLTimeStampOffset)
#undef OMBRIX_MEMO_TEXT

CS DC::MemoToAStr(TConvertInfo& i) { return MemoToA(i, false); }
// With ext set, the writer also gets the record's StringHeap; the plain form writes with Dest
// alone.
CS DC::MemoToExtAStr(TConvertInfo& i) { return MemoToA(i, true); }
CS DC::MemoToWStr(TConvertInfo& i) { return MemoToW(i, false); }
CS DC::MemoToExtWStr(TConvertInfo& i) { return MemoToW(i, true); }
CS DC::WideMemoToAStr(TConvertInfo& i) { return WideMemoToA(i, false); }
CS DC::WideMemoToExtAStr(TConvertInfo& i) { return WideMemoToA(i, true); }
CS DC::WideMemoToWStr(TConvertInfo& i) { return WideMemoToW(i, false, true); }
CS DC::WideMemoToExtWStr(TConvertInfo& i) { return WideMemoToW(i, true, true); }
CS DC::BlobToWStr(TConvertInfo& i) { return BlobToW(i, false); }
CS DC::BlobToExtWStr(TConvertInfo& i) { return BlobToW(i, true); }

// The slot's blob pointer is resolved first; the offsets, lengths and error flag of the record
// then go to the copy helper, whose status is the result.
CS DC::BlobToBytes(TConvertInfo& i) {
  return InternalCopyFromBlobToBytes(SourceBlob(i), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                     i.IgnoreConvertErrors);
}
CS DC::BlobToVarBytes(TConvertInfo& i) {
  return InternalCopyFromBlobToVarBytes(SourceBlob(i), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                        i.DestLen, i.IgnoreConvertErrors);
}
CS DC::BlobToExtBytes(TConvertInfo& i) {
  return InternalCopyFromBlobToExtBytes(i.StringHeap, SourceBlob(i), i.SourceOffset, i.SourceLen, i.Dest,
                                        i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}
CS DC::BlobToExtVarBytes(TConvertInfo& i) {
  return InternalCopyFromBlobToExtVarBytes(i.StringHeap, SourceBlob(i), i.SourceOffset, i.SourceLen, i.Dest,
                                           i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}

CS DC::BlobToVariant(TConvertInfo& i) {
  TBlob* blob = SourceBlob(i);
  // The subtraction is done in 64 bits so that an offset behind the end turns negative: size 10
  // and offset 12 give -2, which becomes 0 and an empty byte array.
  int64_t n = static_cast<int64_t>(blob->GetSize()) - i.SourceOffset;
  if (n < 0) n = 0;
  TBytes data(static_cast<size_t>(n));
  if (n > 0) blob->Read(static_cast<uint32_t>(i.SourceOffset), static_cast<uint32_t>(n), data.data());
  // Dest holds a pointer to the variant's holder object, so the value is assigned into that object
  // and the slot itself is not changed.
  auto* holder = static_cast<TVariantObject*>(GetUnalignedPtr(i.Dest));
  if (!holder) AssertionFailed("NXDataTypeMap", __LINE__);
  holder->Value = Variant::FromBytes(data);
  i.SourceLen = static_cast<int32_t>(n);
  return CS::csSuccess;
}

}  // namespace ombrix
