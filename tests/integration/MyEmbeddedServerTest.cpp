// The MySQL connection over the embedded-server library (libmariadbd): a
// data folder made by mariadb-install-db, two connections sharing one server
// inside this process, a third with other server parameters refused while
// they are open, and the server stopped and the library unloaded at the last
// close. Slow (the data folder is made first); skipped where the library or
// mariadb-install-db is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "TestPeers.h"
#include "mysql/client/MySqlApiEmbedded.h"
#include "mysql/provider/MyClasses.h"

namespace ombrix {
namespace {

bool EmbeddedAvailable(std::string& reason) {
  void* lib = ::dlopen("libmariadbd.so.19", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    reason = "libmariadbd.so.19 is not installed";
    return false;
  }
  ::dlclose(lib);
  if (std::system("command -v mariadb-install-db >/dev/null 2>&1") != 0) {
    reason = "mariadb-install-db is not installed";
    return false;
  }
  return true;
}

std::unique_ptr<TMySQLConnection> Embedded(const std::string& params) {
  auto c = std::make_unique<TMySQLConnection>();
  c->SetProp(prEmbedded, Variant(true));
  c->SetProp(prEmbParams, Variant(AnsiString(params)));
  c->SetProp(prUsername, Variant(WideString(u"root")));
  return c;
}

TEST(MyEmbeddedServer, TwoConnectionsShareOneServerThatStopsAtTheLastClose) {
  test::StartDriverModules();
  std::string reason;
  if (!EmbeddedAvailable(reason)) GTEST_SKIP() << reason;
  char tmpl[] = "/tmp/ombrix-embedded-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  struct TRemove {
    std::string Dir;
    ~TRemove() { std::filesystem::remove_all(Dir); }
  } remove{dir};
  ASSERT_EQ(std::system(("mariadb-install-db --no-defaults --user=root --skip-test-db --datadir=" + dir +
                         "/data >/dev/null 2>&1")
                            .c_str()),
            0);
  UnloadEmbLibraryOnDisconnect() = true;
  TMySQLAPIEmbedded& api = MyAPIEmbedded();
  // Blank and comment lines are no server options.
  const std::string params = "--datadir=" + dir + "/data\n# no option\n\n--skip-grant-tables";

  auto a = Embedded(params);
  a->Connect("");
  auto b = Embedded(params);
  b->Connect("");
  EXPECT_TRUE(api.ServerStarted());
  EXPECT_EQ(api.ConnectionCount(), 2);
  bool isNull = false;
  a->ExecSQL("CREATE DATABASE shared");
  a->ExecSQL("CREATE TABLE shared.t (v INT)");
  a->ExecSQL("INSERT INTO shared.t VALUES (42)");
  EXPECT_EQ(b->QueryValue("SELECT v FROM shared.t", isNull), "42");

  // Another data folder while the server runs is refused; nothing changes.
  auto other = Embedded("--datadir=" + dir + "/elsewhere");
  try {
    other->Connect("");
    ADD_FAILURE() << "a second server was started";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), STwoEmbServer);
  }
  EXPECT_EQ(api.ConnectionCount(), 2);

  a->Disconnect();
  EXPECT_TRUE(api.ServerStarted());
  EXPECT_EQ(api.ConnectionCount(), 1);
  EXPECT_EQ(b->QueryValue("SELECT COUNT(*) FROM shared.t", isNull), "1");
  b->Disconnect();
  EXPECT_EQ(api.ConnectionCount(), 0);
  EXPECT_FALSE(api.ServerStarted());
  EXPECT_FALSE(api.LoadedMySQLLib());
  UnloadEmbLibraryOnDisconnect() = false;
}

}  // namespace
}  // namespace ombrix
