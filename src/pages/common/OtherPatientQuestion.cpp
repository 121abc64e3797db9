#include "pages/common/OtherPatientQuestion.h"

#include "model/Utils.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

std::vector<OtherPatientQuestion::ImgPtr> OtherPatientQuestion::ImgsOfAnotherPatient(const std::vector<ImgPtr>& images,
                                                                                     const Patient& target) {
    std::vector<ImgPtr> others;
    for (const auto& img : images) {
        if (img && PatientMatching::NamesAnotherPatient(*img, target)) others.push_back(img);
    }
    return others;
}

std::string OtherPatientQuestion::Content(size_t count, const std::vector<std::string>& whose, const Patient& target,
                                          const std::string& action, const std::string& preposition,
                                          const std::string& noText) {
    std::string named;
    for (size_t i = 0; i < whose.size(); ++i) named += (i == 0 ? "" : i + 1 == whose.size() ? " and " : ", ") + whose[i];
    const std::string to = PatientMatching::DescribePatient(target);
    return (count == 1 ? std::string("1 image names ") : std::to_string(count) + " images name ") + named + ", not " +
           to + ". " + action + " " + (count == 1 ? "it" : "them") + " " + preposition + " " + to + " anyway?\n" + noText;
}

Platform::Runtime::UiTask<bool> OtherPatientQuestion::Ask(std::vector<ImgPtr> others, std::shared_ptr<Patient> target,
                                                          std::string action, std::string preposition, std::string noText) {
    if (others.empty() || !target) co_return true;
    auto ask = [others, target, action, preposition, noText] {
        const auto store = StorageMgr::Instance();
        const auto loaded = store && store->Patients() ? store->Patients()->Snapshot() : PatientMatching::PatientList{};
        // A patient the workstation has not loaded is asked of the cloud: the user is told a
        // name, not an identifier.
        const PatientMatching::PatientLookUp lookUp = [store](const Platform::Runtime::Guid& id) {
            return store ? store->LoadPatientById(id) : nullptr;
        };
        std::vector<std::string> whose;
        for (const auto& img : others) {
            const auto named = PatientMatching::DescribeImgPatient(*img, loaded, lookUp);
            if (std::find(whose.begin(), whose.end(), named) == whose.end()) whose.push_back(named);
        }
        const auto content = Content(others.size(), whose, *target, action, preposition, noText);
        return Utils::ShowCustomChoiceDialogAsync(content, Title, "Yes", "No", false);
    };
    auto asking = Platform::Runtime::Background(std::move(ask));
    const auto answer = co_await asking;
    co_return answer && *answer == "1";
}

} // namespace TalWinRT
