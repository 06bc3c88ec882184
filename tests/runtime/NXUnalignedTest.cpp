#include "runtime/NXUnaligned.h"

#include <array>

#include <gtest/gtest.h>

using namespace ombrix;

// Stores at an odd address lay the bytes out in the named order, whatever the
// host's, and the loads read them back from there.
TEST(Unaligned, StoresAndLoadsInBothByteOrdersAtAnyAddress) {
  std::array<uint8_t, 13> b{};
  uint8_t* p = b.data() + 3;
  StoreLE<uint16_t>(p, 0x0102);
  EXPECT_EQ(p[0], 0x02);
  EXPECT_EQ(p[1], 0x01);
  EXPECT_EQ(LoadLE<uint16_t>(p), 0x0102);
  EXPECT_EQ(LoadBE<uint16_t>(p), 0x0201);
  StoreBE<uint32_t>(p, 0x0A0B0C0Du);
  EXPECT_EQ(p[0], 0x0A);
  EXPECT_EQ(p[3], 0x0D);
  EXPECT_EQ(LoadBE<uint32_t>(p), 0x0A0B0C0Du);
  EXPECT_EQ(LoadLE<uint32_t>(p), 0x0D0C0B0Au);
  StoreLE<uint64_t>(p + 1, 0x1122334455667788ull);
  EXPECT_EQ(p[1], 0x88);
  EXPECT_EQ(p[8], 0x11);
  EXPECT_EQ(LoadLE<uint64_t>(p + 1), 0x1122334455667788ull);
  EXPECT_EQ(LoadBE<uint64_t>(p + 1), 0x8877665544332211ull);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[12], 0);

  double d = -2.5;
  PutUnaligned(b.data() + 1, d);
  EXPECT_EQ(GetUnaligned<double>(b.data() + 1), d);
  int x = 0;
  PutUnalignedPtr(b.data() + 1, &x);
  EXPECT_EQ(GetUnalignedPtr(b.data() + 1), &x);
  EXPECT_EQ(BytePtr(static_cast<const void*>(b.data()), 5), b.data() + 5);
}
