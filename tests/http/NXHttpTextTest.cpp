// The HTTP text layer as tables: URL pieces, words and tokens, header-item
// editing, challenge and flat-object parsing, form encoding, versions, status
// look-ups and the header collections' text forms.
#include <gtest/gtest.h>

#include "http/NXHttp.h"
#include "runtime/CLRClasses.h"

namespace ombrix {
namespace {

struct UrlCase {
  const char* Url;
  const char *Scheme, *User, *Password, *Host, *Port, *Path, *Resource, *Parameters, *Query, *Fragment;
};

TEST(HttpParser, UrlPiecesAreCutWithoutDecoding) {
  const UrlCase cases[] = {
      {"http://u:p%41@host:8080/dir/name.ext;type=a?x=1&y=%20#frag?no", "http:", "u", "p%41", "host", ":8080",
       "/dir/", "name.ext", ";type=a", "?x=1&y=%20", "#frag?no"},
      {"host:81/x", "", "", "", "host", ":81", "/x", "", "", "", ""},
      {"https://example.org", "https:", "", "", "example.org", "", "/", "", "", "", ""},
      {"http://h/dir.d/x", "http:", "", "", "h", "", "/dir.d/", "x", "", "", ""},
      {"http://h/dir/x", "http:", "", "", "h", "", "/dir/x", "", "", "", ""},
      {"http://a@b@h:1/", "http:", "a", "", "b@h", ":1", "/", "", "", "", ""},
      {"http://user@h/", "http:", "user", "", "h", "", "/", "", "", "", ""},
      // A bracketed IPv6 literal keeps its colons; the port follows "]:".
      {"http://[::1]:8080/p", "http:", "", "", "[::1]", ":8080", "/p", "", "", "", ""},
      {"http://u:pw@[fe80::1%25eth0]/p", "http:", "u", "pw", "[fe80::1%25eth0]", "", "/p", "", "", "", ""},
      {"http://[::1/p", "http:", "", "", "[::1", "", "/p", "", "", "", ""},
      {"/just/path.html?q", "", "", "", "", "", "/just/", "path.html", "", "?q", ""},
      {"", "", "", "", "", "", "/", "", "", "", ""},
      {"ab", "", "", "", "ab", "", "/", "", "", "", ""},
  };
  for (const UrlCase& c : cases) {
    AnsiString scheme, user, password, host, port, path, resource, parameters, query, fragment;
    TQbHttpParser::ParseURL(c.Url, scheme, user, password, host, port, path, resource, parameters, query, fragment);
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(scheme, c.Scheme);
    EXPECT_EQ(user, c.User);
    EXPECT_EQ(password, c.Password);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(resource, c.Resource);
    EXPECT_EQ(parameters, c.Parameters);
    EXPECT_EQ(query, c.Query);
    EXPECT_EQ(fragment, c.Fragment);
  }
}

TEST(HttpParser, GetToEndAndNetworkLocation) {
  struct {
    char Delimiter;
    const char* Text;
    bool Keep;
    const char *Result, *Rest;
  } cut[] = {{':', "a:b:c", true, ":b:c", "a"}, {':', "a:b:c", false, "b:c", "a"}, {':', "abc", true, "", "abc"},
             {':', "", true, "", ""}};
  for (const auto& c : cut) {
    AnsiString text = c.Text;
    EXPECT_EQ(TQbHttpParser::GetToEnd(c.Delimiter, text, c.Keep), c.Result) << c.Text;
    EXPECT_EQ(text, c.Rest) << c.Text;
  }
  struct {
    const char *Text, *Location, *Rest;
  } loc[] = {{"//h:1/p", "h:1", "/p"}, {"//h", "h", ""}, {"/p", "", "/p"}, {"h/p", "h", "/p"}, {"h", "h", ""}};
  for (const auto& c : loc) {
    AnsiString text = c.Text;
    EXPECT_EQ(TQbHttpParser::ParseNetworkLocation(text), c.Location) << c.Text;
    EXPECT_EQ(text, c.Rest) << c.Text;
  }
}

TEST(HttpParser, WordsTokensAndKeyValues) {
  struct {
    const char* Text;
    int32_t N;
    const char* Word;
  } words[] = {{"a,b,,c", 1, "a"}, {"a,b,,c", 3, ""}, {"a,b,,c", 4, "c"}, {"a,b,,c", 5, ""},
               {"a,b,,c", 0, ""},  {"abc", 1, "abc"}, {"", 1, ""}};
  for (const auto& c : words) EXPECT_EQ(TQbHttpParser::NthWord(c.Text, ',', c.N), c.Word) << c.Text << " " << c.N;
  EXPECT_EQ(TQbHttpParser::WordsCount("a,b,,c", ','), 4);
  EXPECT_EQ(TQbHttpParser::WordsCount("", ','), 0);
  EXPECT_EQ(TQbHttpParser::WordsCount("abc", ','), 1);

  using Tokens = std::vector<AnsiString>;
  EXPECT_EQ(TQbHttpParser::ParseTokens("a,", ','), (Tokens{"a"}));
  EXPECT_EQ(TQbHttpParser::ParseTokens("a, ", ','), (Tokens{"a", ""}));
  EXPECT_EQ(TQbHttpParser::ParseTokens(" a ,,b", ','), (Tokens{"a", "", "b"}));
  EXPECT_EQ(TQbHttpParser::ParseTokens("", ','), Tokens{});

  struct {
    const char *Line, *Name, *Value;
  } kv[] = {{"Content-Type:  text/html \t", "Content-Type", "text/html"},
            {"Host : a:b", "Host ", "a:b"},
            {"NoColon", "NoColon", ""},
            {":v", "", "v"}};
  for (const auto& c : kv) {
    AnsiString name, value;
    TQbHttpParser::ParseKeyValue(c.Line, name, value);
    EXPECT_EQ(name, c.Name) << c.Line;
    EXPECT_EQ(value, c.Value) << c.Line;
  }
}

TEST(HttpParser, HeaderItemEditing) {
  struct {
    const char *List, *Old, *New, *Result;
  } cases[] = {
      {"Keep-Alive, Upgrade", "keep-alive", "close", "close, Upgrade"},
      {"Keep-Alive, Upgrade", "keep-alive", "", " Upgrade"},
      {"Upgrade", "keep-alive", "keep-alive", "Upgrade, keep-alive"},
      {"Upgrade, keep-alive", "keep-alive", "close", "Upgrade, close"},
      {"Upgrade, keep-alive", "keep-alive", "", "Upgrade"},
      {"a, Close, b", "close", "keep-alive", "a, keep-alive, b"},
      {"a, Close, b", "close", "", "a, b"},
      {"close", "close", "keep-alive", "keep-alive"},
      {"", "close", "", ""},
      {"", "close", "keep-alive", "keep-alive"},
      {"a", "close", "", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQbHttpParser::AppendOrReplaceHeaderItem(c.List, c.Old, c.New), c.Result)
        << c.List << " / " << c.Old << " / " << c.New;
  struct {
    const char *Item, *List;
    bool Found;
  } contains[] = {{"close", "Keep-Alive, CLOSE", true}, {"close", "closed, x", false}, {"x", "a,", false},
                  {"b", "a, b ,c", true},               {"close", "", false}};
  for (const auto& c : contains) EXPECT_EQ(TQbHttpParser::ContainsItem(c.Item, c.List), c.Found) << c.List;
}

TEST(HttpParser, ChallengesAndFlatObjects) {
  using Pairs = std::vector<std::pair<AnsiString, AnsiString>>;
  struct {
    const char* Text;
    Pairs Expected;
  } cases[] = {
      {R"(realm="a,b", qop=auth)", {{"realm", "a,b"}, {"qop", "auth"}}},
      {"{}", {}},
      {"a=", {{"a", ""}}},
      {"", {}},
      {R"( { "k": "v:w", "n": 1 , "k":2 } )", {{"k", "v:w"}, {"n", "1 "}, {"k", "2"}}},
      // Blanks before the separator stay in the key, so its closing quote does too.
      {R"("k" : v)", {{"k\" ", "v"}}},
      {R"(realm="x", nonce="a=b", algorithm=SHA-256, stale=FALSE)",
       {{"realm", "x"}, {"nonce", "a=b"}, {"algorithm", "SHA-256"}, {"stale", "FALSE"}}},
      {"flag, =v, a = b ", {{"flag", ""}, {"a ", "b"}}},
      {R"(k="unterminated, x=y)", {{"k", "unterminated, x=y"}}},
      {"{", {{"{", ""}}},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<TStrValueStringList> list = TQbHttpParser::ParseJSONArray(c.Text);
    Pairs got;
    for (int32_t i = 0; i < list->GetCount(); ++i) got.emplace_back(list->GetKey(i), list->GetValue(i));
    EXPECT_EQ(got, c.Expected) << c.Text;
  }
}

TEST(HttpParser, FormEncoding) {
  Encoding* latin1 = Encoding::GetEncoding(1252);
  struct {
    const char* Text;
    const Encoding* Enc;
    const char* Encoded;
  } cases[] = {
      {"a b?~", nullptr, "a+b%3F%7E"},
      {"AZaz09*-._", nullptr, "AZaz09*-._"},
      {"x&y=1#f;g", nullptr, "x%26y%3D1%23f%3Bg"},
      {"\xC3\xA9", nullptr, "%C3%A9"},
      {"\xC3\xA9", latin1, "%E9"},
      // Characters the code page cannot hold: "&#N;", itself encoded, never a raw & # ;
      {"\xD0\x96&", latin1, "%26%231046%3B%26"},
      {"\xF0\x9F\x98\x80", latin1, "%26%23128512%3B"},
      {"?", latin1, "%3F"},
      // A byte that starts no UTF-8 sequence stands for U+FFFD.
      {"\xFF", nullptr, "%EF%BF%BD"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WWWUrlEncode(c.Text, c.Enc), c.Encoded) << c.Text;
}

// A peer's text shown in a message never shows the credentials the request
// carried: neither the password nor the Basic token of user and password.
TEST(HttpParser, CredentialsHiddenInAPeersText) {
  const struct {
    const char *Text, *User, *Password, *Shown;
  } cases[] = {
      {"GET / HTTP/1.1\r\nAuthorization: Basic b21icml4Omh0dHBTRUNSRVR4\r\n", "ombrix", "httpSECRETx",
       "GET / HTTP/1.1\r\nAuthorization: Basic ********\r\n"},
      {"{\"password\": \"httpSECRETx\", \"again\": \"httpSECRETx\"}", "ombrix", "httpSECRETx",
       "{\"password\": \"********\", \"again\": \"********\"}"},
      // A URL's credentials go out as written, percent signs and all.
      {"Authorization: Basic dTpwJTQx", "u", "p%41", "Authorization: Basic ********"},
      // The token of another user is not this user's.
      {"Authorization: Basic b3RoZXI6aHR0cFNFQ1JFVHg=", "ombrix", "httpSECRETx",
       "Authorization: Basic b3RoZXI6aHR0cFNFQ1JFVHg="},
      // Without a password there is nothing to hide: the user name stays.
      {"user ombrix, Basic b21icml4Og==", "ombrix", "", "user ombrix, Basic b21icml4Og=="},
      {"", "ombrix", "httpSECRETx", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HideCredentials(c.Text, c.User, c.Password), c.Shown) << c.Text;
}

TEST(HttpParser, UrlCredentialsCutShortAreFound) {
  struct {
    const char* Url;
    bool CutShort;
  } cases[] = {
      {"http://u:p@host:8080/t.php", false},
      {"http://u:p%40x@host/", false},
      {"http://host/t.php?mail=a@b", false},
      {"http://host:8080/t.php?mail=a@b", false},
      {"http://[::1]:80/x@y", false},
      {"http://host/", false},
      {"", false},
      // "@" in the password: the host keeps the rest of it.
      {"http://u:p@ss@host/", true},
      {"http://u@x:p@host:1/", true},
      // "/", "?" or "#" in the password: the user name is taken for the host,
      // the start of the password for the port.
      {"http://u:pa/ss@host/", true},
      {"http://u:pa?ss@host/", true},
      {"http://u:pa#ss@host/", true},
      // A password of digits before the "/" makes a port: not found.
      {"http://u:12/34@host/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlCredentialsCutShort(c.Url), c.CutShort) << c.Url;
}

TEST(HttpValues, VersionsParsePrintAndFail) {
  struct {
    const char* Text;
    int32_t Major, Minor, Build, Revision;
    const char* Printed;
  } good[] = {{"1.1", 1, 1, -1, -1, "1.1"},
              {"2.0.3", 2, 0, 3, -1, "2.0.3"},
              {"1.2.3.4", 1, 2, 3, 4, "1.2.3.4"},
              {"134217727.0", 134217727, 0, -1, -1, "134217727.0"}};
  for (const auto& c : good) {
    TQbVersion v(9, 9, 9, 9);
    v.Parse(c.Text);
    EXPECT_EQ(v.Major, c.Major) << c.Text;
    EXPECT_EQ(v.Minor, c.Minor) << c.Text;
    EXPECT_EQ(v.Build, c.Build) << c.Text;
    EXPECT_EQ(v.Revision, c.Revision) << c.Text;
    EXPECT_EQ(v.ToString(), c.Printed);
  }
  for (const char* bad : {"1", "", "1.2.3.4.5", "1.x", "134217728.0", "1.99999999999999999999", "-1.0"}) {
    TQbVersion v;
    try {
      v.Parse(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid version format") << bad;
    }
  }
  EXPECT_EQ(TQbVersion(1, 2, -1, 5).ToString(), "1.2.5");
  TQbVersion copy;
  copy.Assign(TQbVersion(1, 2, 3));
  EXPECT_TRUE(copy.IsEqual(TQbVersion(1, 2, 3)));
  EXPECT_FALSE(copy.IsEqual(TQbVersion(1, 2)));
  TQbRequestCachePolicy policy;
  EXPECT_THROW(copy.Assign(policy), EConvertError);
}

TEST(HttpValues, ProxyOwnsACopyOfItsCredentials) {
  TQbNetworkCredential credential;
  credential.UserName = "u";
  credential.Password = "p";
  credential.AuthenticationType = TQbWebAuthenticationType::watDigest;
  TQbWebProxy proxy;
  EXPECT_EQ(proxy.Port, 8080);
  proxy.SetCredentials(credential);
  credential.UserName = "changed";
  EXPECT_EQ(proxy.Credentials().UserName, "u");
  EXPECT_EQ(proxy.Credentials().AuthenticationType, TQbWebAuthenticationType::watDigest);
  proxy.Address = "127.0.0.1";
  TQbWebProxy other;
  other.Assign(proxy);
  EXPECT_EQ(other.Address, "127.0.0.1");
  EXPECT_EQ(other.Credentials().Password, "p");
  EXPECT_THROW(other.Assign(credential), EConvertError);
}

TEST(HttpStatus, StatusNumbersMapToTheFirstCode) {
  struct {
    int32_t Number;
    TQbHttpStatusCode Code;
  } cases[] = {{200, TQbHttpStatusCode::scOK},
               {302, TQbHttpStatusCode::scFound},
               {303, TQbHttpStatusCode::scRedirectMethod},
               {307, TQbHttpStatusCode::scRedirectKeepVerb},
               {202, TQbHttpStatusCode::scAccepted},
               {506, TQbHttpStatusCode::scVariantAlsoNegotiates},
               {418, TQbHttpStatusCode::scUnknown},
               {0, TQbHttpStatusCode::scUnknown},
               {-1, TQbHttpStatusCode::scUnknown}};
  for (const auto& c : cases) EXPECT_EQ(StatusCodeIndex(c.Number), c.Code) << c.Number;
  // Every listed number maps back to a code with that number.
  for (int32_t i = 0; i < HttpStatusCodeCount; ++i)
    EXPECT_EQ(HTTP_STATUS_CODES[static_cast<int>(StatusCodeIndex(HTTP_STATUS_CODES[i]))], HTTP_STATUS_CODES[i]);
  TQbHttpStatusCodes set;
  EXPECT_TRUE(set.Empty());
  set.Include(TQbHttpStatusCode::scUnknown);
  set.Include(TQbHttpStatusCode::scNotFound);
  EXPECT_TRUE(set.Contains(TQbHttpStatusCode::scUnknown));
  EXPECT_FALSE(set.Contains(TQbHttpStatusCode::scOK));
  set.Exclude(TQbHttpStatusCode::scUnknown);
  EXPECT_FALSE(set.Contains(TQbHttpStatusCode::scUnknown));
  EXPECT_TRUE(set.Contains(TQbHttpStatusCode::scNotFound));

  const char* names[] = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE", "TRACE", "CONNECT", "PATCH"};
  const bool bodies[] = {false, false, true, true, true, true, true, false, true};
  for (int i = 0; i < RequestMethodCount; ++i) {
    EXPECT_STREQ(RequestMethodName(static_cast<TQbRequestMethod>(i)), names[i]);
    EXPECT_EQ(MethodHasBody(static_cast<TQbRequestMethod>(i)), bodies[i]) << names[i];
  }
}

TEST(HttpHeaders, TextFormsOfACollection) {
  TQbWebResponseHeaderCollection headers;
  headers.SetText("a=1\r\nb\nA=2\rc=x=y\r\n");
  ASSERT_EQ(headers.GetCount(), 4);
  EXPECT_EQ(headers.GetText(), "a=1\r\nb=\r\nA=1\r\nc=x=y\r\n");
  EXPECT_EQ(headers.ToString(), "a: 1\r\nb: \r\nA: 1\r\nc: x=y\r\n");
  EXPECT_EQ(headers.GetName("C"), "x=y");
  headers.SetText("");
  EXPECT_EQ(headers.GetCount(), 0);
  EXPECT_EQ(headers.ToString(), "");
}

TEST(HttpHeaders, ProtectedNamesAreRefusedByARequest) {
  TQbCustomHttpWebRequest request("http://h/");
  TQbWebRequestHeaderCollection& headers = request.Headers();
  for (const char* name : {"host", "Content-Length", "USER-AGENT", "Port", "Proxy-Connection", "Cookie"}) {
    try {
      headers.Add(name, "x");
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("The '") + name + "' header must be modified using the appropriate property or method");
    }
  }
  EXPECT_THROW(headers.SetName("Accept", "x"), Exception);
  EXPECT_EQ(headers.GetCount(), 0);
  headers.Add("Authorization", "Bearer t");
  headers.SetName("X-Extra", "1");
  EXPECT_EQ(headers.GetCount(), 2);
}

TEST(HttpHeaders, KeepAliveItemsFollowTheProperty) {
  TQbCustomHttpWebRequest request("http://h/");
  request.SetConnection("Upgrade, keep-alive");
  request.SetKeepAlive(false);
  EXPECT_EQ(request.Connection(), "Upgrade, close");
  request.SetKeepAlive(true);
  EXPECT_EQ(request.Connection(), "Upgrade, keep-alive");
  request.SetSendChunked(true);
  EXPECT_THROW(request.SetTransferEncoding("Binary"), ArgumentException);
  request.SetSendChunked(false);
  request.SetTransferEncoding("binary");
  request.SetSendChunked(true);
  EXPECT_EQ(request.TransferEncoding(), "chunked");
  EXPECT_EQ(TQbCustomHttpWebRequest::DefaultPort("HTTPS:"), "443");
  EXPECT_EQ(TQbCustomHttpWebRequest::DefaultPort(""), "80");
  EXPECT_EQ(TQbCustomHttpWebRequest::DefaultPort("foo:"), "80");
}

}  // namespace
}  // namespace ombrix
