// The HTTP tunnel's own rules: the script address, the test answer and the
// keep-alive interval derived from it.
#include <gtest/gtest.h>

#include "http/NXVioHttp.h"
#include "http/QbHttp.h"

namespace ombrix {
namespace {

TEST(HttpTunnel, ScriptAddress) {
  const struct {
    const char16_t* Url;
    const char* Expected;
  } cases[] = {
      {u"  http://h/tunnel  ", "http://h/tunnel/"}, {u"http://h/t.php", "http://h/t.php"},
      {u"http://h/t.PHP", "http://h/t.PHP/"},       {u"http://h/", "http://h/"},
      {u"", "/"},                                   {u"   ", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(TNXVioHttp::ScriptUrl(c.Url), c.Expected) << c.Expected;
}

TEST(HttpTunnel, TestAnswerAndKeepAliveInterval) {
  const struct {
    const char* Body;
    int32_t ReceiveTimeout;
    int32_t Port;      // 0: refused
    int32_t Interval;  // milliseconds
  } cases[] = {
      {"3306\n60\n", 30, 3306, 30000},   // 60 is not above 2 * 30: half of it
      {"3306\n100\n", 30, 3306, 70000},  // above: 100 - 30
      {"1\n10\n", 0, 1, 5000},           // no receive time-out counts as 7
      {"12\n1\n", 30, 12, 1000},         // never below a second
      {" 3306\r\n 60 \r\n", 30, 3306, 30000},
      {"99\n2147483647\n", 30, 99, 2147483647},
      {"3306\n60", 30, 0, 0},  // the last line feed missing
      {"\n\n\n", 30, 0, 0},
      {"x306\n60\n", 30, 0, 0},
      {"3306\nsixty\n", 30, 0, 0},
      {"1\n", 30, 0, 0},
      {"99999999999\n60\n", 30, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const AnsiString text(c.Body);
    const TBytes body(text.begin(), text.end());
    int32_t port = 0;
    int64_t scriptTimeout = 0;
    if (c.Port == 0) {
      EXPECT_THROW(TNXVioHttp::ParseTestAnswer(body, port, scriptTimeout), HttpException);
      continue;
    }
    ASSERT_NO_THROW(TNXVioHttp::ParseTestAnswer(body, port, scriptTimeout));
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(TNXVioHttp::IntervalFor(scriptTimeout, c.ReceiveTimeout), c.Interval);
  }
}

}  // namespace
}  // namespace ombrix
