// The MySQL connection-string keys: every name and synonym reaches its
// property id, values are read and written in their types, defaults are not
// written, and the embedded builder's server parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyConnectionString.h"
#include "provider/NXAccessProps.h"

namespace ombrix {
namespace {

// An owner that keeps the values by property id.
struct Owner {
  // Set() fills this map by id, so a missing entry means that the builder has not written that id.
  // Reading through operator[] adds an empty Variant, so a check for presence has to use count().
  std::map<int32_t, Variant> Values;
  // An id that has not been set reads as an empty string, not as an error. The lambda captures
  // this, so the Owner must outlive the builder it is passed to; the tests declare it before the
  // builder for that reason.
  TGetConnectionStringParamMethod Get() {
    return [this](int32_t code) {
      auto it = Values.find(code);
      return it == Values.end() ? Variant("") : it->second;
    };
  }
  // Stores whatever the builder passes, overwriting an earlier value, so the map shows the last
  // write for an id. It captures this, with the same lifetime rule as Get().
  TSetConnectionStringParamMethod Set() {
    return [this](int32_t code, const Variant& v) { Values[code] = v; };
  }
};

// One key with its round trip: Value is what goes in under any of the names, Written is what must
// come back under Name. The two differ where the builder normalizes the text, as with Use Unicode,
// which takes "true" and gives back "True".
struct KeyCase {
  const char* Name;
  // Other spellings accepted on reading; GetConnectionString() answers with Name instead, so
  // "UID=bob" comes back as "User ID=bob".
  std::vector<const char*> Synonyms;
  // The property id, which is both the key in Owner::Values and the Code of the builder's
  // parameter.
  int32_t Id;
  const char* Value;  // a value that is not the default
  const char* Written;
};

// Every key in declaration order.
const std::vector<KeyCase>& Keys() {
  // The order is part of the test: DeclarationOrderAndDefaults compares this list with the
  // builder's parameters index by index, so a new key belongs at the same position in both. Being
  // static, the list is built once and the references handed out stay valid.
  static const std::vector<KeyCase> keys = {
      {"User ID", {"UserID", "UID", "User", "User Name", "UserName"}, 1, "bob", "bob"},
      {"Password", {"PWD"}, 2, "pw", "pw"},
      {"Connection Timeout", {"ConnectionTimeout", "Connect Timeout", "ConnectTimeout"}, 4, "30", "30"},
      {"Use Unicode", {"UseUnicode"}, 90, "true", "True"},
      {"Character Set", {"CharacterSet", "Charset"}, 1003, "gbk", "gbk"},
      {"Data Source", {"Host", "Server"}, 3, "db.local", "db.local"},
      {"Database", {}, 24, "shop", "shop"},
      {"Port", {}, 25, "3307", "3307"},
      {"Compress", {}, 1002, "True", "True"},
      {"Protocol", {}, 1005, "mpSSL", "mpSSL"},
      {"IP Version", {"IPVersion"}, 80, "ivIPBoth", "ivIPBoth"},
      {"Interactive", {}, 1029, "True", "True"},
      {"Allow Public Key Retrieval", {}, 1033, "True", "True"},
      {"Use SSL", {"UseSSL"}, 61, "True", "True"},
      {"SSL CA Cert", {"SSL CACert"}, 62, "ca.pem", "ca.pem"},
      {"SSL Cert", {}, 63, "c.pem", "c.pem"},
      {"SSL Key", {}, 64, "k.pem", "k.pem"},
      {"Ignore Server Certificate Validity", {"SSLIgnoreServerCertificateValidity"}, 66, "True", "True"},
      {"Ignore Server Certificate Constraints", {"SSLIgnoreServerCertificateConstraints"}, 67, "True", "True"},
      {"Trust Server Certificate", {"SSLTrustServerCertificate"}, 68, "True", "True"},
      {"Ignore Server Certificate Insecurity", {"SSLIgnoreServerCertificateInsecurity"}, 69, "True", "True"},
      {"Use Http", {"UseHttp"}, 50, "True", "True"},
      {"Http Url", {}, 51, "http://h/t.php", "http://h/t.php"},
      {"Http User Name", {"Http Username"}, 52, "hu", "hu"},
      {"Http Password", {}, 53, "hp", "hp"},
      {"Http Trust Server Certificate", {"HttpTrustServerCertificate"}, 54, "True", "True"},
      {"Proxy Host Name", {"Proxy Hostname"}, 55, "proxy", "proxy"},
      {"Proxy Port", {}, 56, "8080", "8080"},
      {"Proxy User Name", {"Proxy Username"}, 57, "pu", "pu"},
      {"Proxy Password", {}, 58, "pp", "pp"},
      {"Use SSH", {"UseSSH"}, 71, "True", "True"},
      {"SSH Host name", {"SSH Hostname"}, 72, "ssh", "ssh"},
      {"SSH Port", {}, 73, "2222", "2222"},
      {"SSH User Name", {"SSH Username"}, 74, "su", "su"},
      {"SSH Password", {}, 75, "sp", "sp"},
      {"SSH Client Key", {"SSH ClientKey"}, 76, "id", "id"},
      {"SSH Client Key Password", {"SSH ClientKeyPassword"}, 79, "kp", "kp"},
      {"SSH Server Key", {"SSH ServerKey"}, 77, "sk", "sk"},
      {"SSH Storage Path", {"SSH StoragePath", "SSHStoragePath"}, 78, "/tmp/k", "/tmp/k"},
      {"Mapping TimeStamp as VarChar", {"MappingTimeStampAsVarChar"}, 1032, "True", "True"},
  };
  return keys;
}

// Feeds one pair at a time for each spelling of each key, then checks both directions: the value
// arrived under the right id, and the string built from the stored values holds that one pair
// under the main name.
TEST(MyConnectionString, EveryNameAndSynonymSetsItsId) {
  for (const KeyCase& k : Keys()) {
    std::vector<const char*> names = k.Synonyms;
    names.push_back(k.Name);
    for (const char* name : names) {
      // A fresh owner for each name, because a value left by the previous synonym would make the
      // next check pass without a write.
      Owner o;
      TMyConnectionStringBuilder b(o.Get(), o.Set());
      // Names match without regard to case.
      AnsiString upper = name;
      // The cast to unsigned char is needed because toupper() is undefined for negative char
      // values.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      b.SetConnectionString(upper + "=" + k.Value);
      // count() is used because operator[] would insert the id and hide a missing write. The
      // assertion ends the test at the first name that fails.
      ASSERT_TRUE(o.Values.count(k.Id)) << name;
      // The other keys hold their defaults and so add nothing to the string, which is why a single
      // pair is expected.
      EXPECT_EQ(b.GetConnectionString(), AnsiString(k.Name) + "=" + k.Written) << name;
    }
  }
}

// Shows that assigning a string also writes the defaults of the keys it leaves out, that values
// equal to their default are dropped on output, and that output follows declaration order, not
// input order.
TEST(MyConnectionString, DeclarationOrderAndDefaults) {
  Owner o;
  TMyConnectionStringBuilder b(o.Get(), o.Set());
  b.SetConnectionString("Port=3306");
  EXPECT_EQ(b.GetConnectionString(), "");  // every key at its default
  EXPECT_EQ(o.Values[25].AsInteger(), 3306);
  // Timeout was not in the string, yet its default of 15 was passed to the setter; the checks
  // below show the same for other keys.
  EXPECT_EQ(o.Values[4].AsInteger(), 15);
  EXPECT_EQ(o.Values[73].AsInteger(), 22);
  EXPECT_EQ(o.Values[56].AsInteger(), 0);
  EXPECT_FALSE(o.Values[66].AsBoolean());
  EXPECT_FALSE(o.Values[67].AsBoolean());
  EXPECT_EQ(o.Values[1005].AsInteger(), 0);
  EXPECT_EQ(o.Values[80].AsInteger(), 0);

  std::vector<TConnectionStringParam*> params = b.GetFullParamList();
  // This must be a fatal assertion: the loop indexes Keys() up to params.size(), so a longer
  // parameter list would read past the end.
  ASSERT_EQ(params.size(), Keys().size());
  for (size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(params[i]->Name, Keys()[i].Name);
    EXPECT_EQ(params[i]->Code, Keys()[i].Id);
    EXPECT_EQ(params[i]->Priority, TConnectionStringParamPriority::ppNormal);
  }

  // Port 3306, timeout 15, SSH port 22 and proxy port 0 are the defaults, so four of the seven
  // pairs vanish. The remaining three come back in declaration order: User ID, Password, Data
  // Source.
  b.SetConnectionString("Port=3306;UID=u;Server=h;PWD=p;Connection Timeout=15;SSH Port=22;Proxy Port=0");
  EXPECT_EQ(o.Values[1].AsAnsiString(), "u");
  EXPECT_EQ(o.Values[2].AsAnsiString(), "p");
  EXPECT_EQ(o.Values[3].AsAnsiString(), "h");
  EXPECT_EQ(b.GetConnectionString(), "User ID=u;Password=p;Data Source=h");
  // Only the port changes in effect: 3307 is not the default, so it is now written, after Data
  // Source as declared.
  b.SetConnectionString("UID=u;PWD=p;Server=h;Port=3307");
  EXPECT_EQ(b.GetConnectionString(), "User ID=u;Password=p;Data Source=h;Port=3307");
}

// Uses one builder for all steps, so a stored value carries over to the next one. The IP version
// checks depend on that to prove that a refused value changes nothing.
TEST(MyConnectionString, EnumerationsAndBadValues) {
  Owner o;
  TMyConnectionStringBuilder b(o.Get(), o.Set());
  // The transport takes a value name (any case) or its number; anything else
  // fails, so that no request for a secure transport connects in clear text.
  const struct {
    const char* Value;
    int Protocol;  // -1: refused
  } protocols[] = {{"mpTCP", 1}, {"mptcp", 1}, {"1", 1}, {"mpSSL", 4}, {"4", 4},
                   {"mpSSLHttp", 6}, {"0", 0}, {"", 0}, {"TCP", -1}, {"SSL", -1},
                   {"ssl", -1}, {"bogus", -1}, {"7", -1}, {"-1", -1}};
  for (const auto& p : protocols) {
    SCOPED_TRACE(p.Value);
    if (p.Protocol < 0) {
      try {
        b.SetConnectionString(std::string("Protocol=") + p.Value);
        // ADD_FAILURE records the failure without throwing or returning, so the handler below does
        // not see it and the loop goes on with the next value.
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("names no transport"), std::string::npos) << e.what();
      }
    } else {
      b.SetConnectionString(std::string("Protocol=") + p.Value);
      // For "Protocol=" with nothing after it the test asks only that it is accepted; the stored
      // value is not checked.
      if (p.Value[0] != 0) {
        EXPECT_EQ(o.Values[1005].AsInteger(), p.Protocol);
      }
    }
  }
  b.SetConnectionString("IP Version=ivIPBoth");
  EXPECT_EQ(o.Values[80].AsInteger(), 2);
  // Leaves 1 in the map, different from both the default 0 and the 2 stored before, so the check
  // after each refusal can tell "kept" from "reset".
  b.SetConnectionString("IPVersion=ivIPv6");
  EXPECT_EQ(o.Values[80].AsInteger(), 1);
  // A name outside the list is refused, naming the key, the value and the
  // list, and the value stays (it was taken as ivIPv4 without a word).
  for (const char* bad : {"IP Version=bogus", "IPVersion=IPv6"}) {
    try {
      b.SetConnectionString(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const Exception& e) {
      // Takes the text after the first "=": "IPVersion=IPv6" gives "IPv6". The expected message
      // names the key "IP Version" even where the synonym was used.
      const std::string value = std::strchr(bad, '=') + 1;
      EXPECT_EQ(std::string(e.what()), "Invalid connection parameter or value: IP Version=" + value + "; '" + value +
                                           "' is not one of ivIPv4, ivIPv6, ivIPBoth, nor a number from 0 to 2");
    }
    EXPECT_EQ(o.Values[80].AsInteger(), 1);
  }
  // Text that is no number for a numeric key, or no truth value for a Boolean one, raises an
  // exception instead of falling back to the default.
  EXPECT_THROW(b.SetConnectionString("Port=abc"), Exception);
  EXPECT_THROW(b.SetConnectionString("Compress=maybe"), Exception);
}

TEST(MyConnectionString, NumericKeysTakeOnlyTheirRanges) {
  Owner o;
  TMyConnectionStringBuilder b(o.Get(), o.Set());
  // A port names a TCP port (the proxy's 0 is its default, no port); a
  // timeout is 0 (none) or more seconds.
  const struct {
    // Used as the connection string and again as the middle of the expected message. The refused
    // cases therefore spell the key by its main name, which is the one the message prints.
    const char* Pair;
    // Read only for accepted cases, to find the stored number.
    int32_t Id;
    const char* Refused;  // the message's cause, or nullptr when accepted
  } cases[] = {
      {"Port=1", 25, nullptr},
      {"Port=65535", 25, nullptr},
      {"Port=70000", 25, "'70000' is outside the range 1 to 65535"},
      {"Port=0", 25, "'0' is outside the range 1 to 65535"},
      {"Port=-3306", 25, "'-3306' is outside the range 1 to 65535"},
      {"SSH Port=65535", 73, nullptr},
      {"SSH Port=65536", 73, "'65536' is outside the range 1 to 65535"},
      {"SSH Port=0", 73, "'0' is outside the range 1 to 65535"},
      {"Proxy Port=0", 56, nullptr},
      {"Proxy Port=65535", 56, nullptr},
      {"Proxy Port=65536", 56, "'65536' is outside the range 0 to 65535"},
      {"Proxy Port=-1", 56, "'-1' is outside the range 0 to 65535"},
      {"Connection Timeout=0", 4, nullptr},
      {"ConnectTimeout=2147483647", 4, nullptr},
      {"Connection Timeout=-1", 4, "'-1' is outside the range 0 to 2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pair);
    if (!c.Refused) {
      b.SetConnectionString(c.Pair);
      const char* value = std::strchr(c.Pair, '=') + 1;
      EXPECT_EQ(o.Values[c.Id].AsInteger(), std::atoi(value));
      continue;
    }
    try {
      b.SetConnectionString(c.Pair);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      // The whole text is compared. "Port=0" must give "Invalid connection parameter or value:
      // Port=0; '0' is outside the range 1 to 65535".
      EXPECT_EQ(std::string(e.what()), std::string("Invalid connection parameter or value: ") + c.Pair +
                                           "; " + c.Refused);
    }
  }
}

// Runs the keys through a real connection object instead of the Owner map, so it also covers the
// step from property id to the connection's own fields and option objects. Nothing is connected.
TEST(MyConnectionString, KeysReachTheConnection) {
  TMySQLConnection c;
  // The quotes around p;w keep its semicolon from ending the pair. GBK is given in upper case and
  // is expected back as "gbk".
  c.SetConnectionString(
      "UID=u;PWD=\"p;w\";Server=h;Port=3307;Database=d;Charset=GBK;Compress=True;"
      "Protocol=mpTCP;IP Version=ivIPBoth;Interactive=True;Use SSL=True;SSL CA Cert=ca.pem;"
      "Use SSH=True;SSH Port=2222;Proxy Host Name=px;Proxy Port=3128;Connect Timeout=9;"
      "Mapping TimeStamp as VarChar=True");
  EXPECT_EQ(c.GetUsername(), u"u");
  EXPECT_EQ(c.GetPassword(), u"p;w");
  EXPECT_EQ(c.GetServer(), u"h");
  EXPECT_EQ(c.GetPort(), 3307);
  EXPECT_EQ(c.GetDatabase(), u"d");
  EXPECT_EQ(c.GetCharset(), "gbk");
  EXPECT_EQ(c.GetProtocol(), TMyProtocol::mpTCP);
  EXPECT_EQ(c.GetIPVersion(), TIPVersion::ivIPBoth);
  EXPECT_EQ(c.GetConnectionTimeout(), 9);
  EXPECT_TRUE(c.SSLOptions().Enabled);
  EXPECT_EQ(c.SSLOptions().CA, u"ca.pem");
  EXPECT_TRUE(c.SSHOptions().Enabled);
  EXPECT_EQ(c.SSHOptions().Port, 2222);
  EXPECT_EQ(c.ProxyOptions().Hostname, u"px");
  EXPECT_EQ(c.ProxyOptions().Port, 3128);
  Variant v;
  c.GetProp(prCompress, v);
  EXPECT_TRUE(v.AsBoolean());
  c.GetProp(prInteractive, v);
  EXPECT_TRUE(v.AsBoolean());
  // A character set that the provider does not know is refused.
  EXPECT_THROW(c.SetConnectionString("Character Set=latin1'; DROP TABLE t; --"), Exception);
}

// In this builder Data Source lands on id 24, the id that Database has in the other one. Server
// Parameters goes into a string list, one entry per parameter, and the directories in it are also
// copied to ids 1030 and 1031.
TEST(MyConnectionString, EmbeddedServerParameters) {
  Owner o;
  TStringList list;
  TMyEmbConnectionStringBuilder b(o.Get(), o.Set());
  // The builder works on this local list through the returned pointer, so the list is declared
  // before the builder and outlives it.
  b.ParamsList = [&list] { return &list; };
  b.SetConnectionString("Data Source=shop;Server Parameters=\"--basedir=.;--datadir=data\"");
  EXPECT_EQ(o.Values[24].AsAnsiString(), "shop");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(b.GetConnectionString(), "Data Source=shop");
  EXPECT_EQ(o.Values[1030].AsAnsiString(), ".");
  EXPECT_EQ(o.Values[1031].AsAnsiString(), "data");

  // The new string replaces the list, leaving one entry and not three, and Data Source disappears
  // as it is not named. In the path the leading backslash is dropped and the other becomes a
  // slash.
  b.SetConnectionString("Params=\"--datadir=\\srv\\db\"");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "--datadir=srv/db");
  EXPECT_EQ(b.GetConnectionString(), "Server Parameters=\"--datadir=srv/db\"");
}

// CheckDirParam finds an entry by its name and rewrites it in place, so the indexes used in the
// checks stay the same.
TEST(MyConnectionString, DirectoryCheck) {
  TStringList list;
  list.Add("--datadir=\\data\\sub");
  list.Add("--basedir=./base");
  list.Add("--tmpdir=./tmp");
  CheckDirParam(list, "--datadir");
  EXPECT_EQ(list.Strings(0), "--datadir=data/sub");
  // The output directory outlives this test, so it is set back to empty before the checks;
  // otherwise later code would get its paths prefixed with "/out".
  SetMyProjectOutputDir("/out");
  CheckDirParam(list, "--basedir");
  CheckDirParam(list, "--tmpdir");
  SetMyProjectOutputDir("");
  EXPECT_EQ(list.Strings(1), "--basedir=./base");
  // The prefix is joined with a slash and the "./" is kept, giving "/out/./tmp", while --basedir
  // above keeps its text under the same setting.
  EXPECT_EQ(list.Strings(2), "--tmpdir=/out/./tmp");
  // An absolute path stays absolute.
  list.Add("--log-bin=/var/lib/db/bin");
  // A leading slash is kept, unlike the leading backslash of --datadir above. The output directory
  // is empty again at this point.
  CheckDirParam(list, "--log-bin");
  EXPECT_EQ(list.Strings(3), "--log-bin=/var/lib/db/bin");
}

}  // namespace
}  // namespace ombrix
