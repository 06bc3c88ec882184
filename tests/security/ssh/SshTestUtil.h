// Helpers of the SSH tests: keyed ciphers and MACs for one direction, a
// deterministic padding source, and a data handler that records packets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"
#include "security/ssh/QbSSH2DataHandler.h"

namespace ombrix::test {

inline TBytes Pattern(size_t n, uint8_t seed) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

inline std::unique_ptr<ICryptoTransform> MakeCipher(std::optional<TQbSymmetricAlgorithm> alg, bool encrypt) {
  if (!alg) return nullptr;
  auto c = CipherFactory::CreateCipher(*alg, Pattern(size_t(CipherFactory::GetKeySize(*alg)), 11),
                                       Pattern(size_t(CipherFactory::GetBlockSize(*alg)), 29));
  if (encrypt)
    c->CreateEncryptor();
  else
    c->CreateDecryptor();
  return c;
}

inline std::unique_ptr<IHashTransform> MakeMAC(std::optional<TQbHMACAlgorithm> alg) {
  if (!alg) return nullptr;
  return CipherFactory::CreateHMAC(*alg, Pattern(size_t(CipherFactory::GetHMACSize(*alg)), 53));
}

// Padding bytes from a counter: the same packets every run.
class TCountingRandom final : public IQbRandom {
public:
  void Random(void* buffer, int32_t offset, int32_t count) override {
    auto* p = static_cast<uint8_t*>(buffer) + offset;
    for (int32_t i = 0; i < count; ++i) p[i] = FNext++;
  }

private:
  uint8_t FNext = 0x40;
};

class TRecordingHandler final : public TSsh2DataHandler {
public:
  void OnPacket(TSsh2Packet& p) override {
    std::lock_guard<std::mutex> g(Lock);
    Payloads.emplace_back(p.Buffer.begin(), p.Buffer.begin() + p.Length);
    Sequences.push_back(ReceiveSequence() - 1);
  }
  void OnError(const Exception&) override { ++Errors; }
  void OnClosed() override { ++Closed; }
  // For readers on another thread than the receive thread.
  size_t PacketCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Payloads.size();
  }

  std::mutex Lock;
  std::vector<TBytes> Payloads;
  std::vector<uint32_t> Sequences;
  std::atomic<int> Errors{0};
  std::atomic<int> Closed{0};
};

// The wire image of unencrypted packets with sequence numbers from 0.
inline std::string Wire(const std::vector<TBytes>& payloads) {
  TSsh2Packet out;
  TCountingRandom random;
  std::string s;
  uint32_t seq = 0;
  for (const TBytes& p : payloads) {
    out.InitWithPayload(p, 0, int32_t(p.size()), seq++, &random);
    s.append(reinterpret_cast<const char*>(out.Buffer.data() + 4), size_t(out.WireCount()));
  }
  return s;
}

// The code of the EQbError that F raises; seSuccess when it raises nothing.
template <class F>
TQbErrorCode QbErrorOf(F&& f) {
  try {
    f();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

}  // namespace ombrix::test
