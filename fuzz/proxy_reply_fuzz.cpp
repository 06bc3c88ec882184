// libFuzzer target: proxy replies to the HTTP CONNECT and SOCKS negotiations.
#include "ProxyReplyFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzProxyReply(data, size);
  return 0;
}
