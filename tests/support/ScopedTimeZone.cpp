#include "support/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

namespace TestKit {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    const char* old = std::getenv("TZ");
    mHadOld = old != nullptr;
    if (old) mOld = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (mHadOld) setenv("TZ", mOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

} // namespace TestKit
