#include "odbc/api/ODBC_Base.h"

#include <algorithm>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "provider/NXAccess.h"

namespace ombrix {

namespace {

// Every live handle object, keyed by its address: look-up, insertion and
// removal are hash operations under one lock, which look-ups (every call's
// validation) share with each other.
struct THandleRegistry {
  std::shared_mutex Lock;
  std::unordered_map<const TODBCObject*, THandleRef> Map;
};

std::atomic<THandleRegistry*> GRegistry{nullptr};

const char16_t SUnknownFailure[] = u"Unknown failure";
const char16_t SDriverNotStarted[] = u"The driver library has not been started";

void Unregister(const std::vector<TODBCObject*>& tree) {
  std::vector<THandleRef> refs;
  refs.reserve(tree.size());
  if (THandleRegistry* reg = GRegistry.load()) {
    std::lock_guard<std::shared_mutex> guard(reg->Lock);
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
  std::lock_guard<std::shared_mutex> guard(reg->Lock);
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
  std::lock_guard<std::recursive_mutex> guard(FErrorsLock);
  auto pos = std::find_if(FErrors.begin(), FErrors.end(),
                          [index](const TODBCError& e) { return e.SQLState < index; });
  FErrors.insert(pos, TODBCError{row, column, index, std::move(message)});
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
  std::lock_guard<std::recursive_mutex> guard(FErrorsLock);
  for (TODBCError& e : FErrors)
    if (e.RowNumber == -1 && static_cast<uint8_t>(e.SQLState) > LastWarningLevel) e.RowNumber = row;
}

void TODBCObject::ClearErrors() {
  // Nothing posted since the last clearing: nothing to take the lock for.
  if (FErrorCount.load(std::memory_order_acquire) == 0 && FErrorLevel.load(std::memory_order_relaxed) == 0)
    return;
  std::lock_guard<std::recursive_mutex> guard(FErrorsLock);
  FErrors.clear();
  FErrorCount.store(0, std::memory_order_release);
  FErrorLevel.store(0, std::memory_order_relaxed);
}

size_t TODBCObject::GetErrorCount() const { return FErrorCount.load(std::memory_order_acquire); }

bool TODBCObject::GetDiagRecord(int32_t recNumber, TODBCError& record) const {
  {
    std::lock_guard<std::recursive_mutex> guard(FErrorsLock);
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
    std::shared_lock<std::shared_mutex> guard(reg->Lock);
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

void FreeHandleObject(const THandleRef& obj) {
  if (!obj) return;
  std::vector<TODBCObject*> tree;
  obj->CollectTree(tree);
  Unregister(tree);
}

size_t LiveHandleCount() {
  THandleRegistry* reg = GRegistry.load();
  if (!reg) return 0;
  std::shared_lock<std::shared_mutex> guard(reg->Lock);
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
      obj.AddError(TSQLState::ss08S01, e.Message());
    } catch (const ENXTimeoutExpired& e) {
      obj.AddError(TSQLState::ssHYT00, e.Message());
    } catch (const Exception& e) {
      obj.AddError(state, e.Message());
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

void InitODBCBase() {
  if (!GRegistry.load()) GRegistry.store(new THandleRegistry);
}

void FiniODBCBase() {
  THandleRegistry* reg = GRegistry.exchange(nullptr);
  if (!reg) return;
  bool empty;
  {
    std::lock_guard<std::shared_mutex> guard(reg->Lock);
    empty = reg->Map.empty();
  }
  // Handles the application left allocated are not freed at unload: their
  // registry stays behind with them.
  if (empty) delete reg;
}

}  // namespace ombrix
