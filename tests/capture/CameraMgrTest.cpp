/*
 * Exercises the camera bridge through files: a command sent out shows up as a file name in the
 * inbox's Camera/CMD folder, and an answer is a result file whose name picks the handling and
 * whose text carries the values. The fixture points the static watch folders of both managers at a
 * temporary inbox and runs posted work on a virtual runtime, so nothing here waits on real time
 * for the UI. Tests then compare the outbox names, the manager's lists and indexes, the property
 * notifications and the recorded error log. The manager and the folders are static state, so the
 * fixture resets them before and after each test, and a test that resets midway has to fetch the
 * instance again.
 */
#include "capture/CameraMgr.h"
#include "capture/CaptureMgr.h"

#include "appcore/App.h"
#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace std::chrono_literals;
using TalWinRT::CameraMgr;
using TalWinRT::CaptureMgr;
using TalWinRT::ErrorLogEntry;
using API = CameraMgr::CameraAPIs;
using Strings = std::vector<std::string>;

namespace {

class CameraBridge : public ::testing::Test {
protected:
    // The reset comes before the folders are set and the instance is fetched; tests that reset
    // midway follow the same order.
    void SetUp() override {
        CameraMgr::ResetForTests();
        TalWinRT::Utils::SetErrorLogSink(mSink);
        // Outbox() and ClearOutbox() iterate this folder, and directory_iterator throws on a
        // missing one, so it has to exist even for tests that send nothing.
        std::filesystem::create_directories(mInbox / "Camera" / "CMD");
        std::filesystem::create_directories(mWorking);
        CameraMgr::mWatchFolder = mInbox;
        CaptureMgr::mWatchFolder = mInbox;
        mCam = CameraMgr::Instance();
        // Names are kept in the order they are raised, which the refresh test compares. Tests that
        // fetch a new instance do not attach this listener again.
        mCam->PropertyChanged.Add([this](auto*, const std::string& name) { mNotified.push_back(name); });
    }
    void TearDown() override {
        // Error logs may still be running on other threads; waiting first lets them finish while
        // this test's sink is still set.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        CameraMgr::ResetForTests();
        CaptureMgr::mWatchFolder = std::nullopt;
        TalWinRT::App::aDebug = false;
    }

    // Returns a sorted set because directory order is unspecified. Only names are compared; the
    // content of a command file is not looked at.
    std::set<std::string> Outbox() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(mInbox / "Camera" / "CMD")) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
    void ClearOutbox() {
        for (const auto& e : std::filesystem::directory_iterator(mInbox / "Camera" / "CMD")) std::filesystem::remove(e);
    }
    // Binary mode keeps line breaks in the text as given. The stream is a temporary, so the file
    // is flushed and closed at the end of that statement, before a caller can route it. Without a
    // text the file is empty.
    std::filesystem::path Result(const std::string& name, const std::string& text = "") {
        const auto path = mWorking / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A result through the pass's routing, then the UI work it posted.
    void Route(const std::filesystem::path& file) {
        // Anything posted with a delay of up to 50 ms falls due with the advance, and the drain
        // then runs what is left. Assertions placed after Route rely on both steps.
        CaptureMgr::ProcessNewCameraCmdAsync(file);
        mRt.AdvanceBy(50ms);
        mRt.RunUntilIdle();
    }
    // The names must be in the list before the index is set, since the type and the API are
    // derived from the entry at that index. Names are added to those already there.
    void SetCameras(const Strings& names, int32_t selected) {
        for (const auto& n : names) mCam->Cameras()->Append(n);
        mCam->CamerasSelectedIndex(selected);
    }
    // Takes the entries and empties the sink, so a second call in the same test returns only what
    // was logged since the first.
    std::vector<ErrorLogEntry> Logged() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        auto l = mSink->Entries();
        mSink->Clear();
        return l;
    }
    static Strings Items(const std::shared_ptr<CameraMgr::TextList>& list) { return list->Snapshot(); }

    // Declared before mInbox and mWorking, whose initialisers read its path; members are
    // initialised in order of declaration.
    TestKit::ScopedDataRoot mRoot;
    TestKit::VirtualRuntime mRt;
    std::filesystem::path mInbox = mRoot.Path() / "inbox";
    std::filesystem::path mWorking = mRoot.Path() / "working";
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> mSink = std::make_shared<TalWinRT::RecordingErrorLogSink>();
    std::shared_ptr<CameraMgr> mCam;
    Strings mNotified;
};

TEST_F(CameraBridge, CommandFileNames) {
    SetCameras({"NIKON D90"}, 0);
    // A refresh names no camera and goes to both makers, one file each. The empty argument is
    // written as 0, and the whole name is in lower case.
    mCam->SendCommand("RefreshCamera", "");
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_refreshcamera_arg_0.nikon",
                                               "device_camera_cmd_refreshcamera_arg_0.canon"}));
    ClearOutbox();
    // A blank argument also becomes 0. This command carries the selected camera's name, and the
    // name's first word decides the single extension.
    mCam->SendCommand("SnapPhoto", " ");
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_snapphoto_cam_nikon d90_arg_0.nikon"}));
    ClearOutbox();

    CameraMgr::ResetForTests();
    CameraMgr::mWatchFolder = mInbox;
    // A local pointer is used because mCam still holds the instance fetched in SetUp.
    auto cam = CameraMgr::Instance();
    for (const char* n : {"Canon EOS 80D", "Canon A/B\\C"}) cam->Cameras()->Append(n);
    cam->CamerasSelectedIndex(0);
    cam->SendCommand("OpenSession", "Canon EOS 80D");
    cam->CamerasSelectedIndex(1);
    // Separators in a camera name are replaced so that the file name stays one path component: a
    // slash becomes ~ and a backslash ~~, which turns "A/B\C" into "a~b~~c".
    cam->SendCommand("TvSelected", "3");
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_opensession_cam_canon eos 80d_arg_canon eos 80d.canon",
                                               "device_camera_cmd_tvselected_cam_canon a~b~~c_arg_3.canon"}));
    EXPECT_TRUE(Logged().empty());
}

TEST_F(CameraBridge, CommandsThatCannotBeWrittenAreLogged) {
    mCam->SendCommand("SnapPhoto", "");  // no camera selected
    SetCameras({"WEBCAM"}, 0);
    mCam->SendCommand("SnapPhoto", "");  // no blank after the maker
    EXPECT_TRUE(Outbox().empty());
    // Neither failure reaches the caller as an exception; each leaves one entry. The description
    // already shows the argument as 0, although an empty one was passed.
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& e : logged) {
        EXPECT_EQ(e.Category, "Camera");
        EXPECT_EQ(e.Desc, "SendCommand: sending command SnapPhoto with arg 0");
        EXPECT_FALSE(e.Exception.empty());
    }
}

TEST_F(CameraBridge, ResultFilesAreRoutedByDeviceAndWord) {
    // The first three files hold a camera name, so a file wrongly handled as a refresh result
    // would show up in the camera list checked at the end.
    const auto error = Result("device_camera_cmd_refreshcameraresult_error_busy.nikon", "NIKON D90");
    const auto debug = Result("device_camera_debug_x_cmd_refreshcameraresult.canon", "NIKON D90");
    const auto other = Result("device_scope_cmd_refreshcameraresult.nikon", "NIKON D90");
    const auto unknown = Result("device_camera_cmd_sayhello.canon", "x");
    const auto command = Result("device_camera_cmd_refreshcamera_arg_0.nikon");
    for (const auto& f : {error, debug, other, unknown, command}) Route(f);
    EXPECT_TRUE(std::filesystem::exists(error));
    EXPECT_TRUE(std::filesystem::exists(debug));
    // Only the file for another device is removed. The error, debug, unknown and plain command
    // files stay where they are.
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(unknown));
    EXPECT_TRUE(std::filesystem::exists(command));
    EXPECT_TRUE(mCam->Cameras()->Empty());
}

TEST(CameraResultLists, CommaSeparatedBlankPiecesDroppedLineBreaksKept) {
    // Splitting at the commas gives five pieces; the empty one and the one holding a blank and a
    // tab are dropped, and the rest are trimmed.
    EXPECT_EQ(TalWinRT::Utils::ParseCmdResultList(" 1/250 , 1/125,, \t,1/60 "), (Strings{"1/250", "1/125", "1/60"}));
    EXPECT_EQ(TalWinRT::Utils::ParseCmdResultList("Standard,\r\nPortrait\nVivid ,"), (Strings{"Standard", "Portrait\nVivid"}));
    EXPECT_TRUE(TalWinRT::Utils::ParseCmdResultList("").empty());
}

TEST_F(CameraBridge, RefreshMergesSelectsTheLastCameraAndOpensItsSession) {
    // The extension does not limit the names in the text: a .nikon answer lists a Canon too. The
    // last entry, index 1, is selected, and the session command goes out with the extension of
    // that camera's own maker.
    Route(Result("device_camera_cmd_refreshcameraresult.nikon", "NIKON D5200,Canon EOS 80D"));
    EXPECT_EQ(Items(mCam->Cameras()), (Strings{"NIKON D5200", "Canon EOS 80D"}));
    EXPECT_EQ(mCam->CamerasSelectedIndex(), 1);
    EXPECT_EQ(mCam->CameraType(), "Canon EOS 80D");
    EXPECT_EQ(mCam->CameraAPI(), API::EDSDK);
    EXPECT_TRUE(mCam->IsBtnConnectEnabled());
    EXPECT_EQ(mCam->CamerasPlaceholderText(), "Select camera");
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_opensession_cam_canon eos 80d_arg_canon eos 80d.canon"}));
    EXPECT_TRUE(std::filesystem::is_empty(mWorking));
    // The order is part of the check: the index is announced before the values derived from it.
    // The camera type changes as well but raises no name of its own.
    EXPECT_EQ(mNotified, (Strings{"CamerasSelectedIndex", "CameraAPI", "IsBtnConnectEnabled", "CamerasPlaceholderText"}));

    ClearOutbox();
    // A camera absent from the new answer leaves the list, so the selection moves from index 1 to
    // 0 and the API follows it.
    Route(Result("device_camera_cmd_refreshcameraresult.nikon", "NIKON D5200"));
    EXPECT_EQ(Items(mCam->Cameras()), Strings{"NIKON D5200"});
    EXPECT_EQ(mCam->CameraAPI(), API::MAID3);
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_opensession_cam_nikon d5200_arg_nikon d5200.nikon"}));

    // A filled and selected Tv list makes it visible that an answer without cameras also clears
    // the settings of the camera that was selected.
    mCam->TvList()->Append("1/60");
    mCam->TvSelectedIndex(0);
    Route(Result("device_camera_cmd_refreshcameraresult.canon", " "));
    EXPECT_TRUE(mCam->Cameras()->Empty());
    EXPECT_EQ(mCam->CamerasSelectedIndex(), -1);
    EXPECT_EQ(mCam->CamerasPlaceholderText(), "No cameras found");
    EXPECT_FALSE(mCam->IsBtnConnectEnabled());
    EXPECT_TRUE(mCam->TvList()->Empty());
    EXPECT_EQ(mCam->TvSelectedIndex(), -1);
}

TEST_F(CameraBridge, SelectionDerivesTypeAndApi) {
    struct Case {
        Strings cameras;
        int32_t at;
        std::string type;
        API api;
    };
    // The maker is matched on the start of the name, ignoring case: "canonical X" counts as Canon,
    // "Can" is too short. One Nikon model is unsupported despite its prefix. An index with no
    // entry behind it, such as 4 in a list of one, gives "NA".
    const std::vector<Case> cases = {
        {{"NIKON D3500"}, 0, "NIKON D3500", API::UNSUPPORTED},
        {{"nikon d7100"}, 0, "nikon d7100", API::MAID3},
        {{"canonical X"}, 0, "canonical X", API::EDSDK},
        {{"Can"}, 0, "Can", API::UNSUPPORTED},
        {{}, 0, "NA", API::UNSUPPORTED},
        {{"Canon EOS R"}, 4, "NA", API::UNSUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CameraMgr::ResetForTests();
        auto cam = CameraMgr::Instance();
        for (const auto& n : c.cameras) cam->Cameras()->Append(n);
        cam->CamerasSelectedIndex(c.at);
        EXPECT_EQ(cam->CameraType(), c.type);
        EXPECT_EQ(cam->CameraAPI(), c.api);
    }

    // A merge that moves another camera to the selected position leaves the selection as it was.
    CameraMgr::ResetForTests();
    CameraMgr::mWatchFolder = mInbox;
    mCam = CameraMgr::Instance();
    SetCameras({"Canon A", "Canon B"}, 1);
    // The last entry is again index 1, the value already selected, so type and API stay those of
    // "Canon B". The session command takes its name from the merged list and therefore names
    // "nikon c".
    Route(Result("device_camera_cmd_refreshcameraresult.canon", "Canon A,Nikon C"));
    EXPECT_EQ(Items(mCam->Cameras()), (Strings{"Canon A", "Nikon C"}));
    EXPECT_EQ(mCam->CameraType(), "Canon B");
    EXPECT_EQ(mCam->CameraAPI(), API::EDSDK);
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_opensession_cam_nikon c_arg_nikon c.nikon"}));
}

TEST_F(CameraBridge, ListAndIndexResultsWithTheEchoGuard) {
    SetCameras({"NIKON D90"}, 0);
    // A list answer is followed by a request for the selected value, so the index arrives in a
    // result of its own.
    Route(Result("device_camera_cmd_updatetvlistresult.nikon", " 1/250 , 1/125,, 1/60 "));
    EXPECT_EQ(Items(mCam->TvList()), (Strings{"1/250", "1/125", "1/60"}));
    EXPECT_EQ(Outbox(), (std::set<std::string>{"device_camera_cmd_getselectedtv_cam_nikon d90_arg_0.nikon"}));

    mCam->TvSelectedIndex(3);
    mNotified.clear();
    // The answer, once trimmed, equals the current index 3, so nothing is set or announced and the
    // flag stays up. The 5 that follows differs: the index changes, one name is raised and the
    // flag goes down.
    Route(Result("device_camera_cmd_updatetvselectedindexresult.nikon", " 3 "));
    EXPECT_TRUE(mCam->IsTvSelectedIndexHandlerEnabled);
    EXPECT_TRUE(mNotified.empty());
    Route(Result("device_camera_cmd_updatetvselectedindexresult.nikon", "5"));
    EXPECT_EQ(mCam->TvSelectedIndex(), 5);
    EXPECT_FALSE(mCam->IsTvSelectedIndexHandlerEnabled);
    EXPECT_EQ(mNotified, Strings{"TvSelectedIndex"});
    mCam->IsTvSelectedIndexHandlerEnabled = true;
    // Text that is not a number leaves the index at -1 but still lowers the flag, and logs one
    // entry naming the file.
    Route(Result("device_camera_cmd_updateisoselectedindexresult.nikon", "high"));
    EXPECT_EQ(mCam->ISOSelectedIndex(), -1);
    EXPECT_FALSE(mCam->IsISOSelectedIndexHandlerEnabled);
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Desc,
              "UpdateISOSelectedIndexResult: setting ISOSelectedIndex with cmdFile: "
              "device_camera_cmd_updateisoselectedindexresult.nikon");

    // Nikon picture styles: only the numbered pieces below 10, appended.
    mCam->PictureStyleList()->Append("0");
    // The 0 put in beforehand shows that the pieces are added rather than replacing the list. From
    // the five pieces, 12 is too large and Vivid is no number, leaving four entries in all.
    Route(Result("device_camera_cmd_updatepicturestylelistresult.nikon", "1,2,12,3,Vivid"));
    EXPECT_EQ(Items(mCam->PictureStyleList()), (Strings{"0", "1", "2", "3"}));
    // With four entries 7 points past the end, so the index stays at -1 although the flag is
    // lowered; 2 is in range and is taken.
    Route(Result("device_camera_cmd_updatepicturestyleselectedindexresult.nikon", "7"));
    EXPECT_EQ(mCam->PictureStyleSelectedIndex(), -1);
    EXPECT_FALSE(mCam->IsPictureStyleSelectedIndexHandlerEnabled);
    Route(Result("device_camera_cmd_updatepicturestyleselectedindexresult.nikon", "2"));
    EXPECT_EQ(mCam->PictureStyleSelectedIndex(), 2);
    EXPECT_TRUE(std::filesystem::is_empty(mWorking));
}

TEST_F(CameraBridge, SessionResults) {
    SetCameras({"NIKON D90", "Canon EOS 80D"}, 0);
    mCam->TvList()->Append("1/60");
    // The result has no text: its extension alone moves the selection from the Nikon at 0 to the
    // Canon at 1.
    Route(Result("device_camera_cmd_opensessionresult.canon"));
    EXPECT_EQ(mCam->CamerasSelectedIndex(), 1);
    EXPECT_TRUE(mCam->IsCameraConnected());
    EXPECT_EQ(mCam->BtnConnectContent(), "Discon");
    Route(Result("device_camera_cmd_closesessionresult.canon"));
    EXPECT_FALSE(mCam->IsCameraConnected());
    EXPECT_EQ(mCam->BtnConnectContent(), "Connect");
    // Closing a session empties the setting lists but keeps the cameras and the selection, so the
    // same camera can be connected again.
    EXPECT_TRUE(mCam->TvList()->Empty());
    EXPECT_EQ(mCam->Cameras()->Size(), 2u);
    EXPECT_EQ(mCam->CamerasSelectedIndex(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(mWorking));
}

} // namespace
