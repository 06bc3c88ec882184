/*
 * Drives the SQL generator against an in-memory source and compares the statement texts and
 * parameter infos with literal expectations. The fake source answers the generator's questions
 * about tables, fields, keys and dialect from plain members, which a test changes between calls.
 * Null marks, changed marks and values come from two global buffers that the service hands out as
 * new and old record. The fixture resets these buffers and builds table T with key ID and data
 * field NAME before each test. Smart fetch by key needs two steps: the statement is prepared
 * first, then text is generated for a list of key rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "provider/RKSQLGenerator.h"

namespace ombrix {
namespace {

// A dialect that quotes with back quotes and allows no quoted parameter names.
class BackQuoteInfo : public TSQLInfo {
public:
  BackQuoteInfo() : TSQLInfo(TSQLParser::ClassInfo()) {}
  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  bool ParamQuoteAllowed() const override { return false; }
};

// Two record buffers: each holds the null and changed marks and the values of
// the fields by field number.
struct Buf {
  // Marks and values are looked up by FieldNo, which starts at 1. A fresh buffer therefore means
  // that no field is null and none is marked as changed.
  std::set<int> nulls, changed;
  std::map<int, int> values;
};

// Record set replacement whose answers are public members, so a test can alter one property and
// generate again. The fields vector owns the descriptors; keys, data and identity only point into
// it and must not outlive its entries.
class FakeSource : public TRKGeneratorSource {
public:
  FakeSource() : tables(nullptr) {
    table = tables.Add();
    table->SetTableName("T");
  }
  TNXFieldDesc* AddField(const AnsiString& name, bool key) {
    auto f = std::make_unique<TNXFieldDesc>(nullptr);
    f->Name = name;
    f->ActualName = name;
    // The number is taken before the field is stored, so the first field gets 1. IndexOfField
    // counts from 0, which makes NAME field number 2 but index 1; parameter fallback names use the
    // number, refresh aliases the index.
    f->FieldNo = static_cast<uint16_t>(fields.size() + 1);
    f->TableInfo = table;
    TNXFieldDesc* p = f.get();
    fields.push_back(std::move(f));
    (key ? keys : data).push_back(p);
    return p;
  }
  int GetUpdatingTableIndex() const override { return updIndex; }
  TNXTableInfo* GetUpdatingTableInfo() const override { return table; }
  // Hands out the data fields alone unless keysAreData is set; then the keys come first, followed
  // by the data fields. With the fixture's fields that is NAME, or ID and NAME.
  void GetKeyAndDataFields(TFieldDescList& k, TFieldDescList& d, bool) override {
    k = keys;
    d = data;
    // key fields are data fields too
    d.insert(d.begin(), keys.begin(), keys.end());
    if (!keysAreData) d = data;
  }
  TNXFieldDesc* GetIdentityField() const override { return identity; }
  TFieldDescList GetKeyFieldDescs() override { return keys; }
  int GetTablesCount() const override { return tablesCount; }
  TFieldDescList GetFields() const override {
    TFieldDescList r;
    for (const auto& f : fields) r.push_back(f.get());
    return r;
  }
  // Finds the field by address, not by name. The zero-based result is what appears in the refresh
  // aliases, such as _1 for NAME.
  int IndexOfField(const TNXFieldDesc* f) const override {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].get() == f) return static_cast<int>(i);
    return -1;
  }
  AnsiString GetSQL() const override { return sql; }
  bool UseBaseSQLForRefresh() const override { return baseRefresh; }
  bool GetCachedUpdates() const override { return cached; }
  bool GetQuoteNames() const override { return quoteNames; }
  const TSQLInfo& GetSQLInfo() const override { return *info; }
  bool GetNull(const TNXFieldDesc* f, void* b) const override {
    return static_cast<Buf*>(b)->nulls.count(f->FieldNo) > 0;
  }
  bool GetChanged(const TNXFieldDesc* f, void* b) const override {
    return static_cast<Buf*>(b)->changed.count(f->FieldNo) > 0;
  }
  // Zero means equal. Reading through the map's index operator inserts 0 for a missing value, so a
  // field set in neither buffer compares as unchanged. Nulls are not considered here; they come
  // from GetNull.
  int CompareFieldValue(const TNXFieldDesc* f, void* n, void* o) const override {
    return static_cast<Buf*>(n)->values[f->FieldNo] - static_cast<Buf*>(o)->values[f->FieldNo];
  }

  TNXTablesInfo tables;
  TNXTableInfo* table;
  std::vector<std::unique_ptr<TNXFieldDesc>> fields;
  TFieldDescList keys, data;
  TNXFieldDesc* identity = nullptr;
  int updIndex = 0;
  int tablesCount = 1;
  bool keysAreData = false;
  bool baseRefresh = false;
  bool cached = false;
  bool quoteNames = false;
  AnsiString sql = "SELECT * FROM T";
  std::unique_ptr<TSQLInfo> info = std::make_unique<TSQLInfo>(TSQLParser::ClassInfo());
};

// Global because the service objects are created by a factory without arguments and so have no
// link to the fixture that fills the buffers.
Buf gNew, gOld;

class Service : public TSQLGeneratorService {
public:
  void* GetNewRecBuf() override { return &gNew; }
  void* GetOldRecBuf() override { return &gOld; }
};

class GeneratorTest : public ::testing::Test {
protected:
  // The buffers outlive a single test, so they are emptied here; otherwise marks left by one test
  // would change the statements of the next. ID becomes field 1 and NAME field 2.
  void SetUp() override {
    gNew = Buf();
    gOld = Buf();
    id = src.AddField("ID", true);
    name = src.AddField("NAME", false);
    gen.SetRecordSet(&src);
  }
  // The infos are rebuilt by each call, so they describe the latest statement only. The default
  // index -1 gives plain parameter names; an index such as 3 puts P_3_ in front of them.
  AnsiString Gen(_TStatementType kind, bool changedOnly, int index = -1) {
    AnsiString text;
    gen.GenerateSQL(text, infos, kind, changedOnly, index);
    return text;
  }
  FakeSource src;
  TNXFieldDesc* id = nullptr;
  TNXFieldDesc* name = nullptr;
  TRKSQLGenerator gen{[] { return std::make_unique<Service>(); }};
  TRKParamsInfo infos;
};

TEST_F(GeneratorTest, UpdateOfChangedFieldWithKeyCondition) {
  gNew.values[name->FieldNo] = 2;
  gOld.values[name->FieldNo] = 1;
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ?");
  ASSERT_EQ(infos.Count(), 2);
  EXPECT_EQ(infos.GetItem(0)->MarkerName, "NAME");
  EXPECT_FALSE(infos.GetItem(0)->UsesOldValue);
  EXPECT_EQ(infos.GetItem(0)->TextBuilder, &gen.FieldsText);
  // Marker positions count from 1 within the builder named by TextBuilder, and the end is
  // exclusive. In "NAME = ?" the question mark is the eighth character, hence 8 and 9.
  EXPECT_EQ(infos.GetItem(0)->MarkerStart, 8);
  EXPECT_EQ(infos.GetItem(0)->MarkerEnd, 9);
  EXPECT_EQ(infos.GetItem(1)->MarkerName, "Old_ID");
  EXPECT_TRUE(infos.GetItem(1)->UsesOldValue);
  EXPECT_EQ(infos.GetItem(1)->TextBuilder, &gen.ConditionText);
  EXPECT_EQ(infos.GetItem(1)->Direction, TParamDirection::pdInput);
  // Whole-text position of the condition marker.
  const AnsiString text = "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ?";
  const TRKParamInfo& p = *infos.GetItem(1);
  // GetParamOffset supplies the length of the text in front of the marker's builder. The sum is
  // still 1-based, so 1 is subtracted to index the string.
  EXPECT_EQ(text[static_cast<size_t>(gen.GetParamOffset(p) + p.MarkerStart - 1)], '?');

  // Nothing changed: no statement, no parameters.
  gNew.values[name->FieldNo] = 1;
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "");
  EXPECT_EQ(infos.Count(), 0);
  // Null on one side only counts as a change.
  gNew.nulls.insert(name->FieldNo);
  // Both values are 1 here, so comparing values alone would report no change; the null mark must
  // be checked separately.
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ?");
}

TEST_F(GeneratorTest, InsertDeleteAndIndexedNames) {
  // ID is missing from the column list because the source does not report keys as data fields by
  // default.
  EXPECT_EQ(Gen(_TStatementType::_stInsert, false), "INSERT INTO T\n  (NAME)\nVALUES\n  (?)");
  // Null key (conditions test the new-values buffer): IS NULL, no parameter.
  gNew.nulls.insert(id->FieldNo);
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false), "DELETE FROM T\nWHERE\n  ID IS NULL");
  EXPECT_EQ(infos.Count(), 0);
  gNew.nulls.clear();
  gNew.values[name->FieldNo] = 5;
  // The index changes the names in the infos but not the text, which keeps its unnamed markers.
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, false, 3), "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ?");
  ASSERT_EQ(infos.Count(), 2);
  EXPECT_EQ(infos.GetItem(0)->MarkerName, "P_3_NAME");
  EXPECT_EQ(infos.GetItem(1)->MarkerName, "P_3_Old_ID");
}

TEST_F(GeneratorTest, CompoundKeyIdentityAndChangedOnlyInsert) {
  TNXFieldDesc* k2 = src.AddField("K2", true);
  TNXFieldDesc* ident = src.AddField("AUTO", false);
  src.identity = ident;
  // An insert takes its null and changed marks from the old buffer, while conditions take nulls
  // from the new one. That is why the marks go into gOld here and into gNew for the deletes below.
  gOld.nulls = {name->FieldNo, ident->FieldNo};
  // Without changed-only the identity column goes in only when set.
  EXPECT_EQ(Gen(_TStatementType::_stInsert, false),
            "INSERT INTO T\n  (NAME)\nVALUES\n  (?)");
  gOld.nulls = {name->FieldNo};
  EXPECT_EQ(Gen(_TStatementType::_stInsert, false),
            "INSERT INTO T\n  (NAME, AUTO)\nVALUES\n  (?, ?)");
  // Changed-only: a null field goes in only when marked changed.
  gOld.changed = {name->FieldNo};
  EXPECT_EQ(Gen(_TStatementType::_stInsert, true),
            "INSERT INTO T\n  (NAME, AUTO)\nVALUES\n  (?, ?)");
  gOld.changed.clear();
  // NAME is null and no longer marked, so it drops out. AUTO is not null and stays without any
  // mark.
  EXPECT_EQ(Gen(_TStatementType::_stInsert, true), "INSERT INTO T\n  (AUTO)\nVALUES\n  (?)");
  gNew.nulls = {k2->FieldNo};
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false),
            "DELETE FROM T\nWHERE\n  ID = ? AND K2 IS NULL");
  gNew.nulls.clear();
  // No keys: the identity field; with none, every non-blob data field.
  src.keys.clear();
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false), "DELETE FROM T\nWHERE\n  AUTO = ?");
  src.identity = nullptr;
  gOld.nulls.clear();
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false),
            "DELETE FROM T\nWHERE\n  NAME = ? AND AUTO = ?");
  src.data.clear();
  try {
    // With no key, identity or data field left there is nothing to build a condition from. The
    // generator must throw, since a DELETE without WHERE would empty the table.
    Gen(_TStatementType::_stDelete, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Key fields not found");
  }
}

TEST_F(GeneratorTest, IdentifiersAreQuotedByTheDialectRules) {
  src.info = std::make_unique<BackQuoteInfo>();
  src.table->SetTableName("my table");
  // The added fields get numbers 3, 4 and 5. A name is taken as raw text even if it looks quoted:
  // `x` has both inner quotes doubled and is then enclosed, giving three back quotes on each side.
  TNXFieldDesc* od = src.AddField("ORDER DATE", false);
  TNXFieldDesc* tricky = src.AddField("`x`", false);
  TNXFieldDesc* bq = src.AddField("a`b", false);
  (void)od; (void)tricky; (void)bq;
  EXPECT_EQ(Gen(_TStatementType::_stInsert, false),
            "INSERT INTO `my table`\n  (NAME, `ORDER DATE`, ```x```, `a``b`)\nVALUES\n  (?, ?, ?, ?)");
  // Parameter names: blanks are kept with unnamed markers; a name that needs
  // quotes falls back to the field number where quoted names are not allowed.
  ASSERT_EQ(infos.Count(), 4);
  // ORDER DATE is field number 3, so its parameter is named 3.
  EXPECT_EQ(infos.GetItem(1)->MarkerName, "3");
  // Quote-names option quotes every identifier.
  src.quoteNames = true;
  src.table->SetTableName("T");
  src.data = {name};
  EXPECT_EQ(Gen(_TStatementType::_stInsert, false), "INSERT INTO `T`\n  (`NAME`)\nVALUES\n  (?)");
}

TEST_F(GeneratorTest, TableFromTheResultAndEveryNameQuoted) {
  src.info = std::make_unique<BackQuoteInfo>();
  // A table of database db whose own name holds a dot and a backtick: each
  // part is one identifier, never split at the dot.
  src.table->SetTableName("t");
  src.table->SetOrigin("db", "a`b.t");
  // This switch belongs to the generator, while quoteNames belongs to the source. It also encloses
  // names that need no quotes, such as NAME, and the origin set above replaces the plain table
  // name t.
  gen.QuoteEveryName = true;
  TNXFieldDesc* nul = src.AddField("null", false);
  src.data = {name, nul};
  EXPECT_EQ(Gen(_TStatementType::_stInsert, false),
            "INSERT INTO `db`.`a``b.t`\n  (`NAME`, `null`)\nVALUES\n  (?, ?)");
  gOld.values[id->FieldNo] = 1;
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false), "DELETE FROM `db`.`a``b.t`\nWHERE\n  `ID` = ?");
  // Without a database the table is named alone (the generator knows no
  // current database of its own).
  src.table->SetOrigin("", "x.y");
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false), "DELETE FROM `x.y`\nWHERE\n  `ID` = ?");
  // Database and table are quoted one by one and joined with a dot outside the quotes, so a quote
  // character inside the database name is doubled within its own part.
  EXPECT_EQ(src.info->TableIdentifier("d`b", "t"), "`d``b`.`t`");
  EXPECT_EQ(src.info->Identifier("`x`"), "```x```");
}

// A dialect that ends positioned changes in a single-row clause.
class SingleRowGenerator : public TRKSQLGenerator {
public:
  using TRKSQLGenerator::TRKSQLGenerator;

protected:
  // The clause brings its own leading blank, because it directly follows the last condition.
  AnsiString GetSingleRowClause() const override { return " LIMIT 1"; }
};

TEST_F(GeneratorTest, PositionedChangesNameOneRowByANonNullKeyOrByEveryComparableValue) {
  TNXFieldDesc* unique = src.AddField("U", false);
  TNXFieldDesc* approx = src.AddField("F", false);
  // A float field is not compared by value, so F must not appear in any of the conditions expected
  // below.
  approx->SetDataType(dtFloat);
  SingleRowGenerator g{[] { return std::make_unique<Service>(); }};
  g.SetRecordSet(&src);
  g.RowMatching.On = true;
  // The primary key first, then a unique key.
  g.RowMatching.Keys = {{id}, {unique}};
  auto gen = [&](_TStatementType kind) {
    AnsiString text;
    g.GenerateSQL(text, infos, kind, true, -1);
    return text;
  };
  struct Case {
    const char* what;
    std::set<int> fetchedNulls;
    bool checkValues;
    _TStatementType kind;
    const char* sql;
  };
  const int idNo = id->FieldNo, uNo = unique->FieldNo;
  const Case cases[] = {
      {"primary key", {}, false, _TStatementType::_stDelete, "DELETE FROM T\nWHERE\n  ID = ? LIMIT 1"},
      {"NULL primary key: the unique key", {idNo}, false, _TStatementType::_stDelete,
       "DELETE FROM T\nWHERE\n  U = ? LIMIT 1"},
      {"both keys NULL: every comparable value", {idNo, uNo}, false, _TStatementType::_stDelete,
       "DELETE FROM T\nWHERE\n  ID IS NULL AND NAME = ? AND U IS NULL LIMIT 1"},
      {"update by key", {}, false, _TStatementType::_stUpdate, "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ? LIMIT 1"},
      {"update by key, values checked", {}, true, _TStatementType::_stUpdate,
       "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ? AND NAME = ? LIMIT 1"},
  };
  for (const Case& c : cases) {
    gNew = Buf();
    gOld = Buf();
    // The nulls go into both buffers, so a null key field does not itself count as a change. Only
    // NAME differs, 1 against 2, which leaves it as the single field in SET.
    gNew.nulls = c.fetchedNulls;
    gOld.nulls = c.fetchedNulls;
    gNew.values[name->FieldNo] = 1;
    gOld.values[name->FieldNo] = 2;
    // When on, an update also requires the written field to still hold its fetched value: NAME = ?
    // then follows the key condition.
    g.RowMatching.CheckWrittenValues = c.checkValues;
    EXPECT_EQ(gen(c.kind), c.sql) << c.what;
  }
  // The value conditions read the fetched values.
  ASSERT_EQ(infos.Count(), 3);
  EXPECT_TRUE(infos.GetItem(2)->UsesOldValue);
  EXPECT_EQ(infos.GetItem(2)->FieldDesc, name);

  // Nothing that can be compared: refused before any statement.
  src.fields.erase(src.fields.begin(), src.fields.begin() + 3);
  g.RowMatching.Keys.clear();
  src.keys.clear();
  src.data = {approx};
  gNew = Buf();
  gOld = Buf();
  AnsiString text;
  EXPECT_THROW(g.GenerateSQL(text, infos, _TStatementType::_stDelete, true, -1), Exception);
}

TEST_F(GeneratorTest, NoUpdatingTableAndBadKinds) {
  // Without an updating table these four kinds give an empty text, not an exception.
  src.updIndex = -1;
  for (auto k : {_TStatementType::_stInsert, _TStatementType::_stUpdate,
                 _TStatementType::_stDelete, _TStatementType::_stRefresh})
    EXPECT_EQ(Gen(k, false), "");
  src.updIndex = 0;
  for (auto k : {_TStatementType::_stCustom, _TStatementType::_stBatchUpdate}) {
    try {
      Gen(k, false);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Bad statement type");
    }
  }
  // An updating table that exists but has no name is an error, unlike a missing table.
  src.table->SetTableName("");
  EXPECT_THROW(Gen(_TStatementType::_stInsert, false), Exception);
}

TEST_F(GeneratorTest, RefreshStatements) {
  // The alias carries the field's index in the record set, not its place in the select list: NAME
  // is the only column selected but is still called _1.
  EXPECT_EQ(Gen(_TStatementType::_stRefresh, false),
            "SELECT NAME AS _1 FROM T\nWHERE\n  ID = ?");
  EXPECT_TRUE(gen.GetAliasesUsed());
  ASSERT_EQ(infos.Count(), 1);
  EXPECT_EQ(infos.GetItem(0)->MarkerName, "ID");
  // With cached updates the key parameter changes from ID to Old_ID. The key field now joins the
  // select list as _0, and the table alias appears only after the table name.
  src.cached = true;
  src.keysAreData = true;
  src.table->SetTableAlias("x");
  EXPECT_EQ(Gen(_TStatementType::_stRefresh, false),
            "SELECT ID AS _0, NAME AS _1 FROM T x\nWHERE\n  ID = ?");
  EXPECT_EQ(infos.GetItem(0)->MarkerName, "Old_ID");

  src.sql = "SELECT ID, NAME FROM T WHERE NAME > 1";
  // FROM and WHERE of the source statement are kept, the select list shrinks to the key, and an
  // order by that key is added.
  EXPECT_EQ(Gen(_TStatementType::_stRefreshCheckDeleted, false),
            "SELECT ID FROM T WHERE NAME > 1 ORDER BY ID");
  EXPECT_EQ(Gen(_TStatementType::_stRecCount, false),
            "SELECT COUNT(*) FROM (SELECT ID, NAME FROM T WHERE NAME > 1)");
}

TEST_F(GeneratorTest, HelperStatements) {
  EXPECT_EQ(gen.GenerateRecCountSQL(), "SELECT COUNT(*) FROM (SELECT * FROM T)");
  src.sql = "";
  try {
    gen.GenerateRecCountSQL();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No SQL statement provided");
  }
  // The order text is trimmed first, so blanks alone give no ORDER BY.
  EXPECT_EQ(gen.GenerateTableSQL("T", "   "), "SELECT * FROM T\n");
  EXPECT_EQ(gen.GenerateTableSQL("T", " ID "), "SELECT * FROM T\nORDER BY ID\n");
  EXPECT_EQ(gen.GenerateEmptyTableSQL("my t"), "DELETE FROM \"my t\"");
  EXPECT_EQ(gen.GenerateSelectValues("1, 2"), "SELECT 1, 2");
  // Accepts an underscore followed only by digits and returns their number. Anything else gives
  // -1, including a lone underscore and a number too large for a 32-bit integer.
  EXPECT_EQ(TRKSQLGenerator::ParamIndexFromName("_12"), 12);
  EXPECT_EQ(TRKSQLGenerator::ParamIndexFromName("_x"), -1);
  EXPECT_EQ(TRKSQLGenerator::ParamIndexFromName("_"), -1);
  EXPECT_EQ(TRKSQLGenerator::ParamIndexFromName("P_1_ID"), -1);
  EXPECT_EQ(TRKSQLGenerator::ParamIndexFromName("_99999999999"), -1);
}

TEST_F(GeneratorTest, SmartFetchKeyOnlyAndMetaInfo) {
  // Both names are changed so that the key matches column a of the statements below.
  id->Name = id->ActualName = "a";
  src.sql = "SELECT DISTINCT a, b FROM t WHERE c = 1";
  // The whole select list, DISTINCT included, is replaced by the key, while everything from FROM
  // on stays.
  EXPECT_EQ(gen.GenerateSmartFetchKeyOnlySQL({}), "SELECT a FROM t WHERE c = 1");
  src.sql = "SELECT a, (SELECT 1 FROM u) FROM t";
  // The FROM inside the parenthesized subquery must not be taken for the main one. Extra fields
  // follow the key in the new list.
  EXPECT_EQ(gen.GenerateSmartFetchKeyOnlySQL({name}), "SELECT a, NAME FROM t");
  src.sql = "SELECT * FROM T";
  // The condition 1=0 is never true, so the statement yields the column descriptions without
  // fetching rows.
  EXPECT_NE(gen.GenerateSmartFetchMetaInfoSQL().find("1=0"), AnsiString::npos);
  src.keys.clear();
  EXPECT_THROW(gen.GenerateSmartFetchKeyOnlySQL({}), ESmartFetchError);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST_F(GeneratorTest, SmartFetchRowsByKey) {
  src.sql = "SELECT * FROM T WHERE NAME = :p ORDER BY ID";
  TSmartFetchInfo info;
  info.KeyFieldDescs = {id};
  // The statement's own parameter, behind WHERE (1-based positions 30..32).
  TRKParamInfo* own = info.ParamsInfo.Add();
  own->MarkerName = "p";
  own->MarkerStart = 30;
  own->MarkerEnd = 32;
  // The statement's own parameters must be entered before this call, with positions that refer to
  // the original text.
  gen.PrepareSmartFetchDataByKeySQL(src.sql, info);
  TRKParamsInfo pi;
  const std::vector<TKeyRow> rows = {{Variant(1)}, {Variant(2)}, {Variant::Null()}};
  // The last argument limits how many key rows are used: 2 takes the first two of three. A limit
  // above the row count, as in the call with 5 below, uses just the rows there are.
  const AnsiString text = gen.GenerateSmartFetchDataByKeySQL(info, pi, rows, 2);
  // The old condition in parentheses, AND-ed with the key condition (the
  // connector and the condition each bring their blank).
  EXPECT_EQ(text, "SELECT * FROM T WHERE (NAME = :p) AND  ((ID=?) OR (ID=?))  ORDER BY ID");
  ASSERT_EQ(pi.Count(), 3);
  EXPECT_EQ(pi.GetItem(0)->MarkerName, "p");
  // The added parenthesis moves the marker from position 30 to 31, and the returned info must
  // follow it.
  EXPECT_EQ(text.substr(static_cast<size_t>(pi.GetItem(0)->MarkerStart - 1), 2), ":p");
  // The number in the name is the zero-based row within the batch, which keeps the parameters of
  // different rows apart.
  EXPECT_EQ(pi.GetItem(1)->MarkerName, "P_0_ID");
  EXPECT_EQ(pi.GetItem(2)->MarkerName, "P_1_ID");
  EXPECT_EQ(text[static_cast<size_t>(pi.GetItem(2)->MarkerStart - 1)], '?');
  // A null key gives IS NULL and no parameter.
  const AnsiString withNull = gen.GenerateSmartFetchDataByKeySQL(info, pi, rows, 3);
  EXPECT_NE(withNull.find("OR (ID IS NULL))"), AnsiString::npos);
  // The null row adds no parameter, and the list is rebuilt, not extended: p, P_0_ID and P_1_ID
  // remain.
  EXPECT_EQ(pi.Count(), 3);
  // Compound keys and a statement without WHERE.
  TNXFieldDesc* k2 = src.AddField("K2", true);
  // Values in a key row are matched to these fields by position. The old parameter is cleared
  // because the next statement has none, and the info must be prepared again before generating.
  info.KeyFieldDescs = {id, k2};
  info.ParamsInfo.Clear();
  gen.PrepareSmartFetchDataByKeySQL("SELECT * FROM T", info);
  // With several key fields each comparison gets its own parentheses, and the row as a whole
  // another pair. WHERE is added on a new line because the statement has none.
  EXPECT_EQ(gen.GenerateSmartFetchDataByKeySQL(info, pi, {{Variant(1), Variant::Null()}}, 5),
            "SELECT * FROM T\nWHERE  (((ID=?) AND (K2 IS NULL))) ");
  // Anything but a SELECT is already refused while preparing, before key rows are involved.
  EXPECT_THROW(gen.PrepareSmartFetchDataByKeySQL("UPDATE T SET A = 1", info), ESmartFetchError);
}

}  // namespace
}  // namespace ombrix
