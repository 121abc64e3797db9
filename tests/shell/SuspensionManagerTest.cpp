/*
 * Checks how the app's session state and the navigation history of its frames are saved to a file
 * and brought back. Frames are registered under a key in the shared session dictionary; a save
 * records their history there and writes the whole dictionary as XML, and a restore reads the file
 * and sets the history of registered frames again. The tests cover the registration rules, a full
 * round trip, file permissions, failed saves and damaged files. All of it rests on static state,
 * so the fixture resets the manager around each test, and types beyond the built-in ones must be
 * listed as known before they can be saved or read.
 */
#include "shell/SuspensionManager.h"

#include "model/ParamsDTO.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Page.h"

#include "platform/xaml/XamlTestKit.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

using namespace TalWinRT;
using Platform::Xaml::Frame;
using Platform::Xaml::Page;

// Holds the parameter of the latest navigation. Frames create their pages themselves, so a page
// hands the value out through this global.
std::any gLastParameter;

class PlainPage : public Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override { gLastParameter = e.Parameter; }
};

std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned as ordinary text, so a missing exception shows up as a readable mismatch in the
    // caller's comparison.
    return "no exception";
}

// The cause inside a SuspensionManagerException, as text.
std::string Cause(const std::function<void()>& action) {
    try {
        action();
    } catch (const SuspensionManagerException& e) {
        EXPECT_STREQ(e.what(), "SuspensionManager failed");
        try {
            // An exception_ptr can be read only by throwing it again. Exceptions of other types
            // than SuspensionManagerException are not caught here and fail the test.
            std::rethrow_exception(e.InnerException());
        } catch (const std::exception& inner) {
            return inner.what();
        }
    }
    return "no SuspensionManagerException";
}

class SuspensionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SuspensionManager::ResetForTesting();
        // Must follow the reset, which drops earlier registrations. Without this entry a ParamsDTO
        // could be neither saved nor read back.
        SuspensionManager::KnownTypes().push_back(KnownType::Of<ParamsDTO>("ParamsDTO"));
        // Both names lead to the same class, since the tests look at the page name a frame reports
        // and not at what the page shows.
        Frame::RegisterPageType<PlainPage>("TalWinRT.SelectPatientPage");
        Frame::RegisterPageType<PlainPage>("TalWinRT.GalleryGridPage");
    }
    void TearDown() override { SuspensionManager::ResetForTesting(); }

    std::filesystem::path File() const {
        return Platform::Storage::ApplicationData::LocalFolderPath() / SuspensionManager::sessionStateFilename;
    }
    void WriteFile(const std::string& text) const {
        std::filesystem::create_directories(File().parent_path());
        std::ofstream(File(), std::ios::binary) << text;
    }
    // Builds the history JSON for one current page with empty back and forward stacks. The name is
    // put in without escaping, so it must not contain quotes or XML markup.
    static std::string NavigationOf(const std::string& current) {
        return R"({"back":[],"forward":[],"current":{"type":")" + current + R"(","parameter":null}})";
    }

    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::ScopedDataRoot data;
};

TEST_F(SuspensionManagerTest, RegistrationErrorsChangeNothing) {
    auto frame = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(frame, "AppFrame");
    EXPECT_EQ(Message([&] { SuspensionManager::RegisterFrame(frame, "Other"); }),
              "Frames can only be registered to one session state key");
    EXPECT_EQ(frame->Get<std::string>(SuspensionManager::FrameSessionStateKeyProperty()), "AppFrame");

    auto early = std::make_shared<Frame>();
    // Asking for the state of an unregistered frame creates a private one. Registering afterwards
    // would have to swap it for the session's entry and lose what was stored, so it is refused.
    auto state = SuspensionManager::SessionStateForFrame(*early);
    EXPECT_EQ(Message([&] { SuspensionManager::RegisterFrame(early, "AppFrame2"); }),
              "Frames must be either be registered before accessing frame session state, or not registered at all");
    // The refused call must leave neither a key on the frame nor an entry in the session;
    // otherwise later calls would take the frame for registered.
    EXPECT_FALSE(early->HasLocalValue(SuspensionManager::FrameSessionStateKeyProperty()));
    EXPECT_EQ(SuspensionManager::SessionStateForFrame(*early), state) << "an unregistered frame keeps its own state";
    EXPECT_FALSE(SuspensionManager::SessionState()->contains("AppFrame2"));
}

TEST_F(SuspensionManagerTest, BaseKeyPrefixesTheSessionKeyAndAnEmptyOneIsNone) {
    auto plain = std::make_shared<Frame>();
    auto emptyBase = std::make_shared<Frame>();
    auto based = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(plain, "Plain");
    SuspensionManager::RegisterFrame(emptyBase, "EmptyBase", std::string());
    SuspensionManager::RegisterFrame(based, "AppFrame", std::string("Tenant7"));
    // Compares pointers: the frame's state is the very dictionary stored under the base key, an
    // underscore and the session key, so "Tenant7" and "AppFrame" give "Tenant7_AppFrame".
    EXPECT_EQ(SuspensionManager::SessionStateForFrame(*based),
              std::any_cast<SessionDictionaryPtr>(SuspensionManager::SessionState()->at("Tenant7_AppFrame")));
    EXPECT_TRUE(SuspensionManager::SessionState()->contains("EmptyBase"));
    // An empty base key is treated as none: the entry is plain "EmptyBase", without a leading
    // underscore, and the property stays unset.
    EXPECT_FALSE(emptyBase->HasLocalValue(SuspensionManager::FrameSessionBaseKeyProperty()));

    SuspensionManager::UnregisterFrame(*based);
    EXPECT_FALSE(SuspensionManager::SessionState()->contains("Tenant7_AppFrame"));
}

TEST_F(SuspensionManagerTest, SaveThenRestoreGivesEqualStateAndHistory) {
    auto frame = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(frame, "AppFrame");
    ASSERT_TRUE(frame->Navigate("TalWinRT.SelectPatientPage", std::string("start")));
    ParamsDTO params;
    params.PatientId(Platform::Runtime::Guid::NewGuid());
    // The apostrophe and the markup characters check escaping; the date below is one day before
    // 1970 and so a negative number.
    params.Lastname("O'Brien <&>");
    params.DOBMillis(-86400000);
    params.SendingPage("TalWinRT.SelectPatientPage");
    ASSERT_TRUE(frame->Navigate("TalWinRT.GalleryGridPage", params)); // pages navigate with a ParamsDTO
    auto inner = std::make_shared<SessionDictionary>(SessionDictionary{{"zoom", 1.25}, {"none", std::any()}});
    // One value of each kind the file must hold. The search text has leading blanks and a line
    // break that XML handling could drop, and the millis value is too large for 32 bits.
    auto pageState = std::make_shared<SessionDictionary>(SessionDictionary{
        {"params", params},
        {"search", std::string("  Lee\n")},
        {"count", int32_t{-3}},
        {"millis", int64_t{1772940600000}},
        {"all", true},
        {"id", params.PatientId()},
        {"nested", std::make_shared<SessionDictionary>(SessionDictionary{{"inner", inner}})},
    });
    (*SuspensionManager::SessionStateForFrame(*frame))["Page-0"] = pageState;
    SuspensionManager::SaveAsync();
    // Taken after the save, because the save itself adds the history to the session state. Text
    // from before it would lack that entry and could not equal the restored state.
    const std::string before = SuspensionManager::Serialize(*SuspensionManager::SessionState());
    EXPECT_NE(before.find("Navigation"), std::string::npos) << "the save records the frame's history";

    auto restored = std::make_shared<Frame>();
    // Cleared so that the value checked at the end can only come from the restored navigation, not
    // from the Navigate calls above.
    gLastParameter.reset();
    // Stands for a new start of the program. The reset also forgets the known types and the
    // frames, so both are registered again before the restore: it sets the history of frames it
    // knows at that moment.
    SuspensionManager::ResetForTesting();
    SuspensionManager::KnownTypes().push_back(KnownType::Of<ParamsDTO>("ParamsDTO"));
    SuspensionManager::RegisterFrame(restored, "AppFrame");
    SuspensionManager::RestoreAsync();

    EXPECT_EQ(SuspensionManager::Serialize(*SuspensionManager::SessionState()), before);
    const auto frameState = SuspensionManager::SessionStateForFrame(*restored);
    const auto page0 = std::any_cast<SessionDictionaryPtr>(frameState->at("Page-0"));
    EXPECT_EQ(std::any_cast<ParamsDTO>(page0->at("params")), params);
    EXPECT_EQ(std::any_cast<std::string>(page0->at("search")), "  Lee\n");
    const auto nested = std::any_cast<SessionDictionaryPtr>(page0->at("nested"));
    const auto innerBack = std::any_cast<SessionDictionaryPtr>(nested->at("inner"));
    EXPECT_EQ(std::any_cast<double>(innerBack->at("zoom")), 1.25);
    // The key is still there with no value in it; an empty entry is not dropped by the round trip.
    EXPECT_FALSE(innerBack->at("none").has_value());
    EXPECT_EQ(restored->CurrentSourcePageType(), "TalWinRT.GalleryGridPage");
    // SelectPatientPage was left for GalleryGridPage, so it is the single entry behind the current
    // page.
    EXPECT_EQ(restored->BackStackDepth(), 1u);
    EXPECT_EQ(std::any_cast<ParamsDTO>(gLastParameter), params) << "the restored page gets its parameter back";
}

// The session state names the patient last open: under a wide umask of the desktop session,
// and even without the process's own, the saved file is the owner's alone.
TEST_F(SuspensionManagerTest, TheSavedSessionStateIsTheOwnersAlone) {
    auto frame = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(frame, "AppFrame");
    ParamsDTO params;
    params.Lastname("O'Brien");
    ASSERT_TRUE(frame->Navigate("TalWinRT.GalleryGridPage", params));
    // With this mask a file created with the usual 0666 would end up as 0644, readable by
    // everyone. The old mask is put back before the checks, so a failing one cannot leave it
    // changed.
    const mode_t before = ::umask(022);
    SuspensionManager::SaveAsync();
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SuspensionManagerTest, AFailedSaveKeepsTheLastCompleteFile) {
    auto frame = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(frame, "AppFrame");
    (*SuspensionManager::SessionStateForFrame(*frame))["Page-0"] = std::make_shared<SessionDictionary>();
    SuspensionManager::SaveAsync();
    const std::string saved = TestKit::ReadFile(File());

    (*SuspensionManager::SessionStateForFrame(*frame))["Page-1"] = std::string("more");
    // The hook fires once the new content is written but before it replaces the old file, the last
    // moment at which a save can fail without touching it.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [](const std::filesystem::path&) {
        throw std::runtime_error("disk gone");
    };
    EXPECT_EQ(Cause([] { SuspensionManager::SaveAsync(); }), "disk gone");
    // The hook is static and has to be cleared, or the save below would meet it instead of the
    // type error, as would later tests.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
    EXPECT_EQ(TestKit::ReadFile(File()), saved);

    // A value of a type the file cannot hold fails the save before the file is touched.
    (*SuspensionManager::SessionStateForFrame(*frame))["Page-2"] = std::vector<int>{1};
    EXPECT_NE(Cause([] { SuspensionManager::SaveAsync(); }).find("not a known type"), std::string::npos);
    // Still the text of the first save: neither the failed replacement nor the rejected value
    // changed the file.
    EXPECT_EQ(TestKit::ReadFile(File()), saved);
}

TEST_F(SuspensionManagerTest, RestoreFailuresLeaveAnEmptySessionState) {
    auto frame = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(frame, "AppFrame");
    ASSERT_TRUE(frame->Navigate("TalWinRT.SelectPatientPage"));
    // Puts a value element into the frame's "Page-0" entry, so a case has to spell out just the
    // part that is wrong.
    auto wrap = [](const std::string& value) {
        return R"(<SessionState><Item Key="AppFrame"><Dictionary><Item Key="Page-0">)" + value +
               R"(</Item></Dictionary></Item></SessionState>)";
    };
    // A case without file text means that no file exists. The cause is matched as a part of the
    // message.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "cannot be opened"},
        {"foreign type", wrap(R"(<Known Type="System.Diagnostics.Process">calc</Known>)"), "'System.Diagnostics.Process' is not a known type"},
        {"unknown value element", wrap("<Object>1</Object>"), "'Object' cannot be read"},
        {"bad number", wrap("<Int32>12x</Int32>"), "'12x' is not a whole number"},
        {"not xml", std::string("<SessionState>"), "not well-formed"},
        {"unknown page",
         R"(<SessionState><Item Key="AppFrame"><Dictionary><Item Key="Navigation"><String>)" +
             NavigationOf("Evil.Page") + R"(</String></Item></Dictionary></Item></SessionState>)",
         "unknown page 'Evil.Page'"},
        {"a parameter of a foreign type",
         R"(<SessionState><Item Key="AppFrame"><Dictionary><Item Key="Navigation"><String>)"
         R"({"back":[],"forward":[],"current":{"type":"TalWinRT.GalleryGridPage","parameter":)"
         R"({"known":{"type":"System.IO.FileInfo","text":"/etc/passwd"}}}})"
         R"(</String></Item></Dictionary></Item></SessionState>)",
         "the parameter type 'System.IO.FileInfo' is not known"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(File());
        if (c.file) WriteFile(*c.file);
        // Planted so that the emptiness check means something: a failed restore has to clear what
        // was there before, not just add nothing.
        SuspensionManager::SessionState()->emplace("stale", std::string("x"));
        EXPECT_NE(Cause([] { SuspensionManager::RestoreAsync(); }).find(c.cause), std::string::npos) << c.name;
        EXPECT_TRUE(SuspensionManager::SessionState()->empty()) << c.name;
        // The frame keeps the page it was on, even in the cases where the XML is sound and the
        // fault lies in the history inside it.
        EXPECT_EQ(frame->CurrentSourcePageType(), "TalWinRT.SelectPatientPage") << c.name;
    }
}

TEST_F(SuspensionManagerTest, RestoreSetsHistoryOnlyOfMatchingFramesWithANavigationEntry) {
    auto root = std::make_shared<Frame>();
    auto based = std::make_shared<Frame>();
    auto withoutNavigation = std::make_shared<Frame>();
    SuspensionManager::RegisterFrame(root, "AppFrame");
    // Same session key as the frame above, yet no clash, because the base key makes the entry
    // "B_AppFrame".
    SuspensionManager::RegisterFrame(based, "AppFrame", std::string("B"));
    SuspensionManager::RegisterFrame(withoutNavigation, "Quiet");
    // Gives this frame a page of its own, so that the last check can tell "left alone" from "never
    // navigated".
    ASSERT_TRUE(withoutNavigation->Navigate("TalWinRT.SelectPatientPage"));
    auto entry = [](const std::string& key, const std::string& page) {
        return R"(<Item Key=")" + key + R"("><Dictionary><Item Key="Navigation"><String>)" + NavigationOf(page) +
               R"(</String></Item></Dictionary></Item>)";
    };
    WriteFile("<SessionState>" + entry("AppFrame", "TalWinRT.GalleryGridPage") +
              entry("B_AppFrame", "TalWinRT.SelectPatientPage") +
              R"(<Item Key="Quiet"><Dictionary/></Item></SessionState>)");

    // Restores the frames whose base key is "B" and leaves the others, although the file holds an
    // entry for them too.
    SuspensionManager::RestoreAsync(std::string("B"));
    EXPECT_EQ(based->CurrentSourcePageType(), "TalWinRT.SelectPatientPage");
    EXPECT_EQ(root->CurrentSourcePageType(), "") << "a frame without a base key waits for a restore without one";

    // Reads the file a second time, now for frames without a base key.
    SuspensionManager::RestoreAsync();
    EXPECT_EQ(root->CurrentSourcePageType(), "TalWinRT.GalleryGridPage");
    // This frame matches as well, but its entry has no "Navigation", so its page stays as it was.
    EXPECT_EQ(withoutNavigation->CurrentSourcePageType(), "TalWinRT.SelectPatientPage");
}

TEST_F(SuspensionManagerTest, UnregisteredFramesKeepAStateThatIsNeverSaved) {
    Frame loose;
    auto state = SuspensionManager::SessionStateForFrame(loose);
    (*state)["Page-0"] = std::string("kept");
    EXPECT_EQ(SuspensionManager::SessionStateForFrame(loose), state);
    SuspensionManager::SaveAsync();
    // Searching the raw file for the value shows that it was not written under some other key
    // either.
    EXPECT_EQ(TestKit::ReadFile(File()).find("kept"), std::string::npos);
}

} // namespace
