// The base of every handle object, the registry of live handles and the frame
// that every exported function runs in.
//
// Ownership: the registry holds the owning reference of every live handle, and
// every child holds a reference to its owner. A call pins its handle by taking
// a reference during validation, so a handle freed on another thread meanwhile
// is only unregistered; it is destroyed when the last call using it returns,
// and an owner is never destroyed before its children.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/ODBC_Errors.h"

namespace ombrix {

enum class THandleType : uint8_t { htEnvironment = 1, htConnection = 2, htStatement = 3, htDescriptor = 4 };

class TODBCObject;
using THandleRef = std::shared_ptr<TODBCObject>;

// The lock a call holds on its handle: recursive (a call may enter another
// function on the same handle), taken with one atomic exchange when free;
// a thread finding it held by another sleeps until it is released.
class TCallLock {
public:
  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

private:
  // The holding thread (0: free), its depth of nested holds, and the
  // threads sleeping until the lock is released.
  std::atomic<unsigned long> FOwner{0};
  unsigned FDepth = 0;
  std::atomic<unsigned> FSleepers{0};
};

// A call a driver manager makes on its own right after a call of the
// application, before the application can read that call's records: iODBC
// asks SQLGetInfo for SQL_CURSOR_COMMIT_BEHAVIOR and then
// SQL_CURSOR_ROLLBACK_BEHAVIOR after a connect, and SQLNumResultCols after an
// execution. After a warning such a call keeps the records, so that the
// application still reads them (see TODBCObject::AwaitFollowUp).
enum class TManagerFollowUp : uint8_t { mfNone, mfCommitBehavior, mfRollbackBehavior, mfNumResultCols };

// The text every diagnostic message starts with.
inline constexpr char16_t SDiagPrefix[] = u"[Ombrix][ODBC]";

class TODBCObject : public std::enable_shared_from_this<TODBCObject> {
public:
  TODBCObject(THandleType type, THandleRef owner);
  TODBCObject(const TODBCObject&) = delete;
  TODBCObject& operator=(const TODBCObject&) = delete;
  virtual ~TODBCObject();

  // Creates a handle object and enters it in its owner's children and in the
  // registry. A failure leaves nothing registered and propagates.
  // The object is destroyed under its connection's call lock (see
  // DestroyHandle).
  template <class T, class... Args>
  static std::shared_ptr<T> NewHandle(Args&&... args) {
    std::shared_ptr<T> obj(new T(std::forward<Args>(args)...), [](T* p) { DestroyHandle(p); });
    obj->Register();
    return obj;
  }
  // Deletes a handle object whose last reference went. A statement or
  // descriptor may still hold a prepared statement or a result on its
  // connection's one server session, and its last reference may go on any
  // thread after any call (a cancel that pinned it, a call that returned
  // after another thread freed it): the deletion holds the connection's call
  // lock, so closing what it held on the server never writes while another
  // call of the connection reads.
  static void DestroyHandle(TODBCObject* obj) noexcept;

  THandleType HandleType() const noexcept { return FHandleType; }
  TODBCObject* Owner() const noexcept { return FOwner.get(); }
  const THandleRef& OwnerRef() const noexcept { return FOwner; }
  // The value given to the application.
  SQLHANDLE Handle() noexcept { return static_cast<void*>(this); }
  // The handle at the top of this handle's tree.
  TODBCObject* Root() noexcept;

  // Children, each read under the children lock.
  size_t GetChildCount() const;
  TODBCObject* GetChild(size_t index) const;
  // The locked list, for callers that walk it; UnlockChildren releases it.
  std::vector<TODBCObject*>& LockChildren();
  void UnlockChildren();
  // Unregisters every child and everything below it (each dies when no call
  // uses it any more).
  void FreeChildren();

  // Diagnostics. Records are kept most severe first.
  void InsertError(int64_t row, int32_t column, TSQLState index, WideString message);
  void InsertRecord(TODBCError record);
  // A record of a call that ran beside the handle's running call (a cancel
  // from another thread that failed): it is read with the others, after
  // them, but leaves the level, and so the running call's answer, alone.
  void InsertSideRecord(TODBCError record);
  void AddError(TSQLState index, WideString message = {});
  void PostErrorCode(TSQLState index);
  // Gives the records above warning level that carry no row number the row
  // `row` (a failure that belongs to one parameter set).
  void SetRowOfErrors(int64_t row);
  // Drops the records of rows `first` to `last` (a parameter batch that runs
  // again set by set posts them anew).
  void RemoveRowErrors(int64_t first, int64_t last);
  void ClearErrors();
  // Takes every record out (the handle is left without any), for a caller
  // that posts them again later with PutBackRecords (each in its place).
  std::vector<TODBCError> TakeRecords();
  void PutBackRecords(std::vector<TODBCError> records);
  // The manager's call that is to find this handle's records as the last
  // call left them (they belong to the application's call before it); every
  // call takes the mark, so only the very next call can be that one.
  void AwaitFollowUp(TManagerFollowUp call) noexcept { FAwaitedFollowUp.store(call, std::memory_order_relaxed); }
  // Most calls find no mark: they neither write nor lock the bus for it.
  TManagerFollowUp TakeAwaitedFollowUp() noexcept {
    if (FAwaitedFollowUp.load(std::memory_order_relaxed) == TManagerFollowUp::mfNone) return TManagerFollowUp::mfNone;
    return FAwaitedFollowUp.exchange(TManagerFollowUp::mfNone, std::memory_order_relaxed);
  }
  void DropAwaitedFollowUp() noexcept {
    if (FAwaitedFollowUp.load(std::memory_order_relaxed) != TManagerFollowUp::mfNone)
      FAwaitedFollowUp.store(TManagerFollowUp::mfNone, std::memory_order_relaxed);
  }
  size_t GetErrorCount() const;
  // Record RecNumber (1-based) with its composed message; false and an empty
  // record when there is none.
  bool GetDiagRecord(int32_t recNumber, TODBCError& record) const;
  // The highest index posted since the last clearing; 0 when none.
  uint8_t ErrorLevel() const noexcept { return FErrorLevel.load(std::memory_order_relaxed); }
  // "[<DBMS>]" when the root handle is an environment, else empty.
  WideString MessagePrefix();

  // The ODBC version that selects ODBC 2 or 3 states for this handle's
  // records: an owner's by default.
  virtual int32_t EffectiveODBCVersion() const;
  // Held by an exported function for the whole of its work on this handle,
  // so that calls on one handle from several threads run one after another
  // and each call's SQLRETURN follows from its own records.
  TCallLock& CallLock() noexcept { return FCallLock; }

  // Whether SQLFreeHandle must refuse this handle (a statement's implicit
  // descriptor).
  virtual bool IsImplicitDescriptor() const { return false; }
  // Header fields of statement diagnostics.
  virtual int64_t DiagRowCount() const { return 0; }
  virtual int64_t DiagCursorRowCount() const { return 0; }

protected:
  // The root handle's part of MessagePrefix.
  virtual WideString RootMessagePrefix() const { return {}; }

private:
  void Register();
  void CollectTree(std::vector<TODBCObject*>& into);
  // Under FErrorsLock: where a record of that state goes (most severe
  // first, after the records of its own state), and the count and level
  // after one went in.
  std::vector<TODBCError>::iterator PlaceOfRecord(TSQLState index);
  void RecordInserted(TSQLState index);

  const THandleType FHandleType;
  const THandleRef FOwner;
  TCallLock FCallLock;
  mutable std::recursive_mutex FChildrenLock;
  std::vector<TODBCObject*> FChildren;
  // (A call lock: taken with one atomic exchange, as every call that posts
  // a record or finds records to clear takes it.)
  mutable TCallLock FErrorsLock;
  std::vector<TODBCError> FErrors;
  std::atomic<uint8_t> FErrorLevel{0};
  // The number of records, written under FErrorsLock and read without it:
  // every call clears the diagnostics, and most find none to clear.
  std::atomic<uint32_t> FErrorCount{0};
  std::atomic<TManagerFollowUp> FAwaitedFollowUp{TManagerFollowUp::mfNone};
  bool FInOwnerChildren = false;

  friend void FreeHandleObject(const THandleRef& obj);
};

// The live handle object of that type at that address, pinned for the caller,
// or null. With Clear, the handle's diagnostics are emptied. Never posts.
THandleRef IsValidHandle(SQLHANDLE handle, THandleType type, bool clear);

// Unregisters a handle and everything below it; each object is destroyed when
// the last reference (a call still using it, a child) goes.
void FreeHandleObject(const THandleRef& obj);

// Number of live handles (for checks and tests).
size_t LiveHandleCount();

// The SQLRETURN that a handle's ErrorLevel gives.
SQLRETURN ErrorLevelResult(const TODBCObject& obj) noexcept;

// Turns the exception being handled into one record on the handle: an
// Exception gives `state` with its message (a lost connection 08S01, an expired
// query time-out HYT00), an allocation failure HY001, any
// other failure HY000. Never throws.
void PostCurrentException(TODBCObject& obj, TSQLState state = TSQLState::ssHY000) noexcept;
// The record of one exception: `state` with its message. A MySQL error
// keeps its number as the native error and the SQLSTATE the server gave: a
// state the table knows becomes its index (so that ODBC 2 applications read
// its ODBC 2 state), any other well-formed state stays as its text with the
// severity of `state`.
TODBCError ExceptionRecord(TSQLState state, const Exception& e);
// Posts ExceptionRecord(state, e) on the handle.
void PostException(TODBCObject& obj, TSQLState state, const Exception& e);

// Runs work inside the exception guard.
template <class F>
void Guarded(TODBCObject& obj, F&& work, TSQLState state = TSQLState::ssHY000) noexcept {
  try {
    work();
  } catch (...) {
    PostCurrentException(obj, state);
  }
}

void InitODBCBase();
void FiniODBCBase();

}  // namespace ombrix
