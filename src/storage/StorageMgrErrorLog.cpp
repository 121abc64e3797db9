#include "storage/StorageMgr.h"

#include "cloud/api/ApiService.h"
#include "model/TalError.h"
#include "appcore/App.h"

namespace TalWinRT {

namespace {

constexpr const char* kOutcomeCategory = "WriteToErrorLogAsync";

// The cloud wants a tenant and a location with every entry, and those come from the
// signed-in user's profile.
bool HasAuthContext() {
    const auto user = App::aAuth0User.Get();
    return user && user->Profile.is_object() && !user->Profile.empty();
}

} // namespace

void StorageMgr::WriteToErrorLogAsync(const std::string& category, const std::string& exception,
                                      const std::string& desc) {
    TalError error;
    error.Category = category;
    error.Exception = exception;
    error.Desc = desc;

    const auto logFile = App::AppendSupportDiagnosticAsync(category, desc + " | " + exception);
    if (logFile) {
        error.Tracefile = logFile->string();
    }

    if (!App::IsConnectedToInternet()) {
        App::AppendSupportDiagnosticAsync(
            std::string(kOutcomeCategory),
            std::string("Skipped cloud error logging because internet connectivity is unavailable."));
        return;
    }
    if (!HasAuthContext()) {
        App::AppendSupportDiagnosticAsync(std::string(kOutcomeCategory),
                                          std::string("Skipped cloud error logging because auth context is unavailable."));
        return;
    }

    try {
        ApiService::Instance()->InsertErrorLogAsync(error);
    } catch (...) {
        // Not kept for later: the local copy above is what remains of this report.
        App::AppendSupportDiagnosticAsync(std::string(kOutcomeCategory), std::string("Cloud error logging failed."),
                                          std::current_exception());
    }
}

} // namespace TalWinRT
