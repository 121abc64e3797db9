#pragma once

#include "model/Patient.h"
#include "platform/runtime/UiTask.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace TalWinRT {

// One patient search as every page that searches for a patient runs it. Its outcome is
// decided here, once, so that no page can show a list or a pick that answered another
// search:
//   Found      the search answered and listed patients;
//   NoneFound  it answered and listed no one;
//   Failed     the store could not answer (the cloud failed or was not reached);
//   BrokenOff  a step of it threw.
// Only the first two have ruled anyone out. The last two list no one, whatever the page
// showed before.
class PatientSearch {
public:
    using PatientPtr = std::shared_ptr<Patient>;
    enum class Outcome { Found, NoneFound, Failed, BrokenOff };

    struct Result {
        Outcome Kind = Outcome::BrokenOff;
        std::vector<PatientPtr> Patients; // empty unless Found
        std::exception_ptr Error;         // set only when BrokenOff
        // Whether the search answered (found someone or ruled everyone out).
        bool Answered() const { return Kind == Outcome::Found || Kind == Outcome::NoneFound; }
        // The header of the list: foundHeader when patients were found.
        std::string Header(const std::string& foundHeader) const;
    };

    static constexpr const char* NoneFoundHeader = "No Matching Patients Found";
    static constexpr const char* FailedHeader = "Search Failed";

    // The page's search: its patients, or nothing when the store could not answer. It may
    // throw.
    using Search = std::function<Platform::Runtime::UiTask<std::optional<std::vector<PatientPtr>>>()>;

    // Clears what the page shows of the search before (its list and its pick), then runs
    // search. Never throws: a search that throws is BrokenOff and carries its exception.
    static Platform::Runtime::UiTask<Result> Run(std::function<void()> clearListAndPick, Search search);
};

} // namespace TalWinRT
