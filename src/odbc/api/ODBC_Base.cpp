#include "odbc/api/ODBC_Base.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "mysql/provider/MyClassesInfo.h"
#include "provider/NXAccess.h"

namespace ombrix {

namespace {

// A readers-writer lock for the registry: a reader (every call's
// validation) takes it with one atomic addition; a writer sets its bit,
// which turns new readers away, and waits until the readers in it left.
class TRegistryLock {
public:
  void lock_shared() noexcept {
    for (;;) {
      if ((FState.fetch_add(1, std::memory_order_acquire) & kWriter) == 0) return;
      Leave();
      uint32_t s = FState.load(std::memory_order_relaxed);
      while (s & kWriter) {
        FState.wait(s, std::memory_order_relaxed);
        s = FState.load(std::memory_order_relaxed);
      }
    }
  }
  void unlock_shared() noexcept { Leave(); }
  void lock() noexcept {
    uint32_t s = FState.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & kWriter) == 0) {
        if (FState.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire)) break;
        continue;
      }
      FState.wait(s, std::memory_order_relaxed);
      s = FState.load(std::memory_order_relaxed);
    }
    for (s = FState.load(std::memory_order_acquire); s != kWriter; s = FState.load(std::memory_order_acquire))
      FState.wait(s, std::memory_order_acquire);
  }
  void unlock() noexcept {
    FState.fetch_and(~kWriter, std::memory_order_release);
    FState.notify_all();
  }

private:
  static constexpr uint32_t kWriter = 0x80000000u;
  // A reader leaving while a writer waits wakes it.
  void Leave() noexcept {
    if (FState.fetch_sub(1, std::memory_order_release) & kWriter) FState.notify_all();
  }
  std::atomic<uint32_t> FState{0};
};

// Every live handle object, keyed by its address: look-up, insertion and
// removal are hash operations under one lock, which look-ups (every call's
// validation) share with each other.
struct THandleRegistry {
  TRegistryLock Lock;
  std::unordered_map<const TODBCObject*, THandleRef> Map;
};

std::atomic<THandleRegistry*> GRegistry{nullptr};

const char16_t SUnknownFailure[] = u"Unknown failure";
const char16_t SDriverNotStarted[] = u"The driver library has not been started";

void Unregister(const std::vector<TODBCObject*>& tree) {
  std::vector<THandleRef> refs;
  refs.reserve(tree.size());
  if (THandleRegistry* reg = GRegistry.load()) {
    std::lock_guard<TRegistryLock> guard(reg->Lock);
    for (TODBCObject* p : tree) {
      auto it = reg->Map.find(p);
      if (it == reg->Map.end()) continue;
      refs.push_back(std::move(it->second));
      reg->Map.erase(it);
    }
  }
  // The tree was collected parents first: dropping the references from the
  // back releases children before their owners. Destructors run here, outside
  // the registry lock.
  while (!refs.empty()) refs.pop_back();
}

}  // namespace

// ---------------------------------------------------------------- call lock

void TCallLock::lock() noexcept {
  const unsigned long self = pthread_self();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FDepth;
    return;
  }
  for (;;) {
    unsigned long expected = 0;
    if (FOwner.compare_exchange_strong(expected, self, std::memory_order_acquire)) break;
    // Counted before the owner is read again: a release either sees the
    // sleeper and wakes it, or happened before that read, which then finds
    // the lock free.
    FSleepers.fetch_add(1);
    const unsigned long holder = FOwner.load();
    if (holder != 0) FOwner.wait(holder);
    FSleepers.fetch_sub(1);
  }
  FDepth = 1;
}

bool TCallLock::try_lock() noexcept {
  const unsigned long self = pthread_self();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FDepth;
    return true;
  }
  unsigned long expected = 0;
  if (!FOwner.compare_exchange_strong(expected, self, std::memory_order_acquire)) return false;
  FDepth = 1;
  return true;
}

void TCallLock::unlock() noexcept {
  if (--FDepth != 0) return;
  FOwner.store(0);
  if (FSleepers.load() != 0) FOwner.notify_all();
}

// ---------------------------------------------------------------- handles

TODBCObject::TODBCObject(THandleType type, THandleRef owner)
    : FHandleType(type), FOwner(std::move(owner)) {}

TODBCObject::~TODBCObject() {
  if (FOwner && FInOwnerChildren) {
    std::lock_guard<std::recursive_mutex> guard(FOwner->FChildrenLock);
    auto& list = FOwner->FChildren;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
  }
  // Children hold references to their owner, so none is left by now.
  ClearErrors();
}

void TODBCObject::Register() {
  THandleRegistry* reg = GRegistry.load();
  if (!reg) throw Exception(SDriverNotStarted);
  if (FOwner) {
    std::lock_guard<std::recursive_mutex> guard(FOwner->FChildrenLock);
    FOwner->FChildren.push_back(this);
    FInOwnerChildren = true;
  }
  std::lock_guard<TRegistryLock> guard(reg->Lock);
  reg->Map.emplace(this, shared_from_this());
}

TODBCObject* TODBCObject::Root() noexcept {
  TODBCObject* p = this;
  while (p->FOwner) p = p->FOwner.get();
  return p;
}

size_t TODBCObject::GetChildCount() const {
  std::lock_guard<std::recursive_mutex> guard(FChildrenLock);
  return FChildren.size();
}

TODBCObject* TODBCObject::GetChild(size_t index) const {
  std::lock_guard<std::recursive_mutex> guard(FChildrenLock);
  return index < FChildren.size() ? FChildren[index] : nullptr;
}

std::vector<TODBCObject*>& TODBCObject::LockChildren() {
  FChildrenLock.lock();
  return FChildren;
}

void TODBCObject::UnlockChildren() { FChildrenLock.unlock(); }

void TODBCObject::CollectTree(std::vector<TODBCObject*>& into) {
  into.push_back(this);
  std::lock_guard<std::recursive_mutex> guard(FChildrenLock);
  for (TODBCObject* child : FChildren) child->CollectTree(into);
}

void TODBCObject::FreeChildren() {
  std::vector<TODBCObject*> tree;
  {
    std::lock_guard<std::recursive_mutex> guard(FChildrenLock);
    for (TODBCObject* child : FChildren) child->CollectTree(tree);
  }
  Unregister(tree);
}

void TODBCObject::InsertError(int64_t row, int32_t column, TSQLState index, WideString message) {
  // Made in its place in the list (a call reading a long value in pieces
  // posts one record a call).
  std::lock_guard<TCallLock> guard(FErrorsLock);
  TODBCError& record = *FErrors.emplace(PlaceOfRecord(index));
  record.RowNumber = row;
  record.ColumnNumber = column;
  record.SQLState = index;
  record.Message = std::move(message);
  RecordInserted(index);
}

void TODBCObject::InsertRecord(TODBCError record) {
  const TSQLState index = record.SQLState;
  std::lock_guard<TCallLock> guard(FErrorsLock);
  FErrors.insert(PlaceOfRecord(index), std::move(record));
  RecordInserted(index);
}

void TODBCObject::InsertSideRecord(TODBCError record) {
  std::lock_guard<TCallLock> guard(FErrorsLock);
  FErrors.push_back(std::move(record));
  FErrorCount.store(static_cast<uint32_t>(FErrors.size()), std::memory_order_release);
}

std::vector<TODBCError>::iterator TODBCObject::PlaceOfRecord(TSQLState index) {
  return std::find_if(FErrors.begin(), FErrors.end(), [index](const TODBCError& e) { return e.SQLState < index; });
}

void TODBCObject::RecordInserted(TSQLState index) {
  FErrorCount.store(static_cast<uint32_t>(FErrors.size()), std::memory_order_release);
  auto level = static_cast<uint8_t>(index);
  if (level > FErrorLevel.load(std::memory_order_relaxed))
    FErrorLevel.store(level, std::memory_order_relaxed);
}

void TODBCObject::AddError(TSQLState index, WideString message) {
  InsertError(-1, -1, index, std::move(message));
}

void TODBCObject::PostErrorCode(TSQLState index) {
  if (index != TSQLState::ssSuccess) InsertError(-1, -1, index, {});
}

void TODBCObject::SetRowOfErrors(int64_t row) {
  std::lock_guard<TCallLock> guard(FErrorsLock);
  for (TODBCError& e : FErrors)
    if (e.RowNumber == -1 && static_cast<uint8_t>(e.SQLState) > LastWarningLevel) e.RowNumber = row;
}

void TODBCObject::RemoveRowErrors(int64_t first, int64_t last) {
  std::lock_guard<TCallLock> guard(FErrorsLock);
  std::erase_if(FErrors, [first, last](const TODBCError& e) { return e.RowNumber >= first && e.RowNumber <= last; });
  uint8_t level = 0;
  for (const TODBCError& e : FErrors) level = std::max(level, static_cast<uint8_t>(e.SQLState));
  FErrorCount.store(static_cast<uint32_t>(FErrors.size()), std::memory_order_release);
  FErrorLevel.store(level, std::memory_order_relaxed);
}

void TODBCObject::ClearErrors() {
  // Nothing posted since the last clearing: nothing to take the lock for.
  if (FErrorCount.load(std::memory_order_acquire) == 0 && FErrorLevel.load(std::memory_order_relaxed) == 0)
    return;
  std::lock_guard<TCallLock> guard(FErrorsLock);
  FErrors.clear();
  FErrorCount.store(0, std::memory_order_release);
  FErrorLevel.store(0, std::memory_order_relaxed);
}

std::vector<TODBCError> TODBCObject::TakeRecords() {
  std::vector<TODBCError> taken;
  std::lock_guard<TCallLock> guard(FErrorsLock);
  taken.swap(FErrors);
  FErrorCount.store(0, std::memory_order_release);
  FErrorLevel.store(0, std::memory_order_relaxed);
  return taken;
}

void TODBCObject::PutBackRecords(std::vector<TODBCError> records) {
  for (TODBCError& record : records) InsertRecord(std::move(record));
}

size_t TODBCObject::GetErrorCount() const { return FErrorCount.load(std::memory_order_acquire); }

bool TODBCObject::GetDiagRecord(int32_t recNumber, TODBCError& record) const {
  {
    std::lock_guard<TCallLock> guard(FErrorsLock);
    if (recNumber < 1 || static_cast<size_t>(recNumber) > FErrors.size()) {
      record = TODBCError{};
      return false;
    }
    record = FErrors[static_cast<size_t>(recNumber) - 1];
  }
  WideString text = SDiagPrefix;
  if (!record.Message.empty()) {
    text += const_cast<TODBCObject*>(this)->MessagePrefix();
    text += record.Message;
  } else {
    text += Utf8ToWide(SQLStateEntry(record.SQLState).DefaultText);
  }
  record.Message = std::move(text);
  return true;
}

WideString TODBCObject::MessagePrefix() {
  TODBCObject* root = Root();
  if (root->HandleType() != THandleType::htEnvironment) return {};
  return root->RootMessagePrefix();
}

int32_t TODBCObject::EffectiveODBCVersion() const {
  return FOwner ? FOwner->EffectiveODBCVersion() : 0;
}

THandleRef IsValidHandle(SQLHANDLE handle, THandleType type, bool clear) {
  if (!handle) return {};
  THandleRegistry* reg = GRegistry.load();
  if (!reg) return {};
  THandleRef ref;
  {
    std::shared_lock<TRegistryLock> guard(reg->Lock);
    auto it = reg->Map.find(static_cast<const TODBCObject*>(handle));
    if (it == reg->Map.end()) return {};
    ref = it->second;
  }
  // The reference keeps the object alive from here on, whatever other threads
  // do with the handle.
  if (ref->HandleType() != type) return {};
  if (clear) ref->ClearErrors();
  return ref;
}

void TODBCObject::DestroyHandle(TODBCObject* obj) noexcept {
  if (!obj) return;
  THandleRef session;
  for (const THandleRef* o = &obj->FOwner; *o; o = &(*o)->FOwner)
    if ((*o)->HandleType() == THandleType::htConnection) {
      session = *o;
      break;
    }
  // The reference keeps the connection (and its lock) alive past the
  // deletion, which may drop the object's own reference to it.
  if (!session) {
    delete obj;
    return;
  }
  {
    std::lock_guard<TCallLock> guard(session->CallLock());
    delete obj;
  }
}

void FreeHandleObject(const THandleRef& obj) {
  if (!obj) return;
  std::vector<TODBCObject*> tree;
  obj->CollectTree(tree);
  Unregister(tree);
}

size_t LiveHandleCount() {
  THandleRegistry* reg = GRegistry.load();
  if (!reg) return 0;
  std::shared_lock<TRegistryLock> guard(reg->Lock);
  return reg->Map.size();
}

SQLRETURN ErrorLevelResult(const TODBCObject& obj) noexcept {
  uint8_t level = obj.ErrorLevel();
  if (level == 0) return SQL_SUCCESS;
  if (level <= LastWarningLevel) return SQL_SUCCESS_WITH_INFO;
  return SQL_ERROR;
}

void PostCurrentException(TODBCObject& obj, TSQLState state) noexcept {
  try {
    try {
      throw;
    } catch (const ENXLinkFailure& e) {
      // The client's error number (lost during the call, gone away) stays
      // with the record.
      TODBCError record;
      record.SQLState = TSQLState::ss08S01;
      record.Message = e.Message();
      record.NativeError = e.ErrorCode();
      obj.InsertRecord(std::move(record));
    } catch (const ENXTimeoutExpired& e) {
      obj.AddError(TSQLState::ssHYT00, e.Message());
    } catch (const Exception& e) {
      PostException(obj, state, e);
    } catch (const std::bad_alloc&) {
      obj.AddError(TSQLState::ssHY001);
    } catch (const std::exception& e) {
      obj.AddError(TSQLState::ssHY000, Utf8ToWide(e.what()));
    } catch (...) {
      obj.AddError(TSQLState::ssHY000, SUnknownFailure);
    }
  } catch (...) {
    // Not even a record could be made; the call still ends without throwing.
  }
}

namespace {
// The server's error for a statement stopped by KILL QUERY
// (ER_QUERY_INTERRUPTED, SQLSTATE 70100).
constexpr int32_t kQueryInterrupted = 1317;
}  // namespace

TODBCError ExceptionRecord(TSQLState state, const Exception& e) {
  TODBCError record;
  record.SQLState = state;
  record.Message = e.Message();
  const auto* my = dynamic_cast<const EMyError*>(&e);
  if (!my) return record;
  record.NativeError = my->ErrorCode();
  const AnsiString& given = my->SQLState();
  const bool wellFormed =
      given.size() == 5 && std::all_of(given.begin(), given.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
      });
  if (!wellFormed) return record;
  // A statement the server stopped at a KILL QUERY (a cancel whose word
  // reached the server as the statement ended, or a KILL from elsewhere)
  // was cancelled: HY008, the state ODBC 3 applications know, not the
  // server's 70100; the server's number and text stay with it.
  if (static_cast<uint8_t>(state) > NoDataLevel && my->ErrorCode() == kQueryInterrupted) {
    record.SQLState = TSQLState::ssHY008;
    return record;
  }
  if (static_cast<uint8_t>(state) > NoDataLevel && (given.compare(0, 2, "00") == 0 ||
                                                    given.compare(0, 2, "01") == 0 ||
                                                    given.compare(0, 2, "02") == 0)) {
    // An error the server names with a state of no error class (strict
    // mode's "Data truncated" comes as 01000) takes one: truncation 22001,
    // anything else HY000; the server's number stays with it.
    const int32_t code = my->ErrorCode();
    record.SQLState = code == 1265 || code == 1406 ? TSQLState::ss22001 : TSQLState::ssHY000;
    return record;
  }
  // A state of the table above "no data" is posted as its index; any other
  // keeps the severity of `state` and reads as the server's text.
  const TSQLState known = SQLStateByODBC3(given);
  if (static_cast<uint8_t>(known) > NoDataLevel)
    record.SQLState = known;
  else
    record.StateText = given;
  return record;
}

void PostException(TODBCObject& obj, TSQLState state, const Exception& e) {
  obj.InsertRecord(ExceptionRecord(state, e));
}

void InitODBCBase() {
  if (!GRegistry.load()) GRegistry.store(new THandleRegistry);
}

void FiniODBCBase() {
  THandleRegistry* reg = GRegistry.exchange(nullptr);
  if (!reg) return;
  bool empty;
  {
    std::lock_guard<TRegistryLock> guard(reg->Lock);
    empty = reg->Map.empty();
  }
  // Handles the application left allocated are not freed at unload: their
  // registry stays behind with them.
  if (empty) delete reg;
}

}  // namespace ombrix
