/*
 * Checks that a restart of the DICOM listener from the configuration page either runs and saves
 * the new values or puts the old ones back, and that the dialog says which. A test starts the
 * listener, opens the page, types values, runs the restart and compares dialog, status text,
 * stored port and a real echo over the network. Failures come from a socket that holds the port,
 * from unusable values, or from hooks in the settings file's write and in the pause between stop
 * and start. The traffic limit box and the isolation scripts use the same fixture.
 */
#include "pages/configuration/ConfigPageFixture.h"

#include "platform/storage/AtomicFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ConfigPageTest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A listening socket on the port's any-address, as another program holding it would have.
class HeldPort {
public:
    explicit HeldPort(int port) {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // The calls stop at the first failure, and an invalid descriptor makes bind fail too, so
        // mBound covers socket, bind and listen together. A socket bound to any address clashes
        // with a listener on 0.0.0.0.
        mBound = ::bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(mFd, 4) == 0;
    }
    ~HeldPort() {
        if (mFd >= 0) ::close(mFd);
    }
    bool Bound() const { return mBound; }

private:
    int mFd = -1;
    bool mBound = false;
};

// Binary mode keeps the \r\n endings the script checks look for. A file that cannot be opened
// gives an empty string, which then fails a check for content.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Listener : public ConfigPageFixture {
protected:
    // The listener is up before the page loads, so the load finds it running. The checks fix the
    // starting point, STORESCP on the stored port, that the tests compare with afterwards.
    std::shared_ptr<ConfigPage> OpenWithListener() {
        StartListener();
        auto page = Open();
        EXPECT_EQ(page->txtDicomStatus->Text(), "Running");
        EXPECT_EQ(page->txtDicomPort->Text(), std::to_string(port));
        EXPECT_EQ(page->txtDicomAeTitle->Text(), "STORESCP");
        return page;
    }

    // Queues one OK, for the single dialog that closes a restart whatever its outcome, then waits
    // until the page has settled.
    void Restart(ConfigPage& page) {
        dialogs->Script(Answer::Click("OK"));
        Run(page, page.RestartDicomServerWithDialog());
    }

    // Reads the stored setting itself, not the page or the settings object, so a test can tell a
    // saved port from one that is merely shown; -1 stands for nothing stored.
    std::string SavedPort() {
        return std::to_string(Settings().LookupInt32(DicomConfigService::DICOM_PORT_TOKEN).value_or(-1));
    }
};

TEST_F(Listener, LoadingShowsTheListenerWithoutRestartingIt) {
    auto page = OpenWithListener();
    // Filling the IPv6 box on load started nothing: the status is still the first start's.
    EXPECT_THAT(DicomReceiver::LastStatus()->Message, StartsWith("DICOM server listening on"));
    EXPECT_TRUE(Dialogs().empty());
    EXPECT_EQ(page->txtAppPackageName->Text(), ConfigService::GetAppPackageName());
    EXPECT_EQ(page->txtDicomStatus->Foreground().Color(), Platform::Xaml::Color::FromArgb(0xFF7CFC00));
}

TEST_F(Listener, RestartWithNewValuesSavesThemAndAnswersThere) {
    auto page = OpenWithListener();
    const int newPort = HubTest::FreeLoopbackPort();
    page->txtDicomPort->Text(std::to_string(newPort));
    page->txtDicomAeTitle->Text("CONFIGAE");
    Restart(*page);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "DICOM Server Restarted");
    EXPECT_EQ(Dialogs()[0].Content, DicomReceiver::LastStatus()->Message +
                                        "\n\nThese settings have been saved.\n\nPlease ensure CheckNetIsolation is "
                                        "running (as scheduled task or in command line).");
    EXPECT_EQ(page->txtDicomStatus->Text(), "Running");
    EXPECT_TRUE(Echo(newPort, "CONFIGAE"));
    EXPECT_EQ(SavedPort(), std::to_string(newPort));
    EXPECT_TRUE(page->btnDicomRestart->IsEnabled());
}

// A disk that refuses the write leaves the listener answering under the identity the next
// start brings back, and the page says the settings were not saved.
TEST_F(Listener, ARefusedWriteKeepsTheListenerAndSaysNotSaved) {
    auto page = OpenWithListener();
    const int newPort = HubTest::FreeLoopbackPort();
    page->txtDicomPort->Text(std::to_string(newPort));
    page->txtDicomAeTitle->Text("CONFIGAE");
    page->checkUseIpv6->IsChecked(false);
    // The disk refuses the settings file's new content (a read-only folder would not stop a
    // test that runs as root).
    const fs::path settingsFile = Settings().FilePath();
    // Runs when the new content is in its temporary file but not yet renamed into place. Deleting
    // that file and throwing acts out a full disk, and the old settings file stays untouched. The
    // folder comparison lets atomic writes elsewhere through.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [settingsFile](const fs::path& temp) {
        if (temp.parent_path() == settingsFile.parent_path()) {
            fs::remove(temp);
            throw std::runtime_error("No space left on device");
        }
    };
    Restart(*page);
    // The hook is static and would go on refusing writes, including the Flush below and those of
    // later tests.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "DICOM Settings Not Saved");
    EXPECT_EQ(Dialogs()[0].Content, "These settings were not saved.\n\nDetails: The settings file could not be "
                                    "written.\n\nPrevious DICOM settings were restored in the controls.\n\nThe "
                                    "listener keeps running on 0.0.0.0:" +
                                        std::to_string(port) +
                                        " with AE Title STORESCP.\n\nCheck "
                                        "LocalState\\corlane-imaging\\diagnostics\\support.log for the recorded "
                                        "failure.");
    EXPECT_EQ(page->txtDicomAeTitle->Text(), "STORESCP");
    EXPECT_EQ(page->txtDicomPort->Text(), std::to_string(port));
    EXPECT_EQ(page->txtDicomStatus->Text(), "Running");
    EXPECT_TRUE(page->btnDicomRestart->IsEnabled());
    // Controls, settings object and network are checked separately, since each could keep the
    // refused values by itself.
    EXPECT_EQ(DicomConfigService::dicomSettings()->AETitle(), "STORESCP");
    EXPECT_EQ(DicomConfigService::dicomSettings()->Port(), port);
    EXPECT_TRUE(Echo(port));
    EXPECT_FALSE(Echo(newPort, "CONFIGAE"));

    // Once the disk takes writes again, a save of anything else must not carry the refused
    // identity with it.
    DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
    ASSERT_TRUE(Settings().Flush());
    const std::string stored = ReadAll(settingsFile);
    EXPECT_THAT(stored, HasSubstr("DicomCloudQueryRetrieveDiscovery"));
    EXPECT_THAT(stored, Not(HasSubstr("CONFIGAE")));
    EXPECT_THAT(stored, Not(HasSubstr(std::to_string(newPort))));
    EXPECT_EQ(SavedPort(), std::to_string(port));
}

TEST_F(Listener, APortHeldElsewhereRestoresThePreviousListener) {
    auto page = OpenWithListener();
    const int heldPort = HubTest::FreeLoopbackPort();
    // Taken before the restart and held to the end of the test, so the listener cannot bind the
    // new port.
    HeldPort held(heldPort);
    ASSERT_TRUE(held.Bound());
    page->txtDicomPort->Text(std::to_string(heldPort));
    Restart(*page);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "Previous Listener Restored");
    const std::string content = Dialogs()[0].Content;
    EXPECT_THAT(content, StartsWith("DICOM server failed to start on 0.0.0.0:" + std::to_string(heldPort) +
                                    ".\n\nDetails: "));
    EXPECT_THAT(content, HasSubstr("\n\nPrevious DICOM settings were restored in the controls.\n\nThe listener was "
                                   "automatically restored to 0.0.0.0:" +
                                   std::to_string(port) + " with AE Title STORESCP."));
    EXPECT_THAT(content, HasSubstr("support.log for the recorded failure."));
    EXPECT_EQ(page->txtDicomPort->Text(), std::to_string(port));
    EXPECT_EQ(page->txtDicomStatus->Text(), "Running");
    EXPECT_EQ(SavedPort(), std::to_string(port));
    EXPECT_TRUE(Echo(port));
}

// Values the listener could not use never reach it: the previous listener keeps running.
TEST_F(Listener, RefusedValuesKeepTheListenerRunning) {
    // Each entry is a label, an AE title and a port text. 70000 lies above 65535, the highest TCP
    // port; a DICOM AE title has at most 16 characters and the long one here has 24; the backslash
    // is DICOM's separator between values.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"letters", "STORESCP", "abc"},
        {"empty port", "STORESCP", ""},
        {"port out of range", "STORESCP", "70000"},
        {"AE title too long", "AN-AE-TITLE-FAR-TOO-LONG", ""},
        {"AE title with backslash", "BAD\\AE", ""},
    };
    auto page = OpenWithListener();
    for (const auto& [what, ae, portText] : cases) {
        page->txtDicomAeTitle->Text(ae);
        // An empty port text has two meanings. With STORESCP it is typed as it is, being the bad
        // value under test; with any other title it is replaced by the running port, so that the
        // title is the one thing wrong.
        page->txtDicomPort->Text(portText.empty() && ae != "STORESCP" ? std::to_string(port) : portText);
        const size_t before = Dialogs().size();
        Restart(*page);
        ASSERT_EQ(Dialogs().size(), before + 1) << what;
        EXPECT_EQ(Dialogs().back().Title, "Failed Server Restart") << what;
        EXPECT_FALSE(Dialogs().back().Content.empty()) << what;
        EXPECT_EQ(page->txtDicomAeTitle->Text(), "STORESCP") << what;
        EXPECT_EQ(page->txtDicomPort->Text(), std::to_string(port)) << what;
        EXPECT_EQ(page->txtDicomStatus->Text(), "Running") << what;
        EXPECT_TRUE(DicomReceiver::IsRunning()) << what;
    }
    EXPECT_TRUE(Echo(port));
    // Loaded anew, to show that no refused title was stored.
    EXPECT_EQ(DicomConfigService::LoadDicomSettings()->AETitle(), "STORESCP");
}

TEST_F(Listener, WhenTheRecoveryFailsTooTheDialogSaysSo) {
    auto page = OpenWithListener();
    const int heldPort = HubTest::FreeLoopbackPort();
    HeldPort held(heldPort);
    std::unique_ptr<HeldPort> oldTaken;
    // Between the stop and the first start, another program takes the old port.
    onRestartPause = [&] {
        // The pause comes round again before the recovery's start, and the guard keeps the first
        // socket rather than trying to bind the port a second time. The listener has just let go
        // of the port, so it can be taken here.
        if (!oldTaken) oldTaken = std::make_unique<HeldPort>(port);
    };
    page->txtDicomPort->Text(std::to_string(heldPort));
    Restart(*page);
    ASSERT_TRUE(oldTaken && oldTaken->Bound());
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "Failed Server Restart");
    EXPECT_THAT(Dialogs()[0].Content, HasSubstr("\n\nAutomatic recovery of the previous listener settings also "
                                                "failed.\n\nRecovery details: "));
    EXPECT_EQ(page->txtDicomStatus->Text(), "Failed");
    EXPECT_EQ(page->txtDicomStatus->Foreground().Color(), Platform::Xaml::Color::FromArgb(0xFFFF4500));
    EXPECT_EQ(page->txtDicomPort->Text(), std::to_string(port));
    page->pivotConfigWorkspace->SelectedIndex(1);
    page->pivotDicomSupport->SelectedIndex(0);
    Grab("config-listener-failed-restart.png");
}

// A failure after the old listener was stopped must not leave the workstation without one.
TEST_F(Listener, AThrowAfterTheStopBringsThePreviousListenerBack) {
    auto page = OpenWithListener();
    int pauses = 0;
    onRestartPause = [&] {
        // The first pause follows the stop of the old listener; throwing there leaves none
        // running. The second pause, on the way back up, passes, so the old listener can start:
        // hence the count of 2 below.
        if (++pauses == 1) throw std::runtime_error("the restart broke down");
    };
    page->txtDicomPort->Text(std::to_string(HubTest::FreeLoopbackPort()));
    Restart(*page);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "Failed Server Restart");
    EXPECT_EQ(Dialogs()[0].Content, "the restart broke down");
    EXPECT_EQ(pauses, 2);
    EXPECT_TRUE(DicomReceiver::IsRunning());
    EXPECT_EQ(page->txtDicomStatus->Text(), "Running");
    EXPECT_EQ(page->txtDicomPort->Text(), std::to_string(port));
    EXPECT_TRUE(Echo(port));
}

TEST_F(Listener, ASecondRestartIsRefusedUntilTheFirstEnds) {
    auto page = OpenWithListener();
    dialogs->Script(Answer::Click("OK"));
    // Started but not waited for. The call runs up to its first suspension, so the flag is set and
    // the controls are disabled by the time it returns.
    auto first = page->RestartDicomServerWithDialog();
    EXPECT_TRUE(page->IsDicomRestartRunning());
    EXPECT_FALSE(page->btnDicomRestart->IsEnabled());
    EXPECT_FALSE(page->checkUseIpv6->IsEnabled());
    auto second = page->RestartDicomServerWithDialog();
    // The refused call ends at once and shows nothing, so the one scripted answer is enough for
    // both.
    EXPECT_TRUE(second.IsDone());
    rt.RunToCompletion(first);
    Settle(*page);
    EXPECT_EQ(Dialogs().size(), 1u);
    EXPECT_TRUE(page->btnDicomRestart->IsEnabled());
    EXPECT_TRUE(page->checkUseIpv6->IsEnabled());
}

TEST_F(Listener, TheLimitBoxStoresTheSwitchWithoutARestart) {
    auto page = OpenWithListener();
    // Holds the last status, not a count. If it is still equal at the end, no restart has put a
    // new status in its place.
    const auto restarts = DicomReceiver::LastStatus();
    page->chkLimitDicom->IsChecked(false);
    Settle(*page);
    EXPECT_FALSE(App::aLimitDicomTraffic.load());
    EXPECT_EQ(Settings().LookupString("limitdicom").value_or(std::string()), "false");
    page->chkLimitDicom->IsChecked(true);
    Settle(*page);
    EXPECT_TRUE(App::aLimitDicomTraffic.load());
    EXPECT_EQ(Settings().LookupString("limitdicom").value_or(std::string()), "true");
    Settle(*page);
    EXPECT_EQ(DicomReceiver::LastStatus(), restarts);
}

// The box shows only what is stored: a write the disk refuses puts it back and says so.
TEST_F(Listener, ALimitSwitchTheDiskRefusesPutsTheBoxBack) {
    auto page = OpenWithListener();
    // The accepted value has to be on record first, so there is something to fall back to.
    page->chkLimitDicom->IsChecked(true);
    Settle(*page);
    ASSERT_EQ(Settings().LookupString("limitdicom").value_or(std::string()), "true");
    const fs::path settingsFile = Settings().FilePath();
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [settingsFile](const fs::path& temp) {
        if (temp.parent_path() == settingsFile.parent_path()) {
            fs::remove(temp);
            throw std::runtime_error("No space left on device");
        }
    };
    // Queued before the box changes, because the change itself leads to the dialog while Settle
    // runs.
    dialogs->Script(Answer::Click("OK"));
    page->chkLimitDicom->IsChecked(false);
    Settle(*page);
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
    EXPECT_TRUE(page->chkLimitDicom->IsChecked());
    EXPECT_TRUE(App::aLimitDicomTraffic.load());
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "DICOM Settings Not Saved");
    EXPECT_THAT(Dialogs()[0].Content,
                StartsWith("The DICOM traffic limit was not saved.\n\nDetails: The settings file could not be written."));
    // The refused value is not carried to disk by the next write of another setting.
    Settings().Insert("unrelated", std::string("x"));
    ASSERT_TRUE(Settings().Flush());
    std::ifstream in(settingsFile);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(onDisk, HasSubstr("\"limitdicom\": \"true\""));
}

TEST_F(Listener, TheIsolationScriptsAreWrittenIntoTheToolsFolder) {
    auto page = Open();
    // Written twice, so the second round meets its own files. The exact comparison below would
    // catch text that was appended, and the count would catch copies under similar names.
    for (int round = 0; round < 2; ++round) {
        dialogs->Script(Answer::Click("OK"));
        Run(*page, page->btnCreateDicomScript_Click());
    }
    ASSERT_EQ(Dialogs().size(), 2u);
    const fs::path tools = corlane / "tools";
    EXPECT_EQ(Dialogs()[1].Title, "Created Dicom Server script");
    EXPECT_EQ(Dialogs()[1].Content, "Server enabling script saved to " + (tools / "start-schedule-allow-dicom.bat").string() +
                                        ".\nPlease Run script as Administrator.");
    const std::string command = "checknetisolation LoopbackExempt -is -n=" + ConfigService::GetAppPackageName();
    EXPECT_EQ(ReadAll(tools / "check-net-isolation.bat"), command);
    const std::string schedule = ReadAll(tools / "start-schedule-allow-dicom.bat");
    EXPECT_THAT(schedule, StartsWith("@echo off\r\necho **This script must be Run as Administrator**\r\n"));
    // /f overwrites a task of that name, so the script can be run again; the task runs hourly
    // under the system account.
    EXPECT_THAT(schedule, HasSubstr("schtasks /create /tn AllowDicomServer /f /sc hourly /ru system /tr \"" + command +
                                    "\"\r\n"));
    EXPECT_THAT(schedule, ::testing::EndsWith("pause\r\n\r\n"));
    const std::string vbs = ReadAll(tools / "auto-allow-dicom.vbs");
    EXPECT_THAT(vbs, StartsWith("\r\n'    Place this script"));
    // chr(34) is a double quote in VBScript and puts the path in quotes, so one with spaces works;
    // the 0 hides the window.
    EXPECT_THAT(vbs, HasSubstr("WshShell.Run chr(34) & \"" + (tools / "check-net-isolation.bat").string() +
                               "\" & Chr(34), 0\r\n"));
    size_t files = 0;
    // The comparison adds 0 or 1 for each entry. Two names contain "allow-dicom", the .bat and the
    // .vbs, and check-net-isolation.bat makes 3; files with other names do not count.
    for (const auto& e : fs::directory_iterator(tools)) files += e.path().filename().string().find("allow-dicom") != std::string::npos ||
                                                                  e.path().filename() == "check-net-isolation.bat";
    EXPECT_EQ(files, 3u);
}

} // namespace
} // namespace ConfigPageTest
