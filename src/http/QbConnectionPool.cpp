// The HTTP connection pool: a ring of idle connections per parameter set,
// the process-wide manager of each configuration and its validation thread.
#include <algorithm>
#include <thread>

#include "http/QbSecureConnection.h"
#include "runtime/NXFunctionsTime.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {

namespace {

// Counted from the start of one pass to the start of the next, as TQbValidateThread deducts the
// time a pass took.
constexpr uint32_t kValidateIntervalMs = 30000;

// The registry: the manager of each configuration (0: through an I/O
// handler, 1: through the security library's TLS client).
std::mutex PoolManagersLock;
// True only between InitQbConnectionPools and FiniQbConnectionPools; while it is false,
// GetConnection raises instead of creating a manager.
bool PoolRegistry = false;
TQbConnectionPoolManager* PoolManagers[2] = {nullptr, nullptr};

}  // namespace

bool PoolRegistryExists() {
  std::lock_guard<std::mutex> guard(PoolManagersLock);
  return PoolRegistry;
}

// ---------------------------------------------------------------------------
// Validation thread

class TQbValidateThread {
public:
  explicit TQbValidateThread(TQbConnectionPoolManager* manager)
      : FManager(manager), FThread([this] { Execute(); }) {}
  ~TQbValidateThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
  }
  // The flag is set before the event, so a woken thread finds it. A pass under way polls the same
  // flag between pools, so the destructor's join waits at most for the pool being validated.
  void Terminate() {
    FTerminated = true;
    FWake.SetEvent();
  }

private:
  void Execute() {
    uint32_t elapsed = 0;
    // An exception leaving a thread function would end the process, so it is logged here;
    // validation then stops for this manager.
    try {
      while (!FTerminated) {
        // The wait is what remains of the interval: after a pass of 12000 ms it is 18000 ms, after
        // one of 35000 ms the next pass starts at once. Testing elapsed first also keeps the
        // unsigned subtraction from wrapping.
        if (elapsed < kValidateIntervalMs && FWake.WaitFor(kValidateIntervalMs - elapsed) == TWaitResult::wrSignaled)
          return;
        const uint32_t start = GetTickCount();
        if (!FManager->ValidatePass(&FTerminated)) return;
        elapsed = GetTickInterval(start, GetTickCount());
      }
    } catch (const Exception& e) {
      Log::LogError(DefaultLogger(), "The validation of pooled HTTP connections ended", &e);
    } catch (...) {
      Log::LogError(DefaultLogger(), "The validation of pooled HTTP connections ended", nullptr);
    }
  }

  TQbConnectionPoolManager* FManager;
  std::atomic<bool> FTerminated{false};
  TEvent FWake{true, false};
  // Must stay the last member: members are initialised in this order, and the thread uses the
  // manager pointer, the flag and the event as soon as it starts.
  std::thread FThread;
};

// ---------------------------------------------------------------------------
// Pool

TQbConnectionPool::TQbConnectionPool(TQbConnectionPoolManager* manager,
                                     const TQbSecureConnectionParameters& parameters)
    : FManager(manager) {
  FParameters.Assign(parameters);
  // At least one slot, since the size is also the divisor that wraps FHead and FTail.
  const int32_t size = std::max(FParameters.MaxPoolSize, 1);
  FParameters.MaxPoolSize = size;
  FIdle.assign(static_cast<size_t>(size), nullptr);
  FStamps.assign(static_cast<size_t>(size), 0);
}

TQbConnectionPool::~TQbConnectionPool() { Clear(); }

// A slot stands for a connection outside the ring: lent, being created or being checked. Taking
// the last one resets the event GetConnection waits on; false means that none was free and nothing
// changed.
bool TQbConnectionPool::Reserve() {
  std::lock_guard<std::recursive_mutex> guard(FReservedLock);
  if (FReservedCount >= FParameters.MaxPoolSize) return false;
  if (++FReservedCount >= FParameters.MaxPoolSize) FSlotFreeEvent.ResetEvent();
  return true;
}

void TQbConnectionPool::FreeSlot() {
  std::lock_guard<std::recursive_mutex> guard(FReservedLock);
  --FReservedCount;
  FSlotFreeEvent.SetEvent();
}

// Takes the entry at the head, the one put in longest ago, or gives null when the ring is empty.
// The caller must hold a reserved slot, which the connection then occupies.
TQbSecureConnection* TQbConnectionPool::TakeIdle(int32_t* stamp) {
  std::lock_guard<std::recursive_mutex> idle(FIdleLock);
  if (FIdleCount == 0) return nullptr;
  TQbSecureConnection* connection = FIdle[static_cast<size_t>(FHead)];
  if (stamp) *stamp = FStamps[static_cast<size_t>(FHead)];
  FIdle[static_cast<size_t>(FHead)] = nullptr;
  FHead = (FHead + 1) % FParameters.MaxPoolSize;
  --FIdleCount;
  return connection;
}

// Has no check for a full ring. It relies on a connection being created only with a slot reserved
// and the ring found empty, which keeps lent and idle ones together within MaxPoolSize.
void TQbConnectionPool::PutIdle(TQbSecureConnection* connection, int32_t stamp) {
  std::lock_guard<std::recursive_mutex> idle(FIdleLock);
  FIdle[static_cast<size_t>(FTail)] = connection;
  FStamps[static_cast<size_t>(FTail)] = stamp;
  FTail = (FTail + 1) % FParameters.MaxPoolSize;
  ++FIdleCount;
}

// For a connection already out of the ring whose slot the caller holds; the slot is given back
// last, once the connection is released.
void TQbConnectionPool::FreeConnection(TQbSecureConnection* connection) {
  connection->Pool = nullptr;
  try {
    connection->CloseTransport();
  } catch (...) {
    // A connection that cannot even close is freed all the same.
  }
  TNXWebHandler::Release(connection);
  FreeSlot();
}

TQbSecureConnection* TQbConnectionPool::GetConnection() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FSlotFreeEvent.WaitFor(0xFFFFFFFFu);
  if (!Reserve()) throw Exception("Maximum connections reached in pool");
  TQbSecureConnection* connection = nullptr;
  {
    // The slot is reserved already; an idle connection takes it over.
    std::lock_guard<std::recursive_mutex> idle(FIdleLock);
    if (FIdleCount > 0) {
      connection = FIdle[static_cast<size_t>(FHead)];
      FIdle[static_cast<size_t>(FHead)] = nullptr;
      FHead = (FHead + 1) % FParameters.MaxPoolSize;
      --FIdleCount;
    }
  }
  // Only a connection last checked before the latest invalidation is tested here. If it fails it
  // is released without FreeSlot, because its replacement below uses the same slot.
  if (connection && connection->PoolVersion < FInvalidationCount.load() && !CheckIsConnected(connection)) {
    try {
      connection->CloseTransport();
    } catch (...) {
    }
    TNXWebHandler::Release(connection);
    connection = nullptr;
  }
  if (!connection) {
    connection = new TQbSecureConnection();
    try {
      connection->CreateVio(FParameters);
    } catch (...) {
      TNXWebHandler::Release(connection);
      // Without this a failed connect would cost the pool one slot for good.
      FreeSlot();
      throw;
    }
  }
  connection->Pool = this;
  connection->PoolVersion = FInvalidationCount.load();
  return connection;
}

// A lifetime of 0 means no limit; a negative one counts as zero ticks.
bool TQbConnectionPool::IsLive(TQbSecureConnection* connection) const {
  if (FParameters.ConnectionLifetime == 0) return true;
  return GetTickInterval(connection->ConnectTick, GetTickCount()) <=
         static_cast<uint32_t>(std::max(FParameters.ConnectionLifetime, 0));
}

// Also marks the connection as checked against the current invalidation count, so it isn't tested
// again until that count rises.
bool TQbConnectionPool::CheckIsConnected(TQbSecureConnection* connection) {
  const bool connected = connection->CheckIsConnected();
  connection->PoolVersion = FInvalidationCount.load();
  return connected;
}

bool TQbConnectionPool::PutConnection(TQbSecureConnection* connection) {
  if (connection->Pool != this) throw EAssertionFailed("A connection returned to a pool it does not belong to");
  connection->Pool = nullptr;
  // The cheap tests come first; the connection check runs only when an invalidation came after
  // this connection was last marked.
  const bool retain = IsLive(connection) && connection->Connected() &&
                      (connection->PoolVersion >= FInvalidationCount.load() || CheckIsConnected(connection));
  if (!retain) {
    connection->Pool = this;
    FreeConnection(connection);
    return false;
  }
  int32_t stamp;
  {
    std::lock_guard<std::recursive_mutex> counter(FCounterLock);
    stamp = ++FPutCounter;
  }
  // Into the ring before the slot is freed: in between it is counted twice, never missed, so
  // GetTotalConnectionsCount can't show 0 while a connection exists.
  PutIdle(connection, stamp);
  FreeSlot();
  return true;
}

// Drops idle connections that are too old or dead, then trims part of the surplus over
// MinPoolSize. FStampHistory holds the put counter as it stood at the last eight passes: a is from
// the previous pass, b from eight passes ago.
void TQbConnectionPool::Validate() {
  const int32_t a = FStampHistory[0];
  const int32_t b = FStampHistory[7];
  for (int i = 7; i > 0; --i) FStampHistory[i] = FStampHistory[i - 1];
  {
    std::lock_guard<std::recursive_mutex> counter(FCounterLock);
    FStampHistory[0] = FPutCounter;
  }
  // About an eighth of the surplus left by the last pass goes now: a surplus of 10 gives (10 + 6)
  // / 8 = 2, a surplus of 1 gives 0. With 12 idle and a minimum of 2, FSurplus then becomes 12 - 2
  // - 2 = 8.
  const int32_t c = (FSurplus + 6) / 8;
  FSurplus = IdleCount() - FParameters.MinPoolSize - c;
  int32_t n = 0;
  int32_t tail;
  {
    std::lock_guard<std::recursive_mutex> idle(FIdleLock);
    // Retained connections go back in at the tail, so the loop ends at the tail as it was at the
    // start; otherwise it would go round the ring without end.
    tail = FTail;
    // With the ring full, head and tail meet: nothing is checked.
    if (FIdleCount == FParameters.MaxPoolSize) tail = FHead;
  }
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> idle(FIdleLock);
      if (FHead == tail || FIdleCount == 0) break;
    }
    if (!Reserve()) break;
    int32_t stamp = 0;
    TQbSecureConnection* connection = TakeIdle(&stamp);
    if (!connection) {
      FreeSlot();
      break;
    }
    // Not returned within the last eight passes (about four minutes): dropped. Returned since the
    // previous pass and not invalidated: kept without a check. Anything between must pass
    // CheckIsConnected.
    const bool retain = stamp > b && IsLive(connection) &&
                        ((stamp > a && connection->PoolVersion >= FInvalidationCount.load()) ||
                         CheckIsConnected(connection));
    if (retain) {
      // The old stamp is kept, so being validated doesn't count as being used.
      PutIdle(connection, stamp);
      FreeSlot();
    } else {
      FreeConnection(connection);
      ++n;
    }
  }
  // Connections dropped above count towards the trim: with c = 2 and n = 1, one more goes.
  for (int32_t i = n; i < c; ++i) {
    if (!Reserve()) break;
    TQbSecureConnection* connection = TakeIdle(nullptr);
    if (!connection) {
      FreeSlot();
      break;
    }
    FreeConnection(connection);
  }
}

// Empties the ring only; lent connections are left alone.
void TQbConnectionPool::Clear() {
  for (;;) {
    if (!Reserve()) return;
    TQbSecureConnection* connection = TakeIdle(nullptr);
    if (!connection) {
      FreeSlot();
      return;
    }
    FreeConnection(connection);
  }
}

int32_t TQbConnectionPool::IdleCount() {
  std::lock_guard<std::recursive_mutex> idle(FIdleLock);
  return FIdleCount;
}

int32_t TQbConnectionPool::GetTotalConnectionsCount() {
  // Both locks are held for a consistent sum. Other code that needs the two together must take
  // them in this order.
  std::lock_guard<std::recursive_mutex> idle(FIdleLock);
  std::lock_guard<std::recursive_mutex> reserved(FReservedLock);
  return FReservedCount + FIdleCount;
}

// ---------------------------------------------------------------------------
// Manager

TQbConnectionPoolManager::TQbConnectionPoolManager(bool secureClient) : FSecureClient(secureClient) {
  FValidateThread = std::make_unique<TQbValidateThread>(this);
}

TQbConnectionPoolManager::~TQbConnectionPoolManager() {
  // The thread is joined first, since its pass walks the pools that InternalClear destroys.
  FValidateThread.reset();
  InternalClear();
}

TQbConnectionPoolManager* TQbConnectionPoolManager::Current(bool secureClient) {
  std::lock_guard<std::mutex> guard(PoolManagersLock);
  return PoolManagers[secureClient ? 1 : 0];
}

TQbSecureConnection* TQbConnectionPoolManager::GetConnection(const TQbSecureConnectionParameters& parameters) {
  const int index = parameters.IOHandler ? 0 : 1;
  TQbConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> guard(PoolManagersLock);
    if (!PoolRegistry) throw Exception("The HTTP connection pools are not started");
    if (!PoolManagers[index]) PoolManagers[index] = new TQbConnectionPoolManager(index == 1);
    manager = PoolManagers[index];
  }
  // The user count taken here keeps the pool from being erased while GetConnection waits or
  // connects without the manager's lock. Both paths must release it, or InternalClear would never
  // finish.
  TQbConnectionPool* pool = manager->GetConnectionPool(parameters);
  try {
    TQbSecureConnection* connection = pool->GetConnection();
    manager->ReleaseConnectionPool(pool);
    return connection;
  } catch (...) {
    manager->ReleaseConnectionPool(pool);
    throw;
  }
}

void TQbConnectionPoolManager::Clear(bool secureClient) {
  TQbConnectionPoolManager* manager = Current(secureClient);
  if (!manager) return;
  std::lock_guard<std::recursive_mutex> guard(manager->FLock);
  for (auto& pool : manager->FPools) pool->Clear();
}

TQbConnectionPool* TQbConnectionPoolManager::GetConnectionPool(const TQbSecureConnectionParameters& parameters) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto& pool : FPools)
    if (pool->FParameters.Equals(&parameters)) {
      ++pool->FUserCount;
      return pool.get();
    }
  FPools.push_back(std::make_unique<TQbConnectionPool>(this, parameters));
  ++FPools.back()->FUserCount;
  return FPools.back().get();
}

void TQbConnectionPoolManager::ReleaseConnectionPool(TQbConnectionPool* pool) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  --pool->FUserCount;
}

int32_t TQbConnectionPoolManager::PoolCount() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int32_t>(FPools.size());
}

void TQbConnectionPoolManager::ValidateNow() { ValidatePass(nullptr); }

bool TQbConnectionPoolManager::ValidatePass(const std::atomic<bool>* terminated) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (size_t i = FPools.size(); i-- > 0;) {
    if (terminated && terminated->load()) return false;
    TQbConnectionPool* pool = FPools[i].get();
    pool->Validate();
    // A lent connection still holds its slot, so its pool stays. New users need FLock, held here,
    // so none can appear between test and erasure. Walking backwards keeps the remaining indexes
    // valid.
    if (pool->FUserCount == 0 && pool->GetTotalConnectionsCount() == 0) FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return true;
}

// Waits for pools still in use; the lock is dropped during the sleep so that ReleaseConnectionPool
// can lower the count.
void TQbConnectionPoolManager::InternalClear() {
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      for (size_t i = FPools.size(); i-- > 0;)
        if (FPools[i]->FUserCount == 0) FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(i));
      if (FPools.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void InitQbConnectionPools() {
  std::lock_guard<std::mutex> guard(PoolManagersLock);
  PoolRegistry = true;
}

void FiniQbConnectionPools() {
  TQbConnectionPoolManager* managers[2];
  {
    // Connections still lent close on their own from now on instead of
    // going back to a pool that is about to go.
    std::lock_guard<std::mutex> guard(PoolManagersLock);
    PoolRegistry = false;
    managers[0] = PoolManagers[0];
    managers[1] = PoolManagers[1];
    PoolManagers[0] = PoolManagers[1] = nullptr;
  }
  // Deleted outside PoolManagersLock, because each destructor joins its thread and may wait for
  // pool users.
  for (TQbConnectionPoolManager* manager : managers) delete manager;
}

}  // namespace ombrix
