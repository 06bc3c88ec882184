// The connection-string builder: parsing, applying, writing, rollback.
#include <gtest/gtest.h>

#include <map>

#include "provider/NXConnectionString.h"

using namespace ombrix;

namespace {

// The codes are keys into Owner::Values and tie a parameter to its value. prIgnored is the one
// negative code: its key is accepted in a text but not passed on to the owner. The two prExtra
// codes belong to ExtBuilder.
constexpr int32_t prServer = 1, prPort = 2, prPassword = 3, prCompress = 4, prMode = 5,
                  prDescription = 6, prProtocol = 7, prIgnored = -8, prExtra = 100,
                  prExtraLow = 101;

// A name's place in the list is its number, so stmAnsi is 1. The parameter is declared with the
// prefix "stm", which lets a text say just "Ansi".
const TEnumTypeInfo ModeInfo{"TStringTypesMode", {"stmDefault", "stmAnsi", "stmUnicode"}};

// The owner of the values: the builder reads and writes them through it.
struct Owner {
  // A code missing here was never set. Tests look for such codes with find, because operator[]
  // would insert an entry.
  std::map<int32_t, Variant> Values;
  // Holds the codes in the order they were applied, repeats included; a refused value is not
  // recorded.
  std::vector<int32_t> SetOrder;
  // An unset code reads as Null, which the writer leaves out of the text.
  Variant Get(int32_t code) {
    auto it = Values.find(code);
    return it == Values.end() ? Variant::Null() : it->second;
  }
  void Set(int32_t code, const Variant& v) {
    // These refusals come from the owner and not from the parser: the value has the right type but
    // is not acceptable. They are thrown before anything is stored, so the earlier value stays.
    if (code == prPort && v.AsInteger() <= 0) throw Exception("Port must be positive");
    // The message deliberately contains the password, so that a test can check that the builder
    // masks it in text it did not write itself.
    if (code == prPassword && VarToStr(v) == "reject-me")
      throw Exception(Format("Password '%s' is too weak", {VarToStr(v)}));
    Values[code] = v;
    SetOrder.push_back(code);
  }
};

// Declares two parameters at opposite ends of the priority scale, to show that they are still
// handled after those of the builder they extend.
class ExtBuilder : public TNXConnectionStringBuilder {
public:
  using TNXConnectionStringBuilder::TNXConnectionStringBuilder;
  static TConnectionStringBuilderClass ClassInfo() {
    // The record is a function-local static, so the pointer returned stays valid for the rest of
    // the run. Its function creates the builder from a getter and a setter supplied by the caller.
    static const TConnectionStringBuilderClassRec rec{
        "ExtBuilder", [](const TGetConnectionStringParamMethod& g,
                         const TSetConnectionStringParamMethod& s)
                          -> std::unique_ptr<TConnectionStringBuilder> {
          return std::make_unique<ExtBuilder>(g, s);
        }};
    return &rec;
  }
  void InitParams() override {
    TNXConnectionStringBuilder::InitParams();
    AddParam(TConnectionStringParamPriority::ppHighest, "Extra Key", {"XK"}, prExtra, varString,
             Variant::Null());
    AddParam(TConnectionStringParamPriority::ppLowest, "Extra Low", {}, prExtraLow, varInteger,
             Variant(0));
  }
};

class TestBuilder : public TNXConnectionStringBuilder {
public:
  // Both callbacks hold a reference to the owner, so the owner must outlive the builder; the tests
  // declare it first for that reason.
  explicit TestBuilder(Owner& owner)
      : TNXConnectionStringBuilder([&owner](int32_t c) { return owner.Get(c); },
                                   [&owner](int32_t c, const Variant& v) { owner.Set(c, v); }) {}
  // No test calls this. A base class constructor cannot reach an override, so it has to run after
  // construction, once the builder is used. The priorities given here, not the order of the calls,
  // decide the order in which values are applied and written.
  void InitParams() override {
    using P = TConnectionStringParamPriority;
    TNXConnectionStringBuilder::InitParams();
    AddParam(P::ppHighest, "Server", {"Host", "Data Source"}, prServer, varString, Variant(""));
    AddParam(P::ppNormal, "Port", {}, prPort, varInteger, Variant(3306));
    AddParam(P::ppNormal, "Password", {"PWD"}, prPassword, varString, Variant(""));
    AddParam(P::ppLow, "Compress", {}, prCompress, varBoolean, Variant(false));
    // Numbers are stored and names are written: 2 goes out as "Unicode", the list name without its
    // "stm" prefix.
    AddParam(P::ppNormal, "Mode", {}, prMode, varEnum, Variant(0), &ModeInfo, "stm");
    // With Null as its default this parameter is not touched by a reset, and an empty text differs
    // from the default, so "Description=" is written.
    AddParam(P::ppLowest, "Description", {}, prDescription, varString, Variant::Null());
    // The list gives further values that count as the default when writing, so "tcp" and "Default"
    // are left out just like "TCP".
    AddParam(P::ppLow, "Protocol", {}, prProtocol, varString, Variant("TCP"),
             std::vector<Variant>{Variant("tcp"), Variant("Default")});
    AddParam(P::ppNormal, "Ignored", {}, prIgnored, varString, Variant("x"));
  }
  // Called during parsing with each pair and with whether its value stood in quotes, which can no
  // longer be told from the unquoted value.
  void CheckParamValue(const AnsiString& name, const AnsiString& value, bool quoted) override {
    Checked.push_back({name, value, quoted});
  }
  struct Check {
    AnsiString Name, Value;
    bool Quoted;
  };
  // Grows with each parse, so a test must clear it before counting.
  std::vector<Check> Checked;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Parsing only splits the text: names need not be declared, which lets the cases use short ones
// such as "A". The vector keeps order and repeats, so both are compared too.
Pairs ParsePairs(TConnectionStringBuilder& b, const AnsiString& text, bool allowDuplicates = true) {
  auto list = b.Parse(text, allowDuplicates);
  Pairs out;
  for (int i = 0; i < list->GetCount(); ++i) out.emplace_back(list->GetKey(i), list->GetValue(i));
  return out;
}

// Turns the outcome into a text, so one comparison covers both message and type: an Exception that
// is not an EConnectionStringError gets the prefix "other: ". Exceptions outside that hierarchy
// are not caught and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EConnectionStringError& e) {
    return e.what();
  } catch (const Exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

}  // namespace

TEST(ConnectionString, ParsePairs) {
  Owner o;
  TestBuilder b(o);
  // Some rules are easy to miss. Blanks around names and unquoted values go, inner ones stay. Only
  // double quotes protect a semicolon, so 'it;s' splits into two pairs. A quote opening in the
  // middle of a value protects too, but then stays part of it. A name without "=" takes what
  // follows the semicolon as its value, so "A;B=1" is one pair. Comment marks are plain text.
  struct Case {
    const char* text;
    Pairs expected;
  } cases[] = {
      {"User Name=alice; Password = x y ", {{"User Name", "alice"}, {"Password", "x y"}}},
      {"Password=\"a;b=c\"", {{"Password", "a;b=c"}}},
      {"P=\" a\"\"b \"", {{"P", " a\"b "}}},
      {"A=1;;B=2;", {{"A", "1"}, {"B", "2"}}},
      {"", {}},
      {" ; ; ", {}},
      {"A;B=1", {{"A", "B=1"}}},
      {"Description=rock and roll", {{"Description", "rock and roll"}}},
      {"Description=\"rock AND roll\"", {{"Description", "rock AND roll"}}},
      {"A=x=y", {{"A", "x=y"}}},
      {"A='it;s'", {{"A", "'it"}, {"s'", ""}}},
      {"A=a//b;B=c", {{"A", "a//b"}, {"B", "c"}}},
      {"A=1 /* note */;B=2", {{"A", "1 /* note */"}, {"B", "2"}}},
      {"A=x\"y;z\"", {{"A", "x\"y;z\""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePairs(b, c.text), c.expected) << c.text;
  // Drops what the cases above recorded, so that the count of two belongs to the next text alone.
  b.Checked.clear();
  ParsePairs(b, "P=\" a\"\"b \";Q=plain");
  ASSERT_EQ(b.Checked.size(), 2u);
  EXPECT_TRUE(b.Checked[0].Quoted);
  EXPECT_FALSE(b.Checked[1].Quoted);

  // Control characters stay in the value; nothing about them is reported.
  EXPECT_EQ(ParsePairs(b, AnsiString("Password=a\x01\x1f", 12) + AnsiString("\0b;X=\x7f", 6)),
            (Pairs{{"Password", AnsiString("a\x01\x1f\0b", 5)}, {"X", "\x7f"}}));
  EXPECT_EQ(ErrorOf([&] { ParsePairs(b, "=5"); }), "Connection parameter name missing");
  EXPECT_EQ(ErrorOf([&] { ParsePairs(b, "A=1; =5"); }), "Connection parameter name missing");
  // Repeats are kept as separate pairs when allowed. When they are not, names are compared without
  // regard to case, and the message shows the second spelling.
  EXPECT_EQ(ParsePairs(b, "A=1;a=2"), (Pairs{{"A", "1"}, {"a", "2"}}));
  EXPECT_EQ(ErrorOf([&] { ParsePairs(b, "A=1;a=2", false); }),
            "Connection parameter can't be added twice: a");
}

TEST(ConnectionString, ApplySynonymsCaseAndRepeats) {
  Owner o;
  TestBuilder b(o);
  // "host" and "data source" are both synonyms of Server, so they count as the same key given
  // twice.
  b.ProcessParams("host=h1;PORT=33;pwd=secret;data source=h2;Mode=Ansi;compress=TRUE");
  EXPECT_EQ(VarToStr(o.Values[prServer]), "h2");  // a repeated key takes its last value
  EXPECT_EQ(o.Values[prPort].AsInteger(), 33);
  EXPECT_EQ(VarToStr(o.Values[prPassword]), "secret");
  EXPECT_EQ(o.Values[prMode].AsInteger(), 1);
  EXPECT_TRUE(o.Values[prCompress].AsBoolean());

  struct BoolCase {
    const char* text;
    bool value;
  } bools[] = {{"true", true}, {"FALSE", false}, {"1", true}, {"0", false}, {"-2", true}};
  // The "-2" case shows that a number other than 1 can also mean true.
  for (const auto& c : bools) {
    b.ProcessParams(AnsiString("Compress=") + c.text);
    EXPECT_EQ(o.Values[prCompress].AsBoolean(), c.value) << c.text;
  }
  b.ProcessParams("Mode=stmUnicode");
  EXPECT_EQ(o.Values[prMode].AsInteger(), 2);
  // A name outside the list is refused, naming the key, the value and the
  // list (it was taken as the default); an empty value is the default.
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Mode=nonsense"); }),
            "Invalid connection parameter or value: Mode=nonsense; 'nonsense' is not one of Default, Ansi, Unicode, "
            "nor a number from 0 to 2");
  // The refused name must leave the value set before it, 2, in place.
  EXPECT_EQ(o.Values[prMode].AsInteger(), 2);
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Mode=Unicod"); }),
            "Invalid connection parameter or value: Mode=Unicod; 'Unicod' is not one of Default, Ansi, Unicode, "
            "nor a number from 0 to 2");
  b.ProcessParams("Mode=");
  EXPECT_EQ(o.Values[prMode].AsInteger(), 0);
  // So is an empty number or Boolean: the key not given.
  b.ProcessParams("Port=33;Compress=True");
  // Compress holds a single blank here, which is trimmed and so counts as empty too.
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Port=;Compress= "); }), "no error");
  EXPECT_EQ(o.Values[prPort].AsInteger(), 3306);
  EXPECT_FALSE(o.Values[prCompress].AsBoolean());
  // A value's number in the list is that value (data sources written with
  // numbers connected before names were checked); a number outside it is
  // refused like a misspelt name.
  struct EnumNumberCase {
    const char* text;
    int value;  // -1: refused
  } numbers[] = {{"2", 2}, {"0", 0}, {" 1 ", 1}, {"3", -1}, {"-1", -1}, {"1.0", -1}};
  for (const auto& c : numbers) {
    // Sets 1 before each case, so a refused number can be recognised by the value still being 1.
    b.ProcessParams("Mode=stmAnsi");
    const std::string error = ErrorOf([&] { b.ProcessParams(AnsiString("Mode=") + c.text); });
    if (c.value < 0) {
      EXPECT_NE(error.find("is not one of Default, Ansi, Unicode, nor a number from 0 to 2"), std::string::npos)
          << c.text << ": " << error;
      EXPECT_EQ(o.Values[prMode].AsInteger(), 1) << c.text;
    } else {
      EXPECT_EQ(error, "no error") << c.text;
      EXPECT_EQ(o.Values[prMode].AsInteger(), c.value) << c.text;
    }
  }

  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Server=a;Bogus=1;Other=2"); }),
            "Connection parameter name is unknown: Bogus");
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Compress=maybe"); }),
            "Invalid connection parameter or value: Compress=maybe; "
            "'maybe' is not a valid boolean value");
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Port=12x"); }),
            "Invalid connection parameter or value: Port=12x; "
            "'12x' is not a valid integer value");
  // This number does not fit in 32 bits. Only the first 39 characters, the fixed start of the
  // message, are compared; the reason behind them is left open.
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Port=99999999999"); }).substr(0, 39),
            "Invalid connection parameter or value: ");
  // Zero is a valid integer, so the refusal comes from Owner::Set. Its plain Exception must arrive
  // as a connection-string error, with the owner's text as the reason.
  EXPECT_EQ(ErrorOf([&] { b.ProcessParams("Port=0"); }),
            "Invalid connection parameter or value: Port=0; Port must be positive");
  // The ignored code is neither applied nor unknown.
  o.SetOrder.clear();
  b.ProcessParams("Ignored=1");
  EXPECT_TRUE(o.SetOrder.empty());
}

TEST(ConnectionString, PrioritiesAndExtensionBuilder) {
  Owner o;
  TestBuilder b(o);
  b.InitExtStringBuilder(ExtBuilder::ClassInfo());
  // The keys are given out of priority order on purpose. Description has the lowest priority and
  // still comes before Extra Key, which has the highest, because the extension's keys form a
  // second group.
  b.ProcessParams("Description=d;XK=e;Compress=1;Port=1;Server=s;Extra Low=4");
  // Own pairs by priority (highest first), then the extension builder's,
  // whatever their priorities.
  EXPECT_EQ(o.SetOrder, (std::vector<int32_t>{prServer, prPort, prCompress, prDescription,
                                              prExtra, prExtraLow}));
  EXPECT_EQ(b.FindParamByName("xk")->Code, prExtra);
  EXPECT_EQ(b.FindParamByCode(prExtraLow)->Name, "Extra Low");
  EXPECT_EQ(b.FindParamByCode(999), nullptr);
  // Eight parameters from TestBuilder, the ignored one included, and two from the extension.
  EXPECT_EQ(b.GetFullParamList().size(), 10u);
  // Writing follows the same order as applying and uses declared names and texts: XK comes out as
  // Extra Key, and Compress=1 as Compress=True.
  EXPECT_EQ(b.GetConnectionString(),
            "Server=s;Port=1;Compress=True;Description=d;Extra Key=e;Extra Low=4");
}

TEST(ConnectionString, WriteSkipsDefaultsAndUsesCanonicalNames) {
  Owner o;
  TestBuilder b(o);
  // Passes the declared defaults to the owner, so the writer then finds nothing that differs from
  // them.
  b.ResetParams();
  // Defaults are not written; Description (default Null) is not set.
  EXPECT_EQ(b.GetConnectionString(), "");
  EXPECT_TRUE(o.Values.find(prDescription) == o.Values.end());
  b.ProcessParams("host=srv;Mode=unicode;Protocol=tcp;Description=");
  // Protocol is missing because "tcp" is one of its extra defaults. Description is present because
  // its empty text is not Null.
  EXPECT_EQ(b.GetConnectionString(), "Server=srv;Mode=Unicode;Description=");
  b.ProcessParams("Protocol=Default");
  EXPECT_EQ(b.GetConnectionString(), "Server=srv;Mode=Unicode;Description=");
  b.ProcessParams("Protocol=Pipe;Compress=0");
  EXPECT_EQ(b.GetConnectionString(), "Server=srv;Mode=Unicode;Protocol=Pipe;Description=");
  // An empty text for a non-text parameter is not written.
  o.Values[prPort] = Variant("");
  o.Values[prDescription] = Variant::Null();
  EXPECT_EQ(b.GetConnectionString(), "Server=srv;Mode=Unicode;Protocol=Pipe");
  // Empty is not the same as Null: Null means not set and is skipped, while Empty is reported as
  // an internal error.
  o.Values[prDescription] = Variant();
  EXPECT_EQ(ErrorOf([&] { b.GetConnectionString(); }),
            "Internal error; connection parameter: Description; Value can't be Empty");
  o.Values[prDescription] = Variant(1.5);
  // 2.5 is not accepted as a Boolean. Compress has a higher priority than Description, so it is
  // reached first and named in the error.
  o.Values[prCompress] = Variant(2.5);
  EXPECT_EQ(ErrorOf([&] { b.GetConnectionString(); }),
            "Internal error; connection parameter: Compress; Could not convert into boolean value");
}

// A key is left out exactly when its text is its default's text (or an
// extra default's), whatever kinds the value and the default are held in.
TEST(ConnectionString, WriteLeavesOutValuesWithTheDefaultsText) {
  // The comparison is by exact text. For Compress the default's text is "False", so "false" is
  // written although it means the same; for Port "03306" is written while the number 3306 is not.
  // "error" in Written stands for a thrown EConnectionStringError.
  struct Case {
    int32_t Code;
    Variant Value;
    const char* Written;
  };
  const Case cases[] = {
      {prCompress, Variant(false), ""},
      {prCompress, Variant("False"), ""},
      {prCompress, Variant("false"), "Compress=false"},
      {prCompress, Variant(true), "Compress=True"},
      {prPort, Variant(3306), ""},
      {prPort, Variant("3306"), ""},
      {prPort, Variant("03306"), "Port=03306"},
      {prPort, Variant(-3306), "Port=-3306"},
      {prPort, Variant(static_cast<int64_t>(3306)), ""},
      {prMode, Variant(0), ""},
      {prMode, Variant("Default"), ""},
      {prMode, Variant(2), "Mode=Unicode"},
      {prMode, Variant(9), "error"},
      {prMode, Variant(-1), "error"},
      {prMode, Variant(1), "Mode=Ansi"},
      {prMode, Variant("stmDefault"), "Mode=stmDefault"},
      {prServer, Variant(""), ""},
      {prServer, Variant(u""), ""},
      {prPassword, Variant(u""), ""},
      {prServer, Variant(u"srv"), "Server=srv"},
      {prServer, Variant("srv"), "Server=srv"},
      {prProtocol, Variant("TCP"), ""},
      {prProtocol, Variant("tcp"), ""},
      {prProtocol, Variant("Default"), ""},
      {prProtocol, Variant("udp"), "Protocol=udp"},
      {prPassword, Variant(""), ""},
  };
  // Each case gets a fresh owner and no reset, so the other parameters read as Null and the result
  // holds at most one key.
  for (const Case& c : cases) {
    Owner o;
    TestBuilder b(o);
    o.Values[c.Code] = c.Value;
    std::string written;
    try {
      written = b.GetConnectionString();
    } catch (const EConnectionStringError&) {
      written = "error";
    }
    EXPECT_EQ(written, c.Written) << c.Code << " " << VarToStr(c.Value);
  }
}

TEST(ConnectionString, ValuesRoundTrip) {
  // The values contain the characters that have a meaning in a connection string. The one with
  // Password="pwned" inside must come back whole as a description and must not set the password.
  const char* values[] = {"plain",         "with space",  "a\"b",       "\"lead",
                          "trail\"",       "a;b",         "k=v",        "{braced}",
                          "{a;b}",         "}{",          "x/*y",       "/*",
                          "a\"\";\"\"b", "rock and roll", "semi;\"quote\"=eq",
                          "\"x\";Password=\"pwned\"", "tab\there", "*/", "bell\x07;", "nl\nx"};
  for (const char* value : values) {
    Owner source;
    TestBuilder writer(source);
    source.Values[prDescription] = Variant(value);
    source.Values[prServer] = Variant("h");
    AnsiString text = writer.GetConnectionString();
    Owner target;
    TestBuilder reader(target);
    reader.SetConnectionString(text);
    EXPECT_EQ(VarToStr(target.Values[prDescription]), value) << text;
    EXPECT_EQ(VarToStr(target.Values[prServer]), "h") << text;
    // Reading resets first, which gives Password its default "", so a missing entry and an empty
    // one are both accepted.
    EXPECT_TRUE(target.Values.find(prPassword) == target.Values.end() ||
                VarToStr(target.Values[prPassword]).empty())
        << text;
  }
  // Values are held unquoted: one that looks quoted already is quoted again,
  // and reads back with its quotes; blanks at its ends stay.
  for (const char* value : {"\"a\"\"b\"", "\"secret\"", " lead", "trail ", "\x01ctl"}) {
    Owner source;
    TestBuilder writer(source);
    source.Values[prDescription] = Variant(value);
    Owner target;
    TestBuilder reader(target);
    reader.SetConnectionString(writer.GetConnectionString());
    EXPECT_EQ(VarToStr(target.Values[prDescription]), value) << writer.GetConnectionString();
  }
  Owner o;
  TestBuilder b(o);
  // Quoting doubles each inner quote and puts one at either end, so a"b becomes "a""b".
  EXPECT_EQ(b.QuoteValue("a\"b"), "\"a\"\"b\"");
  // The quotes already there are treated as content: each is doubled and an outer pair is added,
  // which gives three on either side.
  EXPECT_EQ(b.QuoteValue("\"done\""), "\"\"\"done\"\"\"");
  EXPECT_EQ(b.QuoteValue("\"x\";y=\"z\""), "\"\"\"x\"\";y=\"\"z\"\"\"");
  // Braces need no quoting, so the value comes back unchanged; nor does a blank between other
  // characters, as the next check shows.
  EXPECT_EQ(b.QuoteValue("{a}"), "{a}");
  EXPECT_FALSE(b.NeedQuoteValue("a b"));
}

TEST(ConnectionString, InvalidValueRollsBack) {
  Owner o;
  TestBuilder b(o);
  b.SetConnectionString("Server=first;Port=1000;Description=keep");
  EXPECT_EQ(b.GetConnectionString(), "Server=first;Port=1000;Description=keep");
  // Server has a higher priority than Port, so it could already have been applied when Port fails.
  // The check below requires it to be back at "first".
  EXPECT_EQ(ErrorOf([&] { b.SetConnectionString("Server=second;Port=bad"); }),
            "Invalid connection parameter or value: Port=bad; 'bad' is not a valid integer value");
  EXPECT_EQ(b.GetConnectionString(), "Server=first;Port=1000;Description=keep");
  EXPECT_EQ(ErrorOf([&] { b.SetConnectionString("Server=second;Nope=1"); }),
            "Connection parameter name is unknown: Nope");
  EXPECT_EQ(b.GetConnectionString(), "Server=first;Port=1000;Description=keep");
  // A new text resets what it does not name.
  b.SetConnectionString("Server=third");
  // Port returned to its default and is therefore not written, but Description stays: its default
  // is Null, and a reset does not set that.
  EXPECT_EQ(b.GetConnectionString(), "Server=third;Description=keep");
  EXPECT_EQ(o.Values[prPort].AsInteger(), 3306);
}

TEST(ConnectionString, SecretValuesNeverInMessages) {
  Owner o;
  TestBuilder b(o);
  // The declaration in InitParams says nothing about secrecy, yet Password comes out marked as
  // secret and Server does not.
  EXPECT_TRUE(b.FindParamByCode(prPassword)->Secret);
  EXPECT_FALSE(b.FindParamByCode(prServer)->Secret);
  // Uses the synonym to show that the mask follows the parameter and not the spelling. It must
  // cover the value in the owner's own message as well as in the builder's part.
  std::string msg = ErrorOf([&] { b.ProcessParams("PWD=reject-me"); });
  EXPECT_EQ(msg, "Invalid connection parameter or value: Password=********; "
                 "Password '********' is too weak");
  // A builder can mark other keys as secret.
  b.SetParamSecret(prPort, true);
  // The text is not an integer, and a conversion message normally quotes the value it refused, so
  // that part must be masked too.
  msg = ErrorOf([&] { b.ProcessParams("Port=s3cr3t"); });
  EXPECT_EQ(msg.find("s3cr3t"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Port=********"), std::string::npos) << msg;
}

TEST(ConnectionString, DeclarationsAndHooks) {
  Owner o;
  TestBuilder b(o);
  int count = b.GetParamCount();
  int position = b.GetParamIndexByCode(prPort);
  // Declaring a code that already exists replaces the parameter in its place: name and priority
  // change, but the count and the index do not.
  b.AddParam(TConnectionStringParamPriority::ppHigh, "TCP Port", {}, prPort, varInteger, Variant(1));
  EXPECT_EQ(b.GetParamCount(), count);
  EXPECT_EQ(b.GetParamIndexByCode(prPort), position);
  EXPECT_EQ(b.GetParam(position)->Name, "TCP Port");
  EXPECT_EQ(b.GetParamIndex(TConnectionStringParamPriority::ppHigh, "tcp port"), position);
  // Priority and name must both match; the new declaration moved this parameter from ppNormal to
  // ppHigh.
  EXPECT_EQ(b.GetParamIndex(TConnectionStringParamPriority::ppNormal, "tcp port"), -1);
  b.DeleteParam(prPort);
  EXPECT_EQ(b.GetParamCount(), count - 1);
  EXPECT_EQ(b.GetParamIndexByName("TCP PORT"), -1);
  EXPECT_TRUE(TConnectionStringBuilder::CheckParamName({"A", "Bee"}, "bEE"));

  // Encryption applies to the text being written and decryption to the text being read, so the
  // owner holds the plain "abc" while the connection string carries "enc:abc". Both hooks receive
  // the code and leave other parameters alone.
  b.SetEncryptMethod([](int32_t code, const AnsiString& v) { return code == prServer ? "enc:" + v : v; });
  b.SetDecryptMethod([](int32_t code, const AnsiString& v) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // substr(4) then drops the four characters of "enc:".
    return code == prServer && v.rfind("enc:", 0) == 0 ? v.substr(4) : v;
  });
  b.ProcessParams("Server=enc:abc");
  EXPECT_EQ(VarToStr(o.Values[prServer]), "abc");
  EXPECT_EQ(b.GetConnectionString(), "Server=enc:abc");

  // Both owner callbacks are required.
  EXPECT_THROW(TNXConnectionStringBuilder(nullptr, [](int32_t, const Variant&) {}), Exception);
  EXPECT_THROW(TNXConnectionStringBuilder([](int32_t) { return Variant(); }, nullptr), Exception);
}

TEST(ConnectionString, DefaultCheckCallback) {
  Owner o;
  class CheckedBuilder : public TestBuilder {
  public:
    explicit CheckedBuilder(Owner& owner) : TestBuilder(owner) {
      // The hook may replace a declared default for a given code. The replacement counts both when
      // resetting and when writing.
      FOnCheckParamDefValue = [](int32_t code, Variant& d) {
        if (code == prPort) d = Variant(4000);
      };
    }
  } b(o);
  b.ResetParams();
  EXPECT_EQ(o.Values[prPort].AsInteger(), 4000);
  o.Values[prPort] = Variant(3306);
  // 3306 is the declared default but no longer the one in force, so it now has to be written.
  EXPECT_EQ(b.GetConnectionString(), "Port=3306");
}

TEST(ConnectionString, RandomValuesRoundTripAndRandomTextsFailCleanly) {
  // Quote, semicolon and equals sign appear twice, so they are drawn twice as often as the others.
  const char alphabet[] = "ab \"\";;=={}/*'\t";
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  Owner probe;
  // Used only to ask whether a value is itself a quoted one; it has its own owner, so it shares no
  // state with the builders under test.
  TestBuilder rules(probe);
  int checked = 0;
  for (int round = 0; round < 4000; ++round) {
    AnsiString value;
    int n = static_cast<int>(next() % 12);
    // One is subtracted from the size so that the terminating zero of the literal is not drawn.
    for (int i = 0; i < n; ++i) value.push_back(alphabet[next() % (sizeof(alphabet) - 1)]);
    // Random connection texts: a result or a connection-string error.
    {
      Owner o;
      TestBuilder b(o);
      try {
        // The second copy stands where a name is expected, so the random text goes through name
        // parsing as well as value parsing. Only a connection-string error is tolerated; another
        // exception would leave the block and fail the test.
        b.ProcessParams("Server=" + value + ";" + value);
      } catch (const EConnectionStringError&) {
      }
    }
    // Values without outer blanks, and not themselves one quoted value,
    // come back exactly.
    if (value.empty() || static_cast<unsigned char>(value.front()) <= 32 ||
        static_cast<unsigned char>(value.back()) <= 32 || rules.IsQuotedValue(value))
      continue;
    Owner source;
    TestBuilder writer(source);
    source.Values[prDescription] = Variant(value);
    // A second value with known content shows whether a badly quoted description has changed
    // another key.
    source.Values[prPassword] = Variant("pw");
    AnsiString text = writer.GetConnectionString();
    Owner target;
    TestBuilder reader(target);
    reader.SetConnectionString(text);
    ASSERT_EQ(VarToStr(target.Values[prDescription]), value) << text;
    ASSERT_EQ(VarToStr(target.Values[prPassword]), "pw") << text;
    ++checked;
  }
  // Many rounds are skipped by the filter above, so this makes sure that enough values were really
  // compared.
  EXPECT_GT(checked, 1000);
}
