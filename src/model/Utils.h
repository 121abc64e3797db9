#pragma once

#include "model/ErrorCategory.h"

#include <functional>
#include <string>

namespace TalWinRT {

// Interim error-log entry point until the shared utilities land: entries go to the sink
// that is set (tests read them there), or nowhere.
class Utils {
public:
    static void WriteErrorLogAsync(ErrorCategory category, const std::string& exception, const std::string& desc);

    using ErrorLogSink = std::function<void(ErrorCategory, const std::string&, const std::string&)>;
    static void SetErrorLogSink(ErrorLogSink sink);
};

} // namespace TalWinRT
