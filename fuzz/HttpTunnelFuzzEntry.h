// Entry point of the libFuzzer target http_tunnel_fuzz: arbitrary bytes as
// the answers of the HTTP tunnel's script. The tunnel connects (its start
// request stays open on its own thread while test requests ask for the
// port and the script's time-out), writes, waits for data, reads and closes;
// each request takes the next answer (its flag "OK:" or "ER:" and what
// follows, inside an HTTP answer). The script runs on a scripted web server
// on loopback that also serves as the proxy, so that no redirect leaves the
// machine. Every step has a deadline of a fraction of a second.
//
// Input: one option byte (bit 0: write before reading; bit 1: read in
// pieces of 5 bytes; bit 2: ask for data first; bit 3: credentials), then
// the answers, each a 16-bit big-endian length and the bytes (at most 16).
// An exception of the library's classes, or a transport that reports a
// failure, is the clean refusal; a crash, an overrun or a hang is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "HttpScriptInput.h"
#include "ScriptHttpServer.h"
#include "http/NXVioHttp.h"

namespace ombrix::fuzz {

inline void FuzzHttpTunnel(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t options = data[0];
  TScriptHttpServer& server = TScriptHttpServer::Get();
  server.Run(ScriptAnswers(data + 1, size - 1, 16), "a=c", [&] {
    THttpOptions http;
    http.Url = u"http://tunnel.example/tunnel.php";
    if (options & 8) {
      http.Username = u"fuzz";
      http.Password = u"pw";
    }
    TProxyOptions proxy;
    proxy.Hostname = u"127.0.0.1";
    proxy.Port = server.Port();
    TNXVioHttp tunnel(nullptr, &http, &proxy, u"db.example", 3306, TIPVersion::ivIPv4);
    tunnel.SetConnectionTimeout(1);
    tunnel.SetReceiveTimeout(1);
    auto step = [&tunnel] { tunnel.SetDeadline(TNXVio::MonotonicNowMs() + 150); };
    try {
      step();
      tunnel.Connect();
      if (options & 1) {
        step();
        const TBytes out(40, 'w');
        tunnel.Write(out, 0, static_cast<int32_t>(out.size()));
      }
      if (options & 4) {
        step();
        tunnel.WaitForData(100);
      }
      TBytes in(64);
      const int32_t piece = (options & 2) ? 5 : 64;
      for (int i = 0; i < 4; ++i) {
        step();
        if (tunnel.ReadNoWait(in, 0, piece) <= 0) break;
      }
    } catch (const Exception&) {
      // Refused: an exception of the library's classes.
    }
    step();
    try {
      tunnel.Close();
    } catch (const Exception&) {
    }
  });
}

}  // namespace ombrix::fuzz
