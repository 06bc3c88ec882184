// The converter registry (hash dictionaries, fetch and on-demand entries),
// the database-type registry and the mapping rules.
#include <gtest/gtest.h>

#include "conversion/NXDataTypeMap.h"
#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemDataTypes.h"

using namespace ombrix;
using CS = TConvertStatus;

namespace {

// Distinct routines, so that tests can tell which one an entry carries.
CS RoutineA(TConvertInfo&) { return CS::csSuccess; }
// The status differs from that of the first routine, which also gives the two different bodies. A
// linker that merges identical functions can therefore not give them one address, and the pointer
// comparisons below stay meaningful.
CS RoutineB(TConvertInfo&) { return CS::csDataTruncated; }

// A manager whose subclass names formats, as a provider's does.
class TTestManager : public TConverterManager {
public:
  AnsiString GetDateFormat() const override { return "YYYY-MM-DD"; }
  AnsiString GetTimeFormat() const override { return "HH:NN:SS"; }
  AnsiString GetDateTimeFormat() const override { return "YYYY-MM-DD HH:NN:SS"; }
  // Types registered for this provider have codes from 201 up. A rule reports the same number
  // through GetDBProvider, as checked in AssignToCopiesFields.
  uint16_t GetDBProvider() const override { return 200; }
};

class TTestRules : public TNXMapRules {
public:
  TConverterManager* GetConverterManager() const override {
    // One manager is built on the first call and shared by the rule lists of this class. Being
    // static, it outlives each list, so the returned pointer does not dangle when a test ends.
    static TTestManager manager;
    return &manager;
  }
};

}  // namespace

TEST(ConverterStatus, MessagesInOrder) {
  // The statuses run from 0 to 17. The number of a status is also its place in the message table,
  // so the enumeration and the table have to change together.
  EXPECT_EQ(ConvertStatusCount, 18);
  EXPECT_STREQ(ConvertStatusErrors[0], "");
  // The value does not have a fixed place: some messages put it at the end, others begin with it.
  EXPECT_EQ(FormatConvertStatus(CS::csBinaryTruncated, "x"), "Binary value is too long: x");
  EXPECT_EQ(FormatConvertStatus(CS::csInvalidValueScale, "1.5"), "1.5 has invalid scale");
  EXPECT_EQ(FormatConvertStatus(CS::csInvalidNumericValue, "abc"), "abc is an invalid numeric value");
  EXPECT_EQ(static_cast<int>(CS::csInvalidNumericValue), 17);
  // Combining two statuses keeps the one with the larger number, so the order of the enumeration
  // is also an order of precedence. Moving an entry would change which error gets reported.
  EXPECT_EQ(DataConverters::Max(CS::csFractionTruncated, CS::csValueOutOfRange), CS::csValueOutOfRange);
  const EDataMappingError e = MakeDataMappingError("COL", CS::csValueOutOfRange, "300");
  EXPECT_STREQ(e.what(), "Field: COL\r\nValue is out of range: 300");
  EXPECT_STREQ(EDataTypeMappingError().what(), "Unexpected data type mapping error");
}

TEST(ConverterDictionary, HashValues) {
  EXPECT_EQ(TConverterDictionary::Hash(0, 0), 43u);
  // Converters have a direction, so a pair and its reverse are different keys and should not start
  // out with the same hash.
  for (uint16_t a : {1, 7, 26, 201, 65535})
    for (uint16_t b : {2, 9, 34, 39, 1000})
      if (a != b) {
        EXPECT_NE(TConverterDictionary::Hash(a, b), TConverterDictionary::Hash(b, a)) << a << "," << b;
        EXPECT_NE(TConverterDictionary::Hash(a, b), 0u);
      }
}

TEST(ConverterDictionary, CapacityAndGrowth) {
  // Slot counts are powers of two, from 4 up, with room for the capacity at no more than three
  // quarters full: 3 entries fit 4 slots, 4 entries need 8, and 7 no longer fit 8. A capacity of 0
  // allocates nothing.
  struct Case {
    int32_t capacity;
    int32_t slots;
  } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 8}, {6, 8}, {7, 16}, {256, 512}, {2048, 4096}};
  for (const auto& c : cases) {
    TOnDemandConverterDictionary d(c.capacity);
    EXPECT_EQ(d.SlotCount(), c.slots) << c.capacity;
  }
  EXPECT_THROW(TOnDemandConverterDictionary(-1), EDataTypeMappingError);

  TOnDemandConverterDictionary d(256);
  for (uint16_t i = 0; i < 256; ++i)
    d.Add(std::make_unique<TOnDemandConverter>(i, i + 1, RoutineA, RoutineB, nullptr, nullptr));
  EXPECT_EQ(d.SlotCount(), 512);
  // One entry beyond the requested 256 doubles the table, although only half of its 512 slots are
  // taken.
  d.Add(std::make_unique<TOnDemandConverter>(1000, 1, RoutineA, RoutineB, nullptr, nullptr));
  EXPECT_EQ(d.SlotCount(), 1024);
  EXPECT_EQ(d.Count(), 257);
  // A slot depends on the size of the table, so growing has to place the entries anew. Each of
  // them must still be found afterwards.
  for (uint16_t i = 0; i < 256; ++i) ASSERT_NE(d.FindItem(i, i + 1), nullptr) << i;
  EXPECT_EQ(d.FindItem(1, 0), nullptr);

  // Room for fewer entries than the 257 already stored is refused instead of dropping some.
  EXPECT_THROW(d.SetCapacity(100), EDataTypeMappingError);
  // Clearing gives up the slots as well as the entries. Lookups on the empty table must still work
  // and return a negative index, and the next Add allocates again from the smallest size.
  d.Clear();
  EXPECT_EQ(d.SlotCount(), 0);
  EXPECT_EQ(d.Count(), 0);
  EXPECT_LT(d.GetBucketIndex(1, 2), 0);
  d.Add(std::make_unique<TOnDemandConverter>(1, 2, RoutineA, RoutineB, nullptr, nullptr));
  EXPECT_EQ(d.SlotCount(), 4);
}

TEST(ConverterDictionary, EmptyDictionaryBucketIsMostNegative) {
  TOnDemandConverterDictionary d;
  // A negative bucket index means that the key is absent. With no slots at all there is no
  // position to give, and both kinds of dictionary answer with the lowest integer.
  EXPECT_EQ(d.GetBucketIndex(1, 2), INT32_MIN);
  TFetchConverterDictionary f;
  EXPECT_EQ(f.GetBucketIndex(1, 5, 0, 2), INT32_MIN);
}

TEST(ConverterManager, OnDemandBothDirectionsAndDuplicates) {
  TConverterManager m;
  // A new manager already holds built-in converters, so the counts are compared with this starting
  // value.
  const int32_t before = m.OnDemandConverters().Count();
  m.AddOnDemandConverter(dtInt8, dtGUID, RoutineA, RoutineB);
  // The reverse pair is a key of its own and no duplicate. Each entry carries both routines, so
  // their order is swapped here.
  m.AddOnDemandConverter(dtGUID, dtInt8, RoutineB, RoutineA, TSizeConverters::GUIDSize, nullptr);
  EXPECT_EQ(m.OnDemandConverters().Count(), before + 2);

  const TOnDemandConverter* e = m.DetectOnDemandConverter(dtInt8, dtGUID);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Converter, &RoutineA);
  EXPECT_EQ(e->ReverseConverter, &RoutineB);
  const TOnDemandConverter* r = m.DetectOnDemandConverter(dtGUID, dtInt8);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Converter, &RoutineB);
  // The length comes from the size function registered with the entry. That one ignores its
  // argument and answers 38, the length of the text with braces.
  EXPECT_EQ(r->CalcLength(5), 38);

  // The pair of types alone decides what a duplicate is; a different reverse routine does not make
  // the entry new. The refused entry must not be counted either.
  EXPECT_THROW(m.AddOnDemandConverter(dtInt8, dtGUID, RoutineA, RoutineA), EDataTypeMappingError);
  EXPECT_EQ(m.OnDemandConverters().Count(), before + 2);
  EXPECT_EQ(m.DetectOnDemandConverter(dtDate, dtTime), nullptr);
  try {
    m.AddOnDemandConverter(dtInt8, dtGUID, RoutineA, RoutineA);
  } catch (const EDataTypeMappingError& ex) {
    EXPECT_STREQ(ex.what(), "List does not allow duplicates");
  }
}

TEST(ConverterManager, CloningBothDirections) {
  TConverterManager m;
  // Type 500 is the source of one entry and the destination of the other, so cloning it has to
  // produce 600 to 501 as well as 502 to 600, each with the routine of its original.
  m.AddOnDemandConverter(500, 501, RoutineA, RoutineB);
  m.AddOnDemandConverter(502, 500, RoutineB, RoutineA);
  m.CloneOnDemandConverters(500, 600);
  ASSERT_NE(m.DetectOnDemandConverter(600, 501), nullptr);
  EXPECT_EQ(m.DetectOnDemandConverter(600, 501)->Converter, &RoutineA);
  ASSERT_NE(m.DetectOnDemandConverter(502, 600), nullptr);
  EXPECT_EQ(m.DetectOnDemandConverter(502, 600)->Converter, &RoutineB);
  // A clone that would duplicate an existing pair raises.
  EXPECT_THROW(m.CloneOnDemandConverters(500, 600), EDataTypeMappingError);

  // The narrower forms copy a single pair and replace one end of it: 700 takes the place of the
  // source here, and 701 that of the destination below.
  m.CloneOnDemandSourceConverter(500, 501, 700);
  ASSERT_NE(m.DetectOnDemandConverter(700, 501), nullptr);
  m.CloneOnDemandDestConverter(500, 501, 701);
  ASSERT_NE(m.DetectOnDemandConverter(500, 701), nullptr);
  // Nothing to clone: nothing happens.
  m.CloneOnDemandSourceConverter(900, 901, 902);
  EXPECT_EQ(m.DetectOnDemandConverter(902, 901), nullptr);
}

TEST(ConverterManager, FetchEntriesByRange) {
  TConverterManager m;
  EXPECT_EQ(m.FetchConverters().SlotCount(), 512);
  // After the database type come the minimum and maximum length, the minimum and maximum scale,
  // the field type and the internal type. A limit of -1 leaves that side open.
  m.AddFetchConverter(201, 1, 8, -1, -1, dtInt32, dtInt16, nullptr, nullptr);
  // Ranges may overlap, as with lengths 5 to 8 here. Only an identical set of type, limits and
  // field type is a duplicate.
  m.AddFetchConverter(201, 5, 20, -1, -1, dtInt32, dtInt64, nullptr, nullptr);
  m.AddFetchConverter(201, 21, -1, 2, 4, dtInt32, dtFmtBCD, nullptr, nullptr);
  // The short form sets no limits, so any length and scale match. The internal type left out here
  // is taken to be the field type.
  m.AddFetchConverter(202, dtAStr);
  m.AddFetchConverter(203, dtFloat, dtBCD, nullptr, nullptr);
  EXPECT_THROW(m.AddFetchConverter(201, 1, 8, -1, -1, dtInt32), EDataTypeMappingError);
  m.AddFetchConverter(201, 1, 8, -1, -1, dtInt64);  // another field type is another key

  struct Case {
    uint16_t dbType;
    int32_t length, scale;
    uint16_t dest;
    // Wider than the 16-bit type codes so that -1 can stand for no match. The internal type also
    // tells which of the overlapping entries was chosen.
    int expectInternal;  // -1: none
  } cases[] = {
      {201, 6, -1, dtInt32, dtInt16},   // both 1-8 and 5-20 admit 6: the first wins
      {201, 1, 0, dtInt32, dtInt16},    // bounds are inclusive
      {201, 8, -1, dtInt32, dtInt16},
      {201, 9, -1, dtInt32, dtInt64},
      {201, 20, 7, dtInt32, dtInt64},   // open scale range
      {201, 21, -1, dtInt32, -1},       // scale unknown but 21-* needs nothing else: see below
      {201, 25, 3, dtInt32, dtFmtBCD},
      {201, 25, 5, dtInt32, -1},
      {201, 0, -1, dtInt32, -1},
      {201, -1, -1, dtInt32, dtInt16},  // unknown length and scale: first in probe order
      {201, 6, -1, dtInt64, dtInt64},
      {202, 77, 3, dtAStr, dtAStr},
      {203, -1, -1, dtFloat, dtBCD},
      {203, -1, -1, dtAStr, -1},
      {204, -1, -1, dtFloat, -1},
  };
  // Length 21 with unknown scale is admitted by the third entry.
  cases[5].expectInternal = dtFmtBCD;
  for (const auto& c : cases) {
    // Limits are tested only against known values. A length or scale of -1 passes any range, which
    // is why a lookup with both unknown gets the first entry. A known scale of 5 fails the range 2
    // to 4.
    const TFetchConverter* f = m.DetectFetchConverter(c.dbType, c.length, c.scale, c.dest);
    if (c.expectInternal < 0) {
      EXPECT_EQ(f, nullptr) << c.dbType << " " << c.length << " " << c.scale;
    } else {
      ASSERT_NE(f, nullptr) << c.dbType << " " << c.length << " " << c.scale;
      EXPECT_EQ(f->InternalDataType, c.expectInternal) << c.dbType << " " << c.length << " " << c.scale;
    }
  }
}

TEST(ConverterManager, BaseFormatsAreEmpty) {
  TConverterManager m;
  EXPECT_EQ(m.GetDateFormat(), "");
  EXPECT_EQ(m.GetTimeFormat(), "");
  EXPECT_EQ(m.GetDateTimeFormat(), "");
  EXPECT_EQ(m.GetDBProvider(), 0);
  // The copies registered from the start share their routines both ways.
  const TOnDemandConverter* e = m.DetectOnDemandConverter(dtCurrency, dtFloat);
  ASSERT_NE(e, nullptr);
  // Both directions are a plain eight-byte copy, which is right only as long as the two types
  // share one representation. A change to either type needs a real conversion here.
  EXPECT_EQ(e->Converter, &DataConverters::CopyInt64);
  EXPECT_EQ(e->ReverseConverter, &DataConverters::CopyInt64);
  e = m.DetectOnDemandConverter(dtBlob, dtMemo);
  ASSERT_NE(e, nullptr);
  // What is copied is the pointer and not the data it refers to, so afterwards source and
  // destination refer to the same object.
  EXPECT_EQ(e->Converter, &DataConverters::CopyPtr);
}

TEST(SizeConverters, Values) {
  EXPECT_EQ(TSizeConverters::CopySize(17), 17);
  EXPECT_EQ(TSizeConverters::SizeX2(5), 10);
  EXPECT_EQ(TSizeConverters::SizeDiv2(10), 5);
  // Halving rounds down, so an odd byte is dropped. Negative input does not give a negative size:
  // -2 is taken as 4294967294, whose half is 2147483647.
  EXPECT_EQ(TSizeConverters::SizeDiv2(11), 5);
  EXPECT_EQ(TSizeConverters::SizeDiv2(-2), 0x7FFFFFFF);  // read as unsigned
  EXPECT_EQ(TSizeConverters::Size0(99), 0);
  EXPECT_EQ(TSizeConverters::GUIDSize(0), 38);
}

// ---- database types --------------------------------------------------------------

class DBTypeInfosTest : public ::testing::Test {
protected:
  void SetUp() override {
    infos.Add(201, "Tinyint", false, false);
    infos.Add(202, "Varchar", true, false);
    infos.Add(203, "Decimal", true, true);
    infos.Add(301, "Tinyint", false, false);
    infos.Add(201, "Other", true, true);  // already registered: the first stays
  }
  // The test framework builds a new fixture for each test, so the deletion in one of them does not
  // affect the others.
  TDBTypeInfos infos;
};

TEST_F(DBTypeInfosTest, AddAndFind) {
  EXPECT_EQ(infos.Count(), 4);
  ASSERT_NE(infos.FindTypeInfo(201), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(201)->Name, "Tinyint");
  EXPECT_FALSE(infos.FindTypeInfo(201)->HasLength);
  EXPECT_EQ(infos.FindTypeInfo(250), nullptr);

  // Names are compared without surrounding white space and without regard to case, within the
  // types of the given provider. The same name therefore gives 201 for provider 200 and 301 for
  // provider 300. A provider of 0 searches all of them.
  ASSERT_NE(infos.FindTypeInfo(" tinyint ", 200), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(" tinyint ", 200)->DBType, 201);
  ASSERT_NE(infos.FindTypeInfo("TINYINT", 300), nullptr);
  EXPECT_EQ(infos.FindTypeInfo("TINYINT", 300)->DBType, 301);
  EXPECT_EQ(infos.FindTypeInfo("Varchar", 300), nullptr);
  ASSERT_NE(infos.FindTypeInfo("\tvarchar\n", 0), nullptr);
  EXPECT_EQ(infos.FindTypeInfo("tinyint", 0)->DBType, 201);  // registration order
  // White space is trimmed at the ends only; inside the name it counts.
  EXPECT_EQ(infos.FindTypeInfo("var char", 0), nullptr);
  // Removes by position, not by type code. That 201 is then unknown also shows that the second
  // registration of this code was discarded and not merely hidden.
  infos.Delete(0);
  EXPECT_EQ(infos.FindTypeInfo(201), nullptr);
}

TEST_F(DBTypeInfosTest, Check) {
  struct Case {
    uint16_t dbType;
    int32_t lmin, lmax, smin, smax;
    // Type 0 stands for no database type. It passes when a type is not required, whatever the
    // limits are, and is an error when one is.
    bool required;
    const char* message;  // nullptr: acceptable
  } cases[] = {
      {0, -1, -1, -1, -1, false, nullptr},
      {0, 5, 5, 5, 5, false, nullptr},
      {0, -1, -1, -1, -1, true, "Database type is not defined"},
      {65000, -1, -1, -1, -1, true, "Unsupported database type: 65000"},
      {201, -1, -1, -1, -1, true, nullptr},
      {201, 1, -1, -1, -1, true, "Length can't be specified for the \"Tinyint\" database type"},
      {201, 1, -1, 2, -1, true, "Length can't be specified for the \"Tinyint\" database type"},
      {201, -1, -1, -1, 3, true, "Scale can't be specified for the \"Tinyint\" database type"},
      {202, 1, 10, -1, -1, true, nullptr},
      {202, 1, 10, 0, -1, true, "Scale can't be specified for the \"Varchar\" database type"},
      {203, 1, 10, 0, 4, true, nullptr},
  };
  for (const auto& c : cases) {
    // The problem is returned as an exception object and not thrown, so the caller decides what to
    // do with it. Any limit other than -1 counts as given, even a scale of 0. If length and scale
    // are both wrong, the length is the one reported.
    auto e = infos.Check(c.dbType, c.lmin, c.lmax, c.smin, c.smax, c.required);
    if (!c.message) {
      EXPECT_EQ(e, nullptr) << c.dbType;
    } else {
      ASSERT_NE(e, nullptr) << c.dbType;
      EXPECT_STREQ(e->what(), c.message);
    }
  }
}

// ---- mapping rules ------------------------------------------------------------------

class MapRulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This registry is shared by the whole program, and the set-up runs before each test.
    // Repeating it does no harm, because a code that is already registered keeps its first entry.
    DBTypeInfos().Add(211, "TestInt", false, false);
    DBTypeInfos().Add(212, "TestChar", true, false);
    DBTypeInfos().Add(213, "TestDec", true, true);
  }
  TTestRules rules;
};

TEST_F(MapRulesTest, CheckSQLType) {
  // Limits are inclusive and an unknown value of -1 passes them, so lengths 5 and 10 are admitted,
  // 4 and 11 are not, and -1 is. A different type code is refused even when its length and scale
  // would fit.
  TNXMapRule r;
  r.DBType = 213;
  r.DBLengthMin = 5;
  r.DBLengthMax = 10;
  r.DBScaleMin = 1;
  r.DBScaleMax = 2;
  struct Case {
    int32_t type, length, scale;
    bool admitted;
  } cases[] = {
      {213, 5, 1, true},   {213, 10, 2, true}, {213, 4, 1, false}, {213, 11, 1, false},
      {213, -1, 1, true},  {213, 7, -1, true}, {213, 7, 0, false}, {213, 7, 3, false},
      {213, -1, -1, true}, {212, 7, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TNXMapRules::CheckSQLType(r, c.type, c.length, c.scale), c.admitted)
        << c.type << " " << c.length << " " << c.scale;
}

TEST_F(MapRulesTest, AddRuleValidatesAndSettlesFormat) {
  EXPECT_TRUE(rules.ApplyRules);
  EXPECT_FALSE(rules.IgnoreInvalidRules);
  // An empty format is replaced by the manager's format for the field type when the rule is added,
  // while a format that was given stays as it is. Types other than dates and times keep the empty
  // text.
  TNXMapRule* r = rules.AddRule("", 213, 1, 10, 0, 2, dtTime, -1, -1, false, "");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Format, "HH:NN:SS");
  EXPECT_EQ(r->FieldType, dtTime);
  EXPECT_EQ(r->DBLengthMax, 10);
  r = rules.AddRule("", 213, -1, -1, -1, -1, dtTime, -1, -1, false, "hh");
  EXPECT_EQ(r->Format, "hh");
  // Type 0 is allowed here because the rule names a field. A rule with neither a field name nor a
  // type has nothing to match and is refused further down.
  EXPECT_EQ(rules.AddRule("d", 0, -1, -1, -1, -1, dtDate, -1, -1, true, "")->Format, "YYYY-MM-DD");
  EXPECT_EQ(rules.AddRule("t", 0, -1, -1, -1, -1, dtSQLTimeStampOffset, -1, -1, true, "")->Format,
            "YYYY-MM-DD HH:NN:SS");
  EXPECT_EQ(rules.AddRule("i", 0, -1, -1, -1, -1, dtInt32, -1, -1, true, "")->Format, "");
  EXPECT_EQ(rules.Count(), 5);

  EXPECT_THROW(rules.AddRule("", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), EInvalidDBTypeMapping);
  // The test type 211 was registered without a length, so a rule that limits the length is
  // refused. A refused rule is not added to the list.
  EXPECT_THROW(rules.AddRule("", 211, 1, -1, -1, -1, dtInt32, -1, -1, false, ""), EInvalidDBTypeMapping);
  EXPECT_EQ(rules.Count(), 5);
  // In this mode an invalid rule is skipped without an exception and the result is a null pointer,
  // so callers have to check before they use it.
  rules.IgnoreInvalidRules = true;
  EXPECT_EQ(rules.AddRule("", 65000, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.Count(), 5);
}

TEST_F(MapRulesTest, DetectionPrecedence) {
  // The pointers are kept while more rules are added and compared later, so a growing list must
  // not move the rules it already holds.
  TNXMapRule* byType = rules.AddRule("", 213, 1, 10, -1, -1, dtFloat, -1, -1, false, "");
  TNXMapRule* idRule = rules.AddRule("id", 0, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  TNXMapRule* nameTyped = rules.AddRule("price", 213, 11, -1, -1, -1, dtFmtBCD, -1, -1, false, "");
  TNXMapRule* nameTyped2 = rules.AddRule("PRICE", 212, -1, -1, -1, -1, dtAStr, -1, -1, false, "");

  EXPECT_EQ(rules.DetectFieldNameMapRule("ID", 212, 5, -1), idRule);  // any type
  // Field names ignore case but are not trimmed, unlike the names of database types.
  EXPECT_EQ(rules.DetectFieldNameMapRule("id ", 212, 5, -1), nullptr);  // no trimming
  EXPECT_EQ(rules.DetectFieldNameMapRule("Price", 213, 12, 2), nameTyped);
  EXPECT_EQ(rules.DetectFieldNameMapRule("Price", 212, 12, 2), nameTyped2);  // walk goes on
  // Neither rule with this name fits: one starts at length 11 and the other is for type 212. The
  // lookup by name does not fall back to rules without a name; that is left to the lookup by type.
  EXPECT_EQ(rules.DetectFieldNameMapRule("Price", 213, 5, 2), nullptr);
  EXPECT_EQ(rules.DetectFieldNameMapRule("other", 213, 5, 2), nullptr);

  EXPECT_EQ(rules.DetectDBTypeMapRule(213, 5, 2), byType);
  // Named rules take part in the lookup by type too.
  EXPECT_EQ(rules.DetectDBTypeMapRule(213, 12, 2), nameTyped);
  EXPECT_EQ(rules.DetectDBTypeMapRule(212, 3, -1), nameTyped2);
  // The rule for "id" has no database type and matches any type when looked up by name. Here it
  // must not match, or it would apply to every column.
  EXPECT_EQ(rules.DetectDBTypeMapRule(211, 3, -1), nullptr);
}

TEST_F(MapRulesTest, AssignToCopiesFields) {
  // The values differ from the defaults and the limits from one another, so a field that is
  // skipped or mixed up would show. Type 213 accepts both length and scale, which the limits need
  // in order to be valid.
  TNXMapRule* r = rules.AddRule("c", 213, 1, 2, 3, 4, dtBCD, 10, 2, true, "x");
  TNXMapRule copy;
  r->AssignTo(&copy);
  EXPECT_EQ(copy.FieldName, "c");
  EXPECT_EQ(copy.DBType, 213);
  EXPECT_EQ(copy.DBScaleMax, 4);
  EXPECT_EQ(copy.FieldLength, 10);
  EXPECT_EQ(copy.FieldScale, 2);
  EXPECT_EQ(copy.Format, "x");
  EXPECT_TRUE(copy.IgnoreErrors);
  EXPECT_EQ(copy.FieldType, dtBCD);
  // A destination of the plainer rule type is accepted too and receives the fields it has.
  TMapRule plain;
  r->AssignTo(&plain);
  EXPECT_EQ(plain.FieldLength, 10);
  r->AssignTo(nullptr);  // no destination: nothing happens
  // The rule gets this number from the manager of the list it belongs to.
  EXPECT_EQ(r->GetDBProvider(), 200);
}

TEST(MapRules, BaseRulesHaveNoManager) {
  TNXMapRules rules;
  // The base class has no manager to offer, so asking for one raises. A list for real use has to
  // override the method.
  EXPECT_THROW(rules.GetConverterManager(), Exception);
  auto created = TNXMapRulesClass().Create();
  EXPECT_TRUE(created->ApplyRules);
}

TEST(ConversionModule, FormatSettings) {
  const TFormatSettings& fs = InternalFormatSettings();
  EXPECT_EQ(fs.ShortDateFormat, "d/m/y");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs.DateSeparator, '-');
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.TimeAMString, "AM");
  EXPECT_EQ(fs.TimePMString, "PM");
  // The index is the number of decimals kept, and the entry is 10 to the power of 4 minus that
  // number. In units of a ten-thousandth, 10000 is a whole number and 10 is the third decimal.
  EXPECT_EQ(DecValue[0], 10000);
  EXPECT_EQ(DecValue[3], 10);
}
