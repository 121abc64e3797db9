#include "pages/common/PatientSearch.h"

namespace TalWinRT {

std::string PatientSearch::Result::Header(const std::string& foundHeader) const {
    switch (Kind) {
    case Outcome::Found:
        return foundHeader;
    case Outcome::NoneFound:
        return NoneFoundHeader;
    case Outcome::Failed:
    case Outcome::BrokenOff:
        break;
    }
    return FailedHeader;
}

Platform::Runtime::UiTask<PatientSearch::Result> PatientSearch::Run(std::function<void()> clearListAndPick,
                                                                   Search search) {
    // The list and the pick belong to the search before; while this one runs they would
    // read as its answer.
    if (clearListAndPick) clearListAndPick();
    Result result;
    try {
        auto found = co_await search();
        if (!found) {
            result.Kind = Outcome::Failed;
        } else {
            result.Patients = std::move(*found);
            result.Kind = result.Patients.empty() ? Outcome::NoneFound : Outcome::Found;
        }
    } catch (...) {
        result = Result{};
        result.Kind = Outcome::BrokenOff;
        result.Error = std::current_exception();
    }
    co_return result;
}

} // namespace TalWinRT
