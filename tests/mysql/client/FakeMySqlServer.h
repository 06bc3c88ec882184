// A scripted MySQL server on a loopback port for the handshake and
// authentication tests: packet helpers, a greeting builder, a parser of the
// client's handshake response, the server-side checks of the password
// scrambles, and a pass-through "TLS" handler that records the switch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "LoopbackPeer.h"
#include "common/OracleShell.h"
#include "mysql/client/MySqlSession.h"
#include "transport/NXVioTcp.h"
#include "security/crypto/QbHash.h"

namespace ombrix::test {

using MyRSAKey::TPaddingMode;

// Plays the server side of the MySQL connection phase over a socket, so that tests can script each
// packet and judge the client's answers. ServerConn frames and numbers the packets, while the
// builders produce payloads for it and ParseResponse takes the client's reply apart. The scramble
// checks and ServerKey then decide whether that reply proves the password, using the same
// kScramble that the greeting sent. The pass-through handler stands in for TLS and leaves the
// bytes readable to the scripted server.
inline TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }
inline std::string S(const TBytes& b) { return std::string(b.begin(), b.end()); }

// The result, 0x000FF7DF, includes the database and plugin flags but neither connection attributes
// nor length-encoded authentication data, which ParseResponse does not read.
constexpr uint32_t kServerCaps = 0x000FF7FF & ~0x20u;  // everything but SSL and compression
// Contains no zero byte, because the protocol ends the scramble with one.
inline const uint8_t kScramble[20] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                      'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'};
// An OK payload: header, no affected rows, no insert id, status 2 (autocommit) and no warnings.
inline const TBytes kOk = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

// One connection seen from the server: packets with sequence checks.
struct ServerConn {
  int Fd;
  // One counter serves both directions, as in the protocol: a greeting sent as 0 expects the
  // response as 1 and is followed by 2.
  uint8_t Seq = 0;
  std::string* Failure;  // first problem seen by the server, reported by the test

  void Fail(const std::string& what) {
    // Keeps the first problem only, since later ones are often its consequences.
    if (Failure->empty()) *Failure = what;
  }
  void Send(const TBytes& payload) {
    // The header is a three-byte length, low byte first, and the sequence number: kOk sent first
    // gets 07 00 00 00. Payloads are not split, so they must stay below 16 MB.
    std::string p = {static_cast<char>(payload.size()), static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() >> 16), static_cast<char>(Seq++)};
    p.append(payload.begin(), payload.end());
    LoopbackPeer::Send(Fd, p);
  }
  // The next packet's payload; a wrong sequence number is recorded.
  TBytes Recv(bool* ok = nullptr) {
    std::string h = LoopbackPeer::Recv(Fd, 4);
    if (h.size() < 4) {
      // Passing ok makes the end of the connection an acceptable outcome for the caller; without
      // it, the end counts as a failure.
      if (ok) *ok = false;
      else Fail("connection ended before an expected packet");
      return {};
    }
    size_t len = uint8_t(h[0]) | (uint8_t(h[1]) << 8) | (uint8_t(h[2]) << 16);
    if (uint8_t(h[3]) != Seq) Fail("sequence " + std::to_string(uint8_t(h[3])) + ", expected " + std::to_string(Seq));
    // Continues from the client's number, not the expected one, so one slip is recorded once and
    // the next reply still fits. The byte wraps from 255 to 0.
    Seq = uint8_t(h[3]) + 1;
    if (ok) *ok = true;
    return B(LoopbackPeer::Recv(Fd, len));
  }
};

struct GreetingSpec {
  std::string Version = "8.0.33";
  uint32_t Caps = kServerCaps;
  std::string Plugin = "mysql_native_password";
  uint8_t ProtocolVersion = 10;
  // 20 scramble bytes plus the closing zero. Changing it alters only the announced length;
  // Greeting sends the same bytes regardless.
  int AuthLen = 21;
};

// Builds a version 10 handshake packet. The format splits two values: the scramble into 8 and 12
// bytes, and the capabilities into a low and a high half with the character set and status between
// them.
inline TBytes Greeting(const GreetingSpec& g) {
  TBytes p = {g.ProtocolVersion};
  p.insert(p.end(), g.Version.begin(), g.Version.end());
  p.push_back(0);
  // Connection id 42, low byte first.
  p.insert(p.end(), {42, 0, 0, 0});
  p.insert(p.end(), kScramble, kScramble + 8);
  p.push_back(0);
  p.push_back(uint8_t(g.Caps));
  p.push_back(uint8_t(g.Caps >> 8));
  p.push_back(45);
  p.insert(p.end(), {2, 0});
  p.push_back(uint8_t(g.Caps >> 16));
  p.push_back(uint8_t(g.Caps >> 24));
  p.push_back((g.Caps & CLIENT_PLUGIN_AUTH) ? uint8_t(g.AuthLen) : 0);
  p.insert(p.end(), 10, 0);
  p.insert(p.end(), kScramble + 8, kScramble + 20);
  p.push_back(0);
  if (g.Caps & CLIENT_PLUGIN_AUTH) {
    p.insert(p.end(), g.Plugin.begin(), g.Plugin.end());
    p.push_back(0);
  }
  return p;
}

// The data is appended untouched, so a caller that wants the zero after the scramble must include
// it.
inline TBytes SwitchRequest(const std::string& plugin, const TBytes& data) {
  TBytes p = {0xFE};
  p.insert(p.end(), plugin.begin(), plugin.end());
  p.push_back(0);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// The code goes low byte first: 1045 becomes 15 04. No SQL state is added; a caller that wants one
// puts its marker and state at the start of the text.
inline TBytes ErrPacket(int code, const std::string& text) {
  TBytes p = {0xFF, uint8_t(code), uint8_t(code >> 8)};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

struct HandshakeResponse {
  uint32_t Flags = 0;
  uint32_t MaxPacket = 0;
  uint8_t Charset = 0;
  std::string User;
  TBytes Auth;
  std::string Database;
  bool HasDatabase = false;
  std::string Plugin;
  bool HasPlugin = false;
};

// The fixed part is 32 bytes: flags, packet size, character set and 23 filler bytes. A bare SSL
// request is exactly that long, so it returns false for lack of a user name, yet Flags, MaxPacket
// and Charset are already filled in.
inline bool ParseResponse(const TBytes& p, uint32_t serverCaps, HandshakeResponse& r) {
  if (p.size() < 32) return false;
  r.Flags = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
  r.MaxPacket = p[4] | (p[5] << 8) | (p[6] << 16) | (uint32_t(p[7]) << 24);
  r.Charset = p[8];
  size_t pos = 32;
  auto cstr = [&](std::string& out) {
    size_t z = pos;
    while (z < p.size() && p[z] != 0) ++z;
    // Without a terminator neither the output nor the position changes, so the final length check
    // can notice the leftover bytes.
    if (z >= p.size()) return false;
    out.assign(p.begin() + pos, p.begin() + z);
    pos = z + 1;
    return true;
  };
  if (!cstr(r.User)) return false;
  if (pos >= p.size()) return false;
  // A single length byte, 0 when the client sends no authentication data.
  size_t n = p[pos++];
  if (pos + n > p.size()) return false;
  r.Auth.assign(p.begin() + pos, p.begin() + pos + n);
  pos += n;
  // The caller's serverCaps decide which optional fields are looked for, not the flags the client
  // sent.
  if (serverCaps & CLIENT_CONNECT_WITH_DB) r.HasDatabase = cstr(r.Database);
  if (serverCaps & CLIENT_PLUGIN_AUTH) r.HasPlugin = cstr(r.Plugin);
  // Leftover bytes make the parse fail. A plugin name missing altogether does not: it only leaves
  // HasPlugin false.
  return pos == p.size();
}

inline TBytes Sha1(const TBytes& d) { THash_SHA1 h; return h.ComputeHash(d); }
inline TBytes Sha256(const TBytes& d) { THash_SHA2_256 h; return h.ComputeHash(d); }

// What a server holding SHA1(SHA1(password)) checks.
inline bool NativeScrambleValid(const TBytes& reply, const std::string& password, const uint8_t* scramble) {
  // The client sends SHA1(password) xor SHA1(scramble + stored). Removing the mask yields
  // SHA1(password), whose hash must equal the stored value. An empty reply fails here, even for an
  // empty password.
  if (reply.size() != 20) return false;
  TBytes stored = Sha1(Sha1(B(password)));
  TBytes buf(40);
  std::memcpy(buf.data(), scramble, 20);
  std::memcpy(buf.data() + 20, stored.data(), 20);
  TBytes mask = Sha1(buf);
  TBytes h1(20);
  for (int i = 0; i < 20; ++i) h1[i] = reply[i] ^ mask[i];
  return Sha1(h1) == stored;
}

// What a caching_sha2_password server holding SHA256(SHA256(password)) checks.
inline bool CachingScrambleValid(const TBytes& reply, const std::string& password, const uint8_t* scramble) {
  if (reply.size() != 32) return false;
  TBytes stored = Sha256(Sha256(B(password)));
  TBytes buf(52);
  // Here the stored hash comes before the scramble, the reverse of the native method; swapping
  // them changes the mask and rejects correct replies.
  std::memcpy(buf.data(), stored.data(), 32);
  std::memcpy(buf.data() + 32, scramble, 20);
  TBytes mask = Sha256(buf);
  TBytes h1(32);
  for (int i = 0; i < 32; ++i) h1[i] = reply[i] ^ mask[i];
  return Sha256(h1) == stored;
}

// An RSA key pair made by openssl for the whole test program.
class ServerKey {
public:
  static ServerKey& Get() {
    // Generated on first use, as making a 2048-bit key is slow, and destroyed at program exit,
    // which removes the directory with the private key.
    static ServerKey k;
    return k;
  }
  bool Ok() const { return FOk; }
  const std::string& PublicPem() const { return FPublic; }
  // openssl's decryption of a ciphertext; "<failed>" when it refuses.
  std::string Decrypt(const TBytes& cipher, TPaddingMode mode) {
    // All calls share the same two file names, so concurrent server threads must take turns.
    std::lock_guard<std::mutex> lock(FLock);
    std::string in = FDir + "/c.bin", out = FDir + "/m.bin";
    // Removes the previous plain text, so that it cannot be read as the result of this call.
    std::remove(out.c_str());
    {
      // The enclosing block closes the file, which flushes it before openssl reads it.
      std::ofstream f(in, std::ios::binary);
      f.write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
    }
    std::string pad = mode == TPaddingMode::pmOAEP
                          ? "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1"
                          : "-pkeyopt rsa_padding_mode:pkcs1";
    if (!Shell("openssl pkeyutl -decrypt -inkey " + FDir + "/k.pem " + pad + " -in " + in + " -out " + out))
      return "<failed>";
    std::ifstream f(out, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  ~ServerKey() { Shell("rm -rf -- " + FDir); }

private:
  ServerKey() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string constant.
    char tmpl[] = "/tmp/ombrix-srvkey.XXXXXX";
    FDir = mkdtemp(tmpl);
    // The public key is derived only if the private one was made. After a failure Ok() is false,
    // and tests should ask it before using the key.
    FOk = Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + FDir + "/k.pem") &&
          Shell("openssl pkey -in " + FDir + "/k.pem -pubout -out " + FDir + "/k.pub");
    std::ifstream f(FDir + "/k.pub");
    std::stringstream s;
    s << f.rdbuf();
    FPublic = s.str();
  }
  static bool Shell(const std::string& cmd) { return test::Shell(cmd); }
  std::string FDir, FPublic;
  bool FOk = false;
  std::mutex FLock;
};

// Password xor scramble, the plain text of the RSA exchange.
inline std::string XorScramble(const std::string& plain, const uint8_t* scramble) {
  std::string out = plain;
  // The scramble repeats for longer passwords: byte 20 uses scramble[0] again. Applying the
  // function twice restores the input, so it also undoes a decrypted text.
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(uint8_t(out[i]) ^ scramble[i % 20]);
  return out;
}

// A "TLS" handler that passes bytes through a plain TCP transport and
// records when the session switched it to secure mode.
struct PassThroughContext : TNXIOContext {
  std::unique_ptr<TNXVioTcp> Vio;
  bool Secure = false;
};

class PassThroughTlsHandler : public TNXIOHandler {
public:
  // Opens an ordinary TCP connection and ignores the proxy, SSL and SSH options. The caller owns
  // the returned context.
  std::unique_ptr<TNXIOContext> Connect(const WideString& Server, int32_t Port, THttpOptions*,
                                        TProxyOptions*, TSSLOptions*, TSSHOptions*,
                                        TIPVersion IPVersion) override {
    auto c = std::make_unique<PassThroughContext>();
    c->Vio = std::make_unique<TNXVioTcp>(nullptr, WideString(), Server, Port, IPVersion);
    c->Vio->Connect();
    return c;
  }
  void Disconnect(TNXIOContext* c) override { Ctx(c)->Vio->Close(); }
  int32_t ReadNoWait(TNXIOContext* c, TBytes& b, int32_t o, int32_t n) override {
    return Ctx(c)->Vio->ReadNoWait(b, o, n);
  }
  int32_t Write(TNXIOContext* c, const TBytes& b, int32_t o, int32_t n) override {
    return Ctx(c)->Vio->Write(b, o, n);
  }
  bool WaitForData(TNXIOContext* c, int32_t t) override { return Ctx(c)->Vio->WaitForData(t); }
  int32_t GetTimeout(TNXIOContext*) override { return FTimeout; }
  // The timeout is only remembered for GetTimeout; it is not passed on to the socket.
  void SetTimeout(TNXIOContext*, int32_t v) override { FTimeout = v; }
  void SetIsSecure(TNXIOContext* c, bool v) override {
    Ctx(c)->Secure = v;
    // Counts every call, including those that pass false, over all contexts of this handler.
    ++SecureCalls;
  }
  bool GetIsSecure(TNXIOContext* c) override { return Ctx(c)->Secure; }

  int SecureCalls = 0;
  // A plain pointer set by the SetInternalIOHandler hook; this class neither uses nor deletes it.
  TNXIOHandler* Inner = nullptr;

private:
  // The cast is unchecked, so only contexts made by this class's Connect may be passed in.
  static PassThroughContext* Ctx(TNXIOContext* c) { return static_cast<PassThroughContext*>(c); }
  int32_t FTimeout = 0;
};

class DummySshHandler : public TNXIOHandler {
public:
  std::unique_ptr<TNXIOContext> Connect(const WideString&, int32_t, THttpOptions*, TProxyOptions*,
                                        TSSLOptions*, TSSHOptions*, TIPVersion) override {
    // Makes a session that unexpectedly takes the SSH route fail at once.
    throw Exception("not used");
  }
};

// Hooks that give a session the pass-through handler.
inline TMySqlTransportHooks PassThroughHooks() {
  TMySqlTransportHooks h;
  h.CreateSSLIOHandler = [] { return std::make_unique<PassThroughTlsHandler>(); };
  h.CreateSSHIOHandler = [] { return std::make_unique<DummySshHandler>(); };
  h.SetInternalIOHandler = [](TNXIOHandler& ssl, TNXIOHandler* inner) {
    // The cast relies on CreateSSLIOHandler above having made the handler; replace both hooks
    // together.
    static_cast<PassThroughTlsHandler&>(ssl).Inner = inner;
  };
  return h;
}

}  // namespace ombrix::test
