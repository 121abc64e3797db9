#include "platform/runtime/Clock.h"

#include "platform/runtime/SystemClock.h"

#include <ctime>
#include <utility>
#include <mutex>

namespace Platform::Runtime {

namespace {

std::mutex gCurrentLock;
std::shared_ptr<Clock> gCurrent;

} // namespace

std::chrono::seconds Clock::UtcOffset(WallTime at) const {
    const std::time_t tt = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return std::chrono::seconds(tm.tm_gmtoff);
}

Clock::LocalTime Clock::LocalNow() const {
    const WallTime utc = UtcNow();
    return LocalTime((utc + UtcOffset(utc)).time_since_epoch());
}

std::shared_ptr<Clock> Clock::System() {
    static const std::shared_ptr<Clock> system = std::make_shared<SystemClock>();
    return system;
}

std::shared_ptr<Clock> Clock::Current() {
    {
        std::lock_guard lock(gCurrentLock);
        if (gCurrent) {
            return gCurrent;
        }
    }
    return System();
}

std::shared_ptr<Clock> Clock::SetCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gCurrentLock);
    return std::exchange(gCurrent, std::move(clock));
}

} // namespace Platform::Runtime
