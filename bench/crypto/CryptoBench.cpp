// Throughput of the AEAD ciphers and the cost of modular exponentiation,
// printed beside `openssl speed` on the same machine.
//   build/bench/bench_crypto [seconds-per-case]
// A fixed amount of work for counting instructions (callgrind): N MiB as an
// SSH connection moves it (AES-256-CTR and HMAC-SHA-256 over 32 KiB packets)
// and as TLS records (AES-256-GCM over 16 KiB):
//   build/bench/bench_crypto stream N
// (OMBRIX_BENCH_PORTABLE_SHA=1: SHA-256 without the processor's SHA
// instructions, as under valgrind, which does not offer them.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"

using namespace ombrix;

namespace ombrix {
void QbForceSoftwareSHAForTest(bool force);
}

namespace {

using Clock = std::chrono::steady_clock;

// Runs f until the time is used up; returns calls per second.
double Rate(double seconds, const std::function<void()>& f) {
  auto start = Clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    f();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return n / elapsed;
}

// openssl speed's figure (kB/s, 1000 bytes) for one EVP cipher at one size.
double OpensslSpeed(const std::string& evp, int bytes, double seconds) {
  std::string cmd = "openssl speed -seconds " + std::to_string(static_cast<int>(seconds + 0.5)) +
                    " -bytes " + std::to_string(bytes) + " -evp " + evp + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double kbs = 0;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.find(evp.substr(0, 3)) != 0 && s.find("AES") != 0 && s.find("ChaCha") != 0 &&
        s.find("chacha") != 0 && s.find("aes") != 0)
      continue;
    auto k = s.rfind("k");
    if (k == std::string::npos) continue;
    auto sp = s.rfind(' ', k);
    kbs = std::atof(s.substr(sp + 1, k - sp - 1).c_str());
  }
  pclose(p);
  return kbs * 1000.0 / 1e6;  // MB/s
}

void AeadCase(const char* name, const char* evp, TSymmetricAlgorithm& c, int keyLen, double seconds) {
  const int size = 16384;
  TBytes key(static_cast<size_t>(keyLen), 7), nonce(12, 1), buf(size, 3);
  c.SetMode(TCipherMode::cmGCM);
  c.SetKey(key);
  c.AAD = TBytes(13, 5);
  double perSec = Rate(seconds, [&] {
    c.Set_IV(nonce);
    c.EncodeBuffer(buf.data(), buf.data(), size);
  });
  double ours = perSec * size / 1e6;
  double theirs = OpensslSpeed(evp, size, seconds);
  std::printf("%-24s %10.1f MB/s   openssl %10.1f MB/s   ratio %.2f\n", name, ours, theirs,
              theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

// N MiB through the SSH packet protection and through TLS records.
int Stream(int mib) {
  if (const char* p = std::getenv("OMBRIX_BENCH_PORTABLE_SHA"); p && *p == '1') QbForceSoftwareSHAForTest(true);
  TBytes key(32, 7), iv(16, 1), macKey(32, 9), packet(32768, 3), record(16384, 5);
  TCipher_Rijndael ctr, gcm;
  ctr.SetMode(TCipherMode::cmCTR);
  ctr.SetKey(key);
  ctr.Set_IV(iv);
  THMAC mac(THash_SHA2_256::ClassRef(), macKey);
  uint8_t sum = 0;
  for (int i = 0; i < mib * 32; ++i) {
    ctr.EncodeBuffer(packet.data(), packet.data(), static_cast<int32_t>(packet.size()));
    sum ^= mac.ComputeHash(packet)[0];
  }
  gcm.SetMode(TCipherMode::cmGCM);
  gcm.SetKey(key);
  gcm.AAD = TBytes(13, 5);
  const TBytes nonce(12, 1);
  for (int i = 0; i < mib * 64; ++i) {
    gcm.Set_IV(nonce);
    gcm.EncodeBuffer(record.data(), record.data(), static_cast<int32_t>(record.size()));
    sum ^= record[0];
  }
  std::printf("%d MiB each way: %u\n", mib, static_cast<unsigned>(sum));
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "stream") return Stream(std::atoi(argv[2]));
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  InitQbBigInteger();
  InitQbUtils();
  std::printf("AEAD encryption of 16 KiB messages:\n");
  TCipher_Rijndael a128, a256;
  TCipher_Chacha20Poly1305 chacha;
  AeadCase("AES-128-GCM", "aes-128-gcm", a128, 16, seconds);
  AeadCase("AES-256-GCM", "aes-256-gcm", a256, 32, seconds);
  AeadCase("ChaCha20-Poly1305", "chacha20-poly1305", chacha, 32, seconds);

  std::printf("\nModular exponentiation (full-size exponent):\n");
  TQbSystemRandom rnd;
  for (int bits : {1024, 2048, 4096}) {
    TBigInteger m = TBigInteger::GenPseudoPrime(bits / 2, 8, &rnd).Mul(
        TBigInteger::GenPseudoPrime(bits / 2, 8, &rnd));
    TBigInteger e, x;
    e.GenRandomBits(bits, &rnd);
    x.GenRandomBits(bits - 1, &rnd);
    double odd = Rate(seconds, [&] { (void)x.ModPow(e, m); });
    TBigInteger even = m.Add(1);
    double evenRate = Rate(seconds, [&] { (void)x.ModPow(e, even); });
    std::printf("%5d-bit modulus: odd %8.2f ms   even %8.2f ms\n", bits, 1000.0 / odd, 1000.0 / evenRate);
  }
  std::printf("(openssl speed rsa2048/rsa4096 shows the private-key operation for comparison)\n");
  FiniQbUtils();
  FiniQbBigInteger();
  return 0;
}
