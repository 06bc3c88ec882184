// The ODBC connection-string builder: brace syntax, unknown keys, the
// classification by DRIVER/DSN/FILEDSN/SAVEFILE, and scrambled secrets.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "odbc/api/ODBC_ConnectionString.h"

namespace ombrix {
namespace {

// An owner that keeps the property values it is given.
struct TOwner {
  std::map<int32_t, Variant> Values;
  std::unique_ptr<TODBCConnectionStringBuilder> Builder;
  explicit TOwner(bool threeCallbacks = true) {
    auto get = [this](int32_t code) { return Values.count(code) ? Values[code] : Variant::Null(); };
    auto set = [this](int32_t code, const Variant& v) { Values[code] = v; };
    if (threeCallbacks)
      Builder = std::make_unique<TODBCConnectionStringBuilder>(get, set, [](int32_t, Variant&) {});
    else
      Builder = std::make_unique<TODBCConnectionStringBuilder>(get, set);
  }
  AnsiString Text(int32_t code) { return Values[code].AsAnsiString(); }
};

// A secret key for the tests of this folder (the MySQL keys live elsewhere).
class TSecretBuilder : public TODBCConnectionStringBuilder {
public:
  using TODBCConnectionStringBuilder::TODBCConnectionStringBuilder;
  void InitParams() override {
    TODBCConnectionStringBuilder::InitParams();
    AddParam(TConnectionStringParamPriority::ppNormal, "Password", {"PWD"}, prPassword, varString,
             Variant(""));
    AddParam(TConnectionStringParamPriority::ppNormal, "Server", {}, 3, varString, Variant(""));
  }
};

TEST(ODBCConnectionString, BraceValuesFollowODBCSyntax) {
  struct Case {
    const char* Text;
    const char* Driver;
  } cases[] = {
      {"DRIVER={My Driver}", "My Driver"},
      {"DRIVER={  spaced  }", "  spaced  "},
      {"DRIVER={a}}b}", "a}b"},
      {"DRIVER={a;b=c}", "a;b=c"},
      {"DRIVER={}}}", "}"},
      {"DRIVER=\"q;x\"", "q;x"},
      {"DRIVER=plain ;", "plain"},
  };
  for (const Case& c : cases) {
    TOwner o;
    o.Builder->SetConnectionString(c.Text);
    EXPECT_EQ(o.Text(prDriver), c.Driver) << c.Text;
    EXPECT_FALSE(o.Builder->HasUnknownParams()) << c.Text;
  }
}

TEST(ODBCConnectionString, BracedPasswordCannotInjectKeys) {
  TSecretBuilder b([](int32_t) { return Variant(); }, [](int32_t, const Variant&) {});
  std::map<int32_t, Variant> values;
  TSecretBuilder sb([&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); },
                    [&](int32_t c, const Variant& v) { values[c] = v; },
                    [](int32_t, Variant&) {});
  sb.SetConnectionString("Server=good;PWD={a;SERVER=x}");
  EXPECT_EQ(values[3].AsAnsiString(), "good");
  EXPECT_EQ(values[prPassword].AsAnsiString(), "a;SERVER=x");
  EXPECT_FALSE(sb.HasUnknownParams());
  // Written back and read again, the value is still one value.
  AnsiString written = sb.GetConnectionString();
  values.clear();
  sb.SetConnectionString("DRIVER=y");
  sb.SetConnectionString(written);
  EXPECT_EQ(values[3].AsAnsiString(), "good");
  EXPECT_EQ(values[prPassword].AsAnsiString(), "a;SERVER=x");
}

TEST(ODBCConnectionString, UnparsableTextRaisesAndKeepsThePreviousKeys) {
  struct Case {
    const char* Text;
    const char* Message;  // null: not checked
  } cases[] = {
      {"DRIVER={unclosed;DSN=x", "Connection parameter value has no closing brace: DRIVER"},
      {"=value", nullptr},
      {"DRIVER={a}junk;DSN=x", "Connection parameter value continues after its closing brace: DRIVER"},
      {"DRIVER={a}}", "Connection parameter value has no closing brace: DRIVER"},
      {"DRIVER=\"open;DSN=x", "Connection parameter value has no closing quote: DRIVER"},
      {"DRIVER=\"a\"\"", "Connection parameter value has no closing quote: DRIVER"},
      {"DRIVER=\"a\" junk", "Connection parameter value continues after its closing quote: DRIVER"},
  };
  for (const Case& c : cases) {
    TOwner o;
    o.Builder->SetConnectionString("DRIVER=before");
    try {
      o.Builder->SetConnectionString(c.Text);
      ADD_FAILURE() << "no failure: " << c.Text;
    } catch (const EConnectionStringError& e) {
      if (c.Message) {
        EXPECT_EQ(WideToUtf8(e.Message()), c.Message) << c.Text;
      }
    }
    EXPECT_EQ(o.Text(prDriver), "before") << c.Text;
  }
}

TEST(ODBCConnectionString, UnknownKeysAreKeptAndWrittenBack) {
  TOwner o;
  o.Builder->SetConnectionString("DRIVER=d;Foo=bar;Odd={x;y}");
  EXPECT_TRUE(o.Builder->HasUnknownParams());
  AnsiString text = o.Builder->GetConnectionString();
  EXPECT_NE(text.find("Foo=bar"), AnsiString::npos) << text;
  EXPECT_NE(text.find("Odd={x;y}"), AnsiString::npos) << text;
  o.Builder->SetConnectionString("DRIVER=e");
  EXPECT_FALSE(o.Builder->HasUnknownParams());
  EXPECT_EQ(o.Builder->GetConnectionString().find("Foo"), AnsiString::npos);
}

TEST(ODBCConnectionString, KeysSynonymsAndEnumerations) {
  for (const char* name : {"ODBC Behaviour", "ODBCBehavior", "odbc behavior", "ODBCBehaviour"}) {
    TOwner o;
    o.Builder->SetConnectionString(AnsiString(name) + "=2");
    EXPECT_EQ(o.Values[prODBCBehavior].AsInteger(), 2) << name;
  }
  TOwner o;
  o.Builder->SetConnectionString("String Types=Unicode;RegionalNumberSettings=true");
  EXPECT_EQ(o.Values[prStringTypes].AsInteger(), static_cast<int>(TStringTypesMode::stmUnicode));
  AnsiString text = o.Builder->GetConnectionString();
  EXPECT_NE(text.find("String Types=Unicode"), AnsiString::npos) << text;
  EXPECT_THROW(o.Builder->SetConnectionString("RegionalNumberSettings=maybe"), EConnectionStringError);
}

TEST(ODBCConnectionString, ValuesAreQuotedWhenWritten) {
  TOwner o;
  // A value holding a special character, or blanks or control characters at
  // an end, goes in braces with "}" doubled; values are held unquoted, so one
  // that looks quoted already is quoted again.
  const std::pair<AnsiString, AnsiString> cases[] = {
      {"plain", "plain"},
      {"a}b", "{a}}b}"},
      {"{a}}b}", "{{a}}}}b}}}"},
      {"{x};SERVER=evil;{y}", "{{x}};SERVER=evil;{y}}}"},
      {"say \"hi\"", "{say \"hi\"}"},
      {"\"secret\"", "{\"secret\"}"},
      {" lead", "{ lead}"},
      {AnsiString("a\0b", 3), AnsiString("{a\0b}", 5)},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(o.Builder->QuoteValue(value), written) << value;
}

TEST(ODBCConnectionString, EveryValueReadsBackAsWritten) {
  // Values as a parse leaves them (unquoted), written back and read again.
  const AnsiString values[] = {"\"secret\"", "{}some{password}", "a;b", "}", "{", " a ", "x=y",
                               AnsiString("nul\0inside", 11), AnsiString("\0", 1), "\"", "\"\"",
                               "{a}}b}", "tab\t", "/*c*/"};
  for (const AnsiString& v : values) {
    TOwner o;
    o.Values[prDescription] = Variant(v);
    const AnsiString text = o.Builder->GetConnectionString();
    TOwner again;
    again.Builder->SetConnectionString(text);
    EXPECT_EQ(again.Text(prDescription), v) << text;
    EXPECT_FALSE(again.Builder->HasUnknownParams()) << text;
  }
}

// A part without "=" sets nothing, not even the key it names, and only the
// key before it is told (it may be the rest of a password cut at a ";").
TEST(ODBCConnectionString, PartsWithoutValueChangeNoKey) {
  std::map<int32_t, Variant> values;
  TSecretBuilder b([&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); },
                   [&](int32_t c, const Variant& v) { values[c] = v; }, [](int32_t, Variant&) {});
  const struct {
    const char* Text;
    const char* Server;
    const char* Password;
    int Behavior;
    std::vector<AnsiString> Before;  // the key before each part without "="
    const char* Written;             // the string written back for the text
  } cases[] = {
      {"Server=good;Server", "good", "", 0, {"Server"}, "Server=good"},
      {"Server=good;Server;PWD=p", "good", "p", 0, {"Server"}, "Server=good;PWD=p"},
      {"Server", "", "", 0, {""}, ""},
      {"PWD=a;b;Server;Server=h", "h", "a", 0, {"PWD", "PWD"}, "PWD=a;Server=h"},
      {"ODBC Behavior=2; odbc behavior ;Server=h", "h", "", 2, {"ODBC Behavior"}, "ODBC Behavior=2;Server=h"},
      {"DRIVER=x;DSN=d;DSN;Server=h", "h", "", 0, {"DSN"}, "DRIVER=x;DSN=d;Server=h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    values.clear();
    b.SetConnectionString("DRIVER=before");
    b.SetConnectionString(c.Text);
    EXPECT_EQ(values[3].IsEmptyOrNull() ? AnsiString() : values[3].AsAnsiString(), c.Server);
    EXPECT_EQ(values[prPassword].IsEmptyOrNull() ? AnsiString() : values[prPassword].AsAnsiString(), c.Password);
    EXPECT_EQ(values[prODBCBehavior].IsEmptyOrNull() ? 0 : values[prODBCBehavior].AsInteger(), c.Behavior);
    EXPECT_EQ(b.PartsWithoutValue(), c.Before);
    EXPECT_FALSE(b.HasUnknownParams());
    EXPECT_EQ(b.CompletedConnectionString(c.Text), c.Written);
  }
  // Nor does it clear DSN for the driver manager's side, or take back
  // another driver's request for TLS.
  EXPECT_EQ(b.DetectConnectionStringType("DSN=d;DSN").DSN, "d");
  EXPECT_NE(b.KeyRefusal("SSLMODE=REQUIRED;SSLMODE"), "");
}

TEST(ODBCConnectionString, DetectConnectionStringType) {
  TOwner o;
  TConnectionStringType t = o.Builder->DetectConnectionStringType("Server={localhost};UID=me");
  EXPECT_EQ(t.Driver + t.DSN + t.FileDSN + t.SaveFile, "");
  EXPECT_EQ(t.Rest, "Server=localhost;UID=me");

  t = o.Builder->DetectConnectionStringType(
      "dsn=first;DRIVER={Drv One};SAVEFILE=f.dsn;Database=;Port=3307;DSN=second");
  EXPECT_EQ(t.DSN, "second");
  EXPECT_EQ(t.Driver, "Drv One");
  EXPECT_EQ(t.SaveFile, "f.dsn");
  EXPECT_EQ(t.Rest, "DRIVER=Drv One;Port=3307");

  // Braces are taken off once; the rest is written back in braces.
  t = o.Builder->DetectConnectionStringType("A={{x}}};B={a;b};PWD={{}}some{password}}}");
  EXPECT_EQ(t.Rest, "A={{x}}};B={a;b};PWD={{}}some{password}}}");
  std::unique_ptr<TStrValueStringList> pairs = o.Builder->Parse(t.Rest, true);
  ASSERT_EQ(pairs->GetCount(), 3);
  EXPECT_EQ(pairs->GetValue(0), "{x}");
  EXPECT_EQ(pairs->GetValue(1), "a;b");
  EXPECT_EQ(pairs->GetValue(2), "{}some{password}");
  EXPECT_THROW(o.Builder->DetectConnectionStringType("=x"), EConnectionStringError);
}

TEST(ODBCConnectionString, ScrambleRoundTrip) {
  for (const char* v : {"secret", "a", "with space;semi=eq{}\"\\$", "$looks$like$", "pässwörd", "日本"}) {
    AnsiString s = TODBCConnectionStringBuilder::EncryptString(v);
    EXPECT_NE(s, v);
    EXPECT_EQ(s.find(v), AnsiString::npos) << s;
    EXPECT_EQ(TODBCConnectionStringBuilder::DecryptString(s), v) << s;
    // The scrambled form needs no quoting in a connection string.
    TOwner o;
    EXPECT_EQ(o.Builder->QuoteValue(s), s) << s;
  }
  AnsiString ascii = TODBCConnectionStringBuilder::EncryptString("abcde");
  EXPECT_GE(ascii.size(), 17u);
  EXPECT_LE(ascii.size(), 22u);
  EXPECT_EQ(ascii[ascii.size() - 10], 'A');
  AnsiString wide = TODBCConnectionStringBuilder::EncryptString(WideToUtf8(u"abcd\u00e9"));
  EXPECT_EQ(wide.size(), 32u);
  EXPECT_EQ(wide[wide.size() - 10], 'W');
}

TEST(ODBCConnectionString, TextsThatDoNotCheckOutArePlainValues) {
  AnsiString s = TODBCConnectionStringBuilder::EncryptString("secret");
  AnsiString tampered = s;
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == '0' ? '1' : '0';
  for (const AnsiString& t : {tampered, AnsiString("$abc$A00000000$"), AnsiString("$$A12345678$"),
                              AnsiString("$abcd$W0000000G$"), AnsiString("$abc$Q00000000$"),
                              AnsiString("plain")})
    EXPECT_EQ(TODBCConnectionStringBuilder::DecryptString(t), "") << t;
  // Lower-case checksum digits are read too.
  AnsiString lower = s;
  for (size_t i = lower.size() - 9; i < lower.size() - 1; ++i)
    if (lower[i] >= 'A' && lower[i] <= 'F') lower[i] = static_cast<char>(lower[i] + 32);
  EXPECT_EQ(TODBCConnectionStringBuilder::DecryptString(lower), "secret");
}

TEST(ODBCConnectionString, SecretValuesAreScrambledOnlyForSecretKeys) {
  std::map<int32_t, Variant> values;
  TSecretBuilder b([&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); },
                   [&](int32_t c, const Variant& v) { values[c] = v; }, [](int32_t, Variant&) {});
  AnsiString scrambledServer = TODBCConnectionStringBuilder::EncryptString("host");
  b.SetConnectionString("Password=hunter2;Server=" + scrambledServer);
  EXPECT_EQ(values[prPassword].AsAnsiString(), "hunter2");
  EXPECT_EQ(values[3].AsAnsiString(), scrambledServer);  // not a secret key: unchanged
  AnsiString out = b.GetConnectionString();
  EXPECT_EQ(out.find("hunter2"), AnsiString::npos) << out;
  // Passing the written text back gives the same password and the same text.
  b.SetConnectionString("DRIVER=x");
  b.SetConnectionString(out);
  EXPECT_EQ(values[prPassword].AsAnsiString(), "hunter2");
  EXPECT_EQ(b.GetConnectionString(), out);
  // A plain password that merely looks scrambled is used as it is.
  b.SetConnectionString("Password=$abc$A00000000$");
  EXPECT_EQ(values[prPassword].AsAnsiString(), "$abc$A00000000$");

  // The two-callback builder scrambles on writing but reads values as given.
  values.clear();
  TSecretBuilder w([&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); },
                   [&](int32_t c, const Variant& v) { values[c] = v; });
  EXPECT_FALSE(w.DecryptOnRead());
  w.SetConnectionString("Password=" + TODBCConnectionStringBuilder::EncryptString("pw"));
  EXPECT_EQ(values[prPassword].AsAnsiString(), TODBCConnectionStringBuilder::EncryptString("pw"));
}

// SQLDriverConnect's output: DSN (or DRIVER) and the application's keys,
// each once with its settled value, under the driver's name for it; nothing
// only the data source held, no scrambled secret, nothing for SAVEFILE, no
// part without "=".
TEST(ODBCConnectionString, TheStringWrittenBackHoldsTheApplicationsKeysOnly) {
  std::map<int32_t, Variant> values;
  TSecretBuilder b([&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); },
                   [&](int32_t c, const Variant& v) { values[c] = v; }, [](int32_t, Variant&) {});
  const AnsiString scrambled = TODBCConnectionStringBuilder::EncryptString("hunter2");
  const struct {
    AnsiString Applied;      // the data source's keys, then the application's
    AnsiString Application;  // what the application gave
    AnsiString Written;
  } cases[] = {
      {"DSN=ds;Password=fromdsn;Server=dbhost", "DSN=ds", "DSN=ds"},
      {"DSN=ds;Password=fromdsn;Server=dbhost;server=other", "DSN=ds;server=other", "DSN=ds;Server=other"},
      {"DSN=ds;Password=fromdsn;PWD=given", "DSN=ds;PWD=given", "DSN=ds;PWD=given"},
      // A secret keeps the application's name for it: the driver managers
      // keep PWD out of the files they write.
      {"DSN=ds;pwd=given;SSH ClientKeyPassword=k", "DSN=ds;pwd=given;SSH ClientKeyPassword=k",
       "DSN=ds;pwd=given;SSH ClientKeyPassword=k"},
      {"DRIVER={x};PWD=a;Password=b", "DRIVER={x};PWD=a;Password=b", "DRIVER=x;Password=b"},
      {"DSN=ds;Password=" + scrambled, "DSN=ds;Password=" + scrambled, "DSN=ds;Password=hunter2"},
      {"DSN=ds;Foo=bar", "DSN=ds;SAVEFILE=f;Foo=bar;rest", "DSN=ds;Foo=bar"},
      // A key given empty leaves the data source's value in force (the
      // connection drops empty values before applying): a secret goes back
      // empty, never with the data source's own; another key with the
      // value the driver settled.
      {"DSN=ds;Password=fromdsn;Server=dbhost", "DSN=ds;PWD=;Server=", "DSN=ds;PWD=;Server=dbhost"},
      {"DSN=ds;Password=fromdsn", "DSN=ds;PWD={}", "DSN=ds;PWD="},
      {"DSN=ds;Password=" + scrambled, "DSN=ds;Password= ", "DSN=ds;Password="},
      // Nor a value of the data source that carries a password in a URL.
      {"DSN=ds;Server=http://u:pw@web/t/", "DSN=ds;Server=", "DSN=ds;Server="},
      {"DSN=ds;Server=http://web:8080/t/", "DSN=ds;Server=", "DSN=ds;Server=http://web:8080/t/"},
      {"DSN=ds;Server=http://u:pw@web/t/", "DSN=ds;Server=http://u:pw@web/t/", "DSN=ds;Server=http://u:pw@web/t/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Application);
    values.clear();
    b.SetConnectionString(c.Applied);
    EXPECT_EQ(b.CompletedConnectionString(c.Application), c.Written);
  }
}

// A TLS key that the connection would not use: named, with the keys to write.
TEST(ODBCConnectionString, TLSAskedForWithoutTLSIsNamed) {
  TOwner o;
  const struct {
    const char* Text;
    const char* Said;  // "" when nothing is refused
  } cases[] = {
      {"Use SSL=True;SSL CA Cert=ca.pem", ""},
      {"UseSSL=1;SSLMODE=REQUIRED", ""},
      {"SSL CA Cert=ca.pem", "\"SSL CA Cert\" is given without \"Use SSL\""},
      {"SSL CACert=ca.pem", "\"SSL CA Cert\" is given without \"Use SSL\""},
      {"SSL Cert=c.pem;SSL Key=k.pem", "\"SSL Cert\" is given without"},
      {"SSLTrustServerCertificate=True", "\"Trust Server Certificate\" is given without"},
      {"Trust Server Certificate=False", ""},
      {"SSL CA Cert=", ""},
      {"Use SSL=False;SSL CA Cert=ca.pem", ""},
      {"Use SSL=False;SSLMODE=VERIFY_CA", "SSLMODE=VERIFY_CA is another MySQL driver's key asking for TLS"},
      {"sslmode=required", "sslmode=required is another"},
      {"SSLMODE=PREFERRED", ""},
      {"SSLMODE=DISABLED", ""},
      {"SSLVERIFY=0", ""},
      {"SSLVERIFY=1", "SSLVERIFY=1 is another"},
      {"FORCETLS=1", "FORCETLS=1 is another"},
      {"SSL=1", "SSL=1 is another"},
      {"SSLCA=/etc/ca.pem", "\"SSL CA Cert\" naming the same file"},
      {"SSLCERT=c.pem", "\"SSL Cert\" and \"SSL Key\" naming the same files"},
      // Other drivers' key names as their users write them: case, blanks,
      // dashes and underscores do not count.
      {"SSL MODE=REQUIRED", "SSL MODE=REQUIRED is another"},
      {"Ssl Mode=Required", "Ssl Mode=Required is another"},
      {"SSL_MODE=REQUIRED", "SSL_MODE=REQUIRED is another"},
      {"ssl-mode=VERIFY_CA", "ssl-mode=VERIFY_CA is another"},
      {"SSL_CA=ca.pem", "\"SSL CA Cert\" naming the same file"},
      {"SSL_CERT=c.pem", "\"SSL Cert\" and \"SSL Key\" naming the same files"},
      {"Use_SSL=True", "Use_SSL=True is another"},
      {"SSL_CA_Cert=ca.pem", "\"SSL CA Cert\" naming the same file"},
      // Every SSLMODE value but DISABLED and PREFERRED asks for TLS.
      {"SSLMODE=require", "SSLMODE=require is another"},
      {"SSLMODE=verify-full", "SSLMODE=verify-full is another"},
      {"SSLMODE=VERIFY-CA", "SSLMODE=VERIFY-CA is another"},
      {"SSLMODE=1", "SSLMODE=1 is another"},
      {"SSLMODE=true", "SSLMODE=true is another"},
      {"SSLMODE=bogus", "SSLMODE=bogus is another"},
      {"ssl_mode=preferred", ""},
      {"SSL MODE=Disabled", ""},
      {"SSL=required", "SSL=required is another"},
      {"SSL=0", ""},
      // The pinning keys of the MariaDB connector.
      {"SSLFP=AB:CD", "(this driver pins no fingerprint)"},
      {"SSLFPLIST=fp.txt", "(this driver pins no fingerprint)"},
      {"TLSPEERFP=AB:CD", "(this driver pins no fingerprint)"},
      {"TLSPeerFPList=fp.txt", "(this driver pins no fingerprint)"},
      {"Use SSL=True;SSLFP=AB:CD", ""},
      {"Use SSL=False;TLS_PEER_FP=AB:CD", "(this driver pins no fingerprint)"},
      {"SSLCIPHER=AES", "the driver offers its own cipher suites"},
      {"TLSVERSION=TLSv1.2", "the driver offers TLS 1.0 to 1.2"},
      {"SSLCRL=crl.pem", "revocation lists are not checked"},
      // The last of the spellings of one key wins.
      {"SSLMODE=REQUIRED;ssl_mode=DISABLED", ""},
      {"SSLMODE=DISABLED;ssl_mode=REQUIRED", "ssl_mode=REQUIRED is another"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const AnsiString said = o.Builder->KeyRefusal(c.Text);
    if (*c.Said == 0) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.Said), AnsiString::npos) << said;
      EXPECT_NE(said.find("\"Use SSL=True\""), AnsiString::npos) << said;
    }
  }
}

// Keys refused whatever "Use SSL" says: a statement run at connect, which
// the driver would drop, and a pinned fingerprint that nothing would check
// beside "Trust Server Certificate=True". The refused keys are listed as
// written, each spelling of one.
TEST(ODBCConnectionString, KeysTheDriverWouldDropAreRefused) {
  TOwner o;
  const struct {
    const char* Text;
    const char* Said;  // "" when nothing is refused
    std::vector<AnsiString> Refused;
  } cases[] = {
      {"INITSTMT={SET time_zone='+05:00'}", "run the statement after connecting", {"INITSTMT"}},
      {"Use SSL=True;InitStmt=SET NAMES latin1", "InitStmt is another MySQL driver's key that runs a statement",
       {"InitStmt"}},
      {"Init_Stmt=", "", {}},
      {"Use SSL=True;Trust Server Certificate=True;SSLFP=AB:CD",
       "\"Trust Server Certificate=True\" accepts any certificate", {"SSLFP"}},
      {"Use SSL=True;Trust Server Certificate=False;TLSPEERFP=AB:CD", "", {}},
      {"SSL_MODE=REQUIRED;SSLMODE=VERIFY_CA", "SSLMODE=VERIFY_CA is another", {"SSL_MODE", "SSLMODE"}},
      // A port after a comma would be part of the host name.
      {"Server=db.example.com,3307", "write Data Source=db.example.com;Port=3307", {}},
      {"Data Source=db,x", "which no host name holds", {}},
      {"Server=db,3307;Data Source=db", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<AnsiString> refused;
    const AnsiString said = o.Builder->KeyRefusal(c.Text, &refused);
    if (*c.Said == 0)
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find(c.Said), AnsiString::npos) << said;
    EXPECT_EQ(refused, c.Refused);
  }
}

TEST(ODBCConnectionString, SecretValuesNeverAppearInErrors) {
  std::map<int32_t, Variant> values;
  class TIntSecret : public TODBCConnectionStringBuilder {
  public:
    using TODBCConnectionStringBuilder::TODBCConnectionStringBuilder;
    void InitParams() override {
      AddParam(TConnectionStringParamPriority::ppNormal, "Password", {}, prPassword, varInteger,
               Variant(0));
    }
  } b([&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); },
      [&](int32_t c, const Variant& v) { values[c] = v; }, [](int32_t, Variant&) {});
  try {
    b.SetConnectionString("Password=topsecret");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos) << e.what();
  }
}

// The keys are declared once per builder class and shared; a builder that
// changes its own list does not change the list of the others.
TEST(ODBCConnectionString, ChangingOneBuildersKeysLeavesTheOthers) {
  std::map<int32_t, Variant> values;
  auto get = [&](int32_t c) { return values.count(c) ? values[c] : Variant::Null(); };
  auto set = [&](int32_t c, const Variant& v) { values[c] = v; };
  TSecretBuilder first(get, set);
  TSecretBuilder changed(get, set);
  const int count = first.GetParamCount();
  ASSERT_NE(first.FindParamByCode(prDriver), nullptr);
  ASSERT_FALSE(first.FindParamByCode(prDriver)->Secret);
  changed.SetParamSecret(prDriver, true);
  changed.AddParam(TConnectionStringParamPriority::ppNormal, "Only Here", {}, 4711, varString, Variant(""));
  changed.DeleteParam(prDSN);
  EXPECT_TRUE(changed.FindParamByCode(prDriver)->Secret);
  EXPECT_NE(changed.FindParamByCode(4711), nullptr);
  EXPECT_EQ(changed.FindParamByCode(prDSN), nullptr);
  TSecretBuilder later(get, set);
  for (TSecretBuilder* b : {&first, &later}) {
    EXPECT_EQ(b->GetParamCount(), count);
    EXPECT_FALSE(b->FindParamByCode(prDriver)->Secret);
    EXPECT_EQ(b->FindParamByCode(4711), nullptr);
    EXPECT_NE(b->FindParamByCode(prDSN), nullptr);
    EXPECT_NE(b->FindParamByCode(prPassword), nullptr);
  }
  // The same keys read the same way through a builder that shares them.
  later.SetConnectionString("DSN=one;PWD=two");
  EXPECT_EQ(values[prDSN].AsAnsiString(), "one");
  EXPECT_EQ(values[prPassword].AsAnsiString(), "two");
}

}  // namespace
}  // namespace ombrix
