// Record sets over columns as a scripted server describes them: string and
// byte columns declared with no length or a length smaller than their
// values, read through the record store without leaving the room the record
// gives each value.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mysql/client/FakeMySqlServer.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesRecordSet.h"

namespace ombrix {
namespace {

using namespace ombrix::test;

constexpr uint16_t kBinaryFlag = 128;

struct ColumnCase {
  const char* Name;
  FakeColumn Column;
  std::string Value;
  uint16_t DataType;   // the field's type in the record store
  std::string Stored;  // what the record store holds
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The value of the first field of the first record, as bytes (UTF-8 for
// wide text).
std::string FirstValue(TMySQLRecordSet& rs) {
  rs.GetNextRecord(nullptr);
  if (rs.GetEOF()) return "<no record>";
  void* rec = rs.ItemRecord(rs.GetCurrentItem());
  TFieldDesc& f = *rs.Fields().Items(0);
  if (rs.GetNull(f, rec)) return "<null>";
  Variant v;
  rs.GetFieldAsVariant(f, rec, v);
  if (v.IsNull()) return "<null variant>";
  if (v.IsArray()) {
    TBytes b = VarToBytes(v);
    return std::string(b.begin(), b.end());
  }
  return WideToUtf8(v.AsWideString());
}

TEST(MyServerColumns, ValuesStayInsideTheRoomOfTheirField) {
  const std::string big = Pattern(60000);
  const ColumnCase cases[] = {
      {"VARBINARY(0)", {"b", 0xFD, 0, 63, kBinaryFlag}, big, dtBlob, big},
      {"BINARY(0)", {"b", 0xFE, 0, 63, kBinaryFlag}, big, dtBlob, big},
      {"VARCHAR(0) utf8mb4", {"c", 0xFD, 0, 33, 0}, big, dtWideMemo, big},
      {"VARBINARY(4) with a longer value", {"b", 0xFD, 4, 63, kBinaryFlag}, big, dtVarBytes, big.substr(0, 4)},
  };
  for (const auto& cs : cases) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServeQueries(fd, &fail, [&](const std::string& sql) {
        if (sql == "SELECT b FROM t") return TextResult({cs.Column}, {{cs.Value}});
        return SetUpAnswer(sql);
      });
    });
    TMySQLConnection c;
    c.SetConnectionString("Server=127.0.0.1;Port=" + std::to_string(peer.Port()) +
                          ";UID=alice;PWD=pw;Database=shop;Use Unicode=True");
    c.Connect(AnsiString());
    auto base = c.CreateRecordSet();
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(&c);
    rs->SetSQL("SELECT b FROM t");
    rs->SetProp(prFetchAll, Variant(true));
    rs->SetProp(myprop::prBinaryColumnsAsString, Variant(false));  // as the driver reads them
    rs->Open();
    EXPECT_EQ(rs->Fields().Items(0)->DataType(), cs.DataType) << cs.Name;
    const std::string got = FirstValue(*rs);
    EXPECT_EQ(got.size(), cs.Stored.size()) << cs.Name;
    EXPECT_TRUE(got == cs.Stored) << cs.Name;
    rs->Close();
    rs.reset();
    c.Disconnect();
    peer.Join();
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

}  // namespace
}  // namespace ombrix
