// Where the values of one received row lie: per column a NULL flag, the
// offset of the value's first byte in the row and its length. The row itself
// stays in the packet layer's buffer; nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix {

struct TMySqlBind {
  bool IsNull = false;
  int32_t Offset = 0;
  int32_t Length = 0;
};

class TMySqlBinds {
public:
  explicit TMySqlBinds(int32_t Count);
  TMySqlBinds(const TMySqlBinds&) = delete;
  TMySqlBinds& operator=(const TMySqlBinds&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FBinds.size()); }
  TMySqlBind& operator[](int32_t Index) { return FBinds[static_cast<size_t>(Index)]; }
  const TMySqlBind& operator[](int32_t Index) const { return FBinds[static_cast<size_t>(Index)]; }
  // The column's entry; an index outside the array fails an internal check.
  const TMySqlBind& At(int32_t Index) const;

  // The message the offsets refer to, and its length in bytes.
  const uint8_t* Row = nullptr;
  int32_t RowLength = 0;

private:
  std::vector<TMySqlBind> FBinds;
};

}  // namespace ombrix
