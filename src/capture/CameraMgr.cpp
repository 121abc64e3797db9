/*
 * Holds the state of the camera panel and talks to a companion program through files. SendCommand
 * creates a file whose name is the whole message; ProcessCommand routes a result file by its name
 * to a handler, which updates the lists and positions on the UI thread. The results drive the next
 * step: a refreshed camera list asks for a session, and a received settings list asks for its
 * selected value. Handlers that post their work capture the shared instance, so it outlives the
 * caller.
 */
#include "capture/CameraMgr.h"

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "model/ErrorCategory.h"
#include "model/Utils.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace TalWinRT {

using Platform::Runtime::Dispatcher;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

// Guards the pointer only. The lists and positions have no lock; the result handlers change them
// on the UI thread.
std::mutex gInstanceMutex;
std::shared_ptr<CameraMgr> gInstance;

// Callers report each step here, failed or not: a blank failure means success and is written in
// debug mode only.
void LogCamera(const std::string& failure, const std::string& description) {
    if (!Text::IsBlank(failure) || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::Camera, failure, description);
    }
}

// Runs work on the UI thread and returns once it is queued; inline where no UI runs.
void PostToUi(std::function<void()> work) {
    if (auto ui = Dispatcher::Ui()) {
        ui->RunAsync(std::move(work));
    } else {
        work();
    }
}

// Runs work on the UI thread and returns once it has run.
void RunOnUi(const std::function<void()>& work) {
    if (auto ui = Dispatcher::Ui()) {
        ui->RunAndWait(work);
    } else {
        work();
    }
}

std::string ReadText(const std::filesystem::path& file) {
    return Platform::Storage::FileIO::ReadTextAsync(StorageFile::GetFileFromPathAsync(file));
}

std::string FileNameOf(const std::filesystem::path& file) { return file.filename().string(); }

// A failed delete is logged and not thrown, so the calling handler goes on with the values it has
// read.
void DeleteResultFile(const std::filesystem::path& cmdFile, const std::string& description) {
    std::string failure;
    try {
        StorageFile::GetFileFromPathAsync(cmdFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogCamera(failure, description + FileNameOf(cmdFile));
}

// The search resumes behind the inserted text, so a replacement that holds the searched character
// is not replaced again. For command names, "1/125" becomes "1~125", and a backslash becomes two
// tildes.
std::string ReplaceAll(std::string s, char from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, 1, to);
    return s;
}

// Neither separator may reach the file name: the camera and argument come from the
// companion program's result files.
std::string CommandFileName(std::string name) { return ReplaceAll(ReplaceAll(Text::ToLower(name), '/', "~"), '\\', "~~"); }

} // namespace

std::shared_ptr<CameraMgr> CameraMgr::Instance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) gInstance = std::make_shared<CameraMgr>();
    return gInstance;
}

// Work already queued holds the old instance and still runs against that one.
void CameraMgr::ResetForTests() {
    std::lock_guard lock(gInstanceMutex);
    gInstance = std::make_shared<CameraMgr>();
    mWatchFolder = std::nullopt;
}

// The list setters swap in a whole new list and then announce it. The list must not be null, since
// the code below uses the lists without a check.
void CameraMgr::Cameras(std::shared_ptr<TextList> value) {
    mCameras = std::move(value);
    NotifyPropertyChanged("Cameras");
}
void CameraMgr::TvList(std::shared_ptr<TextList> value) {
    mTvList = std::move(value);
    NotifyPropertyChanged("TvList");
}
void CameraMgr::ISOList(std::shared_ptr<TextList> value) {
    mISOList = std::move(value);
    NotifyPropertyChanged("ISOList");
}
void CameraMgr::PictureStyleList(std::shared_ptr<TextList> value) {
    mPictureStyleList = std::move(value);
    NotifyPropertyChanged("PictureStyleList");
}
void CameraMgr::StatusText(std::string value) {
    mStatusText = std::move(value);
    NotifyPropertyChanged("StatusText");
}

// The position also decides the camera type and the interface used to drive it. Both are worked
// out only when SetAndNotify returns true.
void CameraMgr::CamerasSelectedIndex(int32_t value) {
    if (!SetAndNotify(mCamerasSelectedIndex, value, "CamerasSelectedIndex")) return;
    // A position past the list (after a merge, or -1) names no camera.
    if (mCameras->Empty() || value < 0 || static_cast<size_t>(value) >= mCameras->Size()) {
        mCameraType = "NA";
        CameraAPI(CameraAPIs::UNSUPPORTED);
        return;
    }
    const std::string name = mCameras->GetAt(static_cast<size_t>(value));
    mCameraType = name;
    std::string family = name;
    // Canon cameras count by maker, the Nikon ones by exact model, both in any case: "Canon EOS
    // 80D" gives EDSDK, "Nikon D90" gives MAID3, and "Nikon D850" is unsupported.
    if (!Text::IsBlank(name) && Text::Utf16Length(name) >= 5 && Text::ToUpper(name.substr(0, 5)) == "CANON") {
        family = "CANON";
    }
    family = Text::ToUpper(family);
    if (family == "NIKON D5200" || family == "NIKON D7100" || family == "NIKON D90") {
        CameraAPI(CameraAPIs::MAID3);
    } else if (family == "CANON") {
        CameraAPI(CameraAPIs::EDSDK);
    } else {
        CameraAPI(CameraAPIs::UNSUPPORTED);
    }
}

// The positions go to -1 first, so that none points into an emptied list. The list of cameras
// stays.
void CameraMgr::ClearAllLists() {
    TvSelectedIndex(-1);
    ISOSelectedIndex(-1);
    PictureStyleSelectedIndex(-1);
    mTvList->Clear();
    mISOList->Clear();
    mPictureStyleList->Clear();
}

// The file stays empty, since command, camera and argument are all in its name. Without a watch
// folder nothing is sent or logged; later failures are logged and not thrown, so a caller does not
// learn of them.
void CameraMgr::SendCommand(const std::string& cmd, const std::string& arg) {
    // Asked for again on each call until a folder is found, then kept.
    if (!mWatchFolder.Get()) {
        if (auto folder = ConfigService::GetWatchFolder()) mWatchFolder = folder->Path();
    }
    const std::optional<std::filesystem::path> inbox = mWatchFolder.Get();
    if (!inbox) return;
    // A blank argument goes out as "0", so that the name still has a value after "_arg_".
    const std::string argument = Text::IsBlank(arg) ? "0" : arg;
    std::string failure;
    try {
        std::vector<std::string> names;
        // A refresh needs no selected camera, so it goes out once for each maker: a blank argument
        // gives device_camera_cmd_refreshcamera_arg_0.nikon and the same name with .canon.
        if (Text::EqualsIgnoreCase(cmd, "RefreshCamera")) {
            names.push_back(CommandFileName("device_camera_cmd_" + cmd + "_arg_" + argument + ".nikon"));
            names.push_back(CommandFileName("device_camera_cmd_" + cmd + "_arg_" + argument + ".canon"));
        } else {
            // Read where the bound state lives; the file is written from here.
            std::optional<std::string> camera;
            RunOnUi([&] {
                const int32_t at = mCamerasSelectedIndex;
                if (at >= 0 && static_cast<size_t>(at) < mCameras->Size()) camera = mCameras->GetAt(static_cast<size_t>(at));
            });
            if (!camera) throw std::runtime_error("No camera is selected.");
            // The first word of the camera's name becomes the extension. GetSelectedTv for "Nikon
            // D90" with a blank argument gives "device_camera_cmd_getselectedtv_cam_nikon
            // d90_arg_0.nikon".
            const size_t blank = camera->find(' ');
            if (blank == std::string::npos) {
                throw std::runtime_error("The camera name '" + *camera + "' has no blank after its maker.");
            }
            names.push_back(CommandFileName("device_camera_cmd_" + cmd + "_cam_" + *camera + "_arg_" + argument + "." +
                                            camera->substr(0, blank)));
        }
        const StorageFolder outbox =
            StorageFolder::GetFolderFromPathAsync(*inbox).GetFolderAsync("camera").GetFolderAsync("cmd");
        // The same command for the same camera has the same name, so one still lying in the folder
        // is replaced and does not count as an error.
        for (const std::string& name : names) outbox.CreateFileAsync(name, CreationCollisionOption::ReplaceExisting);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogCamera(failure, "SendCommand: sending command " + cmd + " with arg " + argument);
}

// Compares in lower case, so the case of the file's name does not matter. A file for another
// device or with an unknown word is left where it is.
void CameraMgr::ProcessCommand(const std::filesystem::path& cmdFile) {
    const std::string name = Text::ToLower(cmdFile.filename().string());
    if (Utils::GetFileNamePart(name, "device") != "camera") return;
    const std::string word = Utils::GetFileNamePart(name, "cmd");
    if (word == "refreshcameraresult") RefreshCameraResult(cmdFile);
    else if (word == "updatetvlistresult") UpdateTvListResult(cmdFile);
    else if (word == "updateisolistresult") UpdateISOListResult(cmdFile);
    else if (word == "updatepicturestylelistresult") UpdatePictureStyleListResult(cmdFile);
    else if (word == "updatetvselectedindexresult") UpdateTvSelectedIndexResult(cmdFile);
    else if (word == "updateisoselectedindexresult") UpdateISOSelectedIndexResult(cmdFile);
    else if (word == "updatepicturestyleselectedindexresult") UpdatePictureStyleSelectedIndexResult(cmdFile);
    else if (word == "opensessionresult" || word == "closesessionresult") {
        // A session result says everything by its word, so the file is not read and is deleted
        // here. The other handlers delete their file themselves, after reading it.
        if (word == "opensessionresult") OpenSessionResult();
        else CloseSessionResult();
        try {
            StorageFile::GetFileFromPathAsync(cmdFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
        } catch (const std::exception&) {
            // Routed again by the next pass, where the session result only repeats itself.
        }
    }
}

void CameraMgr::RefreshCameraResult(const std::filesystem::path& cmdFile) {
    // The companion program may still be writing the list when the file appears.
    auto self = Instance();
    auto clock = Platform::Runtime::Clock::Current();
    // The timer's callback only posts to the UI thread, where the lists are changed. The path is
    // captured by value, because the caller's reference may be gone after the 50 ms.
    clock->ScheduleAt(clock->SteadyNow() + std::chrono::milliseconds(50),
                      [self, cmdFile] { PostToUi([self, cmdFile] { self->ApplyRefresh(cmdFile); }); });
}

// Must run on the UI thread. It merges the report into the list, selects the last camera and asks
// for a session with it; an empty report resets the panel.
void CameraMgr::ApplyRefresh(const std::filesystem::path& cmdFile) {
    const std::vector<std::string> reported = Utils::GetCmdResultList(cmdFile);
    DeleteResultFile(cmdFile, "RefreshCameraResult: deleting command file after extracting camera list: ");

    // Cameras still reported keep their places: a list of A and B with a report of B and C loses
    // A, then gains C and becomes B, C. A name reported twice is added once.
    mCameras->RemoveAll([&](const std::string& c) { return std::find(reported.begin(), reported.end(), c) == reported.end(); });
    for (const std::string& name : reported) {
        if (!mCameras->Contains(name)) mCameras->Append(name);
    }
    try {
        if (!mCameras->Empty()) {
            // These values belong to the camera selected before. The style list must also start
            // empty because ApplyListResult appends to it for Nikon cameras.
            mTvList->Clear();
            mISOList->Clear();
            mPictureStyleList->Clear();
            // Must come before SendCommand, which takes the camera's name from the selected
            // position and fails if there is none.
            CamerasSelectedIndex(static_cast<int32_t>(mCameras->Size()) - 1);
            IsBtnConnectEnabled(true);
            CamerasPlaceholderText("Select camera");
            SendCommand("OpenSession", mCameras->GetAt(mCameras->Size() - 1));
        } else {
            CamerasSelectedIndex(-1);
            CamerasPlaceholderText("No cameras found");
            IsBtnConnectEnabled(false);
            ClearAllLists();
        }
    } catch (const std::exception& e) {
        // Brings the panel to the state of no camera found, so that Connect is not offered after a
        // half-done refresh.
        StatusText("Error Accessing Cameras");
        CamerasSelectedIndex(-1);
        CamerasPlaceholderText("No cameras found");
        IsBtnConnectEnabled(false);
        LogCamera(e.what(), "RefreshCameraResult: trying to open camera session as instructed by cmdFile: " +
                                FileNameOf(cmdFile));
    }
}

// Selects the last camera, the one ApplyRefresh asks a session for. RunOnUi returns once the state
// is set, so ProcessCommand deletes the file only after that.
void CameraMgr::OpenSessionResult() {
    RunOnUi([this] {
        if (!mCameras->Empty()) CamerasSelectedIndex(static_cast<int32_t>(mCameras->Size()) - 1);
        BtnConnectContent("Discon");
        IsCameraConnected(true);
    });
}

// The cameras stay listed, but the setting values came from the closed session and are cleared.
void CameraMgr::CloseSessionResult() {
    RunOnUi([this] {
        BtnConnectContent("Connect");
        IsCameraConnected(false);
        ClearAllLists();
    });
}

// This handler and the five after it only queue the work and return, perhaps before the file is
// read. Hence the copied path and the held instance.
void CameraMgr::UpdateTvListResult(const std::filesystem::path& f) {
    auto self = Instance();
    PostToUi([self, f] { self->ApplyListResult(SettingList::Tv, f); });
}
void CameraMgr::UpdateISOListResult(const std::filesystem::path& f) {
    auto self = Instance();
    PostToUi([self, f] { self->ApplyListResult(SettingList::ISO, f); });
}
void CameraMgr::UpdatePictureStyleListResult(const std::filesystem::path& f) {
    auto self = Instance();
    PostToUi([self, f] { self->ApplyListResult(SettingList::PictureStyle, f); });
}
void CameraMgr::UpdateTvSelectedIndexResult(const std::filesystem::path& f) {
    auto self = Instance();
    PostToUi([self, f] { self->ApplySelectedIndexResult(SettingList::Tv, f); });
}
void CameraMgr::UpdateISOSelectedIndexResult(const std::filesystem::path& f) {
    auto self = Instance();
    PostToUi([self, f] { self->ApplySelectedIndexResult(SettingList::ISO, f); });
}
void CameraMgr::UpdatePictureStyleSelectedIndexResult(const std::filesystem::path& f) {
    auto self = Instance();
    PostToUi([self, f] { self->ApplySelectedIndexResult(SettingList::PictureStyle, f); });
}

// Puts the list in place, deletes the file and only then asks for the selected value, since the
// answer is a position in that list.
void CameraMgr::ApplyListResult(SettingList which, const std::filesystem::path& cmdFile) {
    const std::string file = FileNameOf(cmdFile);
    // A failed read is logged and gives no values, so the steps after it still run: the file is
    // deleted and the selected value is requested.
    auto read = [&](const std::string& description) {
        std::vector<std::string> values;
        std::string failure;
        try {
            values = Utils::ParseCmdResultList(ReadText(cmdFile));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        LogCamera(failure, description + file);
        return values;
    };
    switch (which) {
        case SettingList::Tv:
            TvList(std::make_shared<TextList>(read("UpdateTvListResult: extracting TvList from cmdFile: ")));
            DeleteResultFile(cmdFile, "UpdateTvListResult: deleting TvList cmdFile: ");
            SendCommand("GetSelectedTv", "");
            break;
        case SettingList::ISO:
            ISOList(std::make_shared<TextList>(read("UpdateISOListResult: extracting ISOList from cmdFile: ")));
            DeleteResultFile(cmdFile, "UpdateISOListResult: deleting ISOList cmdFile: ");
            SendCommand("GetSelectedISO", "");
            break;
        case SettingList::PictureStyle:
            // With any other interface the file is not read and the list stays as it is, but the
            // file is still deleted and the selected style requested.
            if (mCameraAPI == CameraAPIs::MAID3) {
                // Nikon cameras report their styles in pieces; only the numbered ones are styles.
                for (const std::string& v :
                     read("UpdatePictureStyleListResult: extracting Nikon PictureStyleList from cmdFile: ")) {
                    // Appended and not swapped in, so that the pieces of several files add up. "3"
                    // is kept, while "12" and "Vivid" are passed over.
                    if (auto n = Formats::TryParseInt32(v); n && *n < 10) mPictureStyleList->Append(v);
                }
            } else if (mCameraAPI == CameraAPIs::EDSDK) {
                PictureStyleList(std::make_shared<TextList>(
                    read("UpdatePictureStyleListResult: extracting Canon PictureStyleList from cmdFile: ")));
            }
            DeleteResultFile(cmdFile, "UpdatePictureStyleListResult: deleting PictureStyleList cmdFile: ");
            SendCommand("GetSelectedPictureStyle", "");
            break;
    }
}

// Takes a position reported by the camera into the panel. Reading, deleting and logging are the
// same for the three settings; only the check of the value differs.
void CameraMgr::ApplySelectedIndexResult(SettingList which, const std::filesystem::path& cmdFile) {
    const std::string file = FileNameOf(cmdFile);
    const char* name = which == SettingList::Tv ? "Tv" : which == SettingList::ISO ? "ISO" : "PictureStyle";
    const std::string handler = std::string("Update") + name + "SelectedIndexResult: ";
    const std::string property = std::string(name) + "SelectedIndex";

    std::string text;
    std::string failure;
    try {
        // Trimmed so that a line end in the file does not spoil the comparison with the current
        // position.
        text = Text::Trim(ReadText(cmdFile));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogCamera(failure, handler + "extracting " + property + " from cmdFile: " + file);
    // Deleted before the value is checked, so a file with an unusable value is not routed again.
    DeleteResultFile(cmdFile, handler + "deleting " + property + " cmdFile: ");

    const int32_t current = which == SettingList::Tv    ? mTvSelectedIndex
                            : which == SettingList::ISO ? mISOSelectedIndex
                                                        : mPictureStyleSelectedIndex;
    // A failed read leaves the text blank and ends here too. So does a report of the current
    // position, such as "4" when 4 is selected: nothing is set, and the handler flag is not
    // touched.
    if (Text::IsBlank(text) || Text::EqualsIgnoreCase(text, Formats::Integer(current))) return;
    bool& guard = which == SettingList::Tv    ? IsTvSelectedIndexHandlerEnabled
                  : which == SettingList::ISO ? IsISOSelectedIndexHandlerEnabled
                                              : IsPictureStyleSelectedIndexHandlerEnabled;
    // Must be off before the position is set below, because the setter's notification can reach
    // the selection handler at once.
    guard = false;
    const std::optional<int32_t> value = Formats::TryParseInt32(text);
    if (which == SettingList::PictureStyle) {
        // Compared as signed numbers, since an unsigned size of 0 less 1 would wrap to a huge
        // limit. An empty list gives -1, so 0 is refused; five styles allow up to 4. A reported -1
        // passes and means no selection.
        if (value && static_cast<int64_t>(*value) <= static_cast<int64_t>(mPictureStyleList->Size()) - 1) {
            PictureStyleSelectedIndex(*value);
        }
        return;
    }
    // A text that is no whole number, such as "1/125", is logged and leaves the position as it
    // was.
    if (!value) {
        LogCamera("Input string was not in a correct format.", handler + "setting " + property + " with cmdFile: " + file);
        return;
    }
    if (which == SettingList::Tv) TvSelectedIndex(*value);
    else ISOSelectedIndex(*value);
}

} // namespace TalWinRT
