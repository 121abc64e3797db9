/*
 * Checks how print files (.PRN) become TIFF images: named apart, sent to a rendering service, and
 * handed on with the patient data found in the print. The fixture extends the pipeline fixture
 * with a fake rendering service, a client factory aimed at it, the real print processor and a
 * recording TIFF route. Tests either call the print processor directly or run a whole
 * working-folder pass, then compare folders, service calls, status lines and error log entries.
 * With autosave on the image goes through the working folder to the TIFF route; with it off the
 * image lands in the inbox. Tests that loop over cases call Reset first, as the cases share one
 * fixture.
 */
#include "CapturePipelineFixture.h"

#include "cloud/rendering/RenderingSvcClient.h"
#include "extraction/DataExtraction.h"
#include "fakes/FakeRenderingService.h"
#include "platform/net/NetworkInformation.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"
#include "support/PrivateTree.h"

#include <regex>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace CaptureTestKit;
using namespace std::chrono_literals;
using Platform::Net::NetworkConnectivityLevel;
using Platform::Net::NetworkInformation;
using TalWinRT::BasicHttpBinding;
using TalWinRT::EndpointAddress;
using TalWinRT::ErrorLogEntry;
using TalWinRT::RenderingSvc::RenderingSvcClient;
using TestKit::FakeRenderingService;
using TestKit::RenderCall;
using TestKit::RenderOutcome;

// Kept apart from the text that follows it: a hex escape takes in as many hex digits as it finds,
// so "\x1bE" in one literal would be read as a single, different number.
const std::string ESC = "\x1b";

// An analyser's report: the layout check, a header with name and ID, then raster data.
std::string HfaPrint() {
    // The space before "raster" ends the \xfe escape. The text holds no zero byte, so the
    // conversion to std::string keeps all of it, including the bytes above 127.
    return ESC + "E" + ESC + "*c13D\r\n" + ESC + "&a120h80V" + ESC + "(s0B6HName: DOE, JOHN" + ESC + "&a0R" + ESC +
           "&a120h95V1HID: 4711" + ESC + "&a0R\r\n\x01\x02\xff\xfe raster";
}

// Eight bytes are enough, because the tests compare the image byte for byte and never decode it.
const std::vector<uint8_t> kTiff = {'I', 'I', '*', 0, 8, 0, 0, 0};

// The beginning of a log description; the name of the print file follows it. LoggedWith finds
// entries by this prefix.
const char* kRenderDesc = "ProcessPrnPayloadFile: calling the rendering service and handling the result for file ";
const char* kDeleteDesc = "ProcessNewPrnAsync: deleting PRN after handling ";

// What the TIFF route saw at the moment it was called. The two flags cannot be checked afterwards,
// since by then the worker flag has been released and the order of deletion and hand-over is lost.
struct TifHand {
    std::string Name;
    CaptureMgr::Metadata Data;
    bool WorkerHeld = false;
    bool PrintGone = false;
};

class CapturePrint : public CapturePipelineTest {
protected:
    void SetUp() override {
        // The base comes first: it installs its own recording routes and default services, which
        // are partly replaced below.
        CapturePipelineTest::SetUp();
        // Fixes the connectivity, so the result does not depend on the network of the machine
        // running the test.
        NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::InternetAccess);
        mBinding.Security = BasicHttpBinding::SecurityMode::None;
        // Long enough that a slow machine does not cause a time-out; the one case that wants a
        // time-out shortens SendTimeout itself.
        mBinding.OpenTimeout = 10min;
        mBinding.SendTimeout = 10min;
        // Reads mBinding whenever a client is made, so a test can change a timeout and the next
        // client uses it.
        CaptureMgr::SetRenderingClientFactory([this] {
            return std::make_unique<RenderingSvcClient>(mBinding, EndpointAddress(mService.ProductionAddress()));
        });
        mService.SetRenderer([this](const RenderCall&) {
            RenderOutcome outcome;
            outcome.Output = kTiff;
            // The service answers on its own thread, so the answer name is read under the lock
            // that tests hold when they change it.
            std::lock_guard lock(mLock);
            outcome.FileName = mAnswerName;
            return outcome;
        });
        // Only the print and TIFF routes are set; this replaces the whole set from the base, so
        // other file types have no route here.
        CaptureMgr::ProcessorRoutes routes;
        routes.Prn = [](const StorageFile& f) { CaptureMgr::ProcessNewPrnAsync(f); };
        routes.Tif = [this](const StorageFile& f, const CaptureMgr::Metadata& m) {
            // Filled in before the rename, so the flags show the state on entry. PrintGone is true
            // only if a print was put down through PutPrint and has since left its path.
            TifHand hand{f.Name(), m, CaptureMgr::IsWorkerWorking(), !mPrint.empty() && !fs::exists(mPrint)};
            fs::rename(f.Path(), mRoot.Path() / "taken" / f.Name());
            std::lock_guard lock(mLock);
            mTif.push_back(std::move(hand));
        };
        CaptureMgr::SetProcessorRoutes(routes);
        App::aDebug = false;
    }
    void TearDown() override {
        CaptureMgr::ResetPrintRetryMemory();
        // The factory captures this fixture, so it is dropped before the fixture goes.
        CaptureMgr::SetRenderingClientFactory({});
        NetworkInformation::SetConnectivityOverride(std::nullopt);
        CapturePipelineTest::TearDown();
    }

    // Also remembers the path in mPrint, which the TIFF route uses to tell whether the print had
    // been deleted.
    fs::path PutPrint(const std::string& name, const std::string& content = HfaPrint()) {
        mPrint = Put(Working() / name, content);
        return mPrint;
    }
    std::vector<ErrorLogEntry> Logged() {
        // Entries are written in the background; without this wait a test could miss one that has
        // been started but not stored.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        return mErrors->Entries();
    }
    std::vector<ErrorLogEntry> LoggedWith(const std::string& descPrefix) {
        std::vector<ErrorLogEntry> out;
        for (const auto& e : Logged())
            if (e.Desc.rfind(descPrefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Clears what one case would leave for the next. The list of service calls and the mLater
    // count run on, so tests compare them with a value taken beforehand; autosave, debug and the
    // renderer also keep their last setting.
    void Reset() {
        // Waits first, so that a late entry from the previous case cannot arrive after the sink is
        // cleared.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        CaptureMgr::ResetPrintRetryMemory();
        for (const auto& dir : {Working(), Inbox(), mRoot.Path() / "taken"}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        mErrors->Clear();
        std::lock_guard lock(mLock);
        mTower.clear();
        mTif.clear();
        mDialogs.clear();
        mAnswerName = "VF.tif";
        mPrint.clear();
    }

    FakeRenderingService mService;
    BasicHttpBinding mBinding;
    std::optional<std::string> mAnswerName = "VF.tif";
    std::vector<TifHand> mTif;
    fs::path mPrint;
};

// Joins with single spaces; an empty list gives an empty string, which an empty pattern matches.
std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

TEST_F(CapturePrint, ThePrintFileNameDecidesWhatHappens) {
    struct Case {
        std::string name;
        std::string tower;     // first status-line change ("" none)
        std::string keptOn;    // working folder afterwards with autosave on (regex)
        bool rendered;
    };
    // A name with "spool" or "size" is a progress notice: the file is renamed and not rendered. In
    // the third name both words occur and "spool" wins; as it has no file ID, the new name has two
    // underscores in a row, "hfa3__". The one or two digits before the extension vary, hence the
    // patterns.
    const std::vector<Case> cases = {
        {"device_HFA3_fileid_Ab12_spool_1.PRN", "+HFA3 Printing", R"(hfa3_ab12_\d{1,2}\.spool)", false},
        {"device_KR1W_fileid_9_size_2048.PRN", "+KR1W Sending", R"(kr1w_9_\d{1,2}\.size)", false},
        {"device_HFA3_size_9_spool_1.PRN", "+HFA3 Printing", R"(hfa3__\d{1,2}\.spool)", false},
        {"x_error_1.PRN", "", R"(x_error_1\.PRN)", false},
        {"x_debug_1.PRN", "", R"(x_debug_1\.PRN)", false},
        // Only the intake's tag: print data.
        {"VF_-hfa3-_.PRN", "+Rendering...", "", true},
    };
    // Each of the six names runs under all four combinations of autosave and debug, 24 runs in
    // total.
    for (const bool autosave : {true, false}) {
        for (const bool debug : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name + (autosave ? " autosave" : " no autosave") + (debug ? " debug" : ""));
                Reset();
                App::aAutoSave = autosave;
                App::aDebug = debug;
                const size_t callsBefore = mService.Calls().size();
                PutPrint(c.name);
                CaptureMgr::ProcessNewPrnAsync(StorageFile(mPrint));

                const auto tower = Tower();
                // Only the first change is compared, since a rendered print goes on to further
                // status lines.
                EXPECT_EQ(tower.empty() ? std::string() : tower.front(), c.tower);
                const std::string left = Joined(Names(Working()));
                // With autosave the notices and the error and debug files stay in the working
                // folder; without it the folder ends up empty for each name.
                if (autosave) EXPECT_TRUE(std::regex_match(left, std::regex(c.keptOn))) << left;
                else EXPECT_EQ(left, "");
                EXPECT_EQ(mService.Calls().size() - callsBefore, c.rendered ? 1u : 0u);
                if (c.rendered && autosave) {
                    ASSERT_EQ(mTif.size(), 1u);
                    EXPECT_EQ(mTif[0].Name, "VF.tif");
                    // With autosave the image must not pass through the inbox as well.
                    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
                } else if (c.rendered) {
                    EXPECT_TRUE(mTif.empty());
                    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"VF.tif"});
                    EXPECT_EQ(TestKit::ReadFile(Inbox() / "VF.tif"), std::string(kTiff.begin(), kTiff.end()));
                }
                // With debug logging every file that reaches the deletion step says so,
                // under the name it has by then.
                const auto deletions = LoggedWith(kDeleteDesc);
                ASSERT_EQ(deletions.size(), debug ? 1u : 0u);
                if (debug) {
                    EXPECT_EQ(deletions[0].Category, "FileSystem");
                    EXPECT_EQ(deletions[0].Exception, "");
                    // Cuts off the fixed prefix and leaves the file name. A renamed notice is
                    // checked by its ending only, because its digits vary.
                    const std::string named = deletions[0].Desc.substr(std::string(kDeleteDesc).size());
                    if (c.tower.find("Printing") != std::string::npos) EXPECT_TRUE(named.ends_with(".spool")) << named;
                    else if (c.tower.find("Sending") != std::string::npos) EXPECT_TRUE(named.ends_with(".size"));
                    else EXPECT_EQ(named, c.name);
                }
                EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
            }
        }
    }
}

TEST_F(CapturePrint, WithAutosaveTheImageAndItsPageMapGoToTheTiffProcessing) {
    PutPrint("device_HFA3_fileid_7.PRN");
    const std::string printPath = mPrint.string();
    // Runs a whole working-folder pass instead of calling the print processor, so the choice of
    // route is covered too.
    Pass();

    const auto calls = mService.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const RenderCall& call = calls[0];
    EXPECT_EQ(call.Path, "/RenderingSvc.svc");
    // The service is told the full path of the print, not just its name.
    EXPECT_EQ(call.Text("FileName"), printPath);
    const std::string print = HfaPrint();
    EXPECT_EQ(call.SourceFileBytes(), std::vector<uint8_t>(print.begin(), print.end()));
    EXPECT_EQ(call.Text("SourceFileSizeInBytes"), std::to_string(HfaPrint().size()));
    EXPECT_EQ(call.Text("Engine"), "escapee");
    EXPECT_EQ(call.Text("OutputFileType"), "TIF");
    EXPECT_EQ(call.Text("RenderingTimeoutSec"), "25");
    EXPECT_EQ(call.Text("EngineMaxMemoryMB"), "20");
    EXPECT_EQ(call.Text("Encrypt"), "false");
    EXPECT_EQ(call.Text("ConfigFileSizeInBytes"), "0");
    EXPECT_EQ(call.Text("OutputFileSizeInBytes"), "0");
    // A missing optional means the request had no such element, which differs from an element sent
    // empty.
    for (const char* unset : {"Caller", "ConfigFileBytes", "Errors", "OutputFileBytes", "Status"})
        EXPECT_EQ(call.Text(unset), std::nullopt) << unset;
    const std::vector<std::pair<std::string, std::string>> args = {
        {"DpiX", "150"}, {"DpiY", "150"}, {"RotateDegrees", "0"}, {"IsColor", "True"}};
    // Compares a list of pairs, so the order of the arguments counts as well as their values.
    EXPECT_EQ(call.EngineArgs, args);

    ASSERT_EQ(mTif.size(), 1u);
    EXPECT_EQ(mTif[0].Name, "VF.tif");
    // The worker flag is still held while the TIFF route runs and the print is already deleted;
    // the flag is free again once the pass is over, as checked further down.
    EXPECT_TRUE(mTif[0].WorkerHeld);
    EXPECT_TRUE(mTif[0].PrintGone);
    ASSERT_TRUE(mTif[0].Data);
    // The record under key 1 comes from the print's own header: "DOE, JOHN" gives the last name
    // "DOE". Using at() makes a missing record throw instead of adding an empty one.
    EXPECT_EQ(mTif[0].Data->at(1).Get("lastname"), "DOE");
    EXPECT_EQ(mTif[0].Data->at(1).Get("emrid"), "4711");
    EXPECT_EQ(TestKit::ReadFile(mRoot.Path() / "taken" / "VF.tif"), std::string(kTiff.begin(), kTiff.end()));
    EXPECT_EQ(Names(Working()), std::vector<std::string>{});
    // The last entry is an inactive line without text, which clears the status.
    EXPECT_EQ(Tower(), (std::vector<std::string>{"+Rendering...", "+Extracting Data...", "+Associating Data...", "-"}));
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    EXPECT_TRUE(Logged().empty());

    // A print file of another layout is rendered and imported all the same, without data.
    Reset();
    // This text lacks the header that HfaPrint has, so no data is found; the image is still handed
    // over, with the metadata left unset.
    PutPrint("device_KR1W_fileid_8.PRN", "%-12345X@PJL plain text report\r\n");
    Pass();
    ASSERT_EQ(mTif.size(), 1u);
    EXPECT_FALSE(mTif[0].Data);
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
}

TEST_F(CapturePrint, TheServicesNameForTheImageStaysInItsFolderAndReplacesNothing) {
    for (const bool autosave : {true, false}) {
        SCOPED_TRACE(autosave ? "autosave" : "no autosave");
        Reset();
        App::aAutoSave = autosave;
        // The folder in which the image is expected: working with autosave, inbox without.
        const fs::path target = autosave ? Working() : Inbox();
        // Autosave keeps the image in the working folder only until the TIFF processing
        // takes it: a route that leaves it there shows where it landed.
        CaptureMgr::ProcessorRoutes routes;
        routes.Tif = [](const StorageFile&, const CaptureMgr::Metadata&) {};
        CaptureMgr::SetProcessorRoutes(routes);

        {
            std::lock_guard lock(mLock);
            mAnswerName = "../x.tif";
        }
        PutPrint("a.PRN");
        CaptureMgr::ProcessNewPrnAsync(StorageFile(mPrint));
        // The slash becomes an underscore, so "../x.tif" turns into the single name ".._x.tif"
        // inside the target folder. The next check looks in the parent, where the unchanged name
        // would have led.
        EXPECT_TRUE(fs::exists(target / ".._x.tif"));
        EXPECT_FALSE(fs::exists(target.parent_path() / "x.tif"));

        {
            std::lock_guard lock(mLock);
            mAnswerName = "VF.tif";
        }
        Put(target / "VF.tif", "earlier image");
        PutPrint("b.PRN");
        CaptureMgr::ProcessNewPrnAsync(StorageFile(mPrint));
        // The earlier file keeps its content and the new image gets a number before its extension,
        // "VF (2).tif".
        EXPECT_EQ(TestKit::ReadFile(target / "VF.tif"), "earlier image");
        EXPECT_EQ(TestKit::ReadFile(target / "VF (2).tif"), std::string(kTiff.begin(), kTiff.end()));
        // The name clash is no failure: the print is still deleted, and no ".part" file is left
        // beside the image.
        EXPECT_FALSE(fs::exists(mPrint));
        for (const auto& name : Names(target)) EXPECT_FALSE(name.ends_with(".part")) << name;
    }
}

TEST_F(CapturePrint, AFailedRenderingKeepsThePrintDataAndSaysSo) {
    // Offline stops before any call, Fault is an error reply, Errors and SizeMismatch are answers
    // that arrive but cannot be used, and TimeOut is a reply that comes too late.
    enum class Failure { Offline, Fault, Errors, SizeMismatch, TimeOut };
    struct Case {
        const char* label;
        Failure failure;
        bool setAside;          // under a ".err" name rather than left for another try
        std::string tower;      // last status-line change
        std::string exception;  // of the "Render" entry ("-" none)
    };
    // Failures that may pass, such as no connection, a fault or a time-out, leave the print under
    // its name for another try. An answer that reports errors or contradicts itself sets the print
    // aside as ".err", so later passes do not pick it up as a print.
    const std::vector<Case> cases = {
        {"offline", Failure::Offline, false, "-", "-"},
        {"fault", Failure::Fault, false, "+Rendering...", "engine crashed"},
        {"errors", Failure::Errors, true, "-Error: hfa3", "page 2 unreadable"},
        {"size mismatch", Failure::SizeMismatch, true, "-Rendering Error",
         "The answer names 99 bytes but holds 8."},
        // Last: the held reply is only cut short when the fake stops.
        {"time-out", Failure::TimeOut, false, "+Rendering...", ""},
    };
    const std::string name = "device_HFA3_fileid_7.PRN";
    for (const auto& c : cases) {
        for (const bool autosave : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (autosave ? " autosave" : " no autosave"));
            Reset();
            App::aAutoSave = autosave;
            // Removes the fault or delay scripted by the case before.
            mService.ClearScript();
            // Copies the failure kind into the lambda, because the service calls it on a thread of
            // its own.
            mService.SetRenderer([failure = c.failure](const RenderCall&) {
                RenderOutcome outcome;
                outcome.Output = kTiff;
                outcome.FileName = "VF.tif";
                if (failure == Failure::Errors) outcome.Errors = "page 2 unreadable";
                // The answer claims 99 bytes while kTiff holds 8, which yields the message in the
                // table.
                if (failure == Failure::SizeMismatch) outcome.OutputSize = 99;
                return outcome;
            });
            NetworkInformation::SetConnectivityOverride(c.failure == Failure::Offline
                                                            ? NetworkConnectivityLevel::None
                                                            : NetworkConnectivityLevel::InternetAccess);
            if (c.failure == Failure::Fault) mService.FailWithFault("s:Server", "engine crashed");
            if (c.failure == Failure::TimeOut) {
                // Far below the 30 seconds for which the reply is held, so the client gives up
                // first. The short timeout stays in mBinding, which does no harm as this is the
                // last case.
                mBinding.SendTimeout = 200ms;
                mService.Hold(30s);
            }
            const size_t callsBefore = mService.Calls().size();
            PutPrint(name);
            Pass();

            EXPECT_EQ(Names(Working()), std::vector<std::string>{c.setAside ? name + ".err" : name});
            // Whichever name the file ends up with, its content must be unchanged.
            EXPECT_EQ(TestKit::ReadFile(Working() / (c.setAside ? name + ".err" : name)), HfaPrint());
            EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
            EXPECT_TRUE(mTif.empty());
            // After a fault or time-out the line "Rendering..." is still the last change; only the
            // other failures end with an inactive line.
            EXPECT_EQ(Tower().back(), c.tower);
            // Connectivity is checked before the service is called, so offline makes no call and
            // each other case makes exactly one.
            EXPECT_EQ(mService.Calls().size() - callsBefore, c.failure == Failure::Offline ? 0u : 1u);
            const auto renders = LoggedWith(kRenderDesc);
            // Being offline is told to the user in a dialog and leaves no "Render" entry in the
            // error log.
            if (c.exception == "-") {
                EXPECT_TRUE(renders.empty());
                std::lock_guard lock(mLock);
                EXPECT_EQ(mDialogs, std::vector<std::string>{
                                        "Internet Connection Lost|Internet connectivity appears to have been lost.  "
                                        "Please check your connection and try again"});
            } else {
                ASSERT_EQ(renders.size(), 1u);
                EXPECT_EQ(renders[0].Category, "Render");
                EXPECT_EQ(renders[0].Desc, kRenderDesc + name);
                // An empty text in the table means the wording is not fixed; the entry must then
                // only carry some exception text.
                if (!c.exception.empty()) EXPECT_EQ(renders[0].Exception, c.exception);
                else EXPECT_FALSE(renders[0].Exception.empty());
            }
            // The failure is dealt with in the print step and does not show up as a failure of the
            // pass around it.
            EXPECT_TRUE(LoggedWith("ProcessWorkingFolder").empty());
            EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
        }
    }
}

// Each pass meets print data that failed again; it is tried only once its pause is over,
// and the user and the error log hear of the failure once, not once per pass.
TEST_F(CapturePrint, AFailedRenderingWaitsWithAGrowingPauseAndIsReportedOncePerRun) {
    const std::string name = "device_HFA3_fileid_7.PRN";
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "fault");
        Reset();
        mService.ClearScript();
        NetworkInformation::SetConnectivityOverride(offline ? NetworkConnectivityLevel::None
                                                            : NetworkConnectivityLevel::InternetAccess);
        if (!offline) mService.FailWithFault("s:Server", "engine crashed");
        // Counts the place where this kind of failure is reported: dialogs when offline, error log
        // entries after a fault.
        const auto reports = [&] {
            if (!offline) return LoggedWith(kRenderDesc).size();
            std::lock_guard lock(mLock);
            return mDialogs.size();
        };
        // Counts status lines and not service calls, because an offline try never reaches the
        // service.
        const auto tries = [&] { return Count(Joined(Tower()), "+Rendering..."); };
        PutPrint(name);
        const int wakesBefore = mLater.load();
        const size_t callsBefore = mService.Calls().size();
        // Tried at 0, then 60 s, 120 s and 240 s after each failure.
        const std::vector<std::pair<std::chrono::seconds, bool>> steps = {
            {0s, true}, {0s, false}, {59s, false}, {1s, true}, {119s, false}, {1s, true}, {239s, false}, {1s, true},
        };
        size_t expected = 0;
        for (const auto& [advance, tried] : steps) {
            mClock->AdvanceBy(advance);
            Pass();
            // Adds 1 for a step that should try and 0 for one that should not, giving 4 in the
            // end.
            expected += tried;
            EXPECT_EQ(tries(), expected) << "after " << mClock->SteadyNow().time_since_epoch().count();
        }
        EXPECT_EQ(reports(), 1u);
        EXPECT_GT(mLater.load(), wakesBefore); // a pass is asked for when each pause ends
        EXPECT_EQ(Names(Working()), std::vector<std::string>{name});
        // The four tries made four calls; the passes in between made none.
        EXPECT_EQ(mService.Calls().size() - callsBefore, offline ? 0u : 4u);

        // The pause never grows past its bound.
        for (int i = 0; i < 8; ++i) {
            // Moving on by the longest pause is enough for any pause to be over, so each of the
            // eight passes tries once. If the pause kept doubling, later passes would be refused.
            mClock->AdvanceBy(CaptureMgr::PrintRetryPauseMax);
            Pass();
        }
        EXPECT_EQ(tries(), expected + 8);
        EXPECT_EQ(reports(), 1u);

        // The service is back: the next try after the pause renders and imports.
        mService.ClearScript();
        NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::InternetAccess);
        // The service works again, but the pause from the last failure is still running, so this
        // pass must leave the print alone.
        Pass();
        EXPECT_TRUE(mTif.empty());
        mClock->AdvanceBy(CaptureMgr::PrintRetryPauseMax);
        Pass();
        ASSERT_EQ(mTif.size(), 1u);
        EXPECT_EQ(Names(Working()), std::vector<std::string>{});

        // New print data under the same name that fails starts a run of its own.
        if (!offline) mService.FailWithFault("s:Server", "engine crashed");
        else NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::None);
        // The successful import ended the earlier run of failures, so this print is tried at once
        // and its failure is reported: the second report in all.
        PutPrint(name);
        Pass();
        EXPECT_EQ(reports(), 2u);
    }
}

TEST_F(CapturePrint, AnEmptyRenderingIsAFailureAndKeepsThePrintData) {
    const std::string name = "device_HFA3_fileid_7.PRN";
    for (const bool autosave : {true, false}) {
        SCOPED_TRACE(autosave ? "autosave" : "no autosave");
        Reset();
        App::aAutoSave = autosave;
        // An answer without bytes and without an error text agrees with its own size of 0, so
        // neither the error check nor the size check of the earlier test would catch it.
        mService.SetRenderer([](const RenderCall&) {
            RenderOutcome outcome;
            outcome.FileName = "VF.tif";
            return outcome; // no bytes, size 0
        });
        PutPrint(name);
        Pass();
        // Handled like an unusable answer: set aside under ".err" with its content kept, and
        // nothing passed on as an image.
        EXPECT_EQ(Names(Working()), std::vector<std::string>{name + ".err"});
        EXPECT_EQ(TestKit::ReadFile(Working() / (name + ".err")), HfaPrint());
        EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
        EXPECT_TRUE(mTif.empty());
        EXPECT_EQ(Tower().back(), "-Rendering Error");
        const auto renders = LoggedWith(kRenderDesc);
        ASSERT_EQ(renders.size(), 1u);
        EXPECT_EQ(renders[0].Category, "Render");
        EXPECT_EQ(renders[0].Exception, "The service answered with an empty rendering.");
    }
}

// A print file is bounded before it is read: past the stated bound it is set aside unread like
// print data the service rejects (the service never called, one support-log line, the render
// entry), and the memory it took is not its size. Sparse files, so the test writes nothing.
TEST_F(CapturePrint, APrintFilePastTheBoundIsSetAsideUnread) {
    // Takes the peak memory of the process so far. The peak never falls, so the difference at the
    // end shows growth beyond it; Linux gives it in KiB, which makes the limit of 16 * 1024 equal
    // to 16 MiB.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const uint64_t bound = TalWinRT::DataExtraction::MaxPrintFileBytes;
    struct Case {
        const char* Name;
        uint64_t Size;
    };
    // The first size is the smallest one past the bound, one byte more; the second is well beyond
    // it.
    const Case cases[] = {
        {"device_HFA3_fileid_1.PRN", bound + 1},
        {"device_HFA3_fileid_2.PRN", 4 * bound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        // Reset leaves the diagnostics folder alone, so the log is removed here and the count of
        // one line below belongs to this case.
        fs::remove(mRoot.Path() / "diagnostics" / "support.log");
        const fs::path print = Working() / c.Name;
        std::ofstream(print, std::ios::binary).close();
        // Growing an empty file sets its length without writing data.
        fs::resize_file(print, c.Size);
        mPrint = print;
        const size_t callsBefore = mService.Calls().size();
        CaptureMgr::ProcessNewPrnAsync(StorageFile(print));
        EXPECT_EQ(mService.Calls().size(), callsBefore);
        EXPECT_EQ(Names(Working()), std::vector<std::string>{std::string(c.Name) + ".err"});
        // The file is renamed as it is and not cut to the bound.
        EXPECT_EQ(fs::file_size(Working() / (std::string(c.Name) + ".err")), c.Size);
        EXPECT_TRUE(mTif.empty());
        // The status names the device in lower case, taken from the "HFA3" in the file name.
        EXPECT_EQ(Tower().back(), "-Error: hfa3");
        const std::string log = SupportLog();
        EXPECT_EQ(Count(log, "stage=print-file-too-large"), 1u) << log;
        EXPECT_NE(log.find("A print file larger than a print file may be was set aside unread. bytes=" +
                           std::to_string(c.Size) + " bound=" + std::to_string(bound) + " setAsideAs=*.err"),
                  std::string::npos)
            << log;
        const auto renders = LoggedWith(kRenderDesc);
        ASSERT_EQ(renders.size(), 1u);
        EXPECT_EQ(renders[0].Category, "Render");
        EXPECT_EQ(renders[0].Exception, "The print file holds " + std::to_string(c.Size) + " bytes, more than the " +
                                            std::to_string(bound) + " a print file may hold.");
    }
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // Nothing of the files was read: the peak grows by far less than the smaller one.
    // ThreadSanitizer's shadow memory counts in the peak, so the plain and AddressSanitizer
    // passes hold this bound.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KiB";
#endif
}

// The print data is read once: the metadata its image takes is that of the bytes the service
// rendered, even when the device has written another report under the same name meanwhile.
TEST_F(CapturePrint, TheImageTakesThePatientOfThePrintDataThatWasRendered) {
    // Both replacements have the length of the original, nine and four characters, so the size of
    // the file would not give the exchange away. Were a text not found, replace would throw and
    // the test would stop here.
    std::string other = HfaPrint();
    other.replace(other.find("DOE, JOHN"), 9, "ROE, ANNA");
    other.replace(other.find("4711"), 4, "9922");
    // The service answers on a thread of its own: it gets the file's path as a copy.
    const fs::path print = PutPrint("device_HFA3_fileid_9.PRN");
    // Overwrites the print while the service is answering, that is after its bytes were sent and
    // before the image is handed on. Reading the file again for the metadata would give "ROE" and
    // "9922".
    mService.SetRenderer([print, other](const RenderCall&) {
        std::ofstream(print, std::ios::binary | std::ios::trunc) << other;
        RenderOutcome outcome;
        outcome.Output = kTiff;
        outcome.FileName = "VF.tif";
        return outcome;
    });
    CaptureMgr::ProcessNewPrnAsync(StorageFile(print));
    ASSERT_EQ(mTif.size(), 1u);
    ASSERT_TRUE(mTif[0].Data);
    EXPECT_EQ(mTif[0].Data->at(1).Get("lastname"), "DOE");
    EXPECT_EQ(mTif[0].Data->at(1).Get("emrid"), "4711");
}

TEST_F(CapturePrint, APrintFileThatCannotBeReadReachesTheCaller) {
    const StorageFile missing(Working() / "gone.PRN");
    // For a missing file the read returns no value and logs one entry; it does not throw.
    EXPECT_EQ(CaptureMgr::GetBtyesFromFile(missing), std::nullopt);
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Category, "FileSystem");
    EXPECT_FALSE(logged[0].Exception.empty());
    EXPECT_EQ(logged[0].Desc, "GetBytesFromFile: error pulling file into byte array, probably in preparation for "
                              "calling cloud rendering service");
    // One level up the same missing file does throw, and the service has not been called by then.
    EXPECT_THROW(CaptureMgr::ProcessPayloadFile(missing, true), std::exception);
    EXPECT_TRUE(mService.Calls().empty());

    // Without an inbox root the print data is left alone, before anything is read.
    CaptureMgr::PipelineServices s = CaptureMgr::DefaultPipelineServices();
    // Neither the service nor mWatchFolder below gives an inbox. Autosave is off as well, since
    // only then is the inbox where the image goes.
    s.GetWatchFolder = [] { return std::optional<StorageFolder>(); };
    s.UpdateLiveTower = [](bool, const std::string&, bool) {};
    CaptureMgr::SetPipelineServices(s);
    CaptureMgr::mWatchFolder = std::nullopt;
    App::aAutoSave = false;
    PutPrint("VF.PRN");
    CaptureMgr::ProcessNewPrnAsync(StorageFile(mPrint));
    // The print keeps its name, without ".err": a missing inbox is not the fault of the data.
    EXPECT_EQ(Names(Working()), std::vector<std::string>{"VF.PRN"});
    EXPECT_TRUE(mService.Calls().empty());
}

} // namespace

namespace {

// Under a wide umask of the desktop session, with the process's own set as the program
// does at start, the images rendered from print data are the owner's alone, in the
// working folder (autosave) and in the inbox alike.
TEST_F(CapturePrint, ARenderedPrintLeavesNothingInTheDataFolderThatOthersCanRead) {
    // umask returns the previous mask, kept to restore it below. Under 022 new files are readable
    // by others, so the restriction in the next line is what the test depends on.
    const mode_t before = ::umask(022);
    Platform::Storage::FileModes::RestrictProcessUmask();
    // Remembers the data folder in use, so that the environment variable can be set back after the
    // test has pointed it at its own root.
    const std::string local = Platform::Storage::ApplicationData::LocalFolderPath().string();
    ::setenv("TALVANE_DATA_DIR", mRoot.Path().c_str(), 1);
    // The launch closes the data folder and its top; the folders the road writes to are
    // made afresh under the program's umask.
    for (const auto& e : fs::directory_iterator(mRoot.Path())) Platform::Storage::FileModes::Tighten(e.path());
    Platform::Storage::FileModes::Tighten(mRoot.Path());
    Reset();
    // Autosave keeps the image in the working folder only until the TIFF processing takes
    // it: a route that leaves it there shows the mode it was placed with.
    CaptureMgr::ProcessorRoutes routes;
    routes.Tif = [](const StorageFile&, const CaptureMgr::Metadata&) {};
    CaptureMgr::SetProcessorRoutes(routes);
    // Both prints get the answer name "VF.tif" without a clash, because the first image lands in
    // the working folder and the second in the inbox.
    for (const bool autosave : {true, false}) {
        App::aAutoSave = autosave;
        PutPrint(autosave ? "a.PRN" : "b.PRN");
        CaptureMgr::ProcessNewPrnAsync(StorageFile(mPrint));
    }
    // A umask acts only when a file is created, so restoring it here does not change the modes
    // checked below.
    Platform::Storage::FileModes::RestoreSessionUmaskForTests();
    ::umask(before);
    ::setenv("TALVANE_DATA_DIR", local.c_str(), 1);
    EXPECT_EQ(Names(Working()), std::vector<std::string>{"VF.tif"});
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"VF.tif"});

    const auto modes = TestKit::WalkForOpenModes(mRoot.Path());
    // Reports each open path as a failure of its own instead of stopping at the first.
    for (const auto& open : modes.Open) ADD_FAILURE() << open;
    // A walk that found no files would report nothing open and pass; at least the two images must
    // have been seen.
    EXPECT_GE(modes.Files, 2);
}

} // namespace
