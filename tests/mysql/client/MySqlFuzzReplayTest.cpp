// The fuzz entry points of fuzz/mysql_client_fuzz.cpp over a fixed corpus
// plus seeded mutations (truncations, bit flips, byte changes, insertions),
// so that the g++ build runs them too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include <random>

#include "../../../fuzz/MySqlFuzzEntry.h"
#include "FakeMySqlServer.h"

namespace ombrix {
namespace {

using namespace ombrix::test;

TBytes Frame(uint8_t seq, const TBytes& payload) {
  TBytes p = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(payload.size() >> 16), seq};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Server streams: greeting (seq 0), then each answer with the sequence
// number it carries (the client's packets take the numbers between).
struct Answer {
  uint8_t Seq;
  TBytes Payload;
};
TBytes Stream(const GreetingSpec& g, std::initializer_list<Answer> answers) {
  TBytes s = Frame(0, Greeting(g));
  for (const auto& a : answers) {
    TBytes f = Frame(a.Seq, a.Payload);
    s.insert(s.end(), f.begin(), f.end());
  }
  return s;
}

std::vector<TBytes> Corpus() {
  GreetingSpec native, caching, sha256, noPlugin;
  caching.Plugin = "caching_sha2_password";
  caching.Version = "8.0.4";
  sha256.Plugin = "sha256_password";
  noPlugin.Caps = kServerCaps & ~CLIENT_PLUGIN_AUTH;
  TBytes key = {0x01};
  // A fixed 1024-bit public key is enough for the parser paths.
  const std::string pem =
      "-----BEGIN PUBLIC KEY-----\n"
      "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDSpiHOQPLLc85C6St5emsoRGq1\n"
      "rXfbtmBlCFnMK9VpM+rxPVcxKSICO9RTWTrkI/+XZysBXWDOmydVwLQtuDf7IrdH\n"
      "6g95/mm0yVF/w9SEO5E72vmqYBXYY09BhuAplBK6OftQQYtiXDlu6VMFjgecDOtd\n"
      "yV37JTur14eR30e6lwIDAQAB\n"
      "-----END PUBLIC KEY-----\n";
  key.insert(key.end(), pem.begin(), pem.end());
  TBytes s20(20, 'S');
  s20.push_back(0);
  std::vector<TBytes> c = {
      Stream(native, {{2, kOk}}),
      Stream(native, {{2, ErrPacket(1045, "#28000Access denied")}}),
      Stream(native, {{2, SwitchRequest("mysql_native_password", s20)}, {4, kOk}}),
      Stream(native, {{2, SwitchRequest("mysql_old_password", TBytes(9, 'o'))}, {4, kOk}}),
      Stream(native, {{2, TBytes{0xFE}}, {4, kOk}}),
      Stream(native, {{2, SwitchRequest("sha256_password", s20)}, {4, key}, {6, kOk}}),
      Stream(caching, {{2, TBytes{1, 3}}, {3, kOk}}),
      Stream(caching, {{2, TBytes{1, 4}}, {4, key}, {6, kOk}}),
      Stream(sha256, {{2, key}, {4, kOk}}),
      Stream(noPlugin, {{2, kOk}}),
  };
  // Framing-shaped inputs: several packets, a full-length header, a wrong
  // sequence, rows with length-encoded values.
  TBytes rows = Frame(0, {3, 'a', 'b', 'c', 0xFB, 0xFC, 1, 0, 'x'});
  TBytes more = Frame(1, {0xFE, 0, 0, 2, 0});
  rows.insert(rows.end(), more.begin(), more.end());
  c.push_back(rows);
  c.push_back(TBytes{0xFF, 0xFF, 0xFF, 0, 1, 2, 3});
  c.push_back(Frame(3, {0}));
  return c;
}

void Mutate(TBytes& d, std::mt19937& rng) {
  int kind = int(rng() % 5);
  if (d.empty()) kind = 4;
  switch (kind) {
    case 0:
      d.resize(rng() % d.size());
      break;
    case 1:
      d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8));
      break;
    case 2:
      d[rng() % d.size()] = uint8_t(rng());
      break;
    case 3: {
      static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
      d[rng() % d.size()] = interesting[rng() % sizeof(interesting)];
      break;
    }
    default: {
      size_t at = d.empty() ? 0 : rng() % (d.size() + 1);
      d.insert(d.begin() + long(at), uint8_t(rng()));
      break;
    }
  }
}

// The unmutated handshake seeds reach the end of the exchange, so the
// mutations start from inputs that go deep.
TEST(MySqlFuzzReplay, SeedsCompleteTheExchange) {
  const std::vector<TBytes> corpus = Corpus();
  const bool success[] = {true, false, true, true, true, true, true, true, true, true};
  for (size_t i = 0; i < 10; ++i) {
    TMySqlSession s;
    s.Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_PIPE;
    s.AllowPublicKeyRetrieval = true;
    s.SecureAuth = false;
    s.Net().SetVio(std::make_unique<fuzz::TScriptVio>(corpus[i]));
    bool ok = true;
    std::string why;
    try {
      s.Connect("fuzz", "user", "password", "db", 3306, 0);
    } catch (const Exception& e) {
      ok = false;
      why = e.what();
    }
    EXPECT_EQ(ok, success[i]) << "seed " << i << ": " << why;
  }
}

TEST(MySqlFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<TBytes> corpus = Corpus();
  std::mt19937 rng(20261214);
  int runs = 0;
  for (int round = 0; round < 1500; ++round) {
    for (const TBytes& seed : corpus) {
      TBytes d = seed;
      if (round > 0) {
        int n = 1 + int(rng() % 4);
        for (int i = 0; i < n; ++i) Mutate(d, rng);
      }
      for (uint8_t selector : {0, 1}) {
        TBytes in = {selector};
        in.insert(in.end(), d.begin(), d.end());
        ASSERT_NO_THROW(fuzz::FuzzOne(in.data(), in.size())) << "round " << round;
        ++runs;
      }
    }
  }
  EXPECT_EQ(runs, 1500 * int(corpus.size()) * 2);
}

}  // namespace
}  // namespace ombrix
