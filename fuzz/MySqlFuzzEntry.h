// Entry points shared by the libFuzzer target and the bounded replay test:
// they feed arbitrary bytes as the server's side of a connection to the
// packet layer and to the handshake and authentication exchange. Any
// EMySqlException (or the documented ArgumentException) is a clean refusal;
// a crash, hang, overrun or other exception is a finding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mysql/client/MySqlNet.h"
#include "mysql/client/MySqlSession.h"
#include "runtime/CLRClasses.h"

namespace ombrix::fuzz {

// A transport over fixed bytes: reads give the script (in pieces of at most
// Chunk bytes when set) and then end of stream; writes are collected.
class TScriptVio : public TNXVio {
public:
  explicit TScriptVio(TBytes input = {}, int32_t chunk = 0) : Input(std::move(input)), Chunk(chunk) {}
  ~TScriptVio() override { Close(); }

  void Connect() override { TryConnect(); }
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    size_t left = Input.size() - InPos;
    size_t n = std::min(left, static_cast<size_t>(Count > 0 ? Count : 0));
    if (Chunk > 0) n = std::min(n, static_cast<size_t>(Chunk));
    if (n > 0) std::memcpy(Buffer.data() + Offset, Input.data() + InPos, n);
    InPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) override {
    if (Count <= 0) return 0;
    Output.insert(Output.end(), Buffer.begin() + Offset, Buffer.begin() + Offset + Count);
    return Count;
  }
  bool WaitForData(int32_t) override { return InPos < Input.size(); }

  TBytes Input;
  size_t InPos = 0;
  int32_t Chunk = 0;
  TBytes Output;
};

// Packet framing: receive messages and run the readers over them.
inline void FuzzPacketFraming(const uint8_t* data, size_t size) {
  TMySqlNet net;
  net.SetMaxPacketSize(1 << 20);
  auto vio = std::make_unique<TScriptVio>(TBytes(data, data + size), 7);
  vio->Connect();
  net.SetVio(std::move(vio));
  net.SetRowCount(3);
  for (int i = 0; i < 64; ++i) {
    try {
      net.ReceiveRow();
    } catch (const EMySqlException&) {
      return;  // short stream, order, size or a server error
    }
    (void)net.GetPacketType(i == 0);
    try {
      while (net.GetPosition() < net.GetLength()) {
        int64_t len = net.ReadFieldLength();
        if (len > 0) (void)net.ReadString(static_cast<int32_t>(std::min<int64_t>(len, 1 << 20)));
        (void)net.ReadString();
      }
    } catch (const EMySqlException&) {
    } catch (const ArgumentException&) {
    }
    net.SetPosition(0);
    try {
      (void)net.ReadByte();
      (void)net.ReadInt16();
      (void)net.ReadInt24();
      (void)net.ReadInt32();
      (void)net.ReadInt64();
      (void)net.ReadDouble();
    } catch (const EMySqlException&) {
    } catch (const ArgumentException&) {
    }
  }
}

// Greeting, handshake response and the authentication exchange.
inline void FuzzHandshake(const uint8_t* data, size_t size) {
  TMySqlSession session;
  session.Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_PIPE;  // keeps the given transport
  session.Net().SetMaxPacketSize(1 << 20);
  session.Net().SetVio(std::make_unique<TScriptVio>(TBytes(data, data + size)));
  session.SecureAuth = (size & 1) != 0;
  // The RSA exchange is reached without TLS only when allowed.
  session.AllowPublicKeyRetrieval = true;
  try {
    session.Connect("fuzz", "user", "password", "db", 3306, 0);
  } catch (const EMySqlException&) {
  } catch (const ArgumentException&) {
  } catch (const Exception& e) {
    // The RSA key reader's own refusals.
    const AnsiString m = e.what();
    if (m != "Key is broken" && m != "Unexpected end of data packet" &&
        m.rfind("An error occurred when encrypting data", 0) != 0)
      throw;
  }
}

// The target takes its first byte to pick the parser.
inline void FuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (data[0] & 1)
    FuzzHandshake(data + 1, size - 1);
  else
    FuzzPacketFraming(data + 1, size - 1);
}

}  // namespace ombrix::fuzz
