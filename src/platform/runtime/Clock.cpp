#include "platform/runtime/Clock.h"

#include "platform/runtime/SystemClock.h"
#include "platform/runtime/GuardedSlot.h"

#include <ctime>
#include <utility>

namespace Platform::Runtime {

namespace {

GuardedSlot<Clock> gCurrent;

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
    if (auto current = gCurrent.Get()) {
        return current;
    }
    return System();
}

std::shared_ptr<Clock> Clock::SetCurrent(std::shared_ptr<Clock> clock) { return gCurrent.Exchange(std::move(clock)); }

} // namespace Platform::Runtime
