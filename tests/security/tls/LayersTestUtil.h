// A handshake layer for record-layer tests: it keeps the plaintext of every
// non-application record it is handed, counts renegotiation requests, and
// lets a test move protected bytes from one record layer's pipe into another
// layer's receive buffer.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "../../../fuzz/TLSFuzzHarness.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbReceiveBuffer.h"

namespace ombrix::test {

class TRecordingHandshakeLayer final : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  struct TSeen {
    TQbContentType Type;
    TBytes Plain;
  };
  TQbSSLStatus ProcessChangeCipherSpec(TRecordMessage& r) override {
    if (OnChangeCipherSpec) OnChangeCipherSpec();
    return Keep(r);
  }
  TQbSSLStatus ProcessMessage(TRecordMessage& r) override {
    if (OnHandshake) OnHandshake(r.Data.data() + r.PlainOffset, r.PlainLength);
    return Keep(r);
  }
  TQbSSLStatus ProcessAlert(TRecordMessage& r) override { return Keep(r); }
  void MakeClientHelloMessage() override {}
  void MakeRenegotiateMessage() override {
    ++Renegotiations;
    RenegotiationRequested = true;
  }
  void MakeShutdownMessage() override {}

  std::vector<TSeen> Seen;
  int Renegotiations = 0;
  std::function<void()> OnChangeCipherSpec;
  std::function<void(const uint8_t* data, int32_t length)> OnHandshake;

  static THandshakeLayerClassRef ClassRef() {
    static const THandshakeLayerClass cls{"TRecordingHandshakeLayer",
                                          [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                            return std::unique_ptr<THandshakeLayer>(
                                                new TRecordingHandshakeLayer(layer, options));
                                          }};
    return &cls;
  }

private:
  TQbSSLStatus Keep(TRecordMessage& r) {
    const uint8_t* p = r.Data.data() + r.PlainOffset;
    Seen.push_back({r.ContentType, TBytes(p, p + r.PlainLength)});
    return TQbSSLStatus::ssOK;
  }
};

inline TRecordingHandshakeLayer& Recorder(TRecordLayer& layer) {
  return static_cast<TRecordingHandshakeLayer&>(layer.HandshakeLayer());
}

// The error code of the alert the call raises; seSuccess when none.
template <class F>
TQbErrorCode AlertOf(F&& call) {
  try {
    call();
  } catch (const EQbAlertError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

// Everything the layer has written into its pipe so far.
inline TBytes DrainPipe(TRecordLayer& layer) { return fuzz::DrainLayer(layer); }

// Appends bytes to a receive buffer of records.
inline void Feed(TRecordMessage& record, const TBytes& bytes) {
  record.CheckAndRealloc(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), record.Data.begin() + record.WriteOffset);
  record.WriteOffset += static_cast<int32_t>(bytes.size());
}

// The record headers and fragment lengths of protected bytes.
struct THeader {
  uint8_t Type, Major, Minor;
  int32_t Length;
};
inline std::vector<THeader> SplitRecords(const TBytes& bytes) {
  std::vector<THeader> out;
  size_t i = 0;
  while (i + 5 <= bytes.size()) {
    const int32_t length = (int32_t(bytes[i + 3]) << 8) | bytes[i + 4];
    out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], length});
    i += 5 + static_cast<size_t>(length);
  }
  return out;
}

}  // namespace ombrix::test
