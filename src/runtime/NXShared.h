// Reference-counted objects: the shared-object base with an intrusive, atomic
// count, and a small intrusive pointer over it. Blobs, cursors, shared
// buffers and Variant payloads that several owners hold derive from
// TSharedObject.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace ombrix {

// A new object starts with one reference, owned by whoever created it.
// AddRef adds one; Release drops one and frees the object when the last one
// goes. Releasing an object that holds no reference is an internal
// consistency failure (it throws instead of freeing twice).
class TSharedObject {
public:
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  TSharedObject* AddRef() noexcept {
    FRefCount.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  void Release();
  // Same as Release: the object goes when its last reference does.
  void Free() { Release(); }
  int RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }
  // The object itself stands for its handle.
  void* GetGCHandle() noexcept { return this; }
  // Raises "Invalid SharedObject" for an object whose last reference is gone
  // (one caught while it is being destroyed).
  void CheckValid() const;
  // Lets an object that holds a connection (a server cursor) drop it; the
  // base holds none.
  virtual void Disconnect() {}

protected:
  virtual ~TSharedObject() = default;

private:
  std::atomic<int32_t> FRefCount{1};
};

// Intrusive pointer: holds one reference of its object.
template <class T>
class TSharedPtr {
public:
  TSharedPtr() noexcept = default;
  TSharedPtr(std::nullptr_t) noexcept {}
  // Takes a new reference of p.
  explicit TSharedPtr(T* p) noexcept : FPtr(p) { if (FPtr) FPtr->AddRef(); }
  // Takes over the reference the caller holds (a fresh object's first one).
  static TSharedPtr Adopt(T* p) noexcept { TSharedPtr r; r.FPtr = p; return r; }

  TSharedPtr(const TSharedPtr& o) noexcept : FPtr(o.FPtr) { if (FPtr) FPtr->AddRef(); }
  TSharedPtr(TSharedPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U>
  TSharedPtr(const TSharedPtr<U>& o) noexcept : FPtr(o.Get()) { if (FPtr) FPtr->AddRef(); }
  ~TSharedPtr() { Reset(); }

  TSharedPtr& operator=(const TSharedPtr& o) noexcept {
    TSharedPtr(o).Swap(*this);
    return *this;
  }
  TSharedPtr& operator=(TSharedPtr&& o) noexcept {
    TSharedPtr(std::move(o)).Swap(*this);
    return *this;
  }

  void Reset() noexcept {
    if (T* p = std::exchange(FPtr, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(FPtr, nullptr); }
  void Swap(TSharedPtr& o) noexcept { std::swap(FPtr, o.FPtr); }

  T* Get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  friend bool operator==(const TSharedPtr& a, const TSharedPtr& b) noexcept { return a.FPtr == b.FPtr; }

private:
  T* FPtr = nullptr;
};

// A new object whose first reference the pointer holds.
template <class T, class... Args>
TSharedPtr<T> MakeShared(Args&&... args) {
  return TSharedPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace ombrix
