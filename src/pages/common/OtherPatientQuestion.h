#pragma once

#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/UiTask.h"

#include <memory>
#include <string>
#include <vector>

namespace TalWinRT {

// Images read from another patient's file show beside the open patient's (every unsaved
// image does); saving, printing or exporting them under the open patient would file them
// under the wrong person. These helpers find them and ask the user, naming both patients.
struct OtherPatientQuestion {
    using ImgPtr = std::shared_ptr<Img>;

    // The images of the list that carry a patient of their own who is not target.
    static std::vector<ImgPtr> ImgsOfAnotherPatient(const std::vector<ImgPtr>& images, const Patient& target);

    // Asks whether the images (all of another patient) go under target after all: "1 image
    // names John Smith, not Jane Doe. <action> it <preposition> Jane Doe anyway?\n<noText>";
    // true for Yes, and No is what Enter and Escape answer. The names are looked up on the
    // pool (the loaded patients, else the cloud), and the dialog waits there too. Without
    // images nothing is asked and the answer is true.
    static Platform::Runtime::UiTask<bool> Ask(std::vector<ImgPtr> others, std::shared_ptr<Patient> target,
                                               std::string action, std::string preposition, std::string noText);

    // Tells the user that the images (all of another patient, saved unassigned) stay as they
    // are: Save has nothing of them to save under target, and Transfer is the way to file them.
    static Platform::Runtime::UiTask<> TellSavedUnassigned(std::vector<ImgPtr> others, std::shared_ptr<Patient> target);

    static constexpr const char* Title = "Images Of Another Patient";
};

} // namespace TalWinRT
