// Entry point shared by the libFuzzer target tls_record_fuzz and the replay
// tests TLSRecordFuzzReplay (label tls): arbitrary bytes as the received
// stream of a record layer. The first byte chooses the protection (none, or
// one of the cipher kinds of TLS 1.0 to 1.3 under fixed keys), the second how
// the bytes arrive (in pieces of 1 to 64 bytes, or at once). EQbError (an
// alert) is the clean refusal; a crash, an overrun, any other exception or
// application data that was never sent is a finding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbReceiveBuffer.h"

namespace ombrix::fuzz {

// Takes every non-application record as it comes.
class TFuzzHandshakeLayer final : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  TQbSSLStatus ProcessChangeCipherSpec(TRecordMessage&) override { return TQbSSLStatus::ssOK; }
  TQbSSLStatus ProcessMessage(TRecordMessage&) override { return TQbSSLStatus::ssOK; }
  TQbSSLStatus ProcessAlert(TRecordMessage& r) override {
    return r.PlainLength == 2 && r.Data[size_t(r.PlainOffset)] == 1 && r.Data[size_t(r.PlainOffset) + 1] == 0
               ? TQbSSLStatus::ssShuttedDown
               : TQbSSLStatus::ssOK;
  }
  void MakeClientHelloMessage() override {}
  void MakeRenegotiateMessage() override {}
  void MakeShutdownMessage() override {}
  static THandshakeLayerClassRef ClassRef() {
    static const THandshakeLayerClass cls{"TFuzzHandshakeLayer", [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                            return std::unique_ptr<THandshakeLayer>(new TFuzzHandshakeLayer(layer, options));
                                          }};
    return &cls;
  }
};

struct TRecordFuzzConfig {
  TQbSSLCipherAlgorithm Suite;  // caNone: no keys
  TQbSSLProtocol Protocol;
};

inline constexpr TRecordFuzzConfig kRecordFuzzConfigs[] = {
    {TQbSSLCipherAlgorithm::caNone, TQbSSLProtocol::spTls12},
    {TQbSSLCipherAlgorithm::caRSA_RC4_128_SHA, TQbSSLProtocol::spTls1},
    {TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls1},
    {TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA256, TQbSSLProtocol::spTls12},
    {TQbSSLCipherAlgorithm::caRSA_3DES_168_CBC_SHA, TQbSSLProtocol::spTls11},
    {TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, TQbSSLProtocol::spTls12},
    {TQbSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256, TQbSSLProtocol::spTls12},
    {TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256, TQbSSLProtocol::spTls13},
    {TQbSSLCipherAlgorithm::caCHACHA20_POLY1305_SHA256, TQbSSLProtocol::spTls13},
};
inline constexpr size_t kRecordFuzzConfigCount = sizeof(kRecordFuzzConfigs) / sizeof(kRecordFuzzConfigs[0]);

// Gives the layer the fixed keys of a configuration for one direction (a
// sender's local keys are a receiver's remote keys).
inline void KeyFuzzLayer(TRecordLayer& layer, const TRecordFuzzConfig& config, bool local) {
  layer.HandshakeLayer().SetProtocol(config.Protocol);
  if (config.Suite == TQbSSLCipherAlgorithm::caNone) return;
  const TCipherDefinition& def = SSLCipherDefinitions(config.Suite);
  const TBytes key(size_t(def.KeySize), 0x4B), iv(size_t(def.IVSize), 0x1F);
  std::unique_ptr<TSymmetricAlgorithm> cipher = def.CipherClass()->Create();
  cipher->SetMode(def.CipherMode);
  cipher->SetKey(key);
  if (def.CipherMode == TCipherMode::cmCBC) cipher->Set_IV(iv);
  std::unique_ptr<THashAlgorithm> mac;
  if (def.CipherMode != TCipherMode::cmGCM)
    mac = std::make_unique<THMAC>(CipherFactory::HashClass(def.HashAlgorithm),
                                  TBytes(size_t(CipherFactory::GetHashSize(def.HashAlgorithm)), 0x6D));
  if (local) layer.ChangeLocalState(std::move(cipher), iv, std::move(mac));
  else layer.ChangeRemoteState(std::move(cipher), iv, std::move(mac));
}

inline void FuzzTLSRecord(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const TRecordFuzzConfig& config = kRecordFuzzConfigs[data[0] % kRecordFuzzConfigCount];
  const size_t step = data[1] % 65 == 0 ? size : data[1] % 65;
  data += 2;
  size -= 2;
  TQbSecurityOptions options;
  options.ConnectionEnd = TQbSSLConnectionEnd::ceServer;
  TRecordLayer layer(options, TFuzzHandshakeLayer::ClassRef());
  KeyFuzzLayer(layer, config, false);
  KeyFuzzLayer(layer, config, true);  // the alerts go out protected
  TRecordMessage in;
  TReceiveBuffer received(4096);
  try {
    for (size_t at = 0; at < size; at += step) {
      const int32_t n = static_cast<int32_t>(std::min(step, size - at));
      in.CheckAndRealloc(n);
      std::memcpy(in.Data.data() + in.WriteOffset, data + at, size_t(n));
      in.WriteOffset += n;
      int32_t needed = 0;
      if (layer.ProcessMessage(in, received, needed) == TQbSSLStatus::ssShuttedDown) break;
      if (needed < 0 || needed > 18432 + 5) throw std::logic_error("bytes needed out of range");
    }
  } catch (const EQbError&) {
  }
  if (received.GetDataLength() > static_cast<int32_t>(size)) throw std::logic_error("more data out than in");
}

}  // namespace ombrix::fuzz
