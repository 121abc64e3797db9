#pragma once

#include "model/IErrorLogSink.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace TalWinRT {

struct ErrorLogEntry {
    std::string Category;
    std::string Exception;
    std::string Desc;

    friend bool operator==(const ErrorLogEntry&, const ErrorLogEntry&) = default;
};

// Keeps reports in memory. It receives them until the data store registers its error
// log, and tests install a fresh one to read what was reported.
class RecordingErrorLogSink : public IErrorLogSink {
public:
    void WriteToErrorLogAsync(const std::string& category, const std::string& exception,
                              const std::string& desc) override;

    std::vector<ErrorLogEntry> Entries() const;
    // Waits until at least count reports have arrived (reports started without waiting
    // arrive from another thread) and returns them all; gives up after half a minute so
    // that a report that never comes fails the caller's check instead of hanging.
    std::vector<ErrorLogEntry> WaitForEntries(size_t count) const;
    void Clear();

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mArrived;
    std::vector<ErrorLogEntry> mEntries;
};

} // namespace TalWinRT
