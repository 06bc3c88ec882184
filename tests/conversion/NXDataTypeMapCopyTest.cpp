// The text, byte and blob copy writers and readers of the converters: one
// table of cases run against every destination form (fixed, length-prefixed,
// string-heap and string-heap length-prefixed).
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemDataMemory.h"
#include "runtime/Variant.h"

using namespace ombrix;
using CS = TConvertStatus;
namespace DC = DataConverters;

namespace {

// One writer call: the case's inputs and what the writer must leave.
struct CopyCase {
  const char* name;
  const char* source;
  // Skipped at the start of the source. SourceLen still counts from the beginning, so offset 2
  // with length 5 leaves 3 to copy.
  int32_t sourceOffset;
  int32_t sourceLen;  // -1: measure (text writers only)
  const char* prefix;  // what the destination holds before the call
  int32_t destOffset;
  // The whole room, counted from the start of the destination and not from DestOffset: offset 3
  // with room 8 takes exactly 5 more.
  int32_t destLen;
  bool ignore;
  // The status of the byte writers; the text test translates the truncation code.
  CS status;
  // What the source offers after its offset, not what was copied: it stays 5 when only 4 fit.
  int32_t sourceLenAfter;
  // On success this is DestOffset plus the count, as in 3 + 5 = 8. On truncation it stays at the
  // room that was passed in.
  int32_t destLenAfter;
  const char* content;  // the destination afterwards (nullptr: unchanged)
};

// The lengths are read as bytes, 8-bit characters or UTF-16 units, depending on the writer. No row
// uses -1, because the byte writers run the same table and cannot measure. With offset 3 and room
// 7, 4 of the 5 characters fit, giving "XYZhell"; with offset 6 and room 4 nothing can be written,
// even when errors are ignored.
const CopyCase kCases[] = {
    {"exact fit", "hello", 0, 5, "", 0, 5, false, CS::csSuccess, 5, 5, "hello"},
    {"room to spare", "hello", 0, 5, "", 0, 9, false, CS::csSuccess, 5, 5, "hello"},
    {"one short", "hello", 0, 5, "", 0, 4, false, CS::csBinaryTruncated, 5, 4, nullptr},
    {"one short, ignored", "hello", 0, 5, "", 0, 4, true, CS::csBinaryTruncated, 5, 4, "hell"},
    {"empty source", "", 0, 0, "", 0, 5, false, CS::csSuccess, 0, 0, ""},
    {"empty room", "hello", 0, 5, "", 0, 0, true, CS::csBinaryTruncated, 5, 0, ""},
    {"source offset", "hello", 2, 5, "", 0, 3, false, CS::csSuccess, 3, 3, "llo"},
    {"dest offset keeps the prefix", "hello", 0, 5, "XYZ", 3, 8, false, CS::csSuccess, 5, 8, "XYZhello"},
    {"dest offset, one short", "hello", 0, 5, "XYZ", 3, 7, true, CS::csBinaryTruncated, 5, 7, "XYZhell"},
    {"dest offset beyond room", "hello", 0, 5, "XYZ", 6, 4, true, CS::csBinaryTruncated, 5, 4, nullptr},
};

// Fixed holds the bytes in place, Var puts a 16-bit length word before them. Ext holds a pointer
// to a heap buffer with the bytes, and ExtVar a pointer to a heap buffer that starts with the
// length word.
enum class Form { Fixed, Var, Ext, ExtVar };
const char* FormName(Form f) {
  switch (f) {
    case Form::Fixed: return "fixed";
    case Form::Var: return "var";
    case Form::Ext: return "ext";
    default: return "extvar";
  }
}

// A destination of one form with its prefix, and a read of its contents.
class ByteDest {
public:
  // Lays the prefix out in the way the form needs. For the two heap forms an empty prefix leaves a
  // null pointer, so the writers are also tried without an old buffer. The heap is kept by
  // reference and must outlive this object.
  ByteDest(Form form, TStringHeap& heap, const std::string& prefix) : FForm(form), FHeap(heap) {
    // The filler makes text without its terminator run on into '#' and fail the comparison.
    std::memset(FArea, '#', sizeof FArea);
    switch (form) {
      case Form::Fixed: std::memcpy(FArea, prefix.data(), prefix.size()); break;
      case Form::Var:
        PutUnaligned<uint16_t>(FArea, static_cast<uint16_t>(prefix.size()));
        std::memcpy(FArea + 2, prefix.data(), prefix.size());
        break;
      case Form::Ext:
        if (!prefix.empty()) {
          // One byte more than the prefix, as room for a terminator. It is not set here, so a
          // writer has to go by DestOffset to know how much to keep.
          auto* b = static_cast<uint8_t*>(heap.NewBuf(static_cast<int32_t>(prefix.size()) + 1));
          std::memcpy(b, prefix.data(), prefix.size());
          PutUnalignedPtr(FArea, b);
        } else {
          PutUnalignedPtr(FArea, nullptr);
        }
        break;
      case Form::ExtVar:
        if (!prefix.empty()) {
          // Two bytes more, for the length word in front.
          auto* b = static_cast<uint8_t*>(heap.NewBuf(static_cast<int32_t>(prefix.size()) + 2));
          PutUnaligned<uint16_t>(b, static_cast<uint16_t>(prefix.size()));
          std::memcpy(b + 2, prefix.data(), prefix.size());
          PutUnalignedPtr(FArea, b);
        } else {
          PutUnalignedPtr(FArea, nullptr);
        }
        break;
    }
    // Meaningful for the heap forms only; for the others it is just the first bytes of the area
    // read as a pointer.
    FBefore = Slot();
  }
  // Releases whatever buffer the slot holds now, so a writer that puts in a new one must have
  // released the old one itself. The slot is still null when there was no prefix and the case
  // wrote nothing. Copying a ByteDest would release one buffer twice, which the heap refuses.
  ~ByteDest() {
    if (FForm == Form::Ext || FForm == Form::ExtVar) FHeap.DisposeBuf(Slot());
  }
  void* Area() { return FArea; }
  // The area is a byte array with no promised pointer alignment, hence the unaligned read.
  void* Slot() const { return GetUnalignedPtr(FArea); }
  void* Before() const { return FBefore; }
  // The bytes the destination holds, `count` of them (the length word for
  // the length-prefixed forms, which must match).
  std::string Read(int32_t count) const {
    // Besides returning the bytes, this checks the form's own bookkeeping: the length word where
    // there is one, and the size of the heap buffer.
    switch (FForm) {
      case Form::Fixed: return std::string(reinterpret_cast<const char*>(FArea), static_cast<size_t>(count));
      case Form::Var: {
        EXPECT_EQ(GetUnaligned<uint16_t>(FArea), count);
        return std::string(reinterpret_cast<const char*>(FArea + 2), static_cast<size_t>(count));
      }
      case Form::Ext: {
        const char* b = static_cast<const char*>(Slot());
        // A null slot reads as empty, so a case that expects "" accepts either no buffer or an
        // empty one.
        if (!b) return std::string();
        // The byte writers must leave a spare byte after the data in this form. The blob readers
        // do not, which is why their test reads the slot directly.
        EXPECT_GE(TStringHeap::BufSize(b), count + 1);
        return std::string(b, static_cast<size_t>(count));
      }
      default: {
        const uint8_t* b = static_cast<const uint8_t*>(Slot());
        if (!b) return std::string();
        EXPECT_EQ(GetUnaligned<uint16_t>(b), count);
        EXPECT_GE(TStringHeap::BufSize(b), count + 2);
        return std::string(reinterpret_cast<const char*>(b + 2), static_cast<size_t>(count));
      }
    }
  }
  Form GetForm() const { return FForm; }

private:
  Form FForm;
  TStringHeap& FHeap;
  uint8_t FArea[64];
  void* FBefore = nullptr;
};

// The lengths are passed by reference and come back changed, so callers hand in copies of the
// case's values. For the heap forms dest is the slot that holds the buffer pointer, not the
// buffer.
CS WriteBytes(Form form, TStringHeap& heap, const CopyCase& c, int32_t& sl, int32_t& dl, void* dest) {
  switch (form) {
    case Form::Fixed: return DC::InternalCopyToBytes(c.source, c.sourceOffset, sl, dest, c.destOffset, dl, c.ignore);
    case Form::Var: return DC::InternalCopyToVarBytes(c.source, c.sourceOffset, sl, dest, c.destOffset, dl, c.ignore);
    case Form::Ext:
      return DC::InternalCopyToExtBytes(&heap, c.source, c.sourceOffset, sl, dest, c.destOffset, dl, c.ignore);
    default:
      return DC::InternalCopyToExtVarBytes(&heap, c.source, c.sourceOffset, sl, dest, c.destOffset, dl, c.ignore);
  }
}

}  // namespace

TEST(CopyWriters, BytesIntoEveryForm) {
  TStringHeap heap;
  for (Form form : {Form::Fixed, Form::Var, Form::Ext, Form::ExtVar}) {
    for (const CopyCase& c : kCases) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + c.name);
      // Each case gets a new destination, so nothing from the case before can satisfy a check.
      ByteDest d(form, heap, c.prefix);
      int32_t sl = c.sourceLen, dl = c.destLen;
      EXPECT_EQ(WriteBytes(form, heap, c, sl, dl, d.Area()), c.status);
      EXPECT_EQ(sl, c.sourceLenAfter);
      EXPECT_EQ(dl, c.destLenAfter);
      if (c.content) {
        EXPECT_EQ(d.Read(dl), c.content);
      } else if (form == Form::Ext || form == Form::ExtVar) {
        // An unchanged pointer shows that a refused write neither replaced nor released the old
        // buffer.
        EXPECT_EQ(d.Slot(), d.Before());  // no new buffer taken
      } else if (form == Form::Var && c.destOffset > c.destLen) {
        // The length word still receives DestOffset + count.
        EXPECT_EQ(GetUnaligned<uint16_t>(d.Area()), c.destLen);
      } else {
        // Nothing was written, so the prefix must still be there; for Var its old length word is
        // checked too.
        EXPECT_EQ(d.Read(static_cast<int32_t>(std::strlen(c.prefix))), c.prefix);
      }
    }
  }
}

// Runs the table through the text writers in both widths. Unlike the byte test, it needs a
// terminator after the text, and a buffer even when the text is empty.
TEST(CopyWriters, TextIntoFixedAndHeapDestinations) {
  TStringHeap heap;
  for (bool ext : {false, true}) {
    for (const CopyCase& c : kCases) {
      SCOPED_TRACE(std::string(ext ? "ext: " : "fixed: ") + c.name);
      // Text writers report a cut as csStringTruncated where byte writers say csBinaryTruncated.
      // The other statuses are the same, so one table serves both.
      const CS expected = c.status == CS::csBinaryTruncated ? CS::csStringTruncated : c.status;
      // 8-bit text.
      {
        ByteDest d(ext ? Form::Ext : Form::Fixed, heap, c.prefix);
        int32_t sl = c.sourceLen, dl = c.destLen;
        const CS st = ext ? DC::InternalWriteExtPAChar(&heap, c.source, c.sourceOffset, sl, d.Area(), c.destOffset,
                                                      dl, c.ignore)
                          : DC::InternalWritePAChar(c.source, c.sourceOffset, sl, d.Area(), c.destOffset, dl,
                                                    c.ignore);
        EXPECT_EQ(st, expected);
        EXPECT_EQ(sl, c.sourceLenAfter);
        EXPECT_EQ(dl, c.destLenAfter);
        if (c.content) {
          // For the heap form the area holds a pointer to the text; for the fixed form it is the
          // text.
          const char* text = ext ? static_cast<const char*>(d.Slot()) : static_cast<const char*>(d.Area());
          // This must stop the test, as building a std::string from null is undefined. An empty
          // result has to be a terminated buffer, not a null slot.
          ASSERT_NE(text, nullptr);
          EXPECT_EQ(std::string(text), c.content);  // terminated right after the text
        }
      }
      // UTF-16 text: the same case in 2-byte units.
      {
        // Widens byte by byte, which is right only while the table holds plain ASCII.
        const std::u16string src(c.source, c.source + std::strlen(c.source));
        const std::u16string prefix(c.prefix, c.prefix + std::strlen(c.prefix));
        char16_t fixed[40];
        std::fill(std::begin(fixed), std::end(fixed), u'#');
        std::copy(prefix.begin(), prefix.end(), fixed);
        // ByteDest lays out single bytes, so the UTF-16 destinations are built by hand here.
        void* slot[1] = {nullptr};
        if (ext && !prefix.empty()) {
          // The heap counts bytes: two for each unit and two for the terminator.
          auto* b = static_cast<char16_t*>(heap.NewBuf(static_cast<int32_t>(2 * prefix.size() + 2)));
          std::copy(prefix.begin(), prefix.end(), b);
          slot[0] = b;
        }
        int32_t sl = c.sourceLen, dl = c.destLen;
        // Offsets and lengths are passed as they stand in the table, because these writers count
        // units and not bytes.
        const CS st = ext ? DC::InternalWriteExtPWChar(&heap, src.c_str(), c.sourceOffset, sl, slot, c.destOffset,
                                                      dl, c.ignore)
                          : DC::InternalWritePWChar(src.c_str(), c.sourceOffset, sl, fixed, c.destOffset, dl,
                                                    c.ignore);
        EXPECT_EQ(st, expected);
        EXPECT_EQ(sl, c.sourceLenAfter);
        EXPECT_EQ(dl, c.destLenAfter);
        if (c.content) {
          const char16_t* text = ext ? static_cast<const char16_t*>(slot[0]) : fixed;
          ASSERT_NE(text, nullptr);
          const std::string expect = c.content;
          EXPECT_EQ(std::u16string(text), std::u16string(expect.begin(), expect.end()));
        }
        // Comes after the comparison, which still reads the buffer. The slot can be null here if
        // nothing was written.
        if (ext) heap.DisposeBuf(slot[0]);
      }
    }
  }
}

TEST(CopyWriters, TextMeasuredUpToItsTerminator) {
  char dest[16];
  // A source length of -1 asks the writer to find the terminator itself.
  int32_t sl = -1, dl = 10;
  EXPECT_EQ(DC::InternalWritePAChar("abcdef", 2, sl, dest, 0, dl, false), CS::csSuccess);
  // The measured length comes back without the skipped part: 6 - 2 = 4.
  EXPECT_EQ(sl, 4);
  EXPECT_EQ(dl, 4);
  EXPECT_STREQ(dest, "cdef");
  char16_t wdest[16];
  // Both lengths were overwritten by the first call. Left at 4, dl would be too little room for
  // the six units.
  sl = -1;
  dl = 10;
  EXPECT_EQ(DC::InternalWritePWChar(u"abcdef", 0, sl, wdest, 0, dl, false), CS::csSuccess);
  EXPECT_EQ(sl, 6);
  EXPECT_EQ(std::u16string(wdest), u"abcdef");
}

// With a DestOffset of 3 the writer keeps "abc" from the old buffer and drops "def", so it has to
// copy that part before it releases the buffer.
TEST(CopyWriters, ExtWriterReplacesTheOldBuffer) {
  TStringHeap heap;
  char* old = heap.AllocStr("abcdef");
  void* slot[1] = {old};
  int32_t sl = 2, dl = 10;
  EXPECT_EQ(DC::InternalWriteExtPAChar(&heap, "XY", 0, sl, slot, 3, dl, false), CS::csSuccess);
  EXPECT_NE(slot[0], old);
  EXPECT_STREQ(static_cast<char*>(slot[0]), "abcXY");
  // Three kept characters plus two new ones.
  EXPECT_EQ(dl, 5);
  // The old buffer went back to the heap: a second release is refused.
  EXPECT_THROW(heap.DisposeBuf(old), Exception);
  heap.DisposeBuf(slot[0]);
}

// Exact copies want the two sizes to be equal: a destination that is too large is refused just
// like one that is too small.
TEST(CopyWriters, ExactCopies) {
  uint8_t dest[8];
  std::memset(dest, 0xAB, sizeof dest);
  const uint8_t src[4] = {1, 2, 3, 4};
  EXPECT_EQ(DC::InternalExactCopyFromBytes(src, 4, dest, 4, false), CS::csSuccess);
  EXPECT_EQ(dest[3], 4);
  std::memset(dest, 0xAB, sizeof dest);
  // Four bytes do not fill six, and without the ignore flag not even the four that match are
  // written.
  EXPECT_EQ(DC::InternalExactCopyFromBytes(src, 4, dest, 6, false), CS::csInvalidBinaryValue);
  EXPECT_EQ(dest[0], 0xAB);
  // When errors are ignored the part that fits is copied, but the status still reports the
  // mismatch. Three bytes go in and the fourth keeps its filler.
  EXPECT_EQ(DC::InternalExactCopyFromBytes(src, 4, dest, 3, true), CS::csInvalidBinaryValue);
  EXPECT_EQ(dest[2], 3);
  EXPECT_EQ(dest[3], 0xAB);

  // The length word 3, low byte first, then the three data bytes.
  uint8_t var[8] = {3, 0, 9, 8, 7};
  std::memset(dest, 0, sizeof dest);
  EXPECT_EQ(DC::InternalExactCopyFromVarBytes(var, dest, 3, false), CS::csSuccess);
  EXPECT_EQ(dest[2], 7);

  TStringHeap heap;
  void* slot[1] = {nullptr};
  int32_t sl = 4, dl = 4;
  // The heap form creates the buffer and its length word in a slot that was null.
  EXPECT_EQ(DC::InternalExactCopyToExtVarBytes(&heap, src, sl, slot, dl, false), CS::csSuccess);
  EXPECT_EQ(GetUnaligned<uint16_t>(slot[0]), 4);
  heap.DisposeBuf(slot[0]);
}

TEST(CopyReaders, LongVarBytesAreNotEmpty) {
  // Length words above 32767 are unsigned counts.
  std::vector<uint8_t> var(2 + 40000, 'a');
  PutUnaligned<uint16_t>(var.data(), 40000);
  AnsiString s;
  int32_t len = 0;
  DC::InternalVarBytesToAStr(var.data(), s, len);
  EXPECT_EQ(len, 40000);
  EXPECT_EQ(s.size(), 40000u);
  WideString w;
  DC::InternalVarBytesToWStr(var.data(), w, len);
  EXPECT_EQ(len, 40000);
  EXPECT_EQ(w.size(), 40000u);
  // Checking the last character shows that the copy ran to the end and not just that the size was
  // set.
  EXPECT_EQ(w[39999], u'a');
  std::vector<uint8_t> dest(40000);
  EXPECT_EQ(DC::InternalExactCopyFromVarBytes(var.data(), dest.data(), 40000, false), CS::csSuccess);
  EXPECT_EQ(dest[39999], 'a');
  PutUnaligned<uint16_t>(var.data(), 65535);
  // The resize keeps the length word written just before, but may move the storage, so data() is
  // fetched again for the read. 65535 is the largest count a 16-bit word can hold.
  var.resize(2 + 65535, 'b');
  DC::InternalVarBytesToAStr(var.data(), s, len);
  EXPECT_EQ(len, 65535);
}

TEST(CopyReaders, BinaryAsText) {
  // Every byte is one character: zero bytes are kept, and no two bytes are
  // read as one UTF-16 unit.
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {{0x41, 0x42, 0, 0}, std::u16string(u"AB\0\0", 4)},
      {{0, 0, 0, 0}, std::u16string(4, u'\0')},
      {{0, 0x41}, std::u16string(u"\0A", 2)},
      {{0x41, 0, 0x42}, std::u16string(u"A\0B", 3)},
      {{0xFF, 0x80}, u"\u00FF\u0080"},
      {{}, u""},
  };
  for (const auto& c : cases) {
    AnsiString s;
    int32_t len = static_cast<int32_t>(c.bytes.size());
    // For the empty case data() may be null, so a length of 0 must be enough for the reader.
    DC::InternalBytesToAStr(c.bytes.data(), len, s);
    EXPECT_EQ(len, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(s, AnsiString(c.bytes.begin(), c.bytes.end()));
    WideString w;
    // Set again because the first reader received it by reference.
    len = static_cast<int32_t>(c.bytes.size());
    DC::InternalBytesToWStr(c.bytes.data(), len, w);
    EXPECT_EQ(w, c.text);
    // The length is in characters and equals the byte count, as each byte widens to one unit.
    EXPECT_EQ(len, static_cast<int32_t>(c.text.size()));
  }
  // The length word covers three bytes; the sixth element lies outside and must not show up in the
  // text.
  uint8_t var[6] = {3, 0, 0x41, 0, 0x42};
  WideString w;
  int32_t len;
  DC::InternalVarBytesToWStr(var, w, len);
  EXPECT_EQ(w, std::u16string(u"A\0B", 3));
  EXPECT_EQ(len, 3);
}

// Numbers yield their storage size, while strings include a terminator: "abc" gives 4 bytes.
TEST(CopyReaders, VariantBytes) {
  struct Case {
    Variant v;
    CS status;
    size_t count;
  } cases[] = {
      {Variant(), CS::csSuccess, 0},
      {Variant::Null(), CS::csSuccess, 0},
      {Variant(static_cast<short>(5)), CS::csSuccess, 2},
      {Variant(7), CS::csSuccess, 4},
      {Variant(1.5), CS::csSuccess, 8},
      {Variant(static_cast<long long>(9)), CS::csSuccess, 8},
      {Variant(true), CS::csSuccess, 1},
      {Variant(AnsiString("abc")), CS::csSuccess, 4},
      {Variant(WideString(u"\u00e9t\u00e9")), CS::csSuccess, 8},  // 3 units + terminator
      {Variant::FromBytes(TBytes{1, 2, 3}), CS::csSuccess, 3},
      {VarArrayOf({Variant(1), Variant(2)}), CS::csInvalidDataMapping, 0},
  };
  for (const auto& c : cases) {
    // Starts with one byte in it, so the cases that expect 0 show that the old content is cleared,
    // also when the array is refused.
    TBytes data{9};
    EXPECT_EQ(DC::InternalVariantToBytes(c.v, data), c.status) << c.v.VarType();
    EXPECT_EQ(data.size(), c.count) << c.v.VarType();
  }
  TBytes data;
  DC::InternalVariantToBytes(Variant(0x01020304), data);
  // The low byte of the integer comes first.
  EXPECT_EQ(data[0], 4);
}

// ---- blobs and memos ---------------------------------------------------------------------

namespace {

// The bytes are stored as given; the flag only sets the kind the blob starts with, and a later
// write can change it.
TSharedPtr<TBlob> MakeBlob(const std::string& bytes = "", bool unicode = false) {
  auto b = TSharedPtr<TBlob>::Adopt(new TBlob(unicode));
  if (!bytes.empty()) b->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  return b;
}

// Reads the blob back as raw bytes whatever its kind, so UTF-16 text shows up as two bytes per
// unit.
std::string BlobBytes(TBlob* b) {
  std::string s(b->GetSize(), '\0');
  if (!s.empty()) b->Read(0, static_cast<uint32_t>(s.size()), s.data());
  return s;
}

}  // namespace

TEST(BlobWriters, CopyToBlob) {
  struct Case {
    const char* name;
    const char* old;
    // A destLen of 0 means no limit for a blob, whereas for the byte writers it means no room.
    int32_t sourceOffset, destOffset, destLen;
    bool ignore;
    CS status;
    const char* after;
    int32_t destLenAfter;
  } cases[] = {
      {"no limit", "0123456789ABCDEF", 0, 0, 0, false, CS::csSuccess, "hello", 5},
      {"exact limit", "", 0, 0, 5, false, CS::csSuccess, "hello", 5},
      {"one short", "old", 0, 0, 4, false, CS::csBinaryTruncated, "old", 4},
      {"one short ignored", "old", 0, 0, 4, true, CS::csBinaryTruncated, "hell", 4},
      {"offset keeps the start", "0123456789ABCDEF", 0, 10, 0, false, CS::csSuccess, "0123456789helloF", 15},
      {"source offset", "", 3, 0, 0, false, CS::csSuccess, "lo", 2},
  };
  // At offset 0 the new bytes replace the whole blob, so 16 old bytes shrink to "hello". At offset
  // 10 they overwrite positions 10 to 14, and the old "F" at 15 survives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blob = MakeBlob(c.old);
    int32_t sl = 5, dl = c.destLen;
    EXPECT_EQ(DC::InternalCopyToBlob("hello", c.sourceOffset, sl, blob.Get(), c.destOffset, dl, c.ignore), c.status);
    EXPECT_EQ(BlobBytes(blob.Get()), c.after);
    // After a refused write only the blob's content is checked, not the returned length.
    if (c.status == CS::csSuccess || c.ignore) {
      EXPECT_EQ(dl, c.destLenAfter);
    }
  }
  int32_t sl = 1, dl = 0;
  // A null blob raises an exception instead of returning a status.
  EXPECT_THROW(DC::InternalCopyToBlob("x", 0, sl, nullptr, 0, dl, false), Exception);
}

TEST(BlobWriters, MemoKindsAreChecked) {
  auto memo = MakeBlob();
  // The source length goes in as 0 and yet "abc" arrives, so these writers take the text up to its
  // terminator.
  int32_t sl = 0, dl = 0;
  EXPECT_EQ(DC::InternalAStrToMemo("abc", 0, sl, memo.Get(), 0, dl, false), CS::csSuccess);
  EXPECT_FALSE(memo->IsUnicode());
  EXPECT_EQ(BlobBytes(memo.Get()), "abc");
  // The length comes back through dl, and any value other than 0 would limit the next write.
  dl = 0;
  EXPECT_EQ(DC::InternalAStrToMemo("de", 0, sl, memo.Get(), 3, dl, false), CS::csSuccess);
  EXPECT_EQ(BlobBytes(memo.Get()), "abcde");
  dl = 4;
  EXPECT_EQ(DC::InternalAStrToMemo("abcdef", 0, sl, memo.Get(), 0, dl, false), CS::csStringTruncated);

  auto wide = MakeBlob();
  dl = 0;
  // The blob was created as 8-bit. A write at offset 0 replaces everything and may turn it into a
  // UTF-16 one.
  EXPECT_EQ(DC::InternalWStrToWideMemo(u"xy", 0, sl, wide.Get(), 0, dl, false, true), CS::csSuccess);
  EXPECT_TRUE(wide->IsUnicode());
  EXPECT_EQ(wide->GetSize(), 4u);
  // Two units, although the blob holds 4 bytes.
  EXPECT_EQ(dl, 2);
  // 8-bit text into a non-empty UTF-16 blob at an offset is an internal error.
  dl = 0;
  EXPECT_THROW(DC::InternalAStrToMemo("q", 0, sl, wide.Get(), 1, dl, false), Exception);
  dl = 0;
  // The same the other way round: at an offset the old 8-bit part would stay, and one blob cannot
  // hold both kinds.
  EXPECT_THROW(DC::InternalWStrToWideMemo(u"q", 0, sl, memo.Get(), 1, dl, false, true), Exception);
}

TEST(BlobReaders, ExactAndRangedReads) {
  uint8_t dest[12];
  std::memset(dest, 0xAB, sizeof dest);
  auto empty = MakeBlob();
  // An empty blob counts as a match for any size asked here: the 8 bytes are zeroed and the byte
  // after them is left alone.
  EXPECT_EQ(DC::InternalExactCopyFromBlob(empty.Get(), dest, 8, false), CS::csSuccess);
  EXPECT_EQ(dest[7], 0);
  EXPECT_EQ(dest[8], 0xAB);
  auto ten = MakeBlob("0123456789");
  std::memset(dest, 0xAB, sizeof dest);
  EXPECT_EQ(DC::InternalExactCopyFromBlob(ten.Get(), dest, 8, false), CS::csInvalidBlobValue);
  EXPECT_EQ(dest[0], 0xAB);
  // The first 8 of the 10 bytes are delivered, together with the error status.
  EXPECT_EQ(DC::InternalExactCopyFromBlob(ten.Get(), dest, 8, true), CS::csInvalidBlobValue);
  EXPECT_EQ(dest[7], '7');
  EXPECT_EQ(dest[8], 0xAB);

  TStringHeap heap;
  struct Case {
    const char* name;
    int32_t sourceOffset, destOffset, destLen;
    bool ignore;
    CS status;
    int32_t destLenAfter;
    const char* bytes;
  } cases[] = {
      {"whole", 0, 0, 10, false, CS::csSuccess, 10, "0123456789"},
      {"from offset", 4, 0, 10, false, CS::csSuccess, 6, "456789"},
      {"one short", 0, 0, 9, false, CS::csBinaryTruncated, 9, nullptr},
      {"one short ignored", 0, 0, 9, true, CS::csBinaryTruncated, 9, "012345678"},
      {"offset beyond the end", 12, 0, 10, true, CS::csBinaryTruncated, 0, ""},
  };
  for (Form form : {Form::Fixed, Form::Var, Form::Ext, Form::ExtVar}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + c.name);
      ByteDest d(form, heap, "");
      // The source length is only an output here; the readers take the size from the blob.
      int32_t sl = 0, dl = c.destLen;
      CS st;
      switch (form) {
        case Form::Fixed: st = DC::InternalCopyFromBlobToBytes(ten.Get(), c.sourceOffset, sl, d.Area(), c.destOffset, dl, c.ignore); break;
        case Form::Var: st = DC::InternalCopyFromBlobToVarBytes(ten.Get(), c.sourceOffset, sl, d.Area(), c.destOffset, dl, c.ignore); break;
        case Form::Ext: st = DC::InternalCopyFromBlobToExtBytes(&heap, ten.Get(), c.sourceOffset, sl, d.Area(), c.destOffset, dl, c.ignore); break;
        default: st = DC::InternalCopyFromBlobToExtVarBytes(&heap, ten.Get(), c.sourceOffset, sl, d.Area(), c.destOffset, dl, c.ignore); break;
      }
      EXPECT_EQ(st, c.status);
      // What is left after the offset, even when that is negative: offset 12 in a blob of 10 gives
      // -2.
      EXPECT_EQ(sl, 10 - c.sourceOffset);
      if (c.bytes) {
        EXPECT_EQ(dl, c.destLenAfter);
        if (form == Form::Ext) {
          // A byte buffer of exactly DestOffset + count bytes.
          if (dl > 0) {
            EXPECT_EQ(std::string(static_cast<const char*>(d.Slot()), static_cast<size_t>(dl)), c.bytes);
          }
        } else {
          EXPECT_EQ(d.Read(dl), c.bytes);
        }
      } else {
        // A refused read leaves the room as it was passed in.
        EXPECT_EQ(dl, c.destLen);
      }
    }
  }
}

TEST(MemoReaders, RoomAndKinds) {
  auto memo = MakeBlob("abcdef");
  AnsiString s;
  int32_t so = 0, sl = 0;
  // A room of -1 means no limit.
  EXPECT_EQ(DC::InternalMemoToAStr(memo.Get(), so, sl, 0, -1, s), CS::csSuccess);
  EXPECT_EQ(s, "abcdef");
  so = 2;
  // Four characters follow offset 2 and three fit. The cut text is delivered with the truncation
  // status; this reader has no ignore flag.
  EXPECT_EQ(DC::InternalMemoToAStr(memo.Get(), so, sl, 0, 3, s), CS::csStringTruncated);
  EXPECT_EQ(s, "cde");
  EXPECT_EQ(sl, 4);
  // The reader resets the offset to 0 after applying it, so it has to be set again before each
  // read that needs one.
  EXPECT_EQ(so, 0);
  so = 0;
  EXPECT_EQ(DC::InternalMemoToAStr(memo.Get(), so, sl, 0, 6, s), CS::csSuccess);

  WideString w;
  EXPECT_EQ(DC::InternalMemoToWStr(memo.Get(), so, sl, 0, 1, w, true), CS::csSuccess);
  EXPECT_EQ(w, u"abcdef");  // offsets and limits are not applied
  EXPECT_EQ(sl, 6);

  const std::u16string text = u"xyz";
  auto wide = MakeBlob(std::string(reinterpret_cast<const char*>(text.data()), 6), true);
  // The offset counts units, not bytes: 1 skips the whole "x".
  so = 1;
  EXPECT_EQ(DC::InternalWideMemoToWStr(wide.Get(), so, sl, 0, -1, w, true), CS::csSuccess);
  EXPECT_EQ(w, u"yz");
  // A room of 0 is no limit either, and the offset is 0 again after the read before.
  EXPECT_EQ(DC::InternalWideMemoToAStr(wide.Get(), so, sl, 0, 0, s, true), CS::csSuccess);
  EXPECT_EQ(s, "xyz");

  // Reading a blob as the other kind raises an exception and is not reported by status.
  EXPECT_THROW(DC::InternalMemoToAStr(wide.Get(), so, sl, 0, -1, s), Exception);
  EXPECT_THROW(DC::InternalWideMemoToWStr(memo.Get(), so, sl, 0, -1, w, true), Exception);
  // With the last argument false this reader accepts the 8-bit memo that it has just refused.
  EXPECT_NO_THROW(DC::InternalWideMemoToWStr(memo.Get(), so, sl, 0, -1, w, false));
  // Here false has the opposite effect: the memo that was read with true above is now refused.
  EXPECT_THROW(DC::InternalMemoToWStr(memo.Get(), so, sl, 0, -1, w, false), Exception);
  EXPECT_THROW(DC::InternalMemoToAStr(nullptr, so, sl, 0, -1, s), Exception);
}
