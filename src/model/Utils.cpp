#include "model/Utils.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gSinkMutex;
Utils::ErrorLogSink gSink;
} // namespace

void Utils::SetErrorLogSink(ErrorLogSink sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

void Utils::WriteErrorLogAsync(ErrorCategory category, const std::string& exception, const std::string& desc) {
    ErrorLogSink sink;
    {
        std::lock_guard lock(gSinkMutex);
        sink = gSink;
    }
    try {
        if (sink) sink(category, exception, desc);
    } catch (...) {
    }
}

} // namespace TalWinRT
