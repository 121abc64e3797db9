#pragma once

#include "model/ErrorCategory.h"
#include "model/IErrorLogSink.h"
#include "model/RecordingErrorLogSink.h"

#include <memory>
#include <string>

namespace TalWinRT {

// Utilities every subsystem uses. Operations ending in "Async" block until done; never
// call them on the UI thread.
class Utils {
public:
    using ErrorCategory = TalWinRT::ErrorCategory;

    // ---- Error reporting

    // Hands the report to the registered error log and returns when it has been handled;
    // whatever the error log raises reaches the caller.
    static void WriteErrorLogAsync(ErrorCategory category, const std::string& exception, const std::string& desc);
    // For the callers whose category is a fixed word of their own ("ManageImgsPage").
    static void WriteErrorLogAsync(const std::string& category, const std::string& exception, const std::string& desc);
    // Starts WriteErrorLogAsync on a background thread and returns at once; the report goes
    // to the error log registered at the call, and a failure of it is dropped.
    static void StartWriteErrorLog(ErrorCategory category, const std::string& exception, const std::string& desc);
    static void StartWriteErrorLog(const std::string& category, const std::string& exception, const std::string& desc);

    // The data store registers its error log here; nullptr goes back to the default sink,
    // which keeps the reports in memory (DefaultErrorLogSink).
    static void SetErrorLogSink(std::shared_ptr<IErrorLogSink> sink);
    static std::shared_ptr<IErrorLogSink> ErrorLogSink();
    static std::shared_ptr<RecordingErrorLogSink> DefaultErrorLogSink();
};

} // namespace TalWinRT
