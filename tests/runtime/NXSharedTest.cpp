/*
 * Checks reference counting with an object whose destructor bumps a counter held by the test, so
 * frees can be seen from outside. One test passes a single object between smart pointers, the
 * other changes its count from four threads at once.
 */
#include "runtime/NXShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ombrix;

namespace {

class TCounted : public TSharedObject {
public:
  explicit TCounted(std::atomic<int>* frees) : FFrees(frees) {}
  ~TCounted() override { ++*FFrees; }

private:
  std::atomic<int>* FFrees;
};

}  // namespace

TEST(NXShared, PointerOwnership) {
  std::atomic<int> frees{0};
  {
    TSharedPtr<TCounted> a = MakeShared<TCounted>(&frees);
    EXPECT_EQ(a->RefCount(), 1);
    TSharedPtr<TCounted> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    TSharedPtr<TSharedObject> base = b;  // converts and shares
    EXPECT_EQ(a->RefCount(), 3);
    b.Reset();
    base = nullptr;
    EXPECT_EQ(a->RefCount(), 1);
    TCounted* raw = a.Detach();
    EXPECT_FALSE(a);
    // Detach gives up the pointer without lowering the count and Adopt takes it without raising
    // it, so the count is still 1 after the move.
    TSharedPtr<TCounted> again = TSharedPtr<TCounted>::Adopt(raw);
    TSharedPtr<TCounted> moved = std::move(again);
    EXPECT_FALSE(again);
    EXPECT_EQ(moved->RefCount(), 1);
    EXPECT_EQ(frees.load(), 0);
  }
  EXPECT_EQ(frees.load(), 1);
}

TEST(NXShared, CountsAcrossThreads) {
  std::atomic<int> frees{0};
  auto* obj = new TCounted(&frees);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([obj] {
      for (int i = 0; i < 10000; ++i) {
        obj->AddRef();
        obj->Release();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(frees.load(), 0);
  // The reference from new keeps the object alive until here.
  obj->Release();
  EXPECT_EQ(frees.load(), 1);
}
