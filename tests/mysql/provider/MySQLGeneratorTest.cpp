// The MySQL SQL generator's statement texts without a server: record counts,
// table reads (SELECT with LIMIT, HANDLER reads), emptying a table.
#include <gtest/gtest.h>

#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "mysql/provider/MySQLGenerator.h"

namespace ombrix {
namespace {

// A record set of nothing but a statement.
class StatementSource : public TRKGeneratorSource {
public:
  AnsiString SQL;
  // Tests switch this on midway to see plain names quoted too.
  bool QuoteNames = false;
  TMySQLInfo Info{TMyParser::ClassInfo()};

  // There is no updating table, and the field lookups below find nothing, so the statement, the
  // quoting flag and the SQL info are what the generator has to work from.
  int GetUpdatingTableIndex() const override { return -1; }
  TNXTableInfo* GetUpdatingTableInfo() const override { return nullptr; }
  void GetKeyAndDataFields(TFieldDescList&, TFieldDescList&, bool) override {}
  TNXFieldDesc* GetIdentityField() const override { return nullptr; }
  TFieldDescList GetKeyFieldDescs() override { return {}; }
  int GetTablesCount() const override { return 1; }
  int IndexOfField(const TNXFieldDesc*) const override { return -1; }
  AnsiString GetSQL() const override { return SQL; }
  bool GetQuoteNames() const override { return QuoteNames; }
  const TSQLInfo& GetSQLInfo() const override { return Info; }
  TSQLParserClass GetParserClass() const override { return TMyParser::ClassInfo(); }
  bool GetNull(const TNXFieldDesc*, void*) const override { return false; }
  bool GetChanged(const TNXFieldDesc*, void*) const override { return false; }
  int CompareFieldValue(const TNXFieldDesc*, void*, void*) const override { return 0; }
};

struct NoBuffers : TSQLGeneratorService {
  // The statements tested here hold no row values, so null buffers are enough.
  void* GetNewRecBuf() override { return nullptr; }
  void* GetOldRecBuf() override { return nullptr; }
};

class MySQLGeneratorText : public ::testing::Test {
protected:
  MySQLGeneratorText() : gen([] { return std::make_unique<NoBuffers>(); }) {
    gen.SetRecordSet(&source);
  }
  // Declared before gen, which keeps a pointer to it: members are destroyed in reverse order, so
  // the source outlives the generator.
  StatementSource source;
  TCustomMySQLGenerator gen;
};

TEST_F(MySQLGeneratorText, RecordCount) {
  struct Case {
    const char* SQL;
    // Empty when no count can be built, as for a SELECT without FROM or for an UPDATE.
    const char* Count;
  };
  // A plain select list gives way to COUNT(*), and a DISTINCT list moves inside COUNT. An alias is
  // not allowed there, and a LIMIT would cut the single count row instead of the rows counted, so
  // those statements are wrapped as subquery q. A second statement after the semicolon stays
  // outside the wrapping.
  const Case cases[] = {
      {"SELECT a, b AS x FROM t WHERE a > 1", "SELECT COUNT(*) FROM t WHERE a > 1"},
      {"SELECT DISTINCT a, b FROM t", "SELECT COUNT( DISTINCT a, b) FROM t"},
      {"SELECT DISTINCTROW a FROM t", "SELECT COUNT( DISTINCTROW a) FROM t"},
      {"SELECT DISTINCT a AS x FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT a AS x FROM t) q"},
      {"SELECT a FROM t LIMIT 5", "SELECT COUNT(*) FROM (SELECT  a FROM t LIMIT 5) q"},
      {"SELECT a FROM t LIMIT 5; SELECT 2", "SELECT COUNT(*) FROM (SELECT  a FROM t LIMIT 5) q; SELECT 2"},
      // The FROM of the statement is the one outside parentheses.
      {"SELECT a, (SELECT MAX(b) FROM u) m FROM t", "SELECT COUNT(*) FROM t"},
      {"SELECT DISTINCT (SELECT 1 FROM u) FROM t", "SELECT COUNT( DISTINCT (SELECT 1 FROM u)) FROM t"},
      {"SELECT 'FROM' FROM `from`", "SELECT COUNT(*) FROM `from`"},
      {"SELECT 1", ""},
      {"UPDATE t SET a = 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    // The generator reads the source at each call, so changing the text is enough to move to the
    // next case.
    source.SQL = c.SQL;
    EXPECT_EQ(gen.GenerateRecCountSQL(false), c.Count);
  }
  source.SQL = "SELECT a FROM t ORDER BY a";
  const AnsiString counted = gen.GenerateRecCountSQL(false);
  // Sorting cannot change a count, so the clause is dropped.
  EXPECT_EQ(counted.find("ORDER"), AnsiString::npos) << counted;
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that leaves open what trails the table name.
  EXPECT_EQ(counted.rfind("SELECT COUNT(*) FROM t", 0), 0u) << counted;
}

TEST_F(MySQLGeneratorText, TableReads) {
  EXPECT_EQ(gen.GenerateTableSQL("orders", ""), "SELECT * FROM orders");
  EXPECT_EQ(gen.GenerateTableSQL("my orders", "id DESC"), "SELECT * FROM `my orders` ORDER BY id DESC");
  gen.Limit = 10;
  gen.Offset = 20;
  // MySQL's two-number form puts the offset first: Offset 20 and Limit 10 give "LIMIT 20, 10".
  EXPECT_EQ(gen.GenerateTableSQL("db.t", ""), "SELECT * FROM db.t LIMIT 20, 10");
  gen.Limit = -1;
  // A Limit of -1 means no limit, but MySQL accepts no offset without a row count, so the largest
  // 32-bit signed integer is written instead.
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "SELECT * FROM t LIMIT 20, 2147483647");
  gen.Offset = 0;
  gen.UseHandler = true;
  // Without a connection the server version is unknown: no OPEN and CLOSE.
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER t READ FIRST LIMIT 0, 2147483647");
  gen.HandlerIndex = "  `PRIMARY` = (5) ";
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER t READ `PRIMARY` = (5) LIMIT 0, 2147483647");
  // Generating the text also trims the property itself.
  EXPECT_EQ(gen.HandlerIndex, "`PRIMARY` = (5)");
  gen.HandlerIndex = "`PRIMARY` NEXT";
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER t READ `PRIMARY` NEXT FIRST LIMIT 0, 2147483647");
  source.QuoteNames = true;
  // The index would otherwise carry over from the case before and replace the plain FIRST.
  gen.HandlerIndex.clear();
  gen.Limit = 3;
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER `t` READ FIRST LIMIT 0, 3");
}

TEST_F(MySQLGeneratorText, EmptyTableWritesAnIdentifier) {
  EXPECT_EQ(gen.GenerateEmptyTableSQL("orders"), "TRUNCATE TABLE orders");
  // The dot separates database and table, so neither part needs quotes.
  EXPECT_EQ(gen.GenerateEmptyTableSQL("db.orders"), "TRUNCATE TABLE db.orders");
  EXPECT_EQ(gen.GenerateEmptyTableSQL("my orders"), "TRUNCATE TABLE `my orders`");
  // A name already in backticks is not quoted a second time.
  EXPECT_EQ(gen.GenerateEmptyTableSQL("`my orders`"), "TRUNCATE TABLE `my orders`");
  // The inner backtick is doubled and the whole text becomes one name, so its semicolons end no
  // statement.
  EXPECT_EQ(gen.GenerateEmptyTableSQL("x`; DROP TABLE y; --"), "TRUNCATE TABLE `x``; DROP TABLE y; --`");
  EXPECT_EQ(gen.GenerateEmptyTableSQL("t; DROP TABLE y"), "TRUNCATE TABLE `t; DROP TABLE y`");
  source.QuoteNames = true;
  EXPECT_EQ(gen.GenerateEmptyTableSQL("orders"), "TRUNCATE TABLE `orders`");
}

TEST_F(MySQLGeneratorText, SmartFetchMetaInfoKeepsTheStatement) {
  source.SQL = "SELECT * FROM t WHERE a = 1";
  // The statement comes back unchanged, with no condition added to it.
  EXPECT_EQ(gen.GenerateSmartFetchMetaInfoSQL(), source.SQL);
  auto clone = gen.CloneGenerator();
  // The cast checks that the clone is still a MySQL generator, so a copy keeps writing this
  // dialect.
  EXPECT_NE(dynamic_cast<TCustomMySQLGenerator*>(clone.get()), nullptr);
}

}  // namespace
}  // namespace ombrix
