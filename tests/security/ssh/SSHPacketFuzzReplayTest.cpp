// The fuzz entry point of fuzz/ssh_packet_fuzz.cpp over its committed seed
// corpus (fuzz/corpus/ssh_packet, with what OpenSSH's sshd sends first) plus
// seeded mutations, and every truncation of the seeds, so that the g++ and
// sanitizer builds run them too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/SSHPacketFuzzEntry.h"

namespace ombrix {
namespace {

TEST(SSHPacketFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("ssh_packet");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 40, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzSSHPacket(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (40 + 1) * int(corpus.size()));
}

TEST(SSHPacketFuzzReplay, EveryTruncationOfTheSeedsRunsClean) {
  for (const fuzz::Bytes& seed : fuzz::LoadCorpus("ssh_packet"))
    for (size_t cut = 0; cut <= seed.size(); ++cut)
      ASSERT_NO_THROW(fuzz::FuzzSSHPacket(seed.data(), cut)) << fuzz::Show(seed) << " cut at " << cut;
}

// The seeds reach the packet reader: the captured server output yields its
// KEXINIT, the made-up stream its two packets.
TEST(SSHPacketFuzzReplay, SeedsReachThePacketReader) {
  for (const fuzz::Bytes& seed : fuzz::LoadCorpus("ssh_packet")) {
    if (seed.empty() || seed[0] != 0) continue;
    const TBytes stream(seed.begin() + 1, seed.end());
    int32_t lineStart = 0, scan = 0;
    AnsiString line;
    bool found = false;
    try {
      found = TSshConnection::FindVersionLine(stream, 0, int32_t(stream.size()), lineStart, scan, line);
    } catch (const EQbError&) {
    }
    if (!found) continue;
    fuzz::TSSHFuzzHandler h;
    TDataPacket d;
    std::memcpy(d.Buffer.data() + d.WritePos, stream.data() + scan, stream.size() - size_t(scan));
    d.WritePos += int32_t(stream.size() - size_t(scan));
    int32_t needed = 0;
    try {
      h.OnData(d, needed);
    } catch (const EQbError&) {
      continue;
    }
    if (line.rfind("SSH-2.0-OpenSSH", 0) == 0) {
      EXPECT_GE(h.ReceiveSequence(), 1u) << "the captured KEXINIT was not read";
    }
    if (line == "SSH-2.0-Seed_1.0\r\n" && stream.size() < 100) {
      EXPECT_EQ(h.ReceiveSequence(), 2u);
    }
  }
}

}  // namespace
}  // namespace ombrix
