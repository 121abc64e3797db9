/*
 * Appends reports to a list under one mutex and wakes waiting readers, who get copies that later
 * writes or Clear cannot change.
 */
#include "model/RecordingErrorLogSink.h"

#include <chrono>

namespace TalWinRT {

void RecordingErrorLogSink::WriteToErrorLogAsync(const std::string& category, const std::string& exception,
                                                 const std::string& desc) {
    {
        std::lock_guard lock(mMutex);
        mEntries.push_back(ErrorLogEntry{category, exception, desc});
    }
    mArrived.notify_all();
}

std::vector<ErrorLogEntry> RecordingErrorLogSink::Entries() const {
    std::lock_guard lock(mMutex);
    return mEntries;
}

std::vector<ErrorLogEntry> RecordingErrorLogSink::WaitForEntries(size_t count) const {
    std::unique_lock lock(mMutex);
    // The count is tested before sleeping, so reports already there return at once; after a
    // time-out the result can hold fewer than count.
    mArrived.wait_for(lock, std::chrono::seconds(30), [&] { return mEntries.size() >= count; });
    return mEntries;
}

void RecordingErrorLogSink::Clear() {
    std::lock_guard lock(mMutex);
    mEntries.clear();
}

} // namespace TalWinRT
