// Entry point shared by the libFuzzer target tls_hello_fuzz and the replay
// tests TLSHelloFuzzReplay (label tls): arbitrary bytes as received handshake
// messages (a record's fragment: ClientHello, ServerHello, EncryptedExtensions
// and any other message, one after the other), and the same bytes as a bare
// extensions block read by a client and by a server. A parsed list is copied
// and written again. EQbError is the clean refusal; a crash, an overrun or
// any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "security/crypto/QbErrors.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLMessages.h"

namespace ombrix::fuzz {

inline void ReencodeHelloExtensions(const TTLSHelloExtensions& list, TQbSSLConnectionEnd reader,
                                    TQbHandshakeType type) {
  TTLSHelloExtensions copy;
  copy.Assign(list);
  // Key shares are written by group only: new keys would only cost time.
  if (auto* share = copy.Find<TTLSKeyShareExtension>()) share->IsHelloRetryRequest = true;
  THandshakeMessage out;
  out.Init(type);
  // The reader's peer wrote the list: write it as that side does.
  const TQbSSLConnectionEnd writer =
      reader == TQbSSLConnectionEnd::ceServer ? TQbSSLConnectionEnd::ceClient : TQbSSLConnectionEnd::ceServer;
  copy.Encode(out, writer, TQbSSLProtocol::spTls13);
  out.Complete();
}

// A hello's fixed part, then its extensions.
inline void ParseHello(THandshakeMessage& m, TQbSSLConnectionEnd reader) {
  m.ReadInt16();                                  // version
  m.SkipRead(32);                                 // random
  m.SkipRead(m.ReadInt8());                       // session id
  if (reader == TQbSSLConnectionEnd::ceServer) {  // a ClientHello
    m.SkipRead(m.ReadInt16());                    // cipher suites
    m.SkipRead(m.ReadInt8());                     // compression methods
  } else {
    m.ReadInt16();  // cipher suite
    m.ReadInt8();   // compression method
  }
  TTLSHelloExtensions list;
  list.Parse(m, reader);
  ReencodeHelloExtensions(list, reader, reader == TQbSSLConnectionEnd::ceServer ? TQbHandshakeType::htServerHello
                                                                                : TQbHandshakeType::htClientHello);
}

// Every reader over a message of another type, driven by its own bytes.
inline void ReadGeneric(THandshakeMessage& m) {
  while (m.RestCount() > 0) {
    switch (m.ReadInt8() % 7) {
      case 0: m.ReadInt16(); break;
      case 1: m.ReadInt24(); break;
      case 2: m.ReadInt32(); break;
      case 3: m.ReadInt64(); break;
      case 4: m.Read(m.ReadInt8()); break;
      case 5: m.SkipRead(m.ReadInt16()); break;
      default: {
        TBytes into(8);
        m.ReadTo(into, 0, m.ReadInt8() % 9);
      }
    }
  }
}

inline void DispatchMessage(THandshakeMessage& m) {
  switch (m.HandshakeType) {
    case TQbHandshakeType::htClientHello:
      ParseHello(m, TQbSSLConnectionEnd::ceServer);
      break;
    case TQbHandshakeType::htServerHello:
      ParseHello(m, TQbSSLConnectionEnd::ceClient);
      break;
    case TQbHandshakeType::htEncryptedExtensions: {
      TTLSHelloExtensions list;
      list.Parse(m, TQbSSLConnectionEnd::ceClient);
      ReencodeHelloExtensions(list, TQbSSLConnectionEnd::ceClient, TQbHandshakeType::htEncryptedExtensions);
      break;
    }
    default:
      ReadGeneric(m);
  }
}

inline void FuzzTLSHello(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFF) return;
  TBytes bytes(data, data + size);
  // The messages one after the other, until a header does not fit.
  for (int32_t offset = 0; static_cast<size_t>(offset) < bytes.size();) {
    std::unique_ptr<THandshakeMessage> m;
    try {
      m = std::make_unique<THandshakeMessage>(bytes, offset);
    } catch (const EQbError&) {
      break;
    }
    offset = m->WriteOffset;
    try {
      DispatchMessage(*m);
    } catch (const EQbError&) {
    }
  }
  // The bytes as an extensions block, behind a handshake header.
  TBytes block(4 + size);
  block[0] = 8;
  block[1] = static_cast<uint8_t>(size >> 16);
  block[2] = static_cast<uint8_t>(size >> 8);
  block[3] = static_cast<uint8_t>(size);
  if (size > 0) std::memcpy(block.data() + 4, data, size);
  for (TQbSSLConnectionEnd end : {TQbSSLConnectionEnd::ceClient, TQbSSLConnectionEnd::ceServer}) {
    try {
      THandshakeMessage m(block, 0);
      TTLSHelloExtensions list;
      list.Parse(m, end);
      ReencodeHelloExtensions(list, end, TQbHandshakeType::htEncryptedExtensions);
    } catch (const EQbError&) {
    }
  }
}

}  // namespace ombrix::fuzz
