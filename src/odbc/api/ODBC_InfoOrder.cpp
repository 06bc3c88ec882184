/*
 * Matches the sequence of SQLGetInfo types against several signatures side by side, each with its
 * own position and stray count. Step moves the live ones on by a call and returns the marks just
 * completed; a completed or failed signature stays parked at position -1 until Reset. FLock guards
 * the positions, while the signature table is built once and then just read.
 */
#include "odbc/api/ODBC_InfoOrder.h"

#include <initializer_list>
#include <vector>

namespace ombrix {

namespace {

struct TSignature {
  std::vector<uint16_t> Types;
  // Stray calls allowed: between two matches (PerGap) or in total.
  int32_t Allowed;
  bool PerGap;
  // After the sequence, wait for this type at any later call (0: none).
  uint16_t Final;
  uint8_t Mark;
};

const std::vector<TSignature>& Signatures() {
  static const std::vector<TSignature> list = [] {
    const std::vector<uint16_t> s1 = {23, 24, 81, 79, 83, 78, 81, 72, 82, 44,
                                      43, 144, 150, 167, 146, 151, 168, 111, 16};
    std::vector<uint16_t> s2 = s1;
    // Signature 2 repeats the 19 types of signature 1, adds four and then awaits 93, so signature
    // 1 is marked first.
    for (uint16_t t : {23, 24, 46, 17}) s2.push_back(t);
    return std::vector<TSignature>{
        {s1, 1, true, 0, TInfoOrderTracker::kSignature1},
        {s2, 1, true, 93, TInfoOrderTracker::kSignature2},
        {{23, 24, 46, 23, 17, 18, 7, 77, 152, 118, 92}, 1, false, 0, TInfoOrderTracker::kSignature3},
        {{23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6}, 0, false, 0, TInfoOrderTracker::kSignature4},
        {{23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}, 0, false, 0, TInfoOrderTracker::kSignature4},
        {{23, 24, 81, 52, 105, 17}, 0, false, 0, TInfoOrderTracker::kSignature5},
        {{23, 24, 52, 105, 17}, 0, false, 0, TInfoOrderTracker::kSignature5},
    };
  }();
  return list;
}

}  // namespace

void TInfoOrderTracker::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& s : FState) s = {0, 0};
}

uint8_t TInfoOrderTracker::Step(uint16_t infoType) {
  std::lock_guard<std::mutex> lock(FLock);
  uint8_t marks = 0;
  const auto& sigs = Signatures();
  // Indexes both arrays, so kCount must equal the number of entries in Signatures().
  for (size_t i = 0; i < kCount; ++i) {
    const TSignature& sig = sigs[i];
    TState& st = FState[i];
    if (st.Position < 0) continue;
    const auto count = static_cast<int32_t>(sig.Types.size());
    if (st.Position >= count) {
      // Only a final type is awaited; other calls leave it waiting.
      if (infoType == sig.Final) {
        marks |= sig.Mark;
        st.Position = -1;
      }
      continue;
    }
    if (infoType == sig.Types[static_cast<size_t>(st.Position)]) {
      ++st.Position;
      // With one stray per gap, 23, 5, 24 still matches, while 23, 5, 5, 24 fails at the second 5.
      if (sig.PerGap) st.Strays = 0;
      if (st.Position >= count && sig.Final == 0) {
        marks |= sig.Mark;
        st.Position = -1;
      }
    } else if (++st.Strays > sig.Allowed) {
      st.Position = -1;
    }
  }
  return marks;
}

}  // namespace ombrix
