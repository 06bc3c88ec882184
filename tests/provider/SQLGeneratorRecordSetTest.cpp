// The SQL generator bound to a provider record set: statements built from the
// record set's own fields, key fields, identity field and updating table,
// executed on the test provider with the values the parameter infos name.
#include <gtest/gtest.h>

#include <cstring>

#include "provider/FakeProvider.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessProps.h"
#include "provider/RKSQLGenerator.h"
#include "provider/RKSQLGeneratorSource.h"

namespace ombrix {
namespace {

struct FieldSpec {
  AnsiString Name;
  uint16_t DataType;
  bool AutoIncrement;
};

// A record set over table T whose fields the test names.
class GenRecordSet : public TNXRecordSet {
public:
  void CreateCommand() override { SetCommand(std::make_unique<test::FakeCommand>()); }
  std::vector<FieldSpec> Specs;
  AnsiString TableName = "T";

  void Setup() {
    TablesInfo().Clear();
    TablesInfo().Add()->SetTableName(TableName);
    AutoInitFields = true;
    InitFields();
    InitUpdatingTableIdx();
    DetectIdentityField();
  }
  TNXFieldDesc* F(const AnsiString& name) {
    return dynamic_cast<TNXFieldDesc*>(GetFieldDescs().FieldByName(name));
  }

protected:
  void CreateFieldDescs() override {
    uint16_t n = 0;
    for (const FieldSpec& s : Specs) {
      auto f = std::make_unique<TNXFieldDesc>(ClassType());
      f->Name = s.Name;
      f->ActualName = s.Name;
      f->SetDataType(s.DataType);
      f->Length = s.DataType == dtAStr ? 20 : 0;
      f->Size = s.DataType == dtAStr ? 21 : s.DataType == dtBlob ? 8 : 4;
      f->IsAutoIncrement = s.AutoIncrement;
      f->FieldNo = ++n;
      f->ActualFieldNo = n;
      f->TableInfo = TablesInfo().GetItem(0);
      GetFieldDescs().Add(std::move(f));
    }
  }
};

struct Buffers : TSQLGeneratorService {
  void* New = nullptr;
  void* Old = nullptr;
  void* GetNewRecBuf() override { return New; }
  void* GetOldRecBuf() override { return Old; }
};

// Runs a generated statement on the test provider: the text with the value
// of every parameter (old or new, as the info says) appended.
class RunCommand : public test::FakeCommand {
public:
  void Execute() override {
    AnsiString line = GetFinalSQL() + " <-";
    for (int32_t i = 0; i < Params().Count(); ++i) {
      TParamDesc* p = Params().GetItems(i);
      line += " " + (p->GetNull() ? AnsiString("NULL") : VarToStr(p->GetValue()));
    }
    dynamic_cast<test::FakeConnection*>(GetConnection())->Server.Log.push_back(line);
  }
};

class GeneratorRecordSetTest : public ::testing::Test {
protected:
  void Build(std::vector<FieldSpec> specs, const AnsiString& keyFields) {
    rs = std::unique_ptr<GenRecordSet>(new GenRecordSet());
    rs->AfterCreate();
    rs->SetConnection(&conn);
    rs->Specs = std::move(specs);
    rs->SetProp(prKeyFields, Variant(keyFields));
    rs->Setup();
    rs->AllocRecBuf(newBuf);
    rs->AllocRecBuf(oldBuf);
    rs->InitRecord(newBuf);
    rs->InitRecord(oldBuf);
    gen.SetRecordSet(rs.get());
    service = static_cast<Buffers*>(&gen.Service());
    service->New = newBuf;
    service->Old = oldBuf;
  }
  void TearDown() override {
    if (rs) {
      TData::FreeRecBuf(newBuf);
      TData::FreeRecBuf(oldBuf);
    }
  }
  void Put(const AnsiString& field, const Variant& newValue, const Variant& oldValue) {
    rs->PutFieldAsVariant(*rs->F(field), newBuf, newValue);
    rs->PutFieldAsVariant(*rs->F(field), oldBuf, oldValue);
  }
  AnsiString Gen(_TStatementType kind, bool changedOnly) {
    AnsiString text;
    gen.GenerateSQL(text, infos, kind, changedOnly);
    return text;
  }
  // Executes the statement with the values of its parameter infos.
  AnsiString Run(const AnsiString& text) {
    RunCommand cmd;
    cmd.SetConnection(&conn);
    cmd.SetSQL(text);
    EXPECT_EQ(cmd.Params().Count(), infos.Count());
    for (int32_t i = 0; i < infos.Count() && i < cmd.Params().Count(); ++i) {
      const TRKParamInfo& info = *infos.GetItem(i);
      Variant v;
      rs->GetFieldAsVariant(*info.FieldDesc, info.UsesOldValue ? oldBuf : newBuf, v);
      cmd.Params().GetItems(i)->SetValue(v);
    }
    cmd.Execute();
    return conn.Server.Log.back();
  }

  test::FakeConnection conn;
  std::unique_ptr<GenRecordSet> rs;
  TRKSQLGenerator gen{[] { return std::make_unique<Buffers>(); }};
  Buffers* service = nullptr;
  TRKParamsInfo infos;
  void* newBuf = nullptr;
  void* oldBuf = nullptr;
};

TEST_F(GeneratorRecordSetTest, SingleKey) {
  Build({{"ID", dtInt32, false}, {"NAME", dtAStr, false}, {"QTY", dtInt32, false}}, "ID");
  Put("ID", Variant(7), Variant(7));
  Put("NAME", Variant("new"), Variant("old"));
  Put("QTY", Variant(3), Variant(3));
  const AnsiString update = Gen(_TStatementType::_stUpdate, true);
  EXPECT_EQ(update, "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ?");
  EXPECT_EQ(Run(update), "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ? <- new 7");
  // All data fields without changed-only.
  EXPECT_EQ(Run(Gen(_TStatementType::_stUpdate, false)),
            "UPDATE T\nSET\n  ID = ?, NAME = ?, QTY = ?\nWHERE\n  ID = ? <- 7 new 3 7");
  EXPECT_EQ(Run(Gen(_TStatementType::_stInsert, false)),
            "INSERT INTO T\n  (ID, NAME, QTY)\nVALUES\n  (?, ?, ?) <- 7 new 3");
  EXPECT_EQ(Run(Gen(_TStatementType::_stDelete, false)), "DELETE FROM T\nWHERE\n  ID = ? <- 7");
  // Refresh selects every data field by its index alias.
  EXPECT_EQ(Gen(_TStatementType::_stRefresh, false),
            "SELECT ID AS _0, NAME AS _1, QTY AS _2 FROM T\nWHERE\n  ID = ?");
  EXPECT_TRUE(gen.GetAliasesUsed());
  // Nothing changed: no statement.
  Put("NAME", Variant("old"), Variant("old"));
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "");
  EXPECT_EQ(infos.Count(), 0);
}

TEST_F(GeneratorRecordSetTest, CompoundKeyWithNullPart) {
  Build({{"K1", dtInt32, false}, {"K2", dtAStr, false}, {"V", dtInt32, false}}, "K1;K2");
  Put("K1", Variant(1), Variant(1));
  Put("K2", Variant("a"), Variant("a"));
  Put("V", Variant(5), Variant(4));
  EXPECT_EQ(Run(Gen(_TStatementType::_stUpdate, true)),
            "UPDATE T\nSET\n  V = ?\nWHERE\n  K1 = ? AND K2 = ? <- 5 1 a");
  // A NULL key part: IS NULL in the condition and no parameter.
  rs->PutFieldAsVariant(*rs->F("K2"), newBuf, Variant::Null());
  rs->PutFieldAsVariant(*rs->F("K2"), oldBuf, Variant::Null());
  EXPECT_EQ(Run(Gen(_TStatementType::_stDelete, false)),
            "DELETE FROM T\nWHERE\n  K1 = ? AND K2 IS NULL <- 1");
}

TEST_F(GeneratorRecordSetTest, IdentityColumn) {
  Build({{"ID", dtInt32, true}, {"NAME", dtAStr, false}}, "");
  ASSERT_EQ(rs->GetIdentityField(), rs->F("ID"));
  Put("ID", Variant(12), Variant(12));
  Put("NAME", Variant("x"), Variant("y"));
  // The identity field is the key and is not written.
  EXPECT_EQ(Run(Gen(_TStatementType::_stUpdate, false)),
            "UPDATE T\nSET\n  NAME = ?\nWHERE\n  ID = ? <- x 12");
  EXPECT_EQ(Run(Gen(_TStatementType::_stInsert, false)),
            "INSERT INTO T\n  (NAME)\nVALUES\n  (?) <- x");
}

TEST_F(GeneratorRecordSetTest, NamesAreQuotedByTheIdentifierRules) {
  // A column whose name contains the quote character and one that merely
  // looks quoted: both are enclosed, inner quotes doubled.
  Build({{"ID", dtInt32, false}, {"we\"ird", dtAStr, false}, {"\"x\"", dtInt32, false}}, "ID");
  Put("ID", Variant(1), Variant(1));
  Put("we\"ird", Variant("n"), Variant("o"));
  Put("\"x\"", Variant(2), Variant(3));
  EXPECT_EQ(Run(Gen(_TStatementType::_stUpdate, true)),
            "UPDATE T\nSET\n  \"we\"\"ird\" = ?, \"\"\"x\"\"\" = ?\nWHERE\n  ID = ? <- n 2 1");
  // A table name that needs quotes.
  rs->TableName = "my table";
  rs->Setup();
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false), "DELETE FROM \"my table\"\nWHERE\n  ID = ?");
  // Quoting forced by the command option.
  rs->GetCommand()->SetProp(prQuoteNames, Variant(true));
  rs->TableName = "T";
  rs->Setup();
  EXPECT_EQ(Gen(_TStatementType::_stDelete, false), "DELETE FROM \"T\"\nWHERE\n  \"ID\" = ?");
}

TEST_F(GeneratorRecordSetTest, BlobChangesWhileCachedUpdatesAreApplied) {
  Build({{"ID", dtInt32, false}, {"DOC", dtBlob, false}}, "ID");
  Put("ID", Variant(1), Variant(1));
  TFieldDesc& doc = *rs->F("DOC");
  rs->CreateComplexField(newBuf, doc);
  rs->CreateComplexField(oldBuf, doc);
  rs->SetNull(doc, newBuf, false);
  rs->SetNull(doc, oldBuf, false);
  // Outside the apply: a blob without rollback copy is unchanged.
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "");
  // While applying, two different blob objects mean a change...
  rs->InCacheProcessing = true;
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "UPDATE T\nSET\n  DOC = ?\nWHERE\n  ID = ?");
  // ... and one shared object none.
  rs->FreeComplexField(newBuf, doc);
  std::memcpy(BytePtr(newBuf, doc.DataOffset), BytePtr(oldBuf, doc.DataOffset), sizeof(void*));
  EXPECT_EQ(Gen(_TStatementType::_stUpdate, true), "");
  std::memset(BytePtr(newBuf, doc.DataOffset), 0, sizeof(void*));
  rs->FreeComplexField(oldBuf, doc);
  rs->InCacheProcessing = false;
}

TEST_F(GeneratorRecordSetTest, RefreshOfAllTablesAndRecordCount) {
  Build({{"ID", dtInt32, false}, {"NAME", dtAStr, false}}, "ID");
  rs->SetSQL("SELECT * FROM T");
  EXPECT_EQ(gen.GenerateRecCountSQL(), "SELECT COUNT(*) FROM (SELECT * FROM T)");
  EXPECT_EQ(gen.GenerateTableSQL("my table", "  "), "SELECT * FROM \"my table\"\n");
  gen.HeadText.SetActualLength(0);
  gen.FieldsText.SetActualLength(0);
  gen.MiddleText.SetActualLength(0);
  gen.GenerateRefreshAllTablesSQL();
  EXPECT_EQ(gen.HeadText.ToString() + gen.FieldsText.ToString() + gen.MiddleText.ToString(),
            "SELECT ID AS _0, NAME AS _1 FROM \"T\"");
  EXPECT_TRUE(gen.GetAliasesUsed());
}

}  // namespace
}  // namespace ombrix
