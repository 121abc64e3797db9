#pragma once

#include <string>

namespace TalWinRT {

// Where Utils::WriteErrorLogAsync hands its reports: the data store registers its error
// log (support log plus cloud) at start-up through Utils::SetErrorLogSink. The call may
// come from any thread and several may run at once.
class IErrorLogSink {
public:
    virtual ~IErrorLogSink() = default;
    // Blocks until the report is handled; a failure propagates to the reporter.
    virtual void WriteToErrorLogAsync(const std::string& category, const std::string& exception,
                                      const std::string& desc) = 0;
};

} // namespace TalWinRT
