// SHOW WARNINGS read through the framework connection: the in-memory test
// provider answers it with the rows a test gives.
#include <gtest/gtest.h>

#include <memory>

#include "common/TestProvider.h"
#include "mysql/provider/MyClassesInfo.h"
#include "provider/NXAccess.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

// A provider connection whose SHOW WARNINGS answers with the columns Level,
// Code and Message (8-bit text; the first columns only) and the rows given.
class WarningConnection {
public:
  explicit WarningConnection(int columns = 3)
      : FConnection(test::NewTestProviderConnection(Server), &test::FreeTestProviderConnection) {
    const char* names[] = {"Level", "Code", "Message"};
    for (int i = 0; i < columns; ++i) Server.Typed.Columns.push_back({names[i], dtAStr, 64});
  }
  void Add(test::TFetchCell level, test::TFetchCell code, test::TFetchCell message) {
    Server.Typed.Rows.push_back({std::move(level), std::move(code), std::move(message)});
  }
  TNXConnection& operator*() { return *FConnection; }
  TNXConnection* operator->() { return FConnection.get(); }

  // Declared first: the connection refers to it and is freed before it.
  test::TTestServer Server;

private:
  std::unique_ptr<TNXConnection, void (*)(TNXConnection*)> FConnection;
};

TEST(RequestWarnings, NoRowsGivesNoList) {
  WarningConnection c;
  EXPECT_EQ(RequestWarningsFrom(*c), nullptr);
  EXPECT_EQ(c.Server.Log, (std::vector<AnsiString>{"SHOW WARNINGS"}));
  EXPECT_TRUE(c->HasSpareRecordSet());  // released, not leaked
}

TEST(RequestWarnings, RowsBecomeErrorsInOrder) {
  WarningConnection c;
  c.Add("Warning", "1265", "Data truncated for column 'a' at row 1");
  c.Add("Note", "1051", std::nullopt);  // no message: skipped
  c.Add(std::nullopt, std::nullopt, "no level, no code");
  c.Add("Error", "1366", "Incorrect integer value");
  std::unique_ptr<TMyErrors> list = RequestWarningsFrom(*c);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetError(0)->ErrorCode(), 1265);
  EXPECT_EQ(list->GetError(0)->Level(), "Warning");
  EXPECT_STREQ(list->GetError(0)->what(), "Data truncated for column 'a' at row 1");
  EXPECT_EQ(list->GetError(1)->ErrorCode(), 0);
  EXPECT_EQ(list->GetError(1)->Level(), "Warning");
  EXPECT_EQ(list->GetError(2)->ErrorCode(), 1366);
  EXPECT_EQ(list->GetError(2)->Level(), "Error");
  EXPECT_TRUE(c->HasSpareRecordSet());
}

TEST(RequestWarnings, ManyRowsAreAllRead) {
  WarningConnection c;
  for (int i = 0; i < 150; ++i)
    c.Add("Note", std::to_string(1000 + i), "m" + std::to_string(i));
  std::unique_ptr<TMyErrors> list = RequestWarningsFrom(*c);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 150);
  EXPECT_EQ(list->GetError(149)->ErrorCode(), 1149);
  EXPECT_STREQ(list->GetError(149)->what(), "m149");
}

TEST(RequestWarnings, OnlyNullMessagesGiveNoList) {
  WarningConnection c;
  c.Add("Note", "1", std::nullopt);
  EXPECT_EQ(RequestWarningsFrom(*c), nullptr);
}

TEST(RequestWarnings, FailuresReachTheCallerAfterTheRecordSetIsReleased) {
  WarningConnection c;
  c.Add("Warning", "12x", "bad code");
  EXPECT_THROW(RequestWarningsFrom(*c), Exception);
  EXPECT_TRUE(c->HasSpareRecordSet());

  WarningConnection d(2);
  d.Add("Warning", "1", "m");
  EXPECT_THROW(RequestWarningsFrom(*d), Exception);
  EXPECT_TRUE(d->HasSpareRecordSet());
}

}  // namespace
}  // namespace ombrix
