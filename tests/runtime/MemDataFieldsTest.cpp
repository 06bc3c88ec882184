// Field descriptors, data-type predicates and the record-buffer layout.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/MemData.h"
#include "runtime/NXConvert.h"

using namespace ombrix;

namespace {

// Checks how TData sizes fields, places them in a record and describes their types. Most tests add
// descriptors through AddField, which hands them to the data object's list, and then call Layout,
// which computes the offsets and record sizes that the expectations spell out. Other tests cover
// the type predicates of a record-set class, copying and looking up descriptors, shared object
// types, date conversion and the clearing of string-heap pointers. Offsets mean nothing until
// Layout has run, so fields have to be added first.
TFieldDesc* AddField(TData& data, const char* name, uint16_t dt, uint16_t length = 0,
                     TFieldDescKind kind = TFieldDescKind::fdkData) {
  auto f = data.CreateFieldDesc();
  f->Name = name;
  f->SetDataType(dt);
  f->Length = length;
  // The size comes from the type and includes a length prefix and terminator where the type has
  // them, so it can exceed the length given.
  f->Size = data.GetBufferSize(dt, length);
  f->FieldDescKind = kind;
  // Numbers start at 1: the count is read before the descriptor is added.
  f->FieldNo = static_cast<uint16_t>(data.Fields().Count() + 1);
  // Taken before the move, since the list owns the descriptor afterwards. The returned pointer is
  // usable only as long as the data object keeps the field.
  TFieldDesc* raw = f.get();
  data.Fields().Add(std::move(f));
  return raw;
}

// The order matters: calculated fields are placed after the stored record, so their offsets depend
// on RecordSize being known.
void Layout(TData& data) {
  data.InitRecordSize();
  data.InitCalcDataSize();
}

}  // namespace

TEST(MemDataFields, EmptyListHasNoRecord) {
  TData data;
  Layout(data);
  EXPECT_EQ(data.DataSize, 0);
  EXPECT_EQ(data.RecordSize, 0);
  EXPECT_EQ(data.CalcDataSize, 0);
  EXPECT_EQ(data.CalcRecordSize, 0);
}

// A takes a 2-byte length, 4 characters and a NUL, 7 bytes in all. W would start at 7 and is moved
// to 8. It takes 2 + (3 + 1) * 2 = 10 bytes and ends at 18, and two NULL bytes bring the record to
// 20.
TEST(MemDataFields, WideStringAreaStartsEven) {
  TData data;
  TFieldDesc* a = AddField(data, "A", dtAStr, 4);
  TFieldDesc* w = AddField(data, "W", dtWStr, 3);
  Layout(data);
  EXPECT_EQ(a->Offset, 0);
  EXPECT_EQ(a->DataOffset, 2);
  EXPECT_EQ(a->Size, 7);
  EXPECT_EQ(w->Offset, 8);
  EXPECT_EQ(w->DataOffset, 10);
  EXPECT_EQ(w->Offset + w->Size, 18);
  EXPECT_EQ(data.DataSize, 18);
  EXPECT_EQ(data.RecordSize, 20);
}

TEST(MemDataFields, BufferSizeOfEveryCode) {
  struct Case {
    uint16_t dt;
    int32_t length;
    int32_t size;
  };
  // dtAStr needs length + 3 bytes (2-byte length and NUL) and dtWStr 2 * length + 4, so 65535
  // characters give 131074. Heap-held strings ignore the length and take a pointer, with a 2-byte
  // length in front where the type has one. dtGUID is 41 whatever length is passed, and a code
  // with no case of its own, such as 200, gives 8.
  const Case cases[] = {
      {dtAStr, 10, 13},      {dtAStr, 0, 3},          {dtExtAStr, 10, 10},     {dtWStr, 10, 24},
      {dtExtWStr, 10, 10},   {5, 10, 8},              {6, 10, 8},              {dtInt8, 0, 2},
      {dtInt16, 0, 2},       {dtInt32, 0, 4},         {dtInt64, 0, 8},         {dtUInt8, 0, 2},
      {dtUInt16, 0, 2},      {dtUInt32, 0, 4},        {dtUInt64, 0, 8},        {dtSingle, 0, 4},
      {dtFloat, 0, 8},       {dtExtended, 0, 10},     {dtCurrency, 0, 8},      {dtBCD, 0, 8},
      {dtFmtBCD, 0, 34},     {dtDate, 0, 8},          {dtTime, 0, 8},          {dtDateTime, 0, 8},
      {dtSQLTimeStamp, 0, 16}, {dtSQLTimeStampOffset, 0, 20}, {dtBool, 0, 2},  {dtBytes, 7, 9},
      {dtVarBytes, 7, 9},    {dtExtBytes, 7, 8},      {dtExtVarBytes, 7, 10},  {dtBlob, 0, 8},
      {dtMemo, 0, 8},        {dtWideMemo, 0, 8},      {dtVariant, 0, 8},       {35, 0, 8},
      {36, 0, 8},            {37, 0, 8},              {38, 0, 8},              {dtGUID, 0, 41},
      {dtGUID, 100, 41},     {151, 0, 6},             {152, 0, 6},             {153, 0, 19},
      {154, 0, 19},          {155, 0, 16},            {156, 0, 1},             {200, 0, 8},
      {dtWStr, 65535, 131074},
  };
  TData data;
  for (const Case& c : cases)
    EXPECT_EQ(data.GetBufferSize(c.dt, c.length), c.size) << "code " << c.dt << " length " << c.length;
}

TEST(MemDataFields, BufferSizeRefusesLengthsThatDoNotFit) {
  TData data;
  // Each length passes the 32-bit limit only once the overhead is added: 2 * 1073741823 + 4 =
  // 2147483650 is above 2147483647. The negative length has to be refused as well, rather than
  // produce a negative size.
  EXPECT_THROW(data.GetBufferSize(dtWStr, INT32_MAX / 2), EMemDataError);
  EXPECT_THROW(data.GetBufferSize(dtAStr, INT32_MAX - 1), EMemDataError);
  EXPECT_THROW(data.GetBufferSize(dtBytes, -5), EMemDataError);
}

TEST(MemDataFields, RecordBeyond2GBIsRefused) {
  TData data;
  // Two such fields add up to 2147483646, which still fits in 32 bits; the third takes the sum
  // past the limit.
  for (int i = 0; i < 3; ++i) {
    TFieldDesc* f = AddField(data, "X", dtBytes, 10);
    f->Size = INT32_MAX / 2;  // as a provider may set for a huge column
  }
  EXPECT_THROW(data.InitRecordSize(), EMemDataError);
}

TEST(MemDataFields, ClassPredicates) {
  const TDataClass& c = TData::Class();
  // The range runs past 255 so that codes wider than one byte are checked too. Each code is tested
  // against a literal list, which means a change to a predicate has to be made here as well.
  for (uint16_t dt = 0; dt < 260; ++dt) {
    const bool blob = dt == 31 || dt == 32 || dt == 33;
    EXPECT_EQ(c.IsBlobDataType(dt), blob) << dt;
    EXPECT_FALSE(c.IsObjectDataType(dt)) << dt;
    EXPECT_EQ(c.IsSharedObjectDataType(dt), blob) << dt;
    EXPECT_EQ(c.IsComplexDataType(dt), blob || dt == 2 || dt == 4 || dt == 30 || dt == 34) << dt;
    EXPECT_EQ(c.HasValueLen(dt), (dt >= 1 && dt <= 6) || dt == 27 || dt == 28 || dt == 30 || dt == 39)
        << dt;
  }
  // Both types have pointer-sized values, yet only the variable-length one counts as complex.
  EXPECT_FALSE(c.IsComplexDataType(dtExtBytes));
  EXPECT_TRUE(c.IsComplexDataType(dtExtVarBytes));
}

// A provider's record-set class that adds an object code.
class TObjectDataClass : public TDataClass {
public:
  // Only this predicate is overridden. The descriptor test also expects code 35 to be shared and
  // complex, so the base predicates for those have to call this one virtually.
  bool IsObjectDataType(uint16_t dt) const override { return dt == 35; }
};
class TObjectData : public TData {
public:
  static const TDataClass& Class() {
    // One instance is created on first use and kept, so its address identifies the class; the
    // descriptor test compares that pointer.
    static const TObjectDataClass cls;
    return cls;
  }
  // Lets code that holds a plain TData reach the provider's predicates; a descriptor made by
  // CreateFieldDesc is expected to carry this class.
  TRecordSetClass ClassType() const override { return &Class(); }
};

TEST(MemDataFields, DescriptorFlagsFollowItsRecordSetClass) {
  TObjectData data;
  auto f = data.CreateFieldDesc();
  EXPECT_EQ(f->RecordSetClass(), &TObjectData::Class());
  EXPECT_EQ(f->ActualFieldNo, -1);
  EXPECT_TRUE(f->Updateable);
  // Setting the type recomputes the flags. The test changes the type twice more on the same
  // descriptor, so a flag left over from the previous type, such as IsObject after dtWideMemo,
  // would show up.
  f->SetDataType(35);
  EXPECT_TRUE(f->IsObject());
  EXPECT_TRUE(f->IsSharedObject());
  EXPECT_TRUE(f->IsComplex());
  EXPECT_FALSE(f->IsBlob());
  f->SetDataType(dtWideMemo);
  EXPECT_TRUE(f->IsBlob());
  EXPECT_FALSE(f->IsObject());
  EXPECT_FALSE(f->HasValueLen());
  f->SetDataType(dtExtVarBytes);
  EXPECT_TRUE(f->HasValueLen());
  EXPECT_TRUE(f->IsComplex());
  EXPECT_FALSE(f->IsSharedObject());
}

TEST(MemDataFields, AssignCopiesLayoutAndKeepsOwnership) {
  TData data;
  TFieldDesc* src = AddField(data, "Src", dtVarBytes, 12);
  src->ActualName = "src_col";
  src->Required = true;
  src->Offset = 5;
  src->DataOffset = 7;
  src->SetSubDataType(99);
  auto dst = data.CreateFieldDesc();
  // These three are given values that differ from the source, so that the checks at the end can
  // tell whether Assign left them alone. Assign copies names, types, sizes and offsets, while the
  // actual number, the read-only flag and the kind stay with the target.
  dst->ActualFieldNo = 42;
  dst->ReadOnly = true;
  dst->FieldDescKind = TFieldDescKind::fdkCalculated;
  dst->Assign(*src);
  EXPECT_EQ(dst->Name, "Src");
  EXPECT_EQ(dst->ActualName, "src_col");
  EXPECT_EQ(dst->DataType(), dtVarBytes);
  EXPECT_EQ(dst->SubDataType(), 99);
  EXPECT_EQ(dst->Length, 12);
  // 12 bytes of data plus the 2-byte length.
  EXPECT_EQ(dst->Size, 14);
  EXPECT_EQ(dst->Offset, 5);
  EXPECT_EQ(dst->DataOffset, 7);
  EXPECT_TRUE(dst->Required);
  EXPECT_TRUE(dst->HasValueLen());
  EXPECT_EQ(dst->FieldNo, src->FieldNo);
  EXPECT_EQ(dst->ActualFieldNo, 42);
  EXPECT_TRUE(dst->ReadOnly);
  EXPECT_EQ(dst->FieldDescKind, TFieldDescKind::fdkCalculated);
}

namespace {
// Counts its own destruction in an int owned by the caller, which must outlive the object. The
// destructor is protected, so outside code cannot delete it and has to go through Release.
class TCountedObject : public TSharedObject {
public:
  explicit TCountedObject(int* destroyed) : FDestroyed(destroyed) {}

protected:
  ~TCountedObject() override { ++*FDestroyed; }

private:
  int* FDestroyed;
};
}  // namespace

TEST(MemDataFields, ObjectTypeIsReferenceCounted) {
  int destroyed = 0;
  auto* obj = new TCountedObject(&destroyed);
  {
    TData data;
    auto f = data.CreateFieldDesc();
    // The creator holds the first reference and the descriptor adds a second. Setting the same
    // object again must neither leak a reference nor drop one.
    f->SetObjectType(obj);
    EXPECT_EQ(obj->RefCount(), 2);
    f->SetObjectType(obj);  // same object: no change
    EXPECT_EQ(obj->RefCount(), 2);
  }
  // The descriptor has been destroyed with the inner scope and gave its reference back, leaving
  // the creator's. Releasing that one destroys the object.
  EXPECT_EQ(obj->RefCount(), 1);
  obj->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(MemDataFields, FindFieldPrefersTopLevelNames) {
  TData data;
  TFieldDesc* parent = AddField(data, "OBJ", dtVariant);
  TFieldDesc* member = AddField(data, "A", dtInt32);
  // With a parent set, this "A" is a member of OBJ and ranks behind a top-level field whose name
  // differs only in case.
  member->SetParentField(parent);
  EXPECT_TRUE(member->HasParent());
  TFieldDesc* byActual = AddField(data, "B", dtInt32);
  byActual->ActualName = "real_b";
  TFieldDesc* top = AddField(data, "a", dtInt32);

  // The top-level "a" is found although the member "A" was added earlier. Lookup ignores case and
  // accepts the actual name as well as the name.
  EXPECT_EQ(data.Fields().FindField("A"), top);
  EXPECT_EQ(data.Fields().FindField("REAL_B"), byActual);
  EXPECT_EQ(data.Fields().FindField("b"), byActual);
  EXPECT_EQ(data.Fields().FindField("missing"), nullptr);
  // Once no top-level field has this name, the lookup falls back to the member.
  top->Name = "other";
  EXPECT_EQ(data.Fields().FindField("a"), member);

  try {
    // FieldByName throws with the requested name in the message, where FindField returns a null
    // pointer.
    data.Fields().FieldByName("nope");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field nope not found");
  }
  byActual->ActualFieldNo = 7;
  EXPECT_EQ(data.Fields().FieldByActualFieldNo(7), byActual);
  EXPECT_EQ(data.Fields().FieldByActualFieldNo(8), nullptr);
}

TEST(MemDataFields, MembersAndCalculatedFieldsLayout) {
  TData data;
  TFieldDesc* i8 = AddField(data, "I8", dtInt8);
  TFieldDesc* obj = AddField(data, "OBJ", dtVariant);
  TFieldDesc* member = AddField(data, "M", dtInt32);
  member->SetParentField(obj);
  TFieldDesc* c1 = AddField(data, "C1", dtAStr, 2, TFieldDescKind::fdkCalculated);
  TFieldDesc* c2 = AddField(data, "C2", dtWStr, 1, TFieldDescKind::fdkCalculated);
  TFieldDesc* cached = AddField(data, "K", dtInt16, 0, TFieldDescKind::fdkCached);
  Layout(data);

  // I8 takes 2 bytes, OBJ the 8 bytes from 2 and the cached K the 2 bytes from 10, so the data
  // ends at 12. The member M gets no room of its own, and the calculated fields are left out of
  // this part.
  EXPECT_EQ(i8->Offset, 0);
  EXPECT_EQ(obj->Offset, 2);
  EXPECT_EQ(cached->Offset, 10);
  EXPECT_EQ(data.DataSize, 12);
  // Six NULL bytes (one per descriptor), already even.
  EXPECT_EQ(data.RecordSize, 18);
  // Calculated offsets continue from RecordSize, here 18, instead of starting again at 0. Their
  // actual numbers count calculated fields alone, from 1.
  EXPECT_EQ(c1->Offset, 18);
  EXPECT_EQ(c1->DataOffset, 20);
  EXPECT_EQ(c1->ActualFieldNo, 1);
  // C1 takes 5 bytes (18..22); C2 starts even at 24 after a pad byte.
  EXPECT_EQ(c2->Offset, 24);
  EXPECT_EQ(c2->DataOffset, 26);
  EXPECT_EQ(c2->ActualFieldNo, 2);
  // C2 takes 2 + (1 + 1) * 2 = 6 bytes and ends at 30, which is 12 past the start at 18 with the
  // pad byte included. The calculated record adds 2 bytes for its two fields.
  EXPECT_EQ(data.CalcDataSize, 12);
  EXPECT_EQ(data.CalcRecordSize, 14);
}

// Every code at every alignment: values are stored and read back through
// the unaligned helpers (the sanitizer build checks the accesses).
TEST(MemDataFields, ValuesAtUnalignedOffsets) {
  const uint16_t codes[] = {dtInt8,  dtInt16, dtInt32,    dtInt64,    dtUInt8,   dtUInt16,
                            dtUInt32, dtUInt64, dtSingle,  dtFloat,    dtExtended, dtCurrency,
                            dtBCD,   dtFmtBCD, dtDate,     dtTime,     dtDateTime, dtSQLTimeStamp,
                            dtSQLTimeStampOffset, dtBool, dtExtAStr, dtExtWStr, dtExtBytes, dtExtVarBytes,
                            dtBlob,  dtMemo,  dtWideMemo, dtVariant,  dtGUID,    dtAStr, dtWStr, dtBytes,
                            dtVarBytes};
  for (int lead = 1; lead <= 3; ++lead) {
    TData data;
    // The lead field takes 4, 5 or 6 bytes, so the fields behind it start at different alignments.
    AddField(data, "LEAD", dtAStr, static_cast<uint16_t>(lead));  // shifts every later field
    std::vector<TFieldDesc*> fields;
    // Each type gets length 5; types of fixed size ignore it.
    for (uint16_t dt : codes) fields.push_back(AddField(data, "F", dt, 5));
    Layout(data);
    // The extra byte makes up for the shifted base address below.
    std::vector<uint8_t> rec(static_cast<size_t>(data.RecordSize) + 1);
    uint8_t* buf = rec.data() + 1;  // an odd base address as well
    for (size_t i = 0; i < fields.size(); ++i) {
      const TFieldDesc& f = *fields[i];
      // Stops the test before the writes below could run past the field area.
      ASSERT_LE(f.Offset + f.Size, data.DataSize);
      if (f.DataType() == dtWStr) {
        EXPECT_EQ(f.Offset % 2, 0);
      }
      EXPECT_EQ(f.DataOffset, f.Offset + (f.HasValueLen() ? 2 : 0));
      if (i > 0) {
        EXPECT_GE(f.Offset, fields[i - 1]->Offset + fields[i - 1]->Size);
      }
      // The length prefix is left out: dtAStr of length 5 has 8 - 2 = 6 value bytes and gets the
      // 4-byte pattern, while dtInt8 has 2 and gets a single byte.
      const int32_t valueBytes = f.Size - (f.DataOffset - f.Offset);
      // The field index is part of the pattern, so each field holds its own value and an overlap
      // with a neighbour is noticed on reading back.
      if (valueBytes >= 8) PutUnaligned<uint64_t>(buf + f.DataOffset, 0x0102030405060700ull + i);
      else if (valueBytes >= 4) PutUnaligned<uint32_t>(buf + f.DataOffset, 0xA0B0C000u + static_cast<uint32_t>(i));
      else PutUnaligned<uint8_t>(buf + f.DataOffset, static_cast<uint8_t>(i));
    }
    // Reading starts only after all fields are written, so damage done by a later write is seen
    // too.
    for (size_t i = 0; i < fields.size(); ++i) {
      const TFieldDesc& f = *fields[i];
      const int32_t valueBytes = f.Size - (f.DataOffset - f.Offset);
      if (valueBytes >= 8) EXPECT_EQ(GetUnaligned<uint64_t>(buf + f.DataOffset), 0x0102030405060700ull + i);
      else if (valueBytes >= 4) EXPECT_EQ(GetUnaligned<uint32_t>(buf + f.DataOffset), 0xA0B0C000u + i);
      else EXPECT_EQ(GetUnaligned<uint8_t>(buf + f.DataOffset), i);
    }
    // NULL bytes follow the field areas, one per field number.
    EXPECT_EQ(data.RecordSize % 2, 0);
    EXPECT_GE(data.RecordSize, data.DataSize + data.Fields().Count());
  }
}

TEST(MemDataFields, DateForms) {
  TData data;
  uint8_t rec[32] = {};
  uint8_t out[32] = {};
  uint8_t* buf = rec + 3;  // unaligned TDateTime
  uint8_t* date = out + 5;

  // The time form is a 32-bit count of milliseconds since midnight: 43200000 of 86400000 is half a
  // day.
  PutUnaligned<int32_t>(date, 43200000);
  data.PutDateToBuf(buf, date, false, TDateFormat::dfTime);
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(buf), 0.5);

  // The date form is a 32-bit day number in which TDateTime 0 is day 693594.
  PutUnaligned<double>(buf, 0.0);
  data.GetDateFromBuf(buf, date, false, TDateFormat::dfDate);
  EXPECT_EQ(GetUnaligned<int32_t>(date), 693594);

  // 1899-12-29 06:00 is -1.25: day 693593, 6 hours.
  PutUnaligned<double>(buf, -1.25);
  data.GetDateFromBuf(buf, date, false, TDateFormat::dfTime);
  EXPECT_EQ(GetUnaligned<int32_t>(date), 21600000);
  data.GetDateFromBuf(buf, date, false, TDateFormat::dfDate);
  EXPECT_EQ(GetUnaligned<int32_t>(date), 693593);
  data.GetDateFromBuf(buf, date, false, TDateFormat::dfMSecs);
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(date), 693593.0 * 86400000.0 + 21600000.0);
  // Reads back the milliseconds the previous call left in date, so the negative value has to
  // survive the round trip.
  data.PutDateToBuf(buf, date, true, TDateFormat::dfMSecs);
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(buf), -1.25);

  // 2024-02-29 12:34:56.789 through milliseconds and back.
  const double dt = 45351.0 + (12 * 3600000.0 + 34 * 60000.0 + 56789.0) / 86400000.0;
  PutUnaligned<double>(buf, dt);
  data.GetDateFromBuf(buf, date, false, TDateFormat::dfMSecs);
  data.PutDateToBuf(buf, date, false, TDateFormat::dfMSecs);
  // The tolerance of 1e-9 days is about 0.09 ms, so an error of one whole millisecond would fail.
  EXPECT_NEAR(GetUnaligned<double>(buf), dt, 1e-9);

  PutUnaligned<int32_t>(date, 693594 + 45351);
  data.PutDateToBuf(buf, date, false, TDateFormat::dfDate);
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(buf), 45351.0);

  // This form stores the TDateTime as it is, in both directions.
  PutUnaligned<double>(date, 123.25);
  data.PutDateToBuf(buf, date, false, TDateFormat::dfDateTime);
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(buf), 123.25);
  data.GetDateFromBuf(buf, out, false, TDateFormat::dfDateTime);
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(out), 123.25);

  // A value that is no date is refused, not cast.
  PutUnaligned<double>(buf, std::nan(""));
  EXPECT_THROW(data.GetDateFromBuf(buf, date, false, TDateFormat::dfDate), EConvertError);
  // A negative millisecond count and day number 0 are refused on the way in, as NaN is on the way
  // out.
  PutUnaligned<double>(date, -5.0);
  EXPECT_THROW(data.PutDateToBuf(buf, date, false, TDateFormat::dfMSecs), EConvertError);
  PutUnaligned<int32_t>(date, 0);
  EXPECT_THROW(data.PutDateToBuf(buf, date, false, TDateFormat::dfDate), EConvertError);
}

TEST(MemDataFields, IsEqualDataType) {
  TData data;
  TFieldDesc* b1 = AddField(data, "B1", dtBytes, 4);
  TFieldDesc* b2 = AddField(data, "B2", dtBytes, 5);
  TFieldDesc* b3 = AddField(data, "B3", dtBytes, 4);
  TFieldDesc* m1 = AddField(data, "M1", dtMemo);
  TFieldDesc* m2 = AddField(data, "M2", dtMemo);
  TFieldDesc* v1 = AddField(data, "V1", dtVarBytes, 4);
  TFieldDesc* v2 = AddField(data, "V2", dtVarBytes, 9);
  // For dtBytes the length is part of the type, so 4 and 5 differ; for dtVarBytes it is not, and 4
  // and 9 are equal. Two memo fields do not count as equal even though their type code is the
  // same.
  EXPECT_FALSE(data.IsEqualDataType(*b1, *b2));
  EXPECT_TRUE(data.IsEqualDataType(*b1, *b3));
  EXPECT_FALSE(data.IsEqualDataType(*m1, *m2));
  EXPECT_TRUE(data.IsEqualDataType(*v1, *v2));
  EXPECT_FALSE(data.IsEqualDataType(*v1, *b1));
}

TEST(MemDataFields, ClearStringHeapRefsZeroesHeapPointers) {
  TData data;
  TFieldDesc* i = AddField(data, "I", dtInt32);
  TFieldDesc* s = AddField(data, "S", dtExtAStr);
  TFieldDesc* w = AddField(data, "W", dtExtWStr);
  TFieldDesc* v = AddField(data, "V", dtExtVarBytes);
  Layout(data);
  std::vector<uint8_t> rec(static_cast<size_t>(data.RecordSize), 0);
  // A plain value among the heap fields, to show that the clearing leaves it untouched.
  PutUnaligned<int32_t>(rec.data() + i->DataOffset, 77);
  PutUnaligned<uint16_t>(rec.data() + s->Offset, 3);
  PutUnalignedPtr(rec.data() + s->DataOffset, data.StringHeap().AllocStr("abc"));
  PutUnaligned<uint16_t>(rec.data() + w->Offset, 2);
  PutUnalignedPtr(rec.data() + w->DataOffset, data.StringHeap().AllocWideStr(u"xy"));
  PutUnaligned<uint16_t>(rec.data() + v->Offset, 4);
  PutUnalignedPtr(rec.data() + v->DataOffset, data.StringHeap().NewBuf(4));
  // Clearing the heap invalidates the pointers still stored in the record. ClearStringHeapRefs
  // then has to set both the pointer and the length of each heap field to zero, or a later read
  // would follow freed memory.
  data.StringHeap().Clear();
  data.ClearStringHeapRefs(rec.data());
  for (const TFieldDesc* f : {s, w, v}) {
    EXPECT_EQ(GetUnalignedPtr(rec.data() + f->DataOffset), nullptr);
    EXPECT_EQ(GetUnaligned<uint16_t>(rec.data() + f->Offset), 0);
  }
  EXPECT_EQ(GetUnaligned<int32_t>(rec.data() + i->DataOffset), 77);
}
