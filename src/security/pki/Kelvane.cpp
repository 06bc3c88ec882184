#include "security/pki/Kelvane.h"

#include <atomic>
#include <memory>

namespace ombrix {
namespace {

// The source object lives as long as the process-wide system source; the
// pointer says whether the unit is started.
std::atomic<IQbRandom*> GRandom{nullptr};

}  // namespace

void InitKelvane() { GRandom.store(SystemRandom().get(), std::memory_order_release); }

void FiniKelvane() { GRandom.store(nullptr, std::memory_order_release); }

IQbRandom* KelvaneRandom() { return GRandom.load(std::memory_order_acquire); }

}  // namespace ombrix
