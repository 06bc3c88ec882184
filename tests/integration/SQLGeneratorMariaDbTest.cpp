// Statements of the SQL generator run on the real MariaDB of the test
// fixture: a table with an identity column, a compound key with a NULL part
// and names that need quotes (a back quote and a blank inside, a name that
// looks quoted) is changed through generated INSERT, UPDATE and DELETE.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlDataTypes.h"
#include "mysql/client/MySqlStmt.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXParser.h"
#include "provider/RKSQLGenerator.h"
#include "runtime/NXModules.h"

namespace ombrix {
namespace {

using test::MariaDbServer;

// Starts the run time and then the parser, once per program. Conn calls this in its constructor,
// and both tests create their Conn before Build sets up the record set and the generator.
TMySQLAPIDirect& Api() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitRuntime();
    InitNXParser();
  });
  return MyAPIDirect();
}

// MySQL's identifier rules as far as the generator needs them.
class BackQuoteInfo : public TSQLInfo {
public:
  using TSQLInfo::TSQLInfo;
  // Opening and closing quote are the same character, so one inside a name has to be doubled:
  // we`ird col is written `we``ird col`.
  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  bool ParamQuoteAllowed() const override { return false; }
};

// Ties the test's command to the SQL parser and to BackQuoteInfo. Command and class refer to each
// other, so Create is only declared here and defined after GenCommand, where make_unique has the
// complete type.
class GenCommandClass : public TNXCommandClass {
public:
  const char* ClassName() const override { return "GenCommand"; }
  std::unique_ptr<TNXCommand> Create() const override;
  TSQLParserClass GetParserClass() const override { return TSQLParser::ClassInfo(); }
  std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass) const override {
    return std::make_unique<BackQuoteInfo>(parserClass);
  }
};
const GenCommandClass kCommandClass;

// A command that runs nothing: Execute is empty, and the generated statements reach the server
// through Conn::Run. It only remembers the cursor state it is given.
class GenCommand : public TNXCommand {
public:
  const TNXCommandClass* GetClass() const override { return &kCommandClass; }
  bool GetPrepared() override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }

private:
  TCursorState FState = TCursorState::csInactive;
};

std::unique_ptr<TNXCommand> GenCommandClass::Create() const { return std::make_unique<GenCommand>(); }

struct Column {
  AnsiString Name;
  uint16_t DataType;
  bool AutoIncrement;
};

// Describes its fields from Columns and not from the metadata of a query, so a test can choose
// names, types and the identity flag freely. CreateFieldDescs reads Columns and the first entry of
// TablesInfo, so both have to be set before the fields are built.
class GenRecordSet : public TNXRecordSet {
public:
  void CreateCommand() override { SetCommand(std::make_unique<GenCommand>()); }
  std::vector<Column> Columns;
  void Setup(const AnsiString& table) {
    TablesInfo().Clear();
    // The table is entered before InitFields, because every field description points to it.
    TablesInfo().Add()->SetTableName(table);
    InitFields();
    InitUpdatingTableIdx();
    DetectIdentityField();
  }

protected:
  void CreateFieldDescs() override {
    uint16_t n = 0;
    for (const Column& c : Columns) {
      auto f = std::make_unique<TNXFieldDesc>(ClassType());
      f->Name = c.Name;
      f->ActualName = c.Name;
      f->SetDataType(c.DataType);
      // Strings hold up to 40 characters in 41 bytes, and every other type is taken as 4 bytes
      // wide. A column of a type with another width needs its own case here.
      f->Length = c.DataType == dtAStr ? 40 : 0;
      f->Size = c.DataType == dtAStr ? 41 : 4;
      f->IsAutoIncrement = c.AutoIncrement;
      // Field numbers start at 1.
      f->FieldNo = ++n;
      f->TableInfo = TablesInfo().GetItem(0);
      GetFieldDescs().Add(std::move(f));
    }
  }
};

// Hands the generator the new and the old record. The pointers are borrowed: Build sets them, and
// TearDown frees the memory behind them.
struct Buffers : TSQLGeneratorService {
  void* New = nullptr;
  void* Old = nullptr;
  void* GetNewRecBuf() override { return New; }
  void* GetOldRecBuf() override { return Old; }
};

// One input value for a marker. The item index is ignored, since a parameter here holds a single
// value and never an array.
struct Param : TMySqlParamDesc {
  uint16_t Type = mydt::AStr;
  Variant Value;
  uint16_t GetDataType() const override { return Type; }
  bool IsResult() const override { return false; }
  bool GetItemNull(int32_t) const override { return Value.IsNull(); }
  Variant GetItemValue(int32_t) const override { return Value; }
  int32_t GetSize() const override { return 0; }
};

struct Params : TMySqlParamSource {
  std::vector<Param> Items;
  int32_t GetParamCount() const override { return static_cast<int32_t>(Items.size()); }
  // Returns a pointer into the vector, so Items must not grow while a statement is reading its
  // parameters.
  const TMySqlParamDesc* GetParam(int32_t i) const override { return &Items[static_cast<size_t>(i)]; }
};

class Conn {
public:
  explicit Conn(const MariaDbServer& db) {
    H = Api().mysql_init(nullptr);
    Api().SetIsUtf8(H, true);
    Connected = Api().mysql_real_connect(H, db.Host, db.User, db.Password, db.Database,
                                         static_cast<uint32_t>(db.Port), "", 0) != nullptr;
  }
  ~Conn() { Api().mysql_close(H); }
  std::string Error() { return std::to_string(Api().mysql_errno(H)) + " " + Api().mysql_error(H); }
  void Exec(const std::string& sql) {
    // The fatal assertion leaves only Exec; the test that called it goes on.
    ASSERT_EQ(Api().mysql_real_query(H, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())), 0)
        << sql << ": " << Error();
  }
  // Each row becomes one string with "|" between its columns, such as "1|<null>|21", so a whole
  // result compares with a list of strings.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    EXPECT_EQ(Api().mysql_real_query(H, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())), 0)
        << sql << ": " << Error();
    // Null when the statement has no result set; the caller then gets an empty list.
    MYSQL_RES r = Api().mysql_use_result(H);
    if (!r) return out;
    const uint32_t n = Api().mysql_num_fields(r);
    while (MYSQL_ROW row = Api().mysql_fetch_row(r)) {
      std::string line;
      for (uint32_t i = 0; i < n; ++i) {
        if (i) line += "|";
        line += Api()._mysql_fetch_value_is_null(row, static_cast<int32_t>(i))
                    ? "<null>"
                    : Api()._mysql_fetch_value_str(row, static_cast<int32_t>(i));
      }
      out.push_back(line);
    }
    Api().mysql_free_result(r);
    return out;
  }
  // Prepares and executes a generated statement; the affected rows.
  int64_t Run(const AnsiString& sql, const Params& params) {
    MYSQL_STMT st = Api().mysql_stmt_init(H);
    EXPECT_EQ(Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                       static_cast<uint32_t>(sql.size())), 0)
        << sql << ": " << Api().mysql_stmt_error(st);
    // Every marker needs a value and every value a marker. A mismatch shows that the generated
    // text and its infos have drifted apart.
    EXPECT_EQ(Api().mysql_stmt_param_count(st), static_cast<uint32_t>(params.Items.size())) << sql;
    EXPECT_EQ(Api()._mysql_stmt_execute(st, &params, true), 0) << sql << ": " << Api().mysql_stmt_error(st);
    // The count belongs to the statement handle, so it is read before the handle is closed.
    const int64_t n = Api().mysql_stmt_affected_rows(st);
    Api().mysql_stmt_close(st);
    return n;
  }
  MYSQL H;
  bool Connected = false;
};

class GeneratorMariaDb : public ::testing::Test {
protected:
  // Takes column names unquoted but the table name as it stands in SQL, and key fields separated
  // by semicolons. The key fields are set before Setup builds the fields, and the buffers are
  // allocated once the fields exist.
  void Build(std::vector<Column> columns, const AnsiString& keys, const AnsiString& table) {
    rs = std::unique_ptr<GenRecordSet>(new GenRecordSet());
    rs->AfterCreate();
    rs->Columns = std::move(columns);
    rs->SetProp(prKeyFields, Variant(keys));
    rs->Setup(table);
    rs->AllocRecBuf(newBuf);
    rs->AllocRecBuf(oldBuf);
    rs->InitRecord(newBuf);
    rs->InitRecord(oldBuf);
    gen.SetRecordSet(rs.get());
    // The cast holds because the factory given to gen makes a Buffers; another service type there
    // would make it invalid.
    auto* b = static_cast<Buffers*>(&gen.Service());
    b->New = newBuf;
    b->Old = oldBuf;
  }
  void TearDown() override {
    // A test that was skipped or failed before Build has no record set and no buffers to free.
    // Build is meant to run once per test, as a second call would overwrite the two pointers.
    if (rs) {
      TData::FreeRecBuf(newBuf);
      TData::FreeRecBuf(oldBuf);
    }
  }
  // Writes one field into both records. A field with equal values counts as unchanged and stays
  // out of an UPDATE generated with changedOnly.
  void Put(const AnsiString& field, const Variant& newValue, const Variant& oldValue) {
    rs->PutFieldAsVariant(*rs->FieldByName(field), newBuf, newValue);
    rs->PutFieldAsVariant(*rs->FieldByName(field), oldBuf, oldValue);
  }
  // Generates the statement and runs it with the values its infos name.
  int64_t Apply(Conn& c, _TStatementType kind, bool changedOnly, AnsiString* text = nullptr) {
    AnsiString sql;
    TRKParamsInfo infos;
    gen.GenerateSQL(sql, infos, kind, changedOnly);
    if (text) *text = sql;
    Params params;
    // The infos follow the markers, and each one names its field and the record to read. For "SET
    // v = ? WHERE k1 = ? AND k2 IS NULL" the values 21 and 1 are sent, while the NULL part has no
    // marker and so no value.
    for (int32_t i = 0; i < infos.Count(); ++i) {
      const TRKParamInfo& info = *infos.GetItem(i);
      Param p;
      p.Type = info.FieldDesc->DataType();
      rs->GetFieldAsVariant(*info.FieldDesc, info.UsesOldValue ? oldBuf : newBuf, p.Value);
      params.Items.push_back(p);
    }
    return c.Run(sql, params);
  }

  // Declared before gen, so the generator is destroyed first and never outlives the record set it
  // points to.
  std::unique_ptr<GenRecordSet> rs;
  TRKSQLGenerator gen{[] { return std::make_unique<Buffers>(); }};
  void* newBuf = nullptr;
  void* oldBuf = nullptr;
};

TEST_F(GeneratorMariaDb, QuotedNamesAndIdentity) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  Conn c(db);
  ASSERT_TRUE(c.Connected) << c.Error();
  c.Exec("DROP TABLE IF EXISTS `p3 gen``t`");
  // The last column's name contains its back quotes: `x` is three characters and each quote is
  // doubled inside the outer pair. Its description must not be mistaken for an already quoted x.
  c.Exec("CREATE TABLE `p3 gen``t` (id INT AUTO_INCREMENT PRIMARY KEY, `we``ird col` VARCHAR(40),"
         " ```x``` INT)");
  Build({{"id", dtInt32, true}, {"we`ird col", dtAStr, false}, {"`x`", dtInt32, false}}, "",
        "`p3 gen``t`");
  ASSERT_NE(rs->GetIdentityField(), nullptr);

  // The 5 must not reach the server. The identity column is left out of the INSERT, so the new
  // table numbers the row 1, as the SELECT below shows.
  Put("id", Variant(5), Variant(5));
  Put("we`ird col", Variant("a'b\\c"), Variant::Null());
  Put("`x`", Variant(1), Variant::Null());
  AnsiString text;
  EXPECT_EQ(Apply(c, _TStatementType::_stInsert, false, &text), 1);
  EXPECT_EQ(text, "INSERT INTO `p3 gen``t`\n  (`we``ird col`, ```x```)\nVALUES\n  (?, ?)");
  EXPECT_EQ(c.Rows("SELECT id, `we``ird col`, ```x``` FROM `p3 gen``t`"),
            std::vector<std::string>({"1|a'b\\c|1"}));

  // The buffers now describe the stored row with its real id 1; with the 5 from before, the WHERE
  // clause would find nothing.
  Put("id", Variant(1), Variant(1));
  Put("we`ird col", Variant("new"), Variant("a'b\\c"));
  Put("`x`", Variant(1), Variant(1));
  // Only the text column differs between the two records, so it alone is in the SET list, and the
  // identity serves as key although no key fields were named.
  EXPECT_EQ(Apply(c, _TStatementType::_stUpdate, true, &text), 1);
  EXPECT_EQ(text, "UPDATE `p3 gen``t`\nSET\n  `we``ird col` = ?\nWHERE\n  id = ?");
  EXPECT_EQ(c.Rows("SELECT `we``ird col` FROM `p3 gen``t`"), std::vector<std::string>({"new"}));
  EXPECT_EQ(Apply(c, _TStatementType::_stDelete, false), 1);
  EXPECT_TRUE(c.Rows("SELECT * FROM `p3 gen``t`").empty());
  c.Exec("DROP TABLE `p3 gen``t`");
}

TEST_F(GeneratorMariaDb, CompoundKeyWithNullPart) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  Conn c(db);
  ASSERT_TRUE(c.Connected) << c.Error();
  c.Exec("DROP TABLE IF EXISTS p3_gen_k");
  c.Exec("CREATE TABLE p3_gen_k (k1 INT NOT NULL, k2 VARCHAR(10) NULL, v INT, UNIQUE KEY (k1, k2))");
  // A unique key accepts several rows with NULL in one part. The first two rows share k1 = 1, so
  // only the test on k2 tells them apart.
  c.Exec("INSERT INTO p3_gen_k VALUES (1, 'a', 10), (1, NULL, 20), (2, NULL, 30)");
  Build({{"k1", dtInt32, false}, {"k2", dtAStr, false}, {"v", dtInt32, false}}, "k1;k2", "p3_gen_k");
  Put("k1", Variant(1), Variant(1));
  // "k2 = NULL" is true for no row, so the generator has to write IS NULL.
  Put("k2", Variant::Null(), Variant::Null());
  Put("v", Variant(21), Variant(20));
  AnsiString text;
  EXPECT_EQ(Apply(c, _TStatementType::_stUpdate, true, &text), 1);
  EXPECT_EQ(text, "UPDATE p3_gen_k\nSET\n  v = ?\nWHERE\n  k1 = ? AND k2 IS NULL");
  // The same key field now has a value, so the condition must go back to a marker; a result of 1
  // shows that only the row (1, 'a') was hit.
  Put("k2", Variant("a"), Variant("a"));
  Put("v", Variant(11), Variant(10));
  EXPECT_EQ(Apply(c, _TStatementType::_stUpdate, true), 1);
  EXPECT_EQ(c.Rows("SELECT k1, k2, v FROM p3_gen_k ORDER BY k1, v"),
            std::vector<std::string>({"1|a|11", "1|<null>|21", "2|<null>|30"}));
  // The refresh statement selects the row by its key.
  Put("k2", Variant::Null(), Variant::Null());
  Put("k1", Variant(2), Variant(2));
  TRKParamsInfo infos;
  // Only the text is compared here, not run. Each column gets an alias from its position, _0 to
  // _2, and the query below tries the same condition by hand.
  gen.GenerateSQL(text, infos, _TStatementType::_stRefresh, false);
  EXPECT_EQ(text, "SELECT k1 AS _0, k2 AS _1, v AS _2 FROM p3_gen_k\nWHERE\n  k1 = ? AND k2 IS NULL");
  EXPECT_EQ(c.Rows("SELECT v FROM p3_gen_k WHERE k1 = 2 AND k2 IS NULL"), std::vector<std::string>({"30"}));
  // Removes (2, NULL) through the key still in the buffers, leaving two of the three rows.
  EXPECT_EQ(Apply(c, _TStatementType::_stDelete, false), 1);
  EXPECT_EQ(c.Rows("SELECT COUNT(*) FROM p3_gen_k"), std::vector<std::string>({"2"}));
  c.Exec("DROP TABLE p3_gen_k");
}

}  // namespace
}  // namespace ombrix
