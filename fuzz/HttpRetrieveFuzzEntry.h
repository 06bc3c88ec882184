// Entry point of the libFuzzer target http_retrieve_fuzz: arbitrary bytes as
// the answers a web server gives one request of the HTTP client, which
// follows them as it follows a real server's: redirects (absolute and
// relative locations, cookies, a change of origin that drops the
// credentials, https refused without a TLS handler), a Digest or Basic
// challenge answered once with the credentials, error answers with their
// text, and the final body. The server is a scripted one on loopback that
// also serves as the HTTP proxy, so that no redirect leaves the machine.
//
// Input: one option byte (bit 0: credentials "fuzz"/"pw"; bit 1: a POST
// with a body instead of a GET; bit 2: read the final body in pieces), then
// the answers, each a 16-bit big-endian length and the bytes (at most 12).
// An exception of the library's classes is the clean refusal; a crash, an
// overrun or a hang is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "HttpScriptInput.h"
#include "ScriptHttpServer.h"
#include "http/QbHttp.h"

namespace ombrix::fuzz {

inline void FuzzHttpRetrieve(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t options = data[0];
  TScriptHttpServer& server = TScriptHttpServer::Get();
  server.Run(ScriptAnswers(data + 1, size - 1, 12), std::string(), [&] {
    TNXHttpWebRequest request("http://fuzz.example/start?x=1");
    TQbWebProxy proxy;
    proxy.Address = "127.0.0.1";
    proxy.Port = server.Port();
    request.SetProxy(proxy);
    request.SetMaximumAutomaticRedirections(4);
    request.SetMaximumAutomaticReconnections(0);
    request.SetReadWriteTimeout(2);
    if (options & 1) {
      TQbNetworkCredential credentials;
      credentials.UserName = "fuzz";
      credentials.Password = "pw";
      request.SetCredentials(credentials);
    }
    if (options & 2) {
      request.SetMethod(TQbRequestMethod::rmPOST);
      request.SetContentLength(5);
      request.WriteBuffer(TBytes{'h', 'e', 'l', 'l', 'o'});
    }
    try {
      std::unique_ptr<TQbHttpWebResponse> response = request.GetResponse();
      if (options & 4) {
        TBytes piece(13);
        while (response->ReadBuffer(piece, 0, 13) > 0) {
        }
      } else {
        response->ReadAsBytes();
      }
    } catch (const Exception&) {
      // Refused: an exception of the library's classes.
    }
  });
}

}  // namespace ombrix::fuzz
