// The bind path of a client-library facade: slot sizes of the fetch buffer,
// and rows written into the slots as a library would (crafted here) decoded
// into records; a library's wider scalar never reaches the record's
// neighbouring fields, and a long blob arrives in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mysql/provider/MyClassesDecode.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

// Builds a field descriptor that the caller owns. Length and Scale are narrowed to 16 bits, so
// tests must stay below 65536. FieldNo is a placeholder of 1 that ClientRow::Add replaces by the
// field's position.
std::unique_ptr<TMySQLFieldDesc> Field(uint16_t dataType, int length, TMySqlFieldType mysqlType, int scale = 0) {
  auto f = std::make_unique<TMySQLFieldDesc>(&TData::Class());
  f->SetDataType(dataType);
  f->Length = static_cast<uint16_t>(length);
  f->Scale = static_cast<uint16_t>(scale);
  f->MySQLType = mysqlType;
  f->FieldNo = 1;
  return f;
}

// The expected growths include the 4-byte length word. A wide string of 10 characters at 4 bytes
// takes 4 + (10 + 1) * 4 = 48, and at 3 bytes 4 + 11 * 3 = 37. The numbers sent as text add up to
// length + scale + 9: 65 + 30 + 9 = 104. TinyBlob gets 255 + 4 = 259.
TEST(MyClientBinds, SlotSizes) {
  struct Case {
    uint16_t DataType;
    int Length, Scale;
    TMySqlFieldType MySQLType;
    int32_t CharWidth;
    int32_t Growth;  // 0: a consistency failure
  } cases[] = {
      {dtExtAStr, 10, 0, myct::VarString, 1, 16},
      {dtVarBytes, 10, 0, myct::VarString, 1, 16},
      {dtExtVarBytes, 300, 0, myct::Blob, 1, 306},
      {dtWStr, 10, 0, myct::VarString, 4, 48},
      {dtExtWStr, 10, 0, myct::VarString, 3, 37},
      {dtSingle, 12, 0, myct::Float, 1, 21},
      {dtBCD, 10, 2, myct::NewDecimal, 1, 21},
      {dtFmtBCD, 65, 30, myct::NewDecimal, 1, 104},
      // The length word and a MYSQL_TIME in the library's layout.
      {dtDateTime, 19, 0, myct::DateTime, 1, 4 + 40},
      {dtDate, 10, 0, myct::Date, 1, 4 + 40},
      {dtMemo, 0, 0, myct::Blob, 1, DefaultPieceSize + 4},
      {dtBlob, 0, 0, myct::Json, 1, DefaultPieceSize + 4},
      {dtWideMemo, 0, 0, myct::TinyBlob, 1, 259},
      {dtMemo, 0, 0, myct::Varchar, 1, 0},
      {dtInt32, 11, 0, myct::Long, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DataType);
    auto f = Field(c.DataType, c.Length, c.MySQLType, c.Scale);
    // Starting at 100 and not 0 shows that the function adds to the offset and does not overwrite
    // it.
    int32_t offset = 100;
    if (c.Growth == 0) {
      // A memo on a Varchar column and a plain integer have no slot size, and asking for one must
      // throw.
      EXPECT_THROW(IncFetchBlockOffset(offset, *f, c.DataType, c.CharWidth), Exception);
    } else {
      IncFetchBlockOffset(offset, *f, c.DataType, c.CharWidth);
      EXPECT_EQ(offset, 100 + c.Growth);
    }
  }
  for (uint16_t dt : {dtExtAStr, dtWStr, dtExtWStr, dtBCD, dtFmtBCD, dtDate, dtTime, dtDateTime, dtVarBytes,
                      dtExtVarBytes, dtBlob, dtMemo, dtWideMemo})
    EXPECT_TRUE(IsNeedFetchBlock(dt)) << dt;
  // False here does not mean that a bind has no slot: the fixture's binds for dtInt32 and dtAStr
  // point into the fetch buffer as well.
  for (uint16_t dt : {dtAStr, dtInt32, dtUInt64, dtSingle, dtFloat, dtBool, dtBytes, dtSQLTimeStamp})
    EXPECT_FALSE(IsNeedFetchBlock(dt)) << dt;
}

// A record of several fields, binds for them, and a row written into the
// slots as a client library writes it.
class ClientRow : public ::testing::Test {
protected:
  // Call this for the fields in record order and before Finish. Types grows in step with the field
  // list because Binds.Alloc takes both and pairs them by position. The numbers come from Count
  // before the new field is added, so the first field gets FieldNo 1 and ActualFieldNo 0.
  void Add(uint16_t dataType, int length, TMySqlFieldType mysqlType, int scale = 0) {
    auto f = Field(dataType, length, mysqlType, scale);
    f->Name = "f" + std::to_string(Data.Fields().Count() + 1);
    f->FieldNo = static_cast<uint16_t>(Data.Fields().Count() + 1);
    f->ActualFieldNo = Data.Fields().Count();
    f->Size = Data.GetBufferSize(dataType, length);
    Types.push_back(dataType);
    Data.Fields().Add(std::move(f));
  }
  // Ends the setup, and the order matters: InitRecordSize comes first because the record's
  // allocation and the offsets used below depend on it, and the binds are pointed at the record
  // only once it has its final size.
  void Finish() {
    Data.InitRecordSize();
    // The pattern makes stray writes visible, and 16 spare bytes follow the record.
    Rec.assign(static_cast<size_t>(Data.RecordSize) + 16, 0xAB);
    for (int32_t i = 0; i < Data.Fields().Count(); ++i) {
      TFieldDesc* f = Data.Fields().Items(i);
      // A complex field holds an object pointer in the record. Left at the fill pattern, it would
      // be taken for a real object when the row is decoded or freed.
      if (f->IsComplex()) PutUnalignedPtr(Rec.data() + f->DataOffset, nullptr);
      Rec[static_cast<size_t>(Data.DataSize + i)] = 0;  // not NULL
    }
    Binds.Alloc(Data.Fields(), Types, 1);
    // From here on the binds hold addresses inside Rec, such as the NULL flags, so Rec must not be
    // resized afterwards.
    Binds.PointAtRecord(Data.Fields(), Rec.data(), Data.DataSize);
    Decoder.Heap = &Data.StringHeap();
    Decoder.Options.Prepared = true;
  }
  // Rec is plain bytes and does not release the objects its complex fields point to, so they are
  // freed here.
  void TearDown() override {
    for (int32_t i = 0; i < Data.Fields().Count(); ++i) {
      TFieldDesc* f = Data.Fields().Items(i);
      if (f->IsComplex()) Data.FreeComplexField(Rec.data(), *f);
    }
  }
  // Plays the library's part for one column: the value goes into the slot and its size into the
  // length word. A failed size check returns from Put only, and the test body goes on.
  void Put(size_t i, const void* value, size_t len) {
    ASSERT_LE(len, Binds.Binds[i].buffer_length);
    std::memcpy(Binds.SlotValue(i), value, len);
    Binds.SlotLength(i) = static_cast<unsigned long>(len);
  }
  TFieldDesc& F(size_t i) { return *Data.Fields().Items(static_cast<int32_t>(i)); }
  // The place of the value itself, at DataOffset. For the string fields the tests read a 16-bit
  // length at Offset instead.
  uint8_t* Area(size_t i) { return Rec.data() + F(i).DataOffset; }
  // The NULL flags follow the field data, one byte for each field, starting at DataSize.
  bool IsNull(size_t i) { return Rec[static_cast<size_t>(Data.DataSize) + i] != 0; }

  TData Data;
  std::vector<uint16_t> Types;
  TMyClientBinds Binds;
  TMyValueDecoder Decoder;
  std::vector<uint8_t> Rec;
};

TEST_F(ClientRow, SlotsDoNotOverlapAndLieInTheBuffer) {
  Add(dtInt32, 11, myct::Long);
  Add(dtExtAStr, 40, myct::VarString);
  Add(dtWStr, 10, myct::VarString);
  Add(dtDateTime, 19, myct::DateTime);
  Add(dtMemo, 0, myct::Blob);
  Add(dtUInt8, 3, myct::Tiny);
  Finish();
  int64_t end = 0;
  for (size_t i = 0; i < Binds.Binds.size(); ++i) {
    const auto* buf = static_cast<const uint8_t*>(Binds.Binds[i].buffer);
    const int64_t start = buf - Binds.FetchBuffer.data();
    // The 4 bytes before a slot's value are its length word, so they too must lie behind the end
    // of the previous slot.
    EXPECT_GE(start - 4, end) << i;
    end = start + static_cast<int64_t>(Binds.Binds[i].buffer_length);
    EXPECT_LE(end, Binds.FetchBufferSize) << i;
    EXPECT_EQ(Binds.Binds[i].is_null, Rec.data() + Data.DataSize + i);
  }
  // The value areas of the slot types are their slot less the length word.
  EXPECT_EQ(Binds.Binds[1].buffer_length, 40u + 6 - 4);
  EXPECT_EQ(Binds.Binds[3].buffer_length, sizeof(MYSQL_CLIENT_TIME));
  EXPECT_EQ(Binds.Binds[4].buffer_length, static_cast<unsigned long>(DefaultPieceSize));
  EXPECT_EQ(Binds.Binds[0].buffer_type, myct::Long);
  // An unsigned byte is bound as a Short, since values above 127, such as 200, do not fit a signed
  // Tiny.
  EXPECT_EQ(Binds.Binds[5].buffer_type, myct::Short);
}

TEST_F(ClientRow, ARowFromTheSlotsIntoTheRecord) {
  Add(dtUInt8, 3, myct::Tiny);          // 0: the library writes a SHORT
  Add(dtUInt32, 10, myct::Long);        // 1: the library writes a LONGLONG
  Add(dtInt32, 11, myct::Long);         // 2
  Add(dtSingle, 12, myct::Float);       // 3: the library writes a DOUBLE
  Add(dtAStr, 10, myct::VarString);     // 4
  Add(dtWStr, 10, myct::VarString);     // 5
  Add(dtDateTime, 26, myct::DateTime);  // 6
  Add(dtDateTime, 19, myct::DateTime);  // 7: a zero date
  Add(dtBool, 1, myct::Tiny);           // 8
  Add(dtBCD, 10, myct::NewDecimal, 2);  // 9
  Add(dtInt64, 20, myct::LongLong);     // 10: NULL
  Finish();
  const uint16_t u8 = 200;
  // The largest 32-bit value, written as 8 bytes. Decoding must put only 4 of them into the
  // record, or the next field would be overwritten.
  const uint64_t u32 = 4294967295u;
  const int32_t i32 = -5;
  const double single = 1.5;
  Put(0, &u8, 2);
  Put(1, &u32, 8);
  Put(2, &i32, 4);
  Put(3, &single, 8);
  Put(4, "hello", 5);
  Put(5, "\xC3\xA9\xF0\x9F\x98\x80", 6);
  // The library writes its own MYSQL_TIME, with a long fraction.
  MYSQL_CLIENT_TIME t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 12;
  t.minute = 34;
  t.second = 56;
  t.second_part = 123456;
  t.time_type = 1;
  Put(6, &t, sizeof t);
  MYSQL_CLIENT_TIME zero;
  zero.time_type = -1;
  Put(7, &zero, sizeof zero);
  const uint8_t yes = 5;
  Put(8, &yes, 1);
  Put(9, "-12.34", 6);
  // Sets the flag that the bind's is_null points to. Nothing is put into slot 10, so the decoder
  // has to go by the flag.
  Rec[static_cast<size_t>(Data.DataSize) + 10] = 1;
  // The library wrote nothing into the record itself: every place of a
  // field still holds the pattern, and each decoded value must stay in its
  // own place.
  Binds.GetDataFromRowPrepClient(Decoder, Data.Fields(), Rec.data(), Data.DataSize, nullptr);
  EXPECT_EQ(Area(0)[0], 200);
  EXPECT_EQ(GetUnaligned<uint32_t>(Area(1)), 4294967295u);
  EXPECT_EQ(GetUnaligned<int32_t>(Area(2)), -5);
  EXPECT_EQ(GetUnaligned<float>(Area(3)), 1.5f);
  EXPECT_EQ(GetUnaligned<uint16_t>(Rec.data() + F(4).Offset), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Area(4)), 5), "hello");
  // The slot held 6 bytes of UTF-8, 2 for the accented letter and 4 for the emoji. The record's
  // length counts UTF-16 units: 1 + 2 = 3.
  EXPECT_EQ(GetUnaligned<uint16_t>(Rec.data() + F(5).Offset), 3);
  EXPECT_EQ(std::memcmp(Area(5), u"\u00E9\U0001F600", 6), 0);
  // The fraction of 123456 microseconds is cut to 123 milliseconds. The tolerance of 1e-9 days is
  // about 86 microseconds, so keeping the other 456 would fail the test.
  EXPECT_NEAR(GetUnaligned<double>(Area(6)), EncodeDateTime(2024, 2, 29, 12, 34, 56, 123).Value, 1e-9);
  // A zero date has no value in the record and turns into NULL, although the library did not flag
  // it.
  EXPECT_TRUE(IsNull(7));
  // The byte 5 is stored as a 16-bit true with all bits set, not as the number received.
  EXPECT_EQ(GetUnaligned<uint16_t>(Area(8)), 0xFFFF);
  // Currency is an integer scaled by 10000, so -12.34 is stored as -123400.
  EXPECT_EQ(GetUnaligned<Currency>(Area(9)), -123400);
  EXPECT_TRUE(IsNull(10));
  for (size_t i = 0; i < 10; ++i) {
    if (i != 7) {
      EXPECT_FALSE(IsNull(i)) << i;
    }
  }
  // Bytes between the fields' places are untouched.
  for (size_t i = 0; i + 1 < Types.size(); ++i) {
    // Checks the gap from the end of one field to the start of the next. Where two fields adjoin,
    // the inner loop has nothing to check.
    const size_t end = static_cast<size_t>(F(i).Offset + F(i).Size);
    for (size_t p = end; p < static_cast<size_t>(F(i + 1).Offset); ++p) EXPECT_EQ(Rec[p], 0xAB) << "after field " << i;
  }
}

TEST_F(ClientRow, ALongBlobArrivesInPieces) {
  Add(dtMemo, 0, myct::Blob);
  Add(dtWideMemo, 0, myct::TinyBlob);
  Finish();
  std::string big(3 * DefaultPieceSize + 123, 'x');
  // Cycling letters let a piece copied from a wrong offset show up, which a run of one letter
  // would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::string wide = "\xF0\x9F\x98\x80 wide text that does not fit into a tiny slot of 255 bytes " +
                           std::string(300, 'w');
  const unsigned long cap0 = Binds.Binds[0].buffer_length;
  const unsigned long cap1 = Binds.Binds[1].buffer_length;
  ASSERT_EQ(cap1, 255u);
  std::memcpy(Binds.SlotValue(0), big.data(), cap0);
  // As with a truncated fetch, the length word holds the full size of the value while the slot
  // holds only its first piece. That difference tells the decoder to ask for the rest.
  Binds.SlotLength(0) = static_cast<unsigned long>(big.size());
  std::memcpy(Binds.SlotValue(1), wide.data(), cap1);
  Binds.SlotLength(1) = static_cast<unsigned long>(wide.size());
  std::vector<std::pair<uint32_t, unsigned long>> calls;
  Binds.GetDataFromRowPrepClient(Decoder, Data.Fields(), Rec.data(), Data.DataSize,
                                 [&](uint32_t column, unsigned long offset) {
                                   calls.emplace_back(column, offset);
                                   const std::string& v = column == 0 ? big : wide;
                                   const unsigned long cap = column == 0 ? cap0 : cap1;
                                   // The last piece is shorter than the slot: 123 bytes for the
                                   // memo, and 363 - 255 = 108 for the wide text.
                                   const size_t n = std::min<size_t>(cap, v.size() - offset);
                                   std::memcpy(Binds.SlotValue(column), v.data() + offset, n);
                                   // Zero reports success to the decoder.
                                   return 0;
                                 });
  // The first piece is already in the slot, so the memo needs fetches only at one, two and three
  // times its capacity, and the wide memo a single one at 255.
  ASSERT_EQ(calls.size(), 3u + 1u);
  EXPECT_EQ(calls[0], std::make_pair(0u, cap0));
  EXPECT_EQ(calls[2], std::make_pair(0u, 3 * cap0));
  EXPECT_EQ(calls[3], std::make_pair(1u, cap1));
  auto* blob = static_cast<TBlob*>(TData::InternalGetObject(Area(0)));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->AsAnsiString(), big);
  auto* wblob = static_cast<TBlob*>(TData::InternalGetObject(Area(1)));
  ASSERT_NE(wblob, nullptr);
  // The pieces are cut by bytes, not characters, so the result is compared with the conversion of
  // the whole UTF-8 text.
  EXPECT_EQ(wblob->AsWideString(), Utf8ToWide(wide));
}

}  // namespace
}  // namespace ombrix
