/*
 * Files an image under the patient named in its own fields, with no input from the user. AutoSave
 * checks those fields, finds the patient or creates one, writes the id into the image, exports if
 * switched on, and then stores the image through the data-store call. Each step relies on the one
 * before it, and an expected stop returns a Failure with a short message and a detail text that
 * starts with its stage. An image stored for the patient on screen is then added to the gallery:
 * list and flags change on the UI thread, while the bitmap loads on the pool.
 */
#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "storage/ImgLoadMgr.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace TalWinRT {

using Platform::Runtime::Guid;
using Platform::Runtime::Text;

namespace {

// Keeps the failure details readable: a device name or EMR id that is absent or blank appears as
// "(none)" and not as a gap.
std::string OrNone(const std::optional<std::string>& text) { return Text::IsBlank(text) ? "(none)" : *text; }

// Tests length and nothing else, so a text of one space counts as present. A false result also
// means the optional may be dereferenced, which AutoSave relies on for the names.
bool IsNullOrEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Shown with the time-out: the ring stops, and text and ring clear after 6 seconds.
void Show(const std::string& text) { App::UpdateLiveTower(false, text, true); }

} // namespace

// A null image is the caller's mistake and throws; the refusals below come back as Failure
// results. The image passed in is changed: its PatientId is set once the patient is known, and
// stays set if the save then fails. The file name goes into the failure details and has no
// influence on the matching.
StorageMgr::AutoSaveAttemptResult StorageMgr::AutoSave(const std::shared_ptr<Img>& imgPtr,
                                                       const std::string& originalFileName) {
    if (!imgPtr) {
        throw std::invalid_argument("Auto-save was given no image.");
    }
    Img& img = *imgPtr;
    const std::string imageId = img.Id.ToString();
    std::string errorMessage;

    // Comes before the patient checks, so an image without a device is reported as that even if
    // its names are missing too. It does not use refuse below, because it also calls LogSlack and
    // adds the device name to the details.
    if (img.DeviceId.IsEmpty()) {
        errorMessage = "AutoSave: Missing device match";
        Show(errorMessage);
        App::LogTelemetry("AutoSave: Missing device match");
        App::LogSlack({"AutoSave: Missing device match", Outbound::Id{"imageId", img.Id}});
        return AutoSaveAttemptResult::Failure(
            errorMessage, fmt::format("stage=device-match-missing imageId={} deviceName={} file={}", imageId,
                                      OrNone(img.DeviceName), originalFileName));
    }
    // One text serves the screen, the telemetry and the returned message, so the three cannot
    // drift apart. The stage is what tells the refusals apart in the details.
    const auto refuse = [&](const OutboundEvent& message, const char* stage) {
        errorMessage = message.Text();
        Show(errorMessage);
        App::LogTelemetry(message);
        return AutoSaveAttemptResult::Failure(errorMessage,
                                              fmt::format("stage={} imageId={} file={}", stage, imageId, originalFileName));
    };
    if (IsNullOrEmpty(img.PatientLastName)) {
        return refuse("AutoSave: Missing last name", "patient-lastname-missing");
    }
    if (IsNullOrEmpty(img.PatientFirstName)) {
        return refuse("AutoSave: Missing first name", "patient-firstname-missing");
    }
    // Either identifier is enough, and a date of birth of 0 counts as not given. With 0 and EMR id
    // "A12" the image passes; with 0 and no EMR id it is refused, since a name alone does not
    // identify a patient.
    if (img.PatientDob == 0 && IsNullOrEmpty(img.PatientEmrId)) {
        return refuse("AutoSave: Missing ID and DOB", "patient-identity-missing");
    }

    // Both names can be dereferenced here because the checks above have returned for an absent
    // one. The EMR id may still be absent, so it is passed on as an optional.
    std::shared_ptr<Patient> matchedPatient = MatchExistingPatient(*img.PatientLastName, *img.PatientFirstName,
                                                                   img.PatientEmrId, img.PatientDob);
    if (matchedPatient) {
        img.PatientId = matchedPatient->Id();
    } else {
        auto createdPatient = std::make_shared<Patient>();
        createdPatient->Lastname = Text::Trim(*img.PatientLastName);
        createdPatient->Firstname = Text::Trim(*img.PatientFirstName);
        // An empty EMR id is stored as absent, so a new record does not carry "" as if it were an
        // id.
        createdPatient->EMRId = IsNullOrEmpty(img.PatientEmrId) ? std::nullopt
                                                                 : std::optional<std::string>(Text::Trim(*img.PatientEmrId));
        createdPatient->Gender = img.PatientGender;
        createdPatient->DOB = img.PatientDob;
        const std::string names = *createdPatient->Firstname + " " + *createdPatient->Lastname;
        // Starts the ring. The calls further down that pass false first are what stop it again.
        App::UpdateLiveTower(true, "Creating patient " + names, false);

        std::optional<std::string> existingPatientGuidString;
        try {
            // The answer reads the other way round from what one might expect: no value means the
            // patient was inserted, while a text is the id of a patient who was already stored.
            existingPatientGuidString = AutoSavePatient(createdPatient);
        } catch (const std::exception& e) {
            Show("Failed to create patient " + names);
            return AutoSaveAttemptResult::Failure(
                "AutoSave: Failed to create patient",
                fmt::format("stage=patient-create-exception imageId={} patient={} {} emrId={} file={} message={}", imageId,
                            *createdPatient->Firstname, *createdPatient->Lastname, OrNone(createdPatient->EMRId),
                            originalFileName, e.what()));
        }
        if (!existingPatientGuidString) {
            App::UpdateLiveTower(false, "Patient " + names + " created", false);
            // Long enough for the line to be read before it is cleared.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            App::UpdateLiveTower(false, "", false);
            img.PatientId = createdPatient->Id();
            matchedPatient = createdPatient;
        } else {
            std::shared_ptr<Patient> existing;
            // An answer that is no Guid, a look-up that throws and a look-up that finds nothing
            // all leave existing null, so the one check below covers the three cases.
            try {
                if (const auto id = Guid::TryParse(*existingPatientGuidString)) {
                    existing = GetPatient(*id, true);
                }
            } catch (...) {
                existing = nullptr;
            }
            if (!existing) {
                return AutoSaveAttemptResult::Failure(
                    "AutoSave: Failed to resolve existing patient after duplicate insert",
                    fmt::format("stage=patient-existing-lookup-failed imageId={} patient={} {} duplicateResponse={} file={}",
                                imageId, *createdPatient->Firstname, *createdPatient->Lastname,
                                *existingPatientGuidString, originalFileName));
            }
            // The stored patient takes the place of the record built above. The image must carry
            // the stored id, because the new record was not inserted.
            matchedPatient = existing;
            App::UpdateLiveTower(false, "", false);
            img.PatientId = matchedPatient->Id();
        }
        // Reached for a created patient and for one found through the duplicate answer, but not
        // after a direct match. The collection is changed on the UI thread, as the gallery list is
        // in AddNewImgAsync.
        RunOnUiThreadAsync([this, &matchedPatient] {
            auto patients = Patients();
            if (!patients) {
                return;
            }
            // A patient found by its id may be listed already; a second entry would make
            // every later look-up of that id fail.
            const Guid id = matchedPatient->Id();
            for (const auto& listed : patients->Snapshot()) {
                if (listed && listed->Id() == id) {
                    return;
                }
            }
            patients->Append(matchedPatient);
        });
    }

    if (!matchedPatient) {
        return AutoSaveAttemptResult::Failure(
            "AutoSave: Patient resolution failed",
            fmt::format("stage=patient-resolution-null imageId={} file={}", imageId, originalFileName));
    }

    // The XML export depends on both switches: with auto-export off, aExportXML has no effect.
    // Exporting comes before the save, so a save that fails does not undo an export already made.
    if (App::aAutoExport.load()) {
        AutoExportImg(img, matchedPatient);
        if (App::aExportXML.load()) {
            ExportImgXML(img, matchedPatient);
        }
    }

    // PatientId is set on each path that gets here, and both the details below and the success
    // message read it. The user has already been told of a failure when this returns false.
    if (!AutoSaveReadyImg(imgPtr)) {
        return AutoSaveAttemptResult::Failure(
            "AutoSave: Failed to save image",
            fmt::format("stage=image-upsert-failed imageId={} patientId={} file={}", imageId, img.PatientId.ToString(),
                        originalFileName));
    }

    const auto current = CurrentPatient();
    // Patients are compared by id, not by pointer, because the match may be a different object for
    // the same patient. With another patient or another page open, the image is stored but not
    // added to the list.
    if (current && current->Id() == matchedPatient->Id() && App::aCurrentView.Get() == kGalleryGridPageType) {
        AddNewImgAsync(imgPtr);
    }
    return AutoSaveAttemptResult::Success();
}

// Passes an existing patient's id back untouched and announces nothing; the "Patient Saved"
// message belongs to a real insert. An exception from the insert goes through to AutoSave, which
// turns it into a Failure.
std::optional<std::string> StorageMgr::AutoSavePatient(const std::shared_ptr<Patient>& createdPatient) {
    auto existing = InsertPatientAutoAsync(createdPatient);
    if (existing) {
        return existing;
    }
    App::DisplayActivityMessage(true, "Patient Saved",
                                createdPatient->Firstname.value_or("") + " " + createdPatient->Lastname.value_or(""),
                                createdPatient->Id());
    return std::nullopt;
}

bool StorageMgr::AutoSaveReadyImg(const std::shared_ptr<Img>& img) {
    App::LogTelemetry({"AutoSaveReadyImg:", Outbound::Id{"imageId", img->Id}});
    App::UpdateLiveTower(true,
                         "Saving image to " + img->PatientFirstName.value_or("") + " " +
                             img->PatientLastName.value_or("") + "...",
                         false);
    DataStoreMethodArgs args;
    args.Img = img;
    // This call makes the connection and session checks itself, and an operation that throws comes
    // back as a failed result, so no catch is needed for that here.
    const DataStoreCallResult result = CallDataStoreAsync(DataStoreMethod::UpsertImgAsync, args);
    // Saved means the save ran and the image is stored: offline nothing ran, and an upload
    // that failed leaves the image dirty without raising.
    if (result.Succeeded() && !img->IsDirty) {
        HandleAutoSaveSuccess(*img);
        return true;
    }
    std::string message = result.FailureMessage;
    // An operation that threw brings its own words. Without any, there are two cases: the call
    // succeeded but the image is still dirty, or it never ran, as when offline, and the outcome's
    // name gives the reason.
    if (message.empty()) {
        message = result.Succeeded() ? "The image was not stored: its upload did not complete."
                                     : std::string("The image save did not run: ") + ToString(result.Outcome);
    }
    HandleAutoSaveFail(message);
    return false;
}

void StorageMgr::HandleAutoSaveSuccess(const Img& img) {
    const std::string savedPatient = img.PatientFirstName.value_or("") + " " + img.PatientLastName.value_or("");
    Show("Image saved");
    App::DisplayActivityMessage(false, "Image saved", savedPatient, img.PatientId, img.Id);
}

// The reason goes to the error log, while the user sees a fixed sentence.
void StorageMgr::HandleAutoSaveFail(const std::string& exceptionMessage) {
    Utils::WriteErrorLogAsync(ErrorCategory::AutoSave, exceptionMessage, "Failed to autosave image");
    Show("Failed to autosave image");
}

void StorageMgr::AddNewImgAsync(const std::shared_ptr<Img>& img) {
    if (!img) {
        return;
    }
    // The list and the flags change on the UI thread; the bitmap load blocks on storage and
    // the network, so it runs on the pool and reports back there.
    RunOnUiThreadAsync([this, img] {
        std::string exception;
        try {
            std::shared_ptr<ImgCollection> imgs;
            {
                // The lock covers creating the collection and copying its pointer. The search and
                // the append work on that copy after the lock is released.
                std::lock_guard lock(mListsMutex);
                if (!mImgs) {
                    mImgs = std::make_shared<ImgCollection>();
                }
                imgs = mImgs;
            }
            // An image handed in again is recognised by its id and not listed twice, but its load
            // still runs.
            bool listed = false;
            for (const auto& other : imgs->Snapshot()) {
                listed = listed || (other && other->Id == img->Id);
            }
            if (!listed) {
                imgs->Append(img);
            }
            AddImgType(img->ModalityName);
            // Set before the load is queued and cleared in the last UI step whether or not the
            // load worked, so a failed load does not leave the image marked as busy.
            img->IsInProgress(true);
        } catch (const std::exception& e) {
            exception = e.what();
        }
        // The image is in the open gallery now, whose viewers read and load it on this
        // thread.
        HdLoadOnCopy load(img);
        // The task holds its own copies because this UI step returns before the load ends. It is
        // mutable since Run, Finish and the error text change those copies.
        Platform::Runtime::ThreadPool::Default()->Post([img, load, exception]() mutable {
            bool loaded = true;
            try {
                // One load at a time: the same image handed in twice must not have two
                // loads write its cached files at once.
                static std::mutex loads;
                // The mutex is shared by all calls, so loads of different images also wait for one
                // another. It is released before the UI step below, which therefore does not hold
                // up the next load.
                std::lock_guard lock(loads);
                load.Run();
            } catch (const std::exception&) {
                loaded = false;
            }
            try {
                RunOnUiThreadAsync([&] {
                    if (loaded) load.Finish();
                    // A failed load skips Finish and leaves "Refresh" as the status; a good one
                    // clears whatever status stood there.
                    img->Status(loaded ? "" : "Refresh");
                    img->IsInProgress(false);
                });
            } catch (const std::exception& e) {
                exception = e.what();
            }
            // The text holds an error from the listing step or the final UI step. A failed load
            // does not fill it, so that case is logged here in debug mode and otherwise shows
            // through the status.
            if (!Text::IsBlank(exception) || App::aDebug.load()) {
                Utils::StartWriteErrorLog(ErrorCategory::Image, exception,
                                          "AddNewImgAsync: loading new image into view with id " + img->Id.ToString());
            }
        });
    });
}

} // namespace TalWinRT
