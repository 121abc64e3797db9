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

namespace {

// "1 image names John Smith, not Jane Doe." with the other patients as DescribeImgPatient
// names them, once each: looked up on the pool, from the loaded patients, else the cloud.
std::string NamedOthers(const std::vector<OtherPatientQuestion::ImgPtr>& others, const Patient& target) {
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
    std::string joined;
    for (size_t i = 0; i < whose.size(); ++i) joined += (i == 0 ? "" : i + 1 == whose.size() ? " and " : ", ") + whose[i];
    return (others.size() == 1 ? std::string("1 image names ") : std::to_string(others.size()) + " images name ") + joined +
           ", not " + PatientMatching::DescribePatient(target) + ".";
}

} // namespace

Platform::Runtime::UiTask<> OtherPatientQuestion::TellSavedUnassigned(std::vector<ImgPtr> others,
                                                                     std::shared_ptr<Patient> target) {
    if (others.empty() || !target) co_return;
    auto tell = [others, target] {
        const bool one = others.size() == 1;
        // Nothing failed: the user learns where the images went, and no one else does.
        Utils::ShowInfoDialogAsync(NamedOthers(others, *target) + (one ? " It is" : " They are") +
                                     " saved unassigned, not under " + PatientMatching::DescribePatient(*target) +
                                     ", and stay" + (one ? "s" : "") +
                                     " so: Save does not file them. Transfer files an image under a patient.",
                                 Title);
    };
    co_await Platform::Runtime::Background(std::move(tell));
}

Platform::Runtime::UiTask<bool> OtherPatientQuestion::Ask(std::vector<ImgPtr> others, std::shared_ptr<Patient> target,
                                                          std::string action, std::string preposition, std::string noText) {
    if (others.empty() || !target) co_return true;
    auto ask = [others, target, action, preposition, noText] {
        const std::string to = PatientMatching::DescribePatient(*target);
        const auto content = NamedOthers(others, *target) + " " + action + " " + (others.size() == 1 ? "it" : "them") +
                             " " + preposition + " " + to + " anyway?\n" + noText;
        // One Enter, or Escape, must not file another patient's image: both answer No.
        return Utils::ShowCustomChoiceDialogAsync(content, Title, "Yes", "No", false, 1);
    };
    auto asking = Platform::Runtime::Background(std::move(ask));
    const auto answer = co_await asking;
    co_return answer && *answer == "1";
}

} // namespace TalWinRT
