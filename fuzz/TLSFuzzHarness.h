// The record plumbing of the TLS handshake harnesses: what a record layer
// wrote, and bytes fed to it as received records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "security/tls/QbLayers.h"
#include "security/tls/QbPipe.h"
#include "security/tls/QbReceiveBuffer.h"

namespace ombrix::fuzz {

// What the layer has written since the last call.
inline TBytes DrainLayer(TRecordLayer& layer) {
  TQbReadResult result;
  if (!layer.PipeReader().TryRead(result) || !result.Buffer) return {};
  TBytes bytes = result.Buffer->ToArray();
  layer.PipeReader().AdvanceTo(result.Buffer->GetEndPos());
  return bytes;
}

// Feeds bytes to the layer as received records, piece by piece (a piece of
// 0: all at once), until they are used up or the layer shut down; with
// drainEach what the layer wrote is drained after each piece. EQbError
// passes to the caller.
inline void FeedRecords(TRecordLayer& layer, TRecordMessage& in, TReceiveBuffer& application, const uint8_t* data,
                        size_t size, size_t piece, bool drainEach) {
  size_t at = 0;
  do {
    const size_t n = piece == 0 ? size - at : std::min(piece, size - at);
    in.CheckAndRealloc(static_cast<int32_t>(n));
    std::copy(data + at, data + at + n, in.Data.begin() + in.WriteOffset);
    in.WriteOffset += static_cast<int32_t>(n);
    at += n;
    int32_t needed = 0;
    const TQbSSLStatus status = layer.ProcessMessage(in, application, needed);
    if (drainEach) DrainLayer(layer);
    if (status == TQbSSLStatus::ssShuttedDown) return;
  } while (at < size);
}

}  // namespace ombrix::fuzz
