// The fuzz entry point of fuzz/tls_record_fuzz.cpp over its committed seed
// corpus (fuzz/corpus/tls_record: records that python's cryptography package
// protected under the entry's fixed keys) plus seeded mutations, the seeds
// read back as what their sender meant, and one bit flipped in every byte of
// a protected record, which must never yield application data. Bounded: a
// fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/TLSRecordFuzzEntry.h"

namespace ombrix {
namespace {

TEST(TLSRecordFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_record");
  ASSERT_GE(corpus.size(), 40u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 20, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzTLSRecord(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (20 + 1) * int(corpus.size()));
}

// The bytes of a receiving layer of a configuration, and whether the stream
// ended in close_notify.
struct TReceived {
  std::string Text;
  bool Closed = false;
  bool Refused = false;
};

TReceived Receive(const fuzz::TRecordFuzzConfig& config, const uint8_t* data, size_t size) {
  TQbSecurityOptions options;
  TRecordLayer layer(options, fuzz::TFuzzHandshakeLayer::ClassRef());
  fuzz::KeyFuzzLayer(layer, config, false);
  TRecordMessage in;
  in.CheckAndRealloc(static_cast<int32_t>(size));
  std::copy(data, data + size, in.Data.begin());
  in.WriteOffset = static_cast<int32_t>(size);
  TReceiveBuffer buffer(4096);
  TReceived r;
  try {
    int32_t needed = 0;
    r.Closed = layer.ProcessMessage(in, buffer, needed) == TQbSSLStatus::ssShuttedDown;
  } catch (const EQbError&) {
    r.Refused = true;
  }
  r.Text.resize(static_cast<size_t>(buffer.GetDataLength()));
  buffer.Read(r.Text.data(), 0, static_cast<int32_t>(r.Text.size()));
  return r;
}

TEST(TLSRecordFuzzReplay, SeedsReadBackAsSent) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_record");
  std::string expected = "hello record layer";
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 256; ++b) expected += static_cast<char>(b);
  int streams = 0;
  for (const fuzz::Bytes& seed : corpus) {
    // The whole streams delivered at once: every configuration's first seed.
    if (seed.size() < 1000 || seed[1] != 0 || seed[2] != 23) continue;
    const auto& config = fuzz::kRecordFuzzConfigs[seed[0] % fuzz::kRecordFuzzConfigCount];
    SCOPED_TRACE(int(seed[0]));
    const TReceived r = Receive(config, seed.data() + 2, seed.size() - 2);
    EXPECT_FALSE(r.Refused);
    EXPECT_TRUE(r.Closed);
    EXPECT_EQ(r.Text, expected);
    ++streams;
  }
  EXPECT_EQ(streams, int(fuzz::kRecordFuzzConfigCount));
}

TEST(TLSRecordFuzzReplay, NoBitFlipInAProtectedRecordPassesAsData) {
  for (size_t index = 1; index < fuzz::kRecordFuzzConfigCount; ++index) {
    const auto& config = fuzz::kRecordFuzzConfigs[index];
    SCOPED_TRACE(index);
    TQbSecurityOptions options;
    TRecordLayer sender(options, fuzz::TFuzzHandshakeLayer::ClassRef());
    fuzz::KeyFuzzLayer(sender, config, true);
    const std::string text = "forty-two bytes of application data here!!";
    sender.EncryptAndStore(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()),
                           TQbContentType::ctApplicationData);
    TQbReadResult result;
    ASSERT_TRUE(sender.PipeReader().TryRead(result) && result.Buffer);
    const TBytes record = result.Buffer->ToArray();
    ASSERT_EQ(Receive(config, record.data(), record.size()).Text, text);
    for (size_t at = 0; at < record.size(); ++at) {
      TBytes d = record;
      d[at] ^= uint8_t(1u << (at * 5 % 8));
      const TReceived r = Receive(config, d.data(), d.size());
      EXPECT_TRUE(r.Text.empty()) << at;
    }
  }
}

}  // namespace
}  // namespace ombrix
