// Records and enumerations shared by the ODBC layer.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// The width of the application's wide characters.
enum class TUnicodeType : uint8_t { utUnknown = 0, utUTF16 = 1, utUCS4 = 2 };

// The unit of the lengths the application passes with input strings.
enum class TUnicodeCharLength : uint8_t { ulUnknown = 0, ulInChars = 1, ulInBytes = 2 };

// What the driver has decided about one application's strings; one per
// environment, read by all its connections, statements and descriptors. The
// fields may be read by one thread while another connect decides them, so they
// are atomic (relaxed: each is a single independent byte).
struct TUnicodeInfo {
  std::atomic<TUnicodeType> UnicodeType{TUnicodeType::utUnknown};
  std::atomic<TUnicodeCharLength> CharLength{TUnicodeCharLength::ulUnknown};

  TUnicodeInfo() = default;
  TUnicodeInfo(TUnicodeType type, TUnicodeCharLength unit) : UnicodeType(type), CharLength(unit) {}
  TUnicodeInfo(const TUnicodeInfo&) = delete;
  TUnicodeInfo& operator=(const TUnicodeInfo&) = delete;

  TUnicodeType Type() const { return UnicodeType.load(std::memory_order_relaxed); }
  TUnicodeCharLength Unit() const { return CharLength.load(std::memory_order_relaxed); }
  void SetType(TUnicodeType t) { UnicodeType.store(t, std::memory_order_relaxed); }
  void SetUnit(TUnicodeCharLength u) { CharLength.store(u, std::memory_order_relaxed); }

  // Bytes per application character: 4 for UCS-4, else 2 (an undecided width
  // is treated as UTF-16 everywhere).
  unsigned CharSize() const { return Type() == TUnicodeType::utUCS4 ? 4u : 2u; }
};

}  // namespace ombrix
