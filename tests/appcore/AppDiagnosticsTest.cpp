/*
 * Checks the lines that App appends to its support and auth logs: their fields, time stamps,
 * clean-up of values and the file they end up in. A test sets App's static state and the
 * connectivity override, appends, and reads the file back. An append returns the path of the log,
 * or nothing when it failed, so tests assert the path before they use it. SetUp resets the state
 * that the fields are taken from, since values set by one test would otherwise appear in the lines
 * of the next.
 */
#include "platform/net/NetworkInformation.h"
#include "appcore/App.h"
#include "appcore/TracedException.h"
#include "platform/runtime/VirtualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using TalWinRT::App;
using Platform::Net::NetworkConnectivityLevel;
using Platform::Net::NetworkInformation;

namespace {

class AppDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        App::aDiagnosticsFolder = std::nullopt;
        App::aAuth0User = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aTenantStatus = 0;
        // Fixes the connected field at True, whatever network the test machine has.
        NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::InternetAccess);
    }
    void TearDown() override {
        App::aDiagnosticsFolder = std::nullopt;
        NetworkInformation::SetConnectivityOverride(std::nullopt);
    }
    TestKit::ScopedDataRoot root;
};

// A bracketed time with seven fraction digits and a UTC offset, then one space. It is matched by
// shape because most tests run on a clock they do not control.
const std::regex kTime(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d\] )");

} // namespace

TEST_F(AppDiagnostics, SignedInLineHasEveryFieldInOrder) {
    TalWinRT::Auth0User user;
    user.Profile = {{"name", "ana@clinic.test"}, {"tenantid", "42"}};
    App::aAuth0User = user;
    App::aLocationId = std::string("0f8fad5b-d9cb-469f-a165-70867728950e");
    App::aTenantStatus = 2;
    App::aCurrentView = std::string("TalWinRT.SelectPatientPage");

    auto path = App::AppendSupportDiagnosticAsync("DicomQuery", "stage=find detail=ok");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "support.log");
    EXPECT_EQ(path->parent_path(), root.Path() / "data" / "corlane-imaging" / "diagnostics");

    const std::string text = TestKit::ReadFile(*path);
    ASSERT_TRUE(std::regex_search(text, kTime)) << text;
    // The first closing bracket ends the time stamp, and adding 2 steps over it and the space.
    // Values are written without quotes or escapes, so the message keeps its own equals sign and
    // spaces.
    EXPECT_EQ(text.substr(text.find(']') + 2),
              "category=DicomQuery message=stage=find detail=ok user=ana@clinic.test tenant=42 "
              "location=0f8fad5b-d9cb-469f-a165-70867728950e tenantStatus=2 "
              "view=TalWinRT.SelectPatientPage connected=True\r\n");
}

TEST_F(AppDiagnostics, LinesAreDatedByTheRuntimeClock) {
    auto clock = std::make_shared<Platform::Runtime::VirtualClock>();
    Platform::Runtime::ScopedClock useClock(clock);
    clock->SetUtcOffset(std::chrono::hours(2));
    // The clock starts at 09:00:00 UTC, so it now reads 09:00:01.5. At +02:00 that is written as
    // 11:00:01.5, and at -08:00 as 01:00:01.5: the offset is looked up for each line, not once per
    // log.
    clock->AdvanceBy(std::chrono::milliseconds(1500));
    auto path = App::AppendSupportDiagnosticAsync("Cat", "one");
    clock->SetUtcOffset(std::chrono::hours(-8));
    App::AppendSupportDiagnosticAsync("Cat", "two");
    ASSERT_TRUE(path);
    const auto lines = TestKit::ReadLines(*path);
    ASSERT_EQ(lines.size(), 2u);
    // The stamp with both brackets is 35 characters long.
    EXPECT_EQ(lines[0].substr(0, 35), "[2025-01-06T11:00:01.5000000+02:00]");
    EXPECT_EQ(lines[1].substr(0, 35), "[2025-01-06T01:00:01.5000000-08:00]");
}

TEST_F(AppDiagnostics, ValuesAreSanitised) {
    // Each carriage return and each line feed becomes one space, so the pair in "one\r\ntwo"
    // leaves two. White space at the ends goes, tabs inside stay, and a value with nothing left is
    // written as (none).
    const struct {
        std::optional<std::string> in;
        std::string out;
    } cases[] = {
        {std::nullopt, "(none)"},
        {"", "(none)"},
        {"  \t ", "(none)"},
        {"one\r\ntwo", "one  two"},
        {"  padded  ", "padded"},
        {"a=b [c]\td", "a=b [c]\td"},
        {"\nlead", "lead"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(App::SanitizeDiagnosticValue(c.in), c.out) << (c.in ? *c.in : "<null>");
    }
}

TEST_F(AppDiagnostics, SignedOutLineAndExceptionLine) {
    NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::LocalAccess);
    std::runtime_error error("disk\r\nfull");
    auto path = App::AppendAuthDiagnosticAsync("AuthenticationService.Logout", "  ", &error);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "auth-session.log");
    const std::string text = TestKit::ReadFile(*path);
    // A blank message and the unset fields all read (none), and local access counts as not
    // connected. The line break in the exception's message becomes two spaces, which keeps the
    // record at two lines.
    EXPECT_EQ(text.substr(text.find(']') + 2),
              "category=AuthenticationService.Logout message=(none) user=(none) tenant=(none) "
              "location=(none) tenantStatus=0 view=(none) connected=False\r\n"
              "  exceptionType=std::runtime_error exceptionMessage=disk  full\r\n");
}

TEST_F(AppDiagnostics, StackStandsOnItsOwnLineAndBlankStacksAreLeftOut) {
    // The type is local to the test body, so its full name includes the generated test class and
    // TestBody(), as the expected line shows.
    struct StoreError : std::runtime_error, TalWinRT::TracedException {
        StoreError(const char* what, std::string stack) : std::runtime_error(what), TracedException(std::move(stack)) {}
    };
    const StoreError withStack("index locked", "   at Open()\r\n   at Init()");
    const StoreError blankStack("index locked", " \r\n ");
    App::AppendSupportDiagnosticAsync("LocalDicomIndex", "Failed to initialize local DICOM index during app startup.",
                                      &withStack);
    App::AppendSupportDiagnosticAsync("LocalDicomIndex", "again", &blankStack);
    // An int is not a std::exception, so there is neither a type name nor a message to write.
    auto path = App::AppendSupportDiagnosticAsync("X", "y", std::make_exception_ptr(42));
    ASSERT_TRUE(path);

    const auto got = TestKit::ReadLines(*path);
    // Three lines for the error with a stack, two for the one with a blank stack and two for the
    // int.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_NE(got[0].find("message=Failed to initialize local DICOM index during app startup. user="), std::string::npos);
    // ReadLines splits at the line feed, so each line still ends with its carriage return.
    EXPECT_EQ(got[1], "  exceptionType=AppDiagnostics_StackStandsOnItsOwnLineAndBlankStacksAreLeftOut_Test::TestBody()"
                      "::StoreError exceptionMessage=index locked\r");
    // The line break and the three spaces of indent after it make five spaces; the indent at the
    // front is trimmed away.
    EXPECT_EQ(got[2], "  stack=at Open()     at Init()\r");
    EXPECT_EQ(got[4].substr(0, 17), "  exceptionType=A");
    EXPECT_EQ(got[5].substr(0, 2), "[2");  // no stack line for a blank stack
    EXPECT_EQ(got[6], "  exceptionType=(unknown) exceptionMessage=(none)\r");
}

TEST_F(AppDiagnostics, ConcurrentAppendsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread writes one letter 200 times, from a for T0 to h for T7, so a piece
                // of another thread's line would stand out.
                App::AppendSupportDiagnosticAsync("T" + std::to_string(t), std::string(200, 'a' + t));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto lines = TestKit::ReadLines(root.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log");
    // The back-reference asks for 199 more copies of the first letter, so a message mixed from two
    // threads cannot match.
    const std::regex whole(R"(^\[[^\]]+\] category=T(\d) message=([a-h])\2{199} user=\(none\) .* connected=True\r$)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    // 8 threads with 50 lines each; a lost line would pass the pattern check above but not this
    // one.
    EXPECT_EQ(lines.size(), 400u);
}

TEST_F(AppDiagnostics, FailedAppendIsSwallowed) {
    // A file where the diagnostics folder should be makes every append fail.
    const auto data = std::filesystem::path(std::getenv("TALVANE_DATA_DIR"));
    // Only the parent is made as a folder, since the name below it has to be free for the blocking
    // file.
    std::filesystem::create_directories(data / "corlane-imaging");
    std::ofstream(data / "corlane-imaging" / "diagnostics") << "x";
    EXPECT_FALSE(App::AppendSupportDiagnosticAsync("X", "y"));
    EXPECT_FALSE(App::AppendSupportDiagnosticAsync("X", "y")); // and the next one starts afresh
}

TEST_F(AppDiagnostics, ALineAfterTheLogWasRemovedOrReplacedLandsInTheFileAtItsPath) {
    // The log stays open between lines; a line must still reach the file that its path
    // names now, never a removed one that nobody can read any more.
    namespace fs = std::filesystem;
    const fs::path first = root.Path() / "first";
    const fs::path second = root.Path() / "second";
    struct Case {
        const char* Name;
        std::function<fs::path()> Change; // returns the folder the next line belongs in
    };
    // The cases run in order and build on each other: each begins with the log as the previous one
    // left it, and the last returns to the file that "replaced" put in the first folder.
    const std::vector<Case> cases = {
        {"removed", [&] { fs::remove(first / "support.log"); return first; }},
        {"replaced", [&] {
             // The new file is built under another name and renamed over the log, so the path
             // names a different file while the old one may still be open.
             std::ofstream(first / "other.log") << "kept\r\n";
             fs::rename(first / "other.log", first / "support.log");
             return first;
         }},
        {"folder changed", [&] { App::aDiagnosticsFolder = second; fs::create_directories(second); return second; }},
        {"folder changed back", [&] { App::aDiagnosticsFolder = first; return first; }},
    };
    fs::create_directories(first);
    App::aDiagnosticsFolder = first;
    // Opens the log in the first folder, so the first case has a log in use to remove.
    ASSERT_TRUE(App::AppendSupportDiagnosticAsync("X", std::string("before")));
    for (const Case& c : cases) {
        const fs::path folder = c.Change();
        // Counted after the change, because the change may remove or swap the file. The counts run
        // 0, 1, 0 and 2, and each must grow by exactly one.
        const auto before = fs::exists(folder / "support.log") ? TestKit::ReadLines(folder / "support.log").size() : 0;
        ASSERT_EQ(App::AppendSupportDiagnosticAsync("X", std::string(c.Name)), folder / "support.log") << c.Name;
        const auto lines = TestKit::ReadLines(folder / "support.log");
        ASSERT_EQ(lines.size(), before + 1) << c.Name;
        EXPECT_NE(lines.back().find(std::string("message=") + c.Name + " "), std::string::npos) << lines.back();
    }
}
