#include "runtime/NXBase64.h"

#include <gtest/gtest.h>

using namespace ombrix;

namespace {

TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }
std::string S(const TBytes& b) { return std::string(b.begin(), b.end()); }

TBytes Pseudo(size_t n) {
  TBytes b(n);
  uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// A stream that never reports a short size but hands out at most a few bytes
// per read, as pipes and sockets do.
class TTrickleStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  int32_t Read(void* buffer, int32_t count) override { return TBytesStream::Read(buffer, count < 7 ? count : 7); }
};

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(S(TBase64::Encode(B(plain))), text);
    EXPECT_EQ(S(TBase64::Decode(B(text))), plain);
  }
  EXPECT_EQ(S(TBase64::Encode(B("xxfooyy"), 2, 3)), "Zm9v");
  EXPECT_EQ(S(TBase64::Decode(B("..Zm9v.."), 2, 4)), "foo");
  const TBytes all = Pseudo(256);
  EXPECT_EQ(TBase64::Decode(TBase64::Encode(all)), all);
}

TEST(Base64, LenientDecoder) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v YmFy", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"Zm8", "fo"},          // no padding
      {"Z", ""},              // one character gives nothing
      {"Zg==Zm8=", "f"},      // ends at the first "="
      {"Zm\x80\xFF" "9v", "foo"},  // bytes of 128 and above are skipped
      {"*Zm9v!", "foo"},
      {"====", ""},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(S(TBase64::Decode(B(text))), plain) << text;
}

TEST(Base64, InternalDecodeReportsPending) {
  const TBytes text = B("Zm9vYm");
  TBytes out(8);
  int32_t len = 0, pending = 0;
  bool final = false;
  TBase64::InternalDecode(text.data(), 0, 6, out.data(), 0, len, pending, final);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(pending, 2);
  EXPECT_FALSE(final);
  final = true;
  TBase64::InternalDecode(text.data(), 0, 6, out.data(), 0, len, pending, final);
  EXPECT_EQ(len, 4);
}

TEST(Base64, StreamsMatchTheArrayForm) {
  const TBytes data = Pseudo(100000);
  TBytesStream in(data);
  TBytesStream text;
  TBase64::Encode(&in, &text);
  EXPECT_EQ(text.Bytes(), TBase64::Encode(data));
  text.SetPosition(0);
  TBytesStream back;
  back.WriteBuffer("stale bytes beyond the result", 29);
  back.SetPosition(0);
  TBase64::Decode(&text, &back);
  EXPECT_EQ(back.Bytes(), data);
}

TEST(Base64, StreamDecoderCarriesIncompleteGroups) {
  // Line breaks every 76 characters, and a long run of non-alphabet bytes so
  // that a whole chunk completes no group: decoding must still progress.
  const TBytes data = Pseudo(70000);
  const TBytes encoded = TBase64::Encode(data);
  TBytes text;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i && i % 76 == 0) {
      text.push_back('\r');
      text.push_back('\n');
    }
    if (i == 1000) text.insert(text.end(), 140000, ' ');
    text.push_back(encoded[i]);
  }
  TBytesStream in(text);
  TBytesStream out;
  TBase64::Decode(&in, &out);
  EXPECT_EQ(out.Bytes(), data);
  EXPECT_EQ(out.Bytes(), TBase64::Decode(text));
}

TEST(Base64, TruncatedStreamInputEnds) {
  for (const char* text : {"Zm9vY", "Zm9vYm", "Zm9vYmF", "Z", ""}) {
    TBytesStream in(B(text));
    TBytesStream out;
    TBase64::Decode(&in, &out);
    EXPECT_EQ(out.Bytes(), TBase64::Decode(B(text))) << text;
  }
  // A chunk of nothing but non-alphabet characters.
  TBytesStream junk(TBytes(200000, '*'));
  TBytesStream out;
  TBase64::Decode(&junk, &out);
  EXPECT_TRUE(out.Bytes().empty());
}

TEST(Base64, StreamArgumentsAreChecked) {
  TBytesStream s;
  try {
    TBase64::Encode(&s, &s);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
  EXPECT_THROW(TBase64::Decode(nullptr, &s), Exception);
  EXPECT_THROW(TBase64::Decode(&s, nullptr), Exception);
  // A stream that reads in small pieces still gives the whole text.
  TTrickleStream in(B("foobar-foobar"));
  TBytesStream out;
  TBase64::Encode(&in, &out);
  EXPECT_EQ(S(out.Bytes()), "Zm9vYmFyLWZvb2Jhcg==");
}
