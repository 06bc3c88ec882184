// Statement attributes: many are fields of the statement's descriptors and
// are only forwarded; the cursor attributes become record-set options.
#include <algorithm>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Statement.h"

namespace ombrix {

namespace {

// Reads and writes the statement attributes an application addresses by number. Both methods are
// one switch over the attribute: a value either lives in a field of the statement or is passed on
// to one of its four descriptors, ARD, APD, IRD and IPD. Cursor type, scrollability and
// sensitivity are three views of the single field CursorKind, so setting one can change what the
// others read back. Problems are reported through AddError, sometimes as a warning after an
// adjusted value has been stored.
constexpr int32_t SQL_ATTR_QUERY_TIMEOUT = 0;
constexpr int32_t SQL_ATTR_MAX_ROWS = 1;
constexpr int32_t SQL_ATTR_NOSCAN = 2;
constexpr int32_t SQL_ATTR_MAX_LENGTH = 3;
constexpr int32_t SQL_ATTR_ROW_BIND_TYPE = 5;
constexpr int32_t SQL_ATTR_CURSOR_TYPE = 6;
constexpr int32_t SQL_ATTR_CONCURRENCY = 7;
constexpr int32_t SQL_ATTR_KEYSET_SIZE = 8;
constexpr int32_t SQL_ROWSET_SIZE = 9;
constexpr int32_t SQL_ATTR_SIMULATE_CURSOR = 10;
constexpr int32_t SQL_ATTR_RETRIEVE_DATA = 11;
constexpr int32_t SQL_ATTR_USE_BOOKMARKS = 12;
constexpr int32_t SQL_ATTR_ROW_NUMBER = 14;
constexpr int32_t SQL_ATTR_ENABLE_AUTO_IPD = 15;
constexpr int32_t SQL_ATTR_FETCH_BOOKMARK_PTR = 16;
constexpr int32_t SQL_ATTR_PARAM_BIND_OFFSET_PTR = 17;
constexpr int32_t SQL_ATTR_PARAM_BIND_TYPE = 18;
constexpr int32_t SQL_ATTR_PARAM_OPERATION_PTR = 19;
constexpr int32_t SQL_ATTR_PARAM_STATUS_PTR = 20;
constexpr int32_t SQL_ATTR_PARAMS_PROCESSED_PTR = 21;
constexpr int32_t SQL_ATTR_PARAMSET_SIZE = 22;
constexpr int32_t SQL_ATTR_ROW_BIND_OFFSET_PTR = 23;
constexpr int32_t SQL_ATTR_ROW_OPERATION_PTR = 24;
constexpr int32_t SQL_ATTR_ROW_STATUS_PTR = 25;
constexpr int32_t SQL_ATTR_ROWS_FETCHED_PTR = 26;
constexpr int32_t SQL_ATTR_ROW_ARRAY_SIZE = 27;
constexpr int32_t SQL_ATTR_APP_ROW_DESC = 10010;
constexpr int32_t SQL_ATTR_APP_PARAM_DESC = 10011;
constexpr int32_t SQL_ATTR_IMP_ROW_DESC = 10012;
constexpr int32_t SQL_ATTR_IMP_PARAM_DESC = 10013;
constexpr int32_t SQL_ATTR_METADATA_ID = 10014;
constexpr int32_t SQL_ATTR_CURSOR_SCROLLABLE = -1;
constexpr int32_t SQL_ATTR_CURSOR_SENSITIVITY = -2;

constexpr uint64_t kConcurReadOnly = 1;  // SQL_CONCUR_READ_ONLY
constexpr uint64_t kConcurValues = 4;    // SQL_CONCUR_VALUES

// Picks the attributes whose setting depends on the statement's state; SetAttribute runs its state
// check for these alone. The ignored SQL_ATTR_SIMULATE_CURSOR is among them, so setting it can
// still be refused.
bool IsCursorAttribute(int32_t a) {
  return a == SQL_ATTR_CURSOR_TYPE || a == SQL_ATTR_CONCURRENCY || a == SQL_ATTR_SIMULATE_CURSOR ||
         a == SQL_ATTR_CURSOR_SCROLLABLE || a == SQL_ATTR_CURSOR_SENSITIVITY;
}

// Integer attributes arrive in the pointer argument itself, not in memory it points to, so the
// address bits are the value. Going through uintptr_t zero-extends them where pointers are 32 bits
// wide.
uint64_t PointerValue(void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void TODBCStatement::GetAttribute(int32_t attribute, void* valuePtr) {
  // Integers and pointers alike are written as 64 bits, so the application's buffer must have room
  // for 8 bytes. With a null valuePtr nothing is written, yet the switch still runs and can still
  // add errors.
  auto put = [valuePtr](uint64_t v) {
    if (valuePtr) WriteBuffer<uint64_t>(valuePtr, v);
  };
  auto putPtr = [&](void* p) { put(PointerValue(p)); };
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: put(GetQueryTimeout()); break;
    case SQL_ATTR_MAX_ROWS: put(static_cast<uint64_t>(MaxRows)); break;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_OTHER_1230: break;
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_KEYSET_SIZE: put(0); break;
    // The cast through uint32_t stops a negative bind type from being sign-extended: -1 is written
    // as 4294967295, not as 64 set bits.
    case SQL_ATTR_ROW_BIND_TYPE: put(static_cast<uint32_t>(ARD->BindType)); break;
    case SQL_ATTR_CURSOR_TYPE: {
      // Translates the internal kind back to the ODBC number: 0 forward-only, 1 static, 2
      // keyset-driven, 3 dynamic. Setting SQL_CURSOR_STATIC (3) stores kind 1, and kinds[1] gives
      // 3 again. The mask keeps the index inside the four entries.
      static const uint64_t kinds[4] = {0, 3, 1, 2};
      put(kinds[CursorKind & 3]);
      break;
    }
    case SQL_ATTR_CONCURRENCY: put(Concurrency); break;
    case SQL_ROWSET_SIZE: put(ARD->RowsetSize); break;
    case SQL_ATTR_RETRIEVE_DATA: put(RetrieveData ? 1 : 0); break;
    case SQL_ATTR_USE_BOOKMARKS: put(static_cast<uint64_t>(UseBookmarks)); break;
    case SQL_ATTR_ROW_NUMBER: {
      // No open cursor, or no row current in it (before the first row,
      // after the last): 24000.
      const int64_t number = State() == TStatementState::ssCursorOpen ? CurrentRowNumber() : -1;
      // The error path leaves the application's buffer untouched.
      if (number < 0) {
        AddError(TSQLState::ss24000);
        break;
      }
      put(static_cast<uint64_t>(number));
      break;
    }
    case SQL_ATTR_ENABLE_AUTO_IPD: put(Host().StatementAutoIPD() ? 1 : 0); break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: putPtr(FetchBookmarkPtr); break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: putPtr(APD->BindOffsetPtr); break;
    case SQL_ATTR_PARAM_BIND_TYPE: put(static_cast<uint32_t>(APD->BindType)); break;
    case SQL_ATTR_PARAM_OPERATION_PTR: putPtr(APD->ArrayStatusPtr); break;
    case SQL_ATTR_PARAM_STATUS_PTR: putPtr(IPD->ArrayStatusPtr); break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: putPtr(IPD->RowsProcessedPtr); break;
    case SQL_ATTR_PARAMSET_SIZE: put(APD->GetArraySize()); break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: putPtr(ARD->BindOffsetPtr); break;
    case SQL_ATTR_ROW_OPERATION_PTR: putPtr(ARD->ArrayStatusPtr); break;
    case SQL_ATTR_ROW_STATUS_PTR: putPtr(IRD->ArrayStatusPtr); break;
    case SQL_ATTR_ROWS_FETCHED_PTR: putPtr(IRD->RowsProcessedPtr); break;
    case SQL_ATTR_ROW_ARRAY_SIZE: put(ARD->GetArraySize()); break;
    case SQL_ATTR_APP_ROW_DESC: putPtr(ARD->Handle()); break;
    case SQL_ATTR_APP_PARAM_DESC: putPtr(APD->Handle()); break;
    case SQL_ATTR_IMP_ROW_DESC: putPtr(IRD->Handle()); break;
    case SQL_ATTR_IMP_PARAM_DESC: putPtr(IPD->Handle()); break;
    case SQL_ATTR_METADATA_ID: put(MetadataId.load() ? 1 : 0); break;
    case SQL_ATTR_CURSOR_SCROLLABLE: put(CursorKind == 0 ? 0 : 1); break;
    // Derived from the kind: forward-only and static read as insensitive (1), keyset-driven and
    // dynamic as sensitive (2). Unspecified (0) is never returned, even after it was set.
    case SQL_ATTR_CURSOR_SENSITIVITY: put(CursorKind <= 1 ? 1 : 2); break;
    default: AddError(TSQLState::ssHYC00); break;
  }
}

void TODBCStatement::SetAttribute(int32_t attribute, void* valuePtr) {
  const uint64_t value = PointerValue(valuePtr);
  if (IsCursorAttribute(attribute)) {
    // Checked ahead of the switch, so a refused cursor attribute leaves the statement's fields as
    // they were.
    TStateCheck check = CheckStatementState(TStatementFunction::sfSetCursorAttr, State());
    if (!check.Allowed) {
      AddError(check.Refusal);
      return;
    }
  }
  // Shared by the two application descriptors; row selects ARD or APD. Every check comes before
  // the assignment, so a rejected handle leaves the current descriptor in place.
  auto setDescriptor = [&](bool row) {
    if (!valuePtr) {
      row ? SetARD(nullptr) : SetAPD(nullptr);
      return;
    }
    THandleRef ref = IsValidHandle(valuePtr, THandleType::htDescriptor, false);
    if (!ref) {
      AddError(TSQLState::ssHY024);
      return;
    }
    auto desc = std::static_pointer_cast<TODBCDescriptors>(ref);
    const auto& own = row ? ImplicitARD : ImplicitAPD;
    // An automatically allocated descriptor belongs to one statement. Only this statement's own,
    // for the same role, may be set here, which lets an application go back to it by handle.
    if (desc->AllocType() == SQL_DESC_ALLOC_AUTO && desc != own) {
      AddError(TSQLState::ssHY017);
      return;
    }
    // A descriptor is accepted only if it has the same owner as the statement.
    if (desc->Owner() != Owner()) {
      AddError(TSQLState::ssHY024);
      return;
    }
    row ? SetARD(desc) : SetAPD(desc);
  };
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      // A longer time-out than the statement holds becomes the longest it
      // holds, never a shorter one.
      if (value > MaxQueryTimeout) AddError(TSQLState::ss01S02);
      // The minimum is taken in 64 bits before narrowing. Narrowing first would turn 4294967301
      // into 5.
      SetQueryTimeout(static_cast<uint32_t>(std::min<uint64_t>(value, MaxQueryTimeout)));
      break;
    case SQL_ATTR_MAX_ROWS:
      MaxRows = static_cast<int64_t>(value);
      // The new limit is already stored when this warning is added. The comparison relies on the
      // order of TStatementState: ssCursorOpen and every state declared with a higher value warn.
      if (State() >= TStatementState::ssCursorOpen) AddError(TSQLState::ss01S02);
      break;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_OTHER_1227:
    case SQL_ATTR_OTHER_1228:
    case SQL_ATTR_OTHER_1230: break;
    // No limit is kept, so GetAttribute goes on reporting 0.
    case SQL_ATTR_MAX_LENGTH: AddError(TSQLState::ss01S02); break;
    case SQL_ATTR_ROW_BIND_TYPE: ARD->SetBindType(static_cast<int32_t>(value)); break;
    case SQL_ATTR_CURSOR_TYPE:
      switch (value) {
        case SQL_CURSOR_FORWARD_ONLY: CursorKind = 0; break;
        case SQL_CURSOR_KEYSET_DRIVEN: CursorKind = 2; break;
        case SQL_CURSOR_DYNAMIC: CursorKind = 3; break;
        case SQL_CURSOR_STATIC: CursorKind = 1; break;
        default: AddError(TSQLState::ssHY024); break;
      }
      break;
    case SQL_ATTR_CONCURRENCY:
      // Read-only (positioned changes still allowed) and optimistic by
      // values are honoured; locking and row versions become values.
      if (value < kConcurReadOnly || value > kConcurValues) {
        AddError(TSQLState::ssHY024);
      } else if (value == kConcurReadOnly || value == kConcurValues) {
        Concurrency = static_cast<uint32_t>(value);
      } else {
        // For example, 2 or 3 is stored as 4 with the warning 01S02, while 0 or 5 is refused above
        // and the old setting stays.
        Concurrency = kConcurValues;
        AddError(TSQLState::ss01S02);
      }
      break;
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_ROW_NUMBER: AddError(TSQLState::ssHYC00); break;
    // Kept in RowsetSize, apart from the array size that SQL_ATTR_ROW_ARRAY_SIZE sets, so changing
    // one does not change the other.
    case SQL_ROWSET_SIZE:
      if (TODBCDescriptors::AcceptArraySize(*this, value)) ARD->RowsetSize = value;
      break;
    case SQL_ATTR_RETRIEVE_DATA: RetrieveData = value == 1; break;
    case SQL_ATTR_USE_BOOKMARKS:
      // The range check must precede the cast, so that only 0, 1 and 2 become a TUseBookmarks.
      if (value > 2)
        AddError(TSQLState::ssHY024);
      else
        SetUseBookmarks(static_cast<TUseBookmarks>(value));
      break;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      if (!Host().StatementAutoIPD()) AddError(TSQLState::ssHYC00);
      break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: FetchBookmarkPtr = valuePtr; break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: APD->SetBindOffsetPtr(valuePtr); break;
    case SQL_ATTR_PARAM_BIND_TYPE: APD->SetBindType(static_cast<int32_t>(value)); break;
    // The operation array belongs to the APD and the status array to the IPD, though both fields
    // are called ArrayStatusPtr. The row attributes below split the same way between ARD and IRD.
    // Only the address is stored, so the application's array must outlive its use.
    case SQL_ATTR_PARAM_OPERATION_PTR: APD->ArrayStatusPtr = valuePtr; break;
    case SQL_ATTR_PARAM_STATUS_PTR: IPD->ArrayStatusPtr = valuePtr; break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: IPD->RowsProcessedPtr = valuePtr; break;
    case SQL_ATTR_PARAMSET_SIZE:
      // A parameter set size of 0 would run nothing.
      if (value == 0)
        AddError(TSQLState::ssHY024);
      else if (TODBCDescriptors::AcceptArraySize(*this, value))
        APD->SetArraySize(value);
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: ARD->SetBindOffsetPtr(valuePtr); break;
    case SQL_ATTR_ROW_OPERATION_PTR: ARD->ArrayStatusPtr = valuePtr; break;
    case SQL_ATTR_ROW_STATUS_PTR: IRD->ArrayStatusPtr = valuePtr; break;
    case SQL_ATTR_ROWS_FETCHED_PTR: IRD->RowsProcessedPtr = valuePtr; break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      if (TODBCDescriptors::AcceptArraySize(*this, value)) ARD->SetArraySize(value);
      break;
    case SQL_ATTR_APP_ROW_DESC: setDescriptor(true); break;
    case SQL_ATTR_APP_PARAM_DESC: setDescriptor(false); break;
    // Implementation descriptors can be read through GetAttribute but not replaced.
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC: AddError(TSQLState::ssHY017); break;
    case SQL_ATTR_METADATA_ID: MetadataId.store(value == 1); break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (value == 0)
        CursorKind = 0;
      else if (value == 1) {
        // Only a forward-only cursor is changed, to static; a keyset-driven or dynamic one already
        // scrolls and keeps its kind.
        if (CursorKind == 0) CursorKind = 1;
      } else
        AddError(TSQLState::ssHY024);
      break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // Unspecified leaves the current kind alone.
      if (value == 0) break;
      // Insensitive always means static, even if the cursor was forward-only, so it then also
      // reads as scrollable.
      if (value == 1)
        CursorKind = 1;
      else if (value == 2) {
        // Keyset-driven and dynamic already count as sensitive and stay; kinds 0 and 1 become
        // dynamic. After scrollable 0 and then sensitivity 2, the kind is 3 and scrollable reads
        // 1: the later call wins.
        if (CursorKind != 2 && CursorKind != 3) CursorKind = 3;
      } else
        AddError(TSQLState::ssHY024);
      break;
    default: AddError(TSQLState::ssHYC00); break;
  }
}

}  // namespace ombrix
