#pragma once

#include <cstddef>
#include <functional>

namespace Platform::Runtime {

// Runs fn(i) for every i below count on up to `workers` threads: the calling thread is one of
// them, the others come from the default pool. The caller takes part so that the work moves
// on even while the pool is busy, and no pool thread sits waiting for the rest. Returns when
// every call has ended; the first exception any call raised is then rethrown (the other
// indexes still run).
void PoolForEach(size_t count, size_t workers, const std::function<void(size_t)>& fn);

} // namespace Platform::Runtime
