// libFuzzer target: proxy replies to the HTTP CONNECT and SOCKS negotiations.
#include "ProxyReplyFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<>, ombrix::fuzz::FuzzProxyReply)
