/*
 * Checks what the metadata base class does on its own: listing kinds and restrictions, laying out
 * result columns, and building WHERE conditions and type filters. A small subclass opens the
 * needed members to the tests. Rows are read back with a TDataHelper over the TData that
 * GetMetaData returns or that the object holds as its result. The layout tests instead call the
 * Create functions directly and inspect the field list. One metadata object often serves several
 * calls in a row, so a later call has to replace what an earlier one left.
 */
#include <gtest/gtest.h>

#include <map>

#include "provider/NXMetaData.h"

namespace ombrix {
namespace {

// The using declarations make the layout builders and InternalGetMetaData public here, so tests
// can call them and take pointers to them.
class TestMetaData : public TNXMetaData {
public:
  using TNXMetaData::CreateColumnsFields;
  using TNXMetaData::CreateConstraintColumnsFields;
  using TNXMetaData::CreateConstraintsFields;
  using TNXMetaData::CreateDatabasesFields;
  using TNXMetaData::CreateIndexColumnsFields;
  using TNXMetaData::CreateIndexesFields;
  using TNXMetaData::CreateProcedureParametersFields;
  using TNXMetaData::CreateProceduresFields;
  using TNXMetaData::CreateTablesFields;
  using TNXMetaData::InternalGetMetaData;
  // Read by BackslashEscapes on each call, so a test can switch the escaping of one object between
  // two AddWhere calls.
  bool Backslashes = true;
  bool BackslashEscapes() const override { return Backslashes; }
};

// Collects one field of all rows as text. Field numbers start at 1, and SetToBegin rewinds first,
// so the same data can be read again for another column.
std::vector<AnsiString> Column(TData* d, int fieldNo) {
  std::vector<AnsiString> r;
  TDataHelper h(d);
  h.AllocBuffer();
  d->SetToBegin();
  while (h.NextRecord()) r.push_back(h.GetFieldValue(fieldNo).AsAnsiString());
  return r;
}

TEST(MetaData, KindsListInSortedOrder) {
  TestMetaData md;
  const std::vector<AnsiString> expected = {
      "Columns", "ConstraintColumns", "Constraints", "IndexColumns", "Indexes",
      "MetaDataKinds", "ProcedureParameters", "Procedures", "Restrictions", "Tables"};
  // An empty or blank kind falls back to the list of kinds; a given name is matched without regard
  // to case or surrounding spaces.
  for (const char* kind : {"", "   ", " metaDATAkinds "}) {
    TData* d = md.GetMetaData(nullptr, nullptr, kind, {});
    // ASSERT rather than EXPECT, because the next line dereferences the first field.
    ASSERT_EQ(d->Fields().Count(), 1);
    EXPECT_EQ(d->Fields().Items(0)->Name, "METADATA_NAME");
    EXPECT_EQ(Column(d, 1), expected);
  }
}

TEST(MetaData, Restrictions) {
  TestMetaData md;
  TData* d = md.GetMetaData(nullptr, nullptr, "Restrictions", {"METAINFO_NAME=Tables"});
  // With a filter the kind column comes back in lower case, although the filter said "Tables"; the
  // unfiltered list below keeps the mixed-case spelling.
  EXPECT_EQ(Column(d, 1), std::vector<AnsiString>(4, "tables"));
  EXPECT_EQ(Column(d, 2), (std::vector<AnsiString>{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME",
                                                   "TABLE_TYPE"}));
  d = md.GetMetaData(nullptr, nullptr, "restrictions", {});
  auto kinds = Column(d, 1);
  // The total over all kinds, so adding or removing one restriction anywhere changes this number.
  EXPECT_EQ(kinds.size(), 35u);
  EXPECT_EQ(kinds.front(), "Columns");
  EXPECT_EQ(kinds.back(), "Tables");
  // A known kind without restrictions gives an empty result, not an exception.
  d = md.GetMetaData(nullptr, nullptr, "restrictions", {"METAINFO_NAME=metadatakinds"});
  EXPECT_TRUE(Column(d, 1).empty());
  // The message is checked too, which EXPECT_THROW cannot do. FAIL returns from the test if
  // nothing was thrown.
  try {
    md.InternalGetMetaData("users", {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported metadata kind");
  }
  EXPECT_THROW(md.InternalGetMetaData("nonsense", {}), Exception);
  EXPECT_THROW(md.InternalGetMetaData("tables", {}), Exception);  // abstract in the base
}

TEST(MetaData, LayoutsOfEveryKind) {
  TestMetaData md;
  struct Case {
    // The builders belong to the base class; pointers to them convert to pointers to members of
    // the derived class.
    void (TestMetaData::*create)();
    std::vector<std::pair<AnsiString, uint16_t>> cols;
  };
  const uint16_t S = dtAStr, I = dtInt32;
  const std::vector<Case> cases = {
      {&TestMetaData::CreateTablesFields,
       {{"TABLE_CATALOG", S}, {"TABLE_SCHEMA", S}, {"TABLE_NAME", S}, {"TABLE_TYPE", S}}},
      {&TestMetaData::CreateColumnsFields,
       {{"TABLE_CATALOG", S}, {"TABLE_SCHEMA", S}, {"TABLE_NAME", S}, {"COLUMN_NAME", S},
        {"POSITION", I}, {"DATA_TYPE", S}, {"DATA_LENGTH", I}, {"DATA_PRECISION", I},
        {"DATA_SCALE", I}, {"NULLABLE", I}, {"DEFAULT_VALUE", dtMemo}}},
      {&TestMetaData::CreateProceduresFields,
       {{"PROCEDURE_CATALOG", S}, {"PROCEDURE_SCHEMA", S}, {"PROCEDURE_NAME", S},
        {"PROCEDURE_TYPE", S}}},
      {&TestMetaData::CreateProcedureParametersFields,
       {{"PROCEDURE_CATALOG", S}, {"PROCEDURE_SCHEMA", S}, {"PROCEDURE_NAME", S},
        {"PARAMETER_NAME", S}, {"POSITION", I}, {"DIRECTION", S}, {"DATA_TYPE", S},
        {"DATA_LENGTH", I}, {"DATA_PRECISION", I}, {"DATA_SCALE", I}}},
      {&TestMetaData::CreateIndexesFields,
       {{"TABLE_CATALOG", S}, {"TABLE_SCHEMA", S}, {"TABLE_NAME", S}, {"INDEX_CATALOG", S},
        {"INDEX_SCHEMA", S}, {"INDEX_NAME", S}, {"UNIQUE", I}}},
      {&TestMetaData::CreateIndexColumnsFields,
       {{"TABLE_CATALOG", S}, {"TABLE_SCHEMA", S}, {"TABLE_NAME", S}, {"INDEX_CATALOG", S},
        {"INDEX_SCHEMA", S}, {"INDEX_NAME", S}, {"COLUMN_NAME", S}, {"COLUMN_POSITION", I},
        {"SORT_ORDER", S}}},
      {&TestMetaData::CreateConstraintsFields,
       {{"TABLE_CATALOG", S}, {"TABLE_SCHEMA", S}, {"TABLE_NAME", S}, {"CONSTRAINT_NAME", S},
        {"CONSTRAINT_TYPE", S}, {"INDEX_CATALOG", S}, {"INDEX_SCHEMA", S}, {"INDEX_NAME", S}}},
      {&TestMetaData::CreateConstraintColumnsFields,
       {{"TABLE_CATALOG", S}, {"TABLE_SCHEMA", S}, {"TABLE_NAME", S}, {"CONSTRAINT_NAME", S},
        {"COLUMN_NAME", S}, {"COLUMN_POSITION", I}}},
      {&TestMetaData::CreateDatabasesFields, {{"DATABASE_NAME", S}}},
  };
  // All layouts go through the same object, so each builder has to drop the former fields: after
  // the 4 of Tables, Columns must report 11 and not 15.
  for (const Case& c : cases) {
    (md.*c.create)();
    TData& d = md.ResultData();
    // Stops the test on a wrong count, since the loop below indexes the fields by the expected
    // number.
    ASSERT_EQ(d.Fields().Count(), static_cast<int32_t>(c.cols.size()));
    for (size_t i = 0; i < c.cols.size(); ++i) {
      const TFieldDesc& f = *d.Fields().Items(static_cast<int32_t>(i));
      EXPECT_EQ(f.Name, c.cols[i].first);
      EXPECT_EQ(f.DataType(), c.cols[i].second) << f.Name;
      // Field numbers are one above the list index; the reads and writes by number further down
      // rely on this.
      EXPECT_EQ(f.FieldNo, i + 1);
    }
  }
  // A layout survives opening and takes rows of every column type.
  md.CreateColumnsFields();
  md.ResultData().Open();
  TDataHelper& rows = md.ResultRows();
  // The record buffer is allocated and initialised before values go in; AppendRecord then stores
  // it as a row.
  rows.AllocBuffer();
  rows.InitRecord();
  // The three numbers are TABLE_NAME, POSITION and DEFAULT_VALUE: one text, one integer and one
  // memo column.
  rows.SetFieldValue(3, Variant("t1"));
  rows.SetFieldValue(5, Variant(7));
  rows.SetFieldValue(11, Variant("DEFAULT 'x'"));
  rows.AppendRecord();
  EXPECT_EQ(md.ResultData().Fields().Count(), 11);
  // A second helper with its own buffer, so the values come from the stored row and not from the
  // buffer that wrote it.
  TDataHelper rd(&md.ResultData());
  rd.AllocBuffer();
  md.ResultData().SetToBegin();
  ASSERT_TRUE(rd.NextRecord());
  EXPECT_EQ(rd.GetFieldValue(3).AsAnsiString(), "t1");
  EXPECT_EQ(rd.GetFieldValue(5).AsInteger(), 7);
  // DATA_TYPE was not set after InitRecord and therefore reads as null.
  EXPECT_TRUE(rd.GetFieldValue(6).IsNull());
  EXPECT_EQ(rd.GetFieldValue(11).AsAnsiString(), "DEFAULT 'x'");
  EXPECT_FALSE(rd.NextRecord());
}

TEST(MetaData, AddWhereAndParseTypes) {
  TestMetaData md;
  AnsiString c;
  // An empty value adds no condition unless the last argument is true, which turns it into IS
  // NULL.
  md.AddWhere(c, "TABLE_NAME", "", false);
  EXPECT_EQ(c, "");
  md.AddWhere(c, "TABLE_NAME", "", true);
  EXPECT_EQ(c, "TABLE_NAME IS NULL");
  // A further condition is joined with AND. The quote is doubled, and so is the backslash while
  // BackslashEscapes returns true.
  md.AddWhere(c, "TABLE_SCHEMA", "o'b\\x", false);
  EXPECT_EQ(c, "TABLE_NAME IS NULL AND TABLE_SCHEMA = 'o''b\\\\x'");
  md.Backslashes = false;
  AnsiString c2;
  md.AddWhere(c2, "N", "a\\b", false);
  EXPECT_EQ(c2, "N = 'a\\b'");
  // Names are trimmed and upper-cased, and repeats are dropped: three entries leave two.
  EXPECT_EQ(TNXMetaData::ParseTypes("table, view ,TABLE"), (TStrings{"TABLE", "VIEW"}));
  // Empty text yields one empty string, not an empty list.
  EXPECT_EQ(TNXMetaData::ParseTypes(""), (TStrings{""}));
  // With a list of known types the result holds one flag per known type, in that list's order.
  // Empty text selects them all; "c, a" sets the first and third.
  EXPECT_EQ(TNXMetaData::ParseTypes("", {"A", "B", "C"}), (TBooleanArray{true, true, true}));
  EXPECT_EQ(TNXMetaData::ParseTypes("c, a", {"A", "B", "C"}), (TBooleanArray{true, false, true}));
}

TEST(MetaData, DataHelperOnEmptyData) {
  TestMetaData md;
  // A filter that matches no kind still gives data that can be opened for reading and simply has
  // no first row.
  TData* d = md.GetMetaData(nullptr, nullptr, "restrictions", {"METAINFO_NAME=nothing"});
  TDataHelper h(d);
  h.AllocBuffer();
  d->SetToBegin();
  EXPECT_FALSE(h.NextRecord());
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Adds the two builders that TestMetaData leaves out, so the size test can cover them as well.
class SizedMetaData : public TestMetaData {
public:
  using TNXMetaData::CreateMetaDataKindsFields;
  using TNXMetaData::CreateRestrictionsFields;
};

// Text columns are 100 characters unless the layout says otherwise; the
// record area of a text column holds its characters and a NUL.
TEST(MetaData, ColumnLengthsAndSizesOfEveryLayout) {
  SizedMetaData md;
  // Only the exceptions to the length of 100 are listed. The lookup is by column name, so a name
  // has the same length in each layout that uses it.
  const std::map<AnsiString, int> shortText = {
      {"METADATA_NAME", 50}, {"RESTRICTION_NAME", 50}, {"TABLE_TYPE", 50},
      {"PROCEDURE_TYPE", 50}, {"DATA_TYPE", 50}, {"DIRECTION", 10}, {"SORT_ORDER", 4}};
  using Create = void (SizedMetaData::*)();
  // The number beside each builder is its column count, so a missing column fails here and does
  // not merely escape the size checks.
  const std::vector<std::pair<Create, int>> layouts = {
      {&SizedMetaData::CreateMetaDataKindsFields, 1}, {&SizedMetaData::CreateRestrictionsFields, 2},
      {&SizedMetaData::CreateTablesFields, 4},        {&SizedMetaData::CreateColumnsFields, 11},
      {&SizedMetaData::CreateProceduresFields, 4},    {&SizedMetaData::CreateProcedureParametersFields, 10},
      {&SizedMetaData::CreateIndexesFields, 7},       {&SizedMetaData::CreateIndexColumnsFields, 9},
      {&SizedMetaData::CreateConstraintsFields, 8},   {&SizedMetaData::CreateConstraintColumnsFields, 6},
      {&SizedMetaData::CreateDatabasesFields, 1}};
  for (const auto& [create, count] : layouts) {
    (md.*create)();
    TFieldDescs& fields = md.ResultData().Fields();
    ASSERT_EQ(fields.Count(), count);
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TFieldDesc& f = *fields.Items(i);
      if (f.DataType() == dtAStr) {
        const auto it = shortText.find(f.Name);
        const int expected = it == shortText.end() ? 100 : it->second;
        EXPECT_EQ(f.Length, expected) << f.Name;
        // One byte more than the length: TABLE_TYPE takes 51, SORT_ORDER 5 and an unlisted name
        // 101.
        EXPECT_EQ(f.Size, expected + 1) << f.Name;
      } else if (f.DataType() == dtInt32) {
        EXPECT_EQ(f.Length, 0) << f.Name;
        EXPECT_EQ(f.Size, 4) << f.Name;
      } else {
        // Memo is the only other type accepted, so a column of a new type fails until it gets its
        // own branch.
        EXPECT_EQ(f.DataType(), dtMemo) << f.Name;
        EXPECT_EQ(f.Size, 8) << f.Name;
      }
    }
  }
}

}  // namespace
}  // namespace ombrix
