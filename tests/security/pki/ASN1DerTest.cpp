// Reading DER and BER into template trees, the value conversions, and
// building DER from set values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ASN1TestUtil.h"
#include "runtime/NXClasses.h"
#include "runtime/NXDateTime.h"
#include "security/pki/QbASN1.h"

namespace ombrix {
namespace {

using DT = TQbASN1DataType;
using test::CodeOf;
using test::Hex;
using test::ToHex;

// Three outcomes of a read: ParseText returns true, returns false, or raises seWrongDataFormat.
constexpr int kTrue = 1, kFalse = 0, kFormatError = -1;

// One template with the DER or BER data read against it. The check runs after a match and may be
// null when the outcome says enough.
struct ReadCase {
  const char* what;
  const char* tmpl;
  const char* hex;
  int expect;
  std::function<void(TQbASN1Compiler&)> check;
};

// Covers optional elements, explicit and implicit tags, indefinite lengths, arrays, CHOICE and
// ANY. Every case gets a new compiler, so no values carry over from one to the next.
TEST(ASN1Read, MatchesDataAgainstTemplates) {
  const char* kVersioned = "SEQ {\"Version\" OPTIONAL [0] INT, \"SerialNumber\" INT}";
  const char* kTime = "\"T\" CHOICE {UTCTIME, GENTIME}";
  const char* kTwo = "SEQ {\"A\" INT, \"B\" OPTIONAL INT}";
  // Data that does not fit the template and data that cannot be decoded must stay apart. In 30 03
  // 02 05 01 the INTEGER claims 5 octets where 1 is left, and the result is false. In 30 03 02 82
  // 01 the octet 82 calls for two length octets where one is left, and that raises the format
  // error.
  const ReadCase cases[] = {
      {"optional explicit element absent", kVersioned, "30 03 02 01 05", kTrue,
       [](TQbASN1Compiler& c) {
         // The first tag inside is 02, not A0, so Version is passed over and the same octets are
         // matched against SerialNumber.
         EXPECT_TRUE(c.GetValueByName("Version")->GetIsNull());
         EXPECT_EQ(c.GetValueByName("SerialNumber")->GetAsInteger(), 5);
       }},
      {"optional explicit element present", kVersioned, "30 08 A0 03 02 01 02 02 01 05", kTrue,
       [](TQbASN1Compiler& c) {
         TQbLexemInfo* v = c.GetValueByName("Version");
         EXPECT_EQ(v->GetAsInteger(), 2);
         // The info size of an explicitly tagged element covers both headers, A0 03 and 02 01. The
         // wrapper must hold exactly its element: A0 04 around 02 01 02 leaves one octet over, and
         // that case returns false.
         EXPECT_EQ(v->GetInfoSize(), 4);
         // The offset points at the wrapper's tag, just after the outer header 30 08.
         EXPECT_EQ(v->GetOffset(), 2);
         EXPECT_EQ(ToHex(v->GetEncodedData()), "a003020102");
         EXPECT_EQ(ToHex(v->GetAsBytes()), "02");
         EXPECT_EQ(c.GetValueByName("SerialNumber")->GetAsInteger(), 5);
       }},
      {"UTCTime alternative", kTime, "17 0D 343931323331323335393539 5A", kTrue,
       [](TQbASN1Compiler& c) {
         // After the read, the lexem reports the type that was found and no longer the CHOICE. The
         // two-digit year 49 means 2049.
         EXPECT_EQ(c.GetRoot()->GetDataType(), DT::dtUTCTime);
         EXPECT_EQ(c.GetRoot()->GetAsDateTime().Value, EncodeDateTime(2049, 12, 31, 23, 59, 59, 0).Value);
       }},
      {"GeneralizedTime alternative", kTime, "18 0F 3230323430323239313230303030 5A", kTrue,
       [](TQbASN1Compiler& c) {
         EXPECT_EQ(c.GetRoot()->GetDataType(), DT::dtGeneralizedTime);
         EXPECT_EQ(c.GetRoot()->GetAsDateTime().Value, EncodeDateTime(2024, 2, 29, 12, 0, 0, 0).Value);
       }},
      {"INTEGER where a time is due", kTime, "02 01 05", kFalse, nullptr},
      {"indefinite SEQUENCE", kTwo, "30 80 02 01 05 00 00", kTrue,
       [](TQbASN1Compiler& c) {
         EXPECT_EQ(c.GetValueByName("A")->GetAsInteger(), 5);
         EXPECT_TRUE(c.GetValueByName("B")->GetIsNull());
         EXPECT_TRUE(c.GetRoot()->GetIndefiniteLength());
         // For an indefinite length, the size includes the end-of-contents octets: 3 for the
         // INTEGER and 2 for 00 00.
         EXPECT_EQ(c.GetRoot()->GetSize(), 5);
         EXPECT_EQ(ToHex(c.GetRoot()->GetEncodedData()), "3080020105" "0000");
       }},
      {"indefinite SEQUENCE without end-of-contents", kTwo, "30 80 02 01 05", kFormatError, nullptr},
      {"end-of-contents before a required element", "SEQ {\"A\" INT, \"B\" INT}", "30 80 02 01 05 00 00", kFalse,
       nullptr},
      {"data ends before a required element", "SEQ {\"A\" INT, \"B\" INT}", "30 03 02 01 05", kFalse, nullptr},
      {"extra elements and trailing bytes are not examined", "SEQ {\"A\" INT}", "30 06 02 01 05 02 01 06 FF FF",
       kTrue, [](TQbASN1Compiler& c) { EXPECT_EQ(c.GetValueByName("A")->GetAsInteger(), 5); }},
      {"nine length octets", "SEQ {\"A\" INT}", "30 89 01 00 00 00 00 00 00 00 00", kFormatError, nullptr},
      {"8-octet length with the top bit set", "SEQ {\"A\" INT}", "30 88 80 00 00 00 00 00 00 03 02 01 05",
       kFormatError, nullptr},
      {"length octets beyond the content", "SEQ {\"A\" INT}", "30 03 02 82 01", kFormatError, nullptr},
      {"element longer than its parent", "SEQ {\"A\" INT}", "30 03 02 05 01", kFalse, nullptr},
      {"ANY meets a context-specific element", "SEQ {\"X\" ANY}", "30 05 A0 03 02 01 07", kTrue,
       [](TQbASN1Compiler& c) {
         // A0 names no universal type, so the lexem reports dtPrintableString. Its bytes are the
         // three octets inside A0, without that header.
         EXPECT_EQ(c.GetValueByName("X")->GetDataType(), DT::dtPrintableString);
         EXPECT_EQ(ToHex(c.GetValueByName("X")->GetAsBytes()), "020107");
       }},
      {"fixed OID of another value", "SEQ {OID(1.2.840.113549.1.1.1), NULL}",
       "30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00", kFalse, nullptr},
      {"fixed OID of its value", "SEQ {OID(1.2.840.113549.1.1.1), NULL}",
       "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00", kTrue, nullptr},
      {"explicit wrapper longer than its element", "SEQ {\"V\" [0] INT}", "30 06 A0 04 02 01 02 00", kFalse,
       nullptr},
      {"explicit wrapper shorter than its element", "SEQ {\"V\" [0] INT}", "30 05 A0 02 02 02 01 02", kFalse,
       nullptr},
      {"indefinite length on a primitive encoding", "SEQ {\"A\" OCTSTR}", "30 80 04 80 01 00 00 00 00", kFalse,
       nullptr},
      {"indefinite SET OF", "SEQ {\"L\" SET[] {\"V\" INT}}", "30 80 31 80 02 01 01 02 01 02 00 00 00 00", kTrue,
       [](TQbASN1Compiler& c) {
         // The array ends at its own 00 00, and the second pair closes the outer SEQUENCE. The
         // size 8 is two items of 3 octets plus the array's end marker.
         TQbLexemInfo* l = c.GetValueByName("L");
         ASSERT_EQ(l->GetValueCount(), 2);
         EXPECT_EQ(l->GetValue(0)->GetValueByName("V")->GetAsInteger(), 1);
         EXPECT_EQ(l->GetValue(1)->GetValueByName("V")->GetAsInteger(), 2);
         EXPECT_EQ(l->GetSize(), 8);
       }},
      {"indefinite explicit wrapper", "SEQ {\"V\" [0] INT, \"W\" INT}",
       "30 80 A0 80 02 01 07 00 00 02 01 08 00 00", kTrue,
       [](TQbASN1Compiler& c) {
         EXPECT_EQ(c.GetValueByName("V")->GetAsInteger(), 7);
         // The encoded data runs from the wrapper's tag through its 00 00. W would be read from
         // the wrong place if that marker were not skipped.
         EXPECT_EQ(ToHex(c.GetValueByName("V")->GetEncodedData()), "a080020107" "0000");
         EXPECT_EQ(c.GetValueByName("W")->GetAsInteger(), 8);
       }},
      {"indefinite ANY is walked to its end", "SEQ {\"X\" ANY, \"Y\" INT}", "30 80 30 80 30 80 00 00 00 00 02 01 09 00 00",
       kTrue,
       [](TQbASN1Compiler& c) {
         // Nested indefinite lengths have to be followed level by level: the inner 30 80 00 00
         // takes 4 octets and the outer end marker 2. Stopping at the first 00 00 would leave Y
         // misplaced.
         EXPECT_EQ(c.GetValueByName("X")->GetSize(), 6);
         EXPECT_EQ(c.GetValueByName("Y")->GetAsInteger(), 9);
       }},
      {"a tagged ANY takes only its tag", "SEQ {\"N\" OPTIONAL [0] ANY, \"P\" [1] ANY}", "30 05 A1 03 0C 01 41",
       kTrue,
       [](TQbASN1Compiler& c) {
         // A tag narrows what an ANY accepts: A1 does not fit [0], so the optional N stays empty
         // and P takes the element.
         EXPECT_TRUE(c.GetValueByName("N")->GetIsNull());
         EXPECT_EQ(ToHex(c.GetValueByName("P")->GetAsBytes()), "0c0141");
       }},
      {"an array item that takes nothing ends the array", "SEQ {\"L\" SEQ[] {\"V\" OPTIONAL INT}}",
       "30 04 30 02 05 00", kTrue, [](TQbASN1Compiler& c) { EXPECT_EQ(c.GetValueByName("L")->GetValueCount(), 0); }},
      {"identifier of more than one octet", "SEQ {\"A\" ANY}", "30 04 1F 81 00 00", kFalse, nullptr},
      {"BOOLEAN of two octets", "\"B\" BOOL", "01 02 FF FF", kFalse, nullptr},
      {"NULL with content", "\"N\" NULL", "05 01 00", kFalse, nullptr},
      {"empty INTEGER", "\"I\" INT", "02 00", kFalse, nullptr},
      {"encapsulated BIT STRING without content", "\"B\" BIT {\"Y\" INT}", "03 00", kFormatError, nullptr},
      {"encapsulated BIT STRING", "\"B\" BIT {\"Y\" INT}", "03 04 00 02 01 09", kTrue,
       [](TQbASN1Compiler& c) { EXPECT_EQ(c.GetValueByName("Y")->GetAsInteger(), 9); }},
      {"implicitly tagged SEQUENCE OF", "SEQ {\"L\" [1] IMPLICIT SEQ[] {\"V\" INT}}", "30 08 A1 06 02 01 01 02 01 02",
       kTrue, [](TQbASN1Compiler& c) { EXPECT_EQ(c.GetValueByName("L")->GetValueCount(), 2); }},
      {"explicitly tagged CHOICE", "SEQ {\"P\" [0] CHOICE {\"N\" OID, \"I\" INT}}", "30 05 A0 03 02 01 04", kTrue,
       [](TQbASN1Compiler& c) {
         // The wrapper A0 belongs to the CHOICE, and the tag 02 inside it selects I. The CHOICE
         // then passes the value of its alternative through.
         EXPECT_TRUE(c.GetValueByName("P")->GetChoiceLexem()->Name() == "I");
         EXPECT_EQ(c.GetValueByName("P")->GetAsInteger(), 4);
       }},
      {"untagged OPTIONAL CHOICE without a fitting alternative is passed over",
       "SEQ {\"C\" OPTIONAL CHOICE {\"N\" OID, \"S\" SEQ {INT}}, \"I\" INT}", "30 03 02 01 04", kTrue,
       [](TQbASN1Compiler& c) { EXPECT_EQ(c.GetValueByName("I")->GetAsInteger(), 4); }},
  };
  for (const ReadCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    TQbASN1Compiler c;
    if (rc.expect == kFormatError) {
      EXPECT_EQ(CodeOf([&] { c.ParseText(rc.tmpl, Hex(rc.hex)); }), TQbErrorCode::seWrongDataFormat);
      continue;
    }
    bool ok = false;
    // The exception is ruled out first, because otherwise a read that raised would look the same
    // as one that returned false.
    ASSERT_EQ(CodeOf([&] { ok = c.ParseText(rc.tmpl, Hex(rc.hex)); }), TQbErrorCode::seSuccess);
    EXPECT_EQ(ok, rc.expect == kTrue);
    // After a failed read the tree is not examined.
    if (ok && rc.check) rc.check(c);
  }
}

// A CHOICE read keeps no position itself; its chosen alternative has one.
TEST(ASN1Read, ChoiceIsReachedThroughItsAlternative) {
  TQbASN1Compiler c;
  ASSERT_TRUE(c.ParseText("SEQ {\"Sid\" CHOICE {\"Iss\" SEQ {INT}, \"Ski\" [0] IMPLICIT OCTSTR}}",
                          Hex("30 04 80 02 AB CD")));
  // LexemByName gives the CHOICE itself, while GetValueByName goes on to the chosen alternative.
  // The tag 80 selects Ski here.
  TQbLexemInfo* sid = c.Tree()->LexemByName("Sid");
  EXPECT_TRUE(sid->GetIsNull());
  TQbLexemInfo* alt = c.GetValueByName("Sid");
  EXPECT_EQ(alt->Name(), "Ski");
  EXPECT_FALSE(alt->GetIsNull());
  EXPECT_EQ(ToHex(alt->GetAsBytes()), "abcd");
  // The stream slice of the value.
  TQbStreamInfoRec si = alt->GetAsStreamInfo();
  // The slice covers the content alone: the headers 30 04 and 80 02 take positions 0 to 3.
  EXPECT_EQ(si.Position, 4);
  EXPECT_EQ(si.Size, 2);
  // An element that was not present reads as empty.
  TQbASN1Compiler d;
  ASSERT_TRUE(d.ParseText("SEQ {\"A\" OPTIONAL INT, \"B\" OPTIONAL OCTSTR}", Hex("30 00")));
  EXPECT_EQ(d.GetValueByName("A")->GetAsInteger(), 0);
  EXPECT_TRUE(d.GetValueByName("B")->GetAsBytes().empty());
}

// Reading from a stream of the caller's, from its current position.
TEST(ASN1Read, ReadsFromTheStreamPosition) {
  TQbASN1Compiler d;
  TBytesStream t(Hex("FF FF 30 06 02 01 05 02 01 07"));
  t.SetPosition(2);
  ASSERT_TRUE(d.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, &t));
  // Offsets count from the start of the stream, not from where the read began. FF FF 30 06 takes
  // positions 0 to 3, so R starts at 4.
  EXPECT_EQ(d.GetValueByName("R")->GetOffset(), 4);
  EXPECT_EQ(d.GetValueByName("S")->GetAsInteger(), 7);
  // A slice of a byte array.
  TBytes whole = Hex("00 30 06 02 01 05 02 01 07 00");
  ASSERT_TRUE(d.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, whole, 1, 8));
  EXPECT_EQ(d.GetValueByName("R")->GetAsInteger(), 5);
  // Offset 4 plus count 7 makes 11, one more than the 10 bytes of the array.
  EXPECT_EQ(CodeOf([&] { d.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, whole, 4, 7); }),
            TQbErrorCode::seInvalidInputArgs);
}

// A caller's stream much longer than the value at its start: every byte
// after the given ones reads as zero. It counts what is read.
class TLongStream : public TStream {
public:
  TLongStream(TBytes head, int64_t size) : FHead(std::move(head)), FSize(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    // The count is cut to what is left before FSize. At or past the end the result is 0, never a
    // negative number.
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, FSize - FPos)));
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < n; ++i) {
      // Bytes are made up on the fly, so a stream of many megabytes needs no memory beyond its
      // head.
      const int64_t at = FPos + i;
      out[i] = at < static_cast<int64_t>(FHead.size()) ? FHead[static_cast<size_t>(at)] : 0;
    }
    FPos += n;
    FRead += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // An origin at the end adds the offset to the size, so a negative offset steps back from the
    // end. The position is not clamped; Read copes with one past the end.
    FPos = origin == TSeekOrigin::soBeginning ? offset : origin == TSeekOrigin::soCurrent ? FPos + offset : FSize + offset;
    return FPos;
  }
  void SetSize(int64_t) override {}
  // Total over all reads. Seeking back does not lower it, so bytes read twice count twice.
  int64_t BytesRead() const { return FRead; }

private:
  TBytes FHead;
  int64_t FSize;
  int64_t FPos = 0;
  int64_t FRead = 0;
};

// Reading a caller's stream takes the bytes of the value, found by its
// headers, not everything up to the stream's end.
TEST(ASN1Read, StreamIsReadOnlyAsFarAsTheValue) {
  // 64 MiB, far more than the limit of 4096 bytes checked below.
  constexpr int64_t kLong = int64_t{64} << 20;
  // The octets of one value and whether reading it should succeed. In the last case the length is
  // 0x7FFFFFFF, which is more than the whole stream holds.
  const struct {
    const char* What;
    const char* Hex;
    bool Matches;
  } cases[] = {
      {"definite", "30 06 02 01 05 02 01 07", true},
      {"indefinite", "30 80 02 01 05 02 01 07 00 00", true},
      {"indefinite, nested", "30 80 02 01 05 02 01 07 00 00 30 80 30 80 00 00 00 00", true},
      {"length beyond the stream", "30 84 7F FF FF FF 02 01 05", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The FF in front puts the value at position 1, so a read that started at 0 would not match.
    TLongStream stream(Hex(std::string("FF ") + c.Hex), kLong);
    stream.SetPosition(1);
    TQbASN1Compiler d;
    bool matched = false;
    const TQbErrorCode code = CodeOf([&] { matched = d.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, &stream); });
    // A result of false and a raised error both count as no match here.
    EXPECT_EQ(matched && code == TQbErrorCode::seSuccess, c.Matches);
    // Parsing must put the caller's position back, after a failure as well as after a match.
    EXPECT_EQ(stream.GetPosition(), 1);
    // The margin allows for reading ahead in blocks, but not for copying the stream, and not for
    // trusting the huge length in the last case.
    EXPECT_LT(stream.BytesRead(), 4096);
    if (c.Matches) {
      EXPECT_EQ(d.GetValueByName("S")->GetAsInteger(), 7);
    }
  }
}

// An array beyond 32-bit offsets is refused, not cut to 2^31 - 1 bytes.
TEST(ASN1Read, ArrayOver2GiBIsRefused) {
  // One byte more than a signed 32-bit offset can count: 2147483648 bytes.
  TBytes data(static_cast<size_t>(INT32_MAX) + 1);
  const TBytes value = Hex("30 06 02 01 05 02 01 07");
  // A valid value stands at the start, so the refusal can come from the array's size alone and not
  // from its content.
  std::copy(value.begin(), value.end(), data.begin());
  TQbASN1Compiler d;
  EXPECT_EQ(CodeOf([&] { d.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, data); }), TQbErrorCode::seInvalidInputArgs);
}

// Selects the getter that a table row calls.
enum class G { Int, Str, Wide, Big, Bytes, Oid, Time, Bool };

std::string Show(TDateTime t) {
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(t, y, mo, d, h, mi, s, ms);
  char buf[40];
  // Even six numbers of five digits with five separators take 35 characters and the closing zero,
  // so the buffer of 40 is enough.
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
  return buf;
}

// One getter call. The content is hexadecimal without the header, which the test adds from the tag
// and the content's size. Where expected is set, the error is seSuccess.
struct GetterCase {
  const char* kw;
  uint8_t tag;
  const char* content;
  G getter;
  const char* expected;  // nullptr: the error below
  TQbErrorCode error;
};

// A getter has to fit both the type and the content. The string form of INT is its hexadecimal
// octets, so 00FF reads as 255 or as 00FF. Nine octets are too many for GetAsInteger, but
// GetAsBigInteger takes them. The first octet of a BIT STRING counts unused bits and may be 0 to
// 7, so 08 is refused.
TEST(ASN1Values, GettersReadOnlyValidContent) {
  using E = TQbErrorCode;
  // Ten FF octets and 7F form one arc of 11 groups of 7 bits, 77 bits in all, which is more than
  // 64 bits can hold.
  const std::string bigArc = "2A" + std::string(20, 'F') + "7F";
  // 2A stands for two arcs and each of the 128 octets 11 adds one, so this value has 130 arcs.
  const std::string longOid = "2A" + std::string(256, '1');
  // An OID packs its first two arcs into one number: 2A is 42 = 1 * 40 + 2, hence 1.2. 88 37 is 8
  // * 128 + 55 = 1079, and 1079 - 80 gives 2.999. 2A86 ends in the middle of an arc, and an arc
  // may not begin with 80. For UTCTIME the years 50 to 99 are 19xx and the rest 20xx. C0AF is an
  // overlong UTF-8 form and EDA080 a surrogate; both are refused.
  const GetterCase cases[] = {
      {"INT", 0x02, "05", G::Int, "5", E::seSuccess},
      {"INT", 0x02, "05", G::Str, "05", E::seSuccess},
      {"INT", 0x02, "05", G::Big, "05", E::seSuccess},
      {"INT", 0x02, "00FF", G::Int, "255", E::seSuccess},
      {"INT", 0x02, "00FF", G::Str, "00FF", E::seSuccess},
      {"INT", 0x02, "00FF", G::Big, "ff", E::seSuccess},
      {"INT", 0x02, "010203040506070809", G::Int, nullptr, E::seCannotConvert},
      {"INT", 0x02, "010203040506070809", G::Big, "010203040506070809", E::seSuccess},
      {"INT", 0x02, "05", G::Bool, nullptr, E::seCannotConvert},
      {"INT", 0x02, "05", G::Oid, nullptr, E::seCannotConvert},
      {"ENUM", 0x0A, "01", G::Int, "1", E::seSuccess},
      {"OID", 0x06, "550403", G::Oid, "2.5.4.3", E::seSuccess},
      {"OID", 0x06, "2A864886F70D", G::Str, "1.2.840.113549", E::seSuccess},
      {"OID", 0x06, "8837", G::Oid, "2.999", E::seSuccess},
      {"OID", 0x06, "2A86", G::Oid, nullptr, E::seWrongDataFormat},
      {"OID", 0x06, "2A804801", G::Oid, nullptr, E::seWrongDataFormat},
      {"OID", 0x06, "80 01", G::Oid, nullptr, E::seWrongDataFormat},
      {"OID", 0x06, bigArc.c_str(), G::Oid, nullptr, E::seWrongDataFormat},
      {"OID", 0x06, longOid.c_str(), G::Oid, nullptr, E::seWrongDataFormat},
      {"BIT", 0x03, "0080", G::Bytes, "80", E::seSuccess},
      {"BIT", 0x03, "0080", G::Str, "80", E::seSuccess},
      {"BIT", 0x03, "00", G::Bytes, "", E::seSuccess},
      {"BIT", 0x03, "0780", G::Bytes, "80", E::seSuccess},
      {"BIT", 0x03, "08FF", G::Bytes, nullptr, E::seWrongDataFormat},
      {"UTCTIME", 0x17, "3439313233313233353935395A", G::Time, "2049-12-31 23:59:59", E::seSuccess},
      {"UTCTIME", 0x17, "3530303130313030303030305A", G::Time, "1950-01-01 00:00:00", E::seSuccess},
      {"UTCTIME", 0x17, "343931323331323335395A", G::Time, nullptr, E::seCannotConvert},
      {"UTCTIME", 0x17, "3439313233313233353935392B30313030", G::Time, nullptr, E::seCannotConvert},
      {"UTCTIME", 0x17, "3439313233313233353935392B", G::Time, nullptr, E::seWrongDataFormat},
      {"UTCTIME", 0x17, "343931323331323335392B395A", G::Time, nullptr, E::seWrongDataFormat},
      {"UTCTIME", 0x17, "3439313233312033353935395A", G::Time, nullptr, E::seWrongDataFormat},
      {"GENTIME", 0x18, "32303234303232393132303030305A", G::Time, "2024-02-29 12:00:00", E::seSuccess},
      {"BOOL", 0x01, "FF", G::Bool, "1", E::seSuccess},
      {"BOOL", 0x01, "FF", G::Str, "True", E::seSuccess},
      {"BOOL", 0x01, "00", G::Str, "False", E::seSuccess},
      {"BMPSTR", 0x1E, "00410042", G::Str, "AB", E::seSuccess},
      {"BMPSTR", 0x1E, "00410042", G::Wide, "AB", E::seSuccess},
      {"BMPSTR", 0x1E, "004100", G::Str, nullptr, E::seWrongDataFormat},
      {"UNIVERSALSTR", 0x1C, "0000004100000042", G::Str, "AB", E::seSuccess},
      {"UNIVERSALSTR", 0x1C, "0001F600", G::Wide, "\xF0\x9F\x98\x80", E::seSuccess},
      {"UNIVERSALSTR", 0x1C, "000000410000", G::Str, nullptr, E::seWrongDataFormat},
      {"UNIVERSALSTR", 0x1C, "00110000", G::Wide, nullptr, E::seWrongDataFormat},
      {"UTF8STR", 0x0C, "C3A9", G::Str, "\xC3\xA9", E::seSuccess},
      {"UTF8STR", 0x0C, "C3A9", G::Wide, "\xC3\xA9", E::seSuccess},
      {"UTF8STR", 0x0C, "C3", G::Str, nullptr, E::seWrongDataFormat},
      {"UTF8STR", 0x0C, "C0AF", G::Wide, nullptr, E::seWrongDataFormat},
      {"UTF8STR", 0x0C, "EDA080", G::Str, nullptr, E::seWrongDataFormat},
      {"IA5STR", 0x16, "414243", G::Str, "ABC", E::seSuccess},
      {"OCTSTR", 0x04, "0A1B2C", G::Str, "0a 1b 2c", E::seSuccess},
      {"NULL", 0x05, "", G::Str, "", E::seSuccess},
  };
  for (const GetterCase& gc : cases) {
    const TBytes content = Hex(gc.content);
    SCOPED_TRACE(std::string(gc.kw) + " " + gc.content);
    // The header built below has room for one octet of content size, so 255 is the limit.
    ASSERT_LT(content.size(), 256u);
    // Up to 127 octets the size fits the short form. Above that come 0x81 and the size: the 129
    // octets of longOid get 81 81.
    const size_t head = content.size() < 128 ? 2 : 3;
    TBytes der(content.size() + head);
    der[0] = gc.tag;
    der[1] = head == 2 ? static_cast<uint8_t>(content.size()) : 0x81;
    // In the short form this is index 1 and writes the same octet again; in the long form it is
    // index 2, after 0x81.
    der[head - 1] = static_cast<uint8_t>(content.size());
    std::copy(content.begin(), content.end(), der.begin() + static_cast<ptrdiff_t>(head));
    TQbASN1Compiler c;
    // Reading accepts the rows with bad content too, such as the OID 2A86. It is the getter that
    // looks at the content and reports the error.
    ASSERT_TRUE(c.ParseText(std::string("\"V\" ") + gc.kw, der));
    TQbLexemInfo* v = c.GetValueByName("V");
    std::string got;
    // The getter runs inside CodeOf, so got stays empty when it raises, and the text is compared
    // just for rows that expect a value.
    const TQbErrorCode code = CodeOf([&] {
      switch (gc.getter) {
        case G::Int: got = std::to_string(v->GetAsInteger()); break;
        case G::Str: got = v->GetAsString(); break;
        case G::Wide: got = WideToUtf8(v->GetAsWideString()); break;
        case G::Big: got = ToHex(v->GetAsBigInteger()); break;
        case G::Bytes: got = ToHex(v->GetAsBytes()); break;
        case G::Oid: got = v->GetAsOID(); break;
        case G::Time: got = Show(v->GetAsDateTime()); break;
        case G::Bool: got = std::to_string(v->GetAsBoolean()); break;
      }
    });
    EXPECT_EQ(code, gc.error);
    if (gc.expected) {
      EXPECT_EQ(got, gc.expected);
    }
  }
  // An impossible calendar date is the run time's conversion error.
  TQbASN1Compiler c;
  // The digits are 20240230120000Z. The 30th of February passes the read and fails when the date
  // is asked for.
  ASSERT_TRUE(c.ParseText("\"V\" GENTIME", Hex("18 0F 3230323430323330313230303030 5A")));
  EXPECT_THROW(c.GetRoot()->GetAsDateTime(), EConvertError);
}

// Selects the setter that a table row calls.
enum class S { Int, Big, Oid, Bytes, Str, Wide, Time, Bool };

// One setter call. The value is text that the test converts to the setter's argument: a number,
// hexadecimal octets, UTF-8, or a year for the time setter.
struct SetterCase {
  const char* kw;
  S setter;
  const char* value;
  const char* content;  // hexadecimal; nullptr: the error below
  TQbErrorCode error;
};

// Each setter writes its content octets; Build puts them in one element.
TEST(ASN1Values, SettersWriteContentOctets) {
  using E = TQbErrorCode;
  // Integers take the shortest two's complement form: 128 needs 00 80 to stay positive, and -129
  // is ff 7f. SetAsBigInteger puts 00 before 8001 for the same reason, but keeps the zero of 0001,
  // and empty input becomes 00. An OID's first arc is at most 2, and below first arcs 0 and 1 the
  // second is at most 39, so 3.1 and 1.40 fail. UTCTIME has two year digits and refuses 1920.
  const SetterCase cases[] = {
      {"INT", S::Int, "0", "00", E::seSuccess},
      {"INT", S::Int, "127", "7f", E::seSuccess},
      {"INT", S::Int, "128", "0080", E::seSuccess},
      {"INT", S::Int, "256", "0100", E::seSuccess},
      {"INT", S::Int, "-1", "ff", E::seSuccess},
      {"INT", S::Int, "-129", "ff7f", E::seSuccess},
      {"ENUM", S::Int, "3", "03", E::seSuccess},
      {"BOOL", S::Int, "3", nullptr, E::seCannotConvert},
      {"INT", S::Big, "8001", "008001", E::seSuccess},
      {"INT", S::Big, "0001", "0001", E::seSuccess},
      {"INT", S::Big, "", "00", E::seSuccess},
      {"ENUM", S::Big, "01", nullptr, E::seCannotConvert},
      {"INT", S::Str, "00FF", "00ff", E::seSuccess},
      {"OID", S::Oid, "1.2.840.113549", "2a864886f70d", E::seSuccess},
      {"OID", S::Oid, "2.999", "8837", E::seSuccess},
      {"OID", S::Str, "2.5.4.3", "550403", E::seSuccess},
      {"OID", S::Oid, "1.2.a", nullptr, E::seCannotConvert},
      {"OID", S::Oid, "3.1", nullptr, E::seCannotConvert},
      {"OID", S::Oid, "1.40", nullptr, E::seCannotConvert},
      {"OID", S::Oid, "1.2.99999999999999999999", nullptr, E::seCannotConvert},
      {"BIT", S::Bytes, "80", "0080", E::seSuccess},
      {"BIT", S::Str, "80", "0080", E::seSuccess},
      {"OCTSTR", S::Str, "0A:1B 2C", "0a1b2c", E::seSuccess},
      {"BOOL", S::Bool, "1", "ff", E::seSuccess},
      {"BOOL", S::Str, "false", "00", E::seSuccess},
      {"BMPSTR", S::Wide, "AB", "00410042", E::seSuccess},
      {"UNIVERSALSTR", S::Str, "AB", "0000004100000042", E::seSuccess},
      {"UTF8STR", S::Wide, "\xC3\xA9", "c3a9", E::seSuccess},
      {"UTCTIME", S::Time, "2024", "3234303530313130323033305a", E::seSuccess},
      {"GENTIME", S::Time, "2024", "32303234303530313130323033305a", E::seSuccess},
      {"UTCTIME", S::Time, "1920", nullptr, E::seCannotConvert},
      {"INT", S::Time, "2024", nullptr, E::seCannotConvert},
  };
  for (const SetterCase& sc : cases) {
    SCOPED_TRACE(std::string(sc.kw) + " " + sc.value);
    TQbASN1Compiler c;
    // Without data this just builds an empty tree for the setter to fill.
    c.ParseText(std::string("\"V\" ") + sc.kw);
    TQbLexemInfo* v = c.GetValueByName("V");
    const TQbErrorCode code = CodeOf([&] {
      switch (sc.setter) {
        case S::Int: v->SetAsInteger(std::stoll(sc.value)); break;
        case S::Big: v->SetAsBigInteger(Hex(sc.value)); break;
        case S::Oid: v->SetAsOID(sc.value); break;
        case S::Bytes: v->SetAsBytes(Hex(sc.value)); break;
        case S::Str: v->SetAsString(sc.value); break;
        case S::Wide: v->SetAsWideString(Utf8ToWide(sc.value)); break;
        case S::Time:
          // The 999 milliseconds must not appear in the output: 2024 gives 240501102030Z as
          // UTCTIME.
          v->SetAsDateTime(EncodeDateTime(std::stoi(sc.value), 5, 1, 10, 20, 30, 999));
          break;
        case S::Bool: v->SetAsBoolean(sc.value[0] == '1'); break;
      }
    });
    EXPECT_EQ(code, sc.error);
    if (!sc.content) {
      // A refused value must leave the lexem as it was, without a value.
      EXPECT_TRUE(v->GetIsNull());
      continue;
    }
    const TBytes built = c.Build();
    ASSERT_GE(built.size(), 2u);
    // The contents in this table are below 128 octets, so the header is two octets, the tag and
    // the length.
    EXPECT_EQ(ToHex(TBytes(built.begin() + 2, built.end())), sc.content);
    EXPECT_EQ(built[1], built.size() - 2);
    // What was built reads back.
    TQbASN1Compiler r;
    // The built element must match the same template again, which checks the tag as well as the
    // length.
    ASSERT_TRUE(r.ParseText(std::string("\"V\" ") + sc.kw, built));
  }
}

TEST(ASN1Build, EncodesTreesAsDER) {
  TQbASN1Compiler c;
  c.ParseText("SEQ {\"A\" INT, \"B\" OPTIONAL INT}");
  EXPECT_TRUE(c.Build().empty());  // nothing set
  c.GetValueByName("A")->SetAsInteger(1);
  EXPECT_EQ(ToHex(c.Build()), "3003020101");
  EXPECT_EQ(ToHex(c.Build()), "3003020101");  // building again gives the same bytes
  // An empty value is not the same as no value: A is written as 02 00, while B, which was never
  // set, is left out.
  c.GetValueByName("A")->SetAsBytes(TBytes());
  EXPECT_EQ(ToHex(c.Build()), "3003020100");

  // Length octets: one below 128, then as few as needed.
  const std::pair<size_t, const char*> lengths[] = {{127, "047f"}, {128, "048180"}, {256, "04820100"}};
  for (auto [n, head] : lengths) {
    c.ParseText("\"V\" OCTSTR");
    // ParseText replaces the tree, so the root is fetched anew for every length.
    c.GetRoot()->SetAsBytes(TBytes(n, 0x41));
    const TBytes b = c.Build();
    // The content is cut off, and just the tag and the length octets are compared.
    EXPECT_EQ(ToHex(TBytes(b.begin(), b.end() - static_cast<ptrdiff_t>(n))), head);
  }
  // An explicit tag around 126 octets of content: the inner block is 128.
  c.ParseText("\"V\" [0] OCTSTR");
  c.GetRoot()->SetAsBytes(TBytes(126, 0x41));
  TBytes b = c.Build();
  // The header 04 7e and 126 octets make 128, too many for a single length octet, so the wrapper
  // begins a0 81 80.
  EXPECT_EQ(ToHex(TBytes(b.begin(), b.begin() + 5)), "a08180047e");
  // Three octets of the wrapper and two of the inner header.
  EXPECT_EQ(c.GetRoot()->GetInfoSize(), 5);

  // SET OF keeps the order given.
  c.ParseText("\"S\" SET[] {\"V\" OCTSTR}");
  c.GetRoot()->SetValueCount(2);
  // 42 is given before 41, so sorting the items would change the result.
  c.GetRoot()->GetValue(0)->GetValueByName("V")->SetAsBytes(Hex("42"));
  c.GetRoot()->GetValue(1)->GetValueByName("V")->SetAsBytes(Hex("41"));
  EXPECT_EQ(ToHex(c.Build()), "3106040142040141");

  // Encoded data, with the wrapper of an explicit tag.
  c.ParseText("SEQ {\"E\" [1] ANY, \"F\" ANY}");
  // The data given is a whole element with its own header; Build adds the wrapper a1 03 around it.
  c.GetValueByName("E")->SetEncodedData(Hex("02 01 05"));
  // An ANY needs a data type before a value can be written, since the type supplies the tag 0c.
  c.GetValueByName("F")->SetDataType(DT::dtUTF8String);
  c.GetValueByName("F")->SetAsString("x");
  EXPECT_EQ(ToHex(c.Build()), "3008a1030201050c0178");

  // An explicitly tagged CHOICE writes its chosen alternative in the wrapper.
  c.ParseText("SEQ {\"P\" [0] CHOICE {\"N\" OID, \"I\" INT}}");
  // The alternative is chosen first, so that the value set next goes to N. Its four octets 06 02
  // 2a 03 then stand inside a0 04.
  c.GetValueByName("P")->SetChoiceLexem("N");
  c.GetValueByName("P")->SetAsOID("1.2.3");
  EXPECT_EQ(ToHex(c.Build()), "3006a004060" "22a03");

  // A BIT STRING with encapsulated content gets its unused-bits octet.
  c.ParseText("\"B\" BIT {\"Y\" INT}");
  c.GetValueByName("Y")->SetAsInteger(9);
  EXPECT_EQ(ToHex(c.Build()), "0304000201" "09");

  // A predefined size: the header is written, the content left to the caller.
  c.ParseText("SEQ {\"H\" INT, \"D\" OCTSTR}");
  c.GetValueByName("H")->SetAsInteger(1);
  // The outer length counts the content still to come: 3 for H, 4 for the header 04 82 01 2c and
  // 300 for the data, together 307 = 0x0133.
  c.GetValueByName("D")->SetPredefinedSize(300);
  b = c.Build();
  EXPECT_EQ(ToHex(b), "30820133020101" "0482012c");
  // Here the offset is where the caller's 300 octets belong, right after the 4 + 3 + 4 octets that
  // were built.
  EXPECT_EQ(c.GetValueByName("D")->GetOffset(), 11);
}

TEST(ASN1Build, Failures) {
  TQbASN1Compiler c;
  // Nothing has been compiled yet, so there is no tree to build from.
  EXPECT_EQ(CodeOf([&] { c.Build(); }), TQbErrorCode::seInternalError);
  c.ParseText("SEQ {\"C\" CHOICE {\"X\" INT, \"Y\" OID}}");
  // The value goes straight into the first alternative without SetChoiceLexem, so the CHOICE holds
  // a value but no choice, and Build cannot tell what to write.
  c.GetValueByName("C")->AsComplex()->Element(0)->SetAsInteger(1);
  EXPECT_EQ(CodeOf([&] { c.Build(); }), TQbErrorCode::seChoiceLexemNotDefined);
  // An ANY without a data type cannot be written as a value.
  c.ParseText("\"A\" ANY");
  c.GetRoot()->SetAsBytes(Hex("01"));
  EXPECT_EQ(CodeOf([&] { c.Build(); }), TQbErrorCode::seCannotConvert);
}

}  // namespace
}  // namespace ombrix
