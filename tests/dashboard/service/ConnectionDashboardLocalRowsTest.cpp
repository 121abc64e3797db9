/*
 * Covers the dashboard rows for what runs locally: the DICOM listener, the modality worklist
 * cache, its entries and its presets. Some tests pass hand-made status objects to the builders,
 * while others go through a real listener on a real port, a seeded SQLite store or the persisted
 * settings. Those need a fixed order: configure before starting, seed before reading, save before
 * selecting. Relative ages and displayed times depend on the fixture's clock, which stands at
 * 10:00 AM local time on March 10, 2025.
 */
#include "dashboard/service/DashboardFixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DashboardTest {
namespace {

using State = TalWinRT::LocalDicomModalityWorklistSyncState;
using WorklistEntry = TalWinRT::LocalDicomModalityWorklistEntry;
using S = ConnectionDashboardService;

class LocalRowsTest : public DashboardFixture {};

TEST_F(LocalRowsTest, ListenerAndWorklistEvaluations) {
    // An empty State stands for "no status object": the loop then passes null, which must look the
    // same as a stopped listener.
    struct ListenerCase {
        std::optional<ListenerState> State;
        StatusKind Kind;
        const char* Label;
        const char* Message;
    };
    for (const auto& c : std::vector<ListenerCase>{
             {ListenerState::Running, StatusKind::Ok, "Online", "Last seen just now"},
             {ListenerState::Starting, StatusKind::Pending, "Starting", "Operation in progress"},
             {ListenerState::Failed, StatusKind::Err, "Failed", "User action required"},
             {ListenerState::Stopped, StatusKind::Idle, "Stopped", "No activity yet"},
             {std::nullopt, StatusKind::Idle, "Stopped", "No activity yet"},
         }) {
        ListenerStatus status;
        if (c.State) status.State = *c.State;
        // The pointer is null only for the last case. For the others it refers to a local that
        // lives through the call.
        const auto e = service.EvaluateListener(c.State ? &status : nullptr);
        EXPECT_EQ(e.Kind, c.Kind) << c.Label;
        EXPECT_EQ(e.Label, c.Label);
        EXPECT_EQ(e.Message, c.Message);
    }

    struct MwlCase {
        const char* Name;
        std::optional<std::string> Result;
        int32_t Count;
        std::optional<std::string> Failure;
        std::optional<std::string> LastSuccess;
        StatusKind Kind;
        const char* Label;
        const char* Message;
    };
    // Two hours counts as recent, while the 30 hours used below does not, so the limit for
    // "Healthy" lies somewhere between them.
    const auto twoHours = Ago(2h);
    // The result decides first, then the number of cached rows. A failure with 12 rows is only a
    // warning, but with 0 rows it is an error. A success with 0 rows is "Empty" even when recent.
    // Result texts are matched without regard to case or outer spaces, and a success time that
    // cannot be parsed counts as just now.
    for (const auto& c : std::vector<MwlCase>{
             {"success in capitals", "SUCCESS", 12, std::nullopt, twoHours, StatusKind::Ok, "Healthy", "Last seen 2h ago"},
             {"success, old", "success", 12, std::nullopt, Ago(30h), StatusKind::Idle, "Not seen recently",
              "Last seen 30h ago, verify now"},
             {"success, empty", "success", 0, std::nullopt, twoHours, StatusKind::Idle, "Empty", "No activity yet"},
             {"failure with rows", "failed", 12, "http-500", twoHours, StatusKind::Warn, "Stale", "Retry in progress"},
             {"failure without rows", "failed", 0, "http-500", twoHours, StatusKind::Err, "Unavailable",
              "User action required"},
             {"stale", " Stale ", 0, std::nullopt, std::nullopt, StatusKind::Warn, "Stale", "Retry in progress"},
             {"unparsable success time", "success", 12, std::nullopt, "last tuesday", StatusKind::Ok, "Healthy",
              "Last seen just now"},
             {"nothing recorded", std::nullopt, 0, std::nullopt, std::nullopt, StatusKind::Idle, "Not synced",
              "No activity yet"},
         }) {
        State state;
        state.LastResultStatus = c.Result;
        state.CachedEntryCount = c.Count;
        state.LastFailureDetail = c.Failure;
        state.LastSuccessUtc = c.LastSuccess;
        const auto e = service.EvaluateMwl(&state);
        EXPECT_EQ(e.Kind, c.Kind) << c.Name;
        EXPECT_EQ(e.Label, c.Label) << c.Name;
        EXPECT_EQ(e.Message, c.Message) << c.Name;
    }
    // No state object at all reads "Not loaded", which differs from an empty state, "Not synced"
    // in the table above.
    const auto none = service.EvaluateMwl(nullptr);
    EXPECT_EQ(none.Kind, StatusKind::Idle);
    EXPECT_EQ(none.Label, "Not loaded");

    State described;
    // The stored key=value form is rewritten as prose: the source and modalityMap values are
    // joined by "plus".
    described.SourceDetail = "source=Patient/today; modalityMap=Modality/dicom";
    described.LastResultStatus = "success";
    EXPECT_EQ(S::BuildMwlDetail(&described), "Corlane Patient/today plus Modality/dicom | Last result success");
    // The same object is reused, so both fields are cleared explicitly. Missing values get their
    // own wording, and a failure adds a third part.
    described.SourceDetail = std::nullopt;
    described.LastResultStatus = std::nullopt;
    described.LastFailureDetail = "http-500";
    EXPECT_EQ(S::BuildMwlDetail(&described), "Source not recorded | Last result unknown | Failure http-500");
    EXPECT_EQ(S::BuildMwlDetail(nullptr), "No MWL sync state has been recorded.");
}

TEST_F(LocalRowsTest, ListenerRowFromStatusAndSettings) {
    // With neither settings nor status, the row is made of defaults. Port 0 means unknown and is
    // left out of the endpoint, so no ":0" appears.
    const auto bare = service.BuildLocalListenerRow(nullptr, nullptr);
    EXPECT_EQ(bare.Kind, "local-listener");
    EXPECT_EQ(bare.SourceAETitle, "STORESCP");
    EXPECT_EQ(bare.Host, "0.0.0.0");
    EXPECT_EQ(bare.Port, 0);
    EXPECT_EQ(bare.Endpoint, "0.0.0.0");
    EXPECT_EQ(bare.StatusKind, StatusKind::Idle);
    EXPECT_EQ(bare.StatusLabel, "Stopped");
    EXPECT_EQ(bare.Detail, "Talvane local DICOM SCP | DICOM listener state has not been reported.");
    EXPECT_EQ(bare.ShortDetail, "Talvane SCP not accepting storage");
    EXPECT_EQ(bare.MetricText, "Traffic limit on");
    EXPECT_EQ(bare.StorageCommitmentCapabilityKind, StatusKind::Pending);
    EXPECT_EQ(bare.StorageCommitmentCapabilityText, "Commitment pending listener");
    EXPECT_EQ(bare.VerificationCapabilityText, "C-ECHO peer check");
    EXPECT_EQ(bare.QueryCapabilityLabel, "Not local");
    EXPECT_EQ(bare.MoveDestinationCapabilityText, "C-MOVE destination not configured");

    // A status alone is enough: address, port and AE title are taken from it when no settings are
    // given.
    ListenerStatus running;
    running.State = ListenerState::Running;
    running.Message = "DICOM server listening.";
    running.IPAddress = "10.0.0.5";
    running.Port = 104;
    running.AETitle = "LOCALSCP";
    // The metric text follows this global and not the arguments, so it has to be set before the
    // row is built.
    TalWinRT::App::aLimitDicomTraffic = false;
    const auto row = service.BuildLocalListenerRow(nullptr, &running);
    EXPECT_EQ(row.Endpoint, "10.0.0.5:104");
    EXPECT_EQ(row.StatusKind, StatusKind::Ok);
    EXPECT_EQ(row.StatusLabel, "Online");
    EXPECT_EQ(row.Detail, "Talvane local DICOM SCP | DICOM server listening.");
    EXPECT_EQ(row.ShortDetail, "Talvane SCP accepting C-STORE");
    EXPECT_EQ(row.LastActivityText, "AE title LOCALSCP");
    EXPECT_EQ(row.MetricText, "Traffic limit off");
    EXPECT_EQ(row.StorageCommitmentCapabilityKind, StatusKind::Ok);
    EXPECT_EQ(row.StorageCommitmentCapabilityLabel, "Provided by hub");

    ConfigureListener(11112, "HUBSCP");
    const auto settings = DicomConfigService::LoadDicomSettings();
    // A status object that carries no port or AE title must not hide the configured ones. The row
    // falls back to 11112 and HUBSCP, and the endpoint now includes the port.
    ListenerStatus portless;
    const auto fromSettings = service.BuildLocalListenerRow(settings.get(), &portless);
    EXPECT_EQ(fromSettings.Port, 11112);
    EXPECT_EQ(fromSettings.SourceAETitle, "HUBSCP");
    EXPECT_EQ(fromSettings.Endpoint, "0.0.0.0:11112");
}

// The three states the landed listener reports: never started, running on a loopback port,
// failed on a port another socket holds.
TEST_F(LocalRowsTest, ListenerRowFromTheRealListener) {
    // Even before a start there is a last status to read, with its own message. It differs from
    // the text used for a null status. Both temporaries live until the end of the full expression,
    // so the raw pointers stay valid during the call.
    const auto never = service.BuildLocalListenerRow(DicomConfigService::LoadDicomSettings().get(),
                                                     TalWinRT::DicomReceiver::LastStatus().get());
    EXPECT_EQ(never.StatusLabel, "Stopped");
    EXPECT_EQ(never.Detail, "Talvane local DICOM SCP | DICOM server not started.");

    // The port is chosen at run time to avoid clashing with other processes. The settings must
    // hold it before the listener starts.
    const int port = HubTest::FreeLoopbackPort();
    ConfigureListener(port, "DASHSCP");
    ASSERT_TRUE(StartListener().IsListening());
    const auto running = service.BuildLocalListenerRow(DicomConfigService::LoadDicomSettings().get(),
                                                       TalWinRT::DicomReceiver::LastStatus().get());
    EXPECT_EQ(running.StatusKind, StatusKind::Ok);
    EXPECT_EQ(running.Port, port);
    EXPECT_EQ(running.SourceAETitle, "DASHSCP");
    EXPECT_EQ(running.ShortDetail, "Talvane SCP accepting C-STORE");
    // The working listener is reset before the failure stage, so that the next start is a new
    // attempt with the new port.
    TalWinRT::DicomReceiver::ResetInstance();

    // This plain socket occupies a port so that the listener's start has to fail.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding the wildcard address takes the port on every local IPv4 address, so the clash does
    // not depend on which one the listener uses.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port. The real number is only known after getsockname has
    // written it back into address.
    address.sin_port = 0;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // getsockname reads this as the buffer size before overwriting it, so it must be set first.
    socklen_t length = sizeof(address);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    // The port comes back in network byte order and is converted before it goes into the settings.
    ConfigureListener(ntohs(address.sin_port), "DASHSCP");
    EXPECT_EQ(StartListener().State, ListenerState::Failed);
    // Reads the status left behind by the failed start, while the other socket still holds the
    // port.
    const auto failed = service.BuildLocalListenerRow(DicomConfigService::LoadDicomSettings().get(),
                                                      TalWinRT::DicomReceiver::LastStatus().get());
    ::close(holder);
    EXPECT_EQ(failed.StatusKind, StatusKind::Err);
    EXPECT_EQ(failed.StatusLabel, "Failed");
    EXPECT_EQ(failed.ShortDetail, "Talvane SCP not accepting storage");
    EXPECT_EQ(failed.StorageCommitmentCapabilityLabel, "Pending listener");
}

TEST_F(LocalRowsTest, WorklistCacheRow) {
    State state;
    state.CachedEntryCount = 7;
    // A source mode of spaces only must not leak into the row. The endpoint still has a readable
    // text.
    state.SourceMode = "  ";
    state.LastResultStatus = "success";
    // 13:30 UTC is 9:30 AM local time, half an hour before the fixture's clock, so the cache
    // counts as healthy.
    state.LastSuccessUtc = "2025-03-10T13:30:00.0000000Z";
    const auto row = service.BuildMwlRow(&state);
    EXPECT_EQ(row.Kind, "mwl-cache");
    EXPECT_EQ(row.ShortDetail, "7 cached row(s)");
    EXPECT_EQ(row.MetricText, "7 cached row(s)");
    EXPECT_EQ(row.Endpoint, "Corlane authoritative hub");
    EXPECT_EQ(row.LastActivityText, "Mar 10, 9:30 AM");
    EXPECT_EQ(row.StatusLabel, "Healthy");
    EXPECT_EQ(row.RuleRunLabel, "Healthy");
    EXPECT_EQ(row.AcceptPolicyLabel, "Query-only");
    EXPECT_EQ(row.SourceAETitle, std::nullopt);

    // A null state still yields a complete row with zero rows and fallback texts.
    const auto none = service.BuildMwlRow(nullptr);
    EXPECT_EQ(none.ShortDetail, "0 cached row(s)");
    EXPECT_EQ(none.LastActivityText, "No successful sync recorded");
    EXPECT_EQ(none.StatusLabel, "Not loaded");
    EXPECT_EQ(none.Detail, "No MWL sync state has been recorded.");
}

TEST_F(LocalRowsTest, DicomDateAndTimeTexts) {
    // Formatted is the strict result, null when the values do not form a valid date and time.
    // Shown is the display text, which falls back to the raw values.
    struct Case {
        std::optional<std::string> Date, Time;
        const char* Formatted; // nullptr: nothing
        const char* Shown;
    };
    // Outer spaces are trimmed, and seconds and fractions are dropped. The year appears only when
    // there is no time. "9" is too short for a time, "2024030" has seven digits, and "2561" would
    // be hour 25, so these three are shown as stored, joined by a space.
    for (const auto& c : std::vector<Case>{
             {"20240305", "0930", "Mar 5, 9:30 AM", "Mar 5, 9:30 AM"},
             {"20240305", "093015.123", "Mar 5, 9:30 AM", "Mar 5, 9:30 AM"},
             {" 20240305 ", " 1415 ", "Mar 5, 2:15 PM", "Mar 5, 2:15 PM"},
             {"20240305", "9", nullptr, "20240305 9"},
             {"20240305", std::nullopt, "Mar 5, 2024", "Mar 5, 2024"},
             {"2024030", "0930", nullptr, "2024030 0930"},
             {"20240305", "2561", nullptr, "20240305 2561"},
             {std::nullopt, std::nullopt, nullptr, "Schedule not recorded"},
         }) {
        const auto formatted = S::FormatDicomDateTime(c.Date, c.Time);
        // The branch is needed because comparing a filled optional string with a null char pointer
        // would be undefined behavior.
        if (c.Formatted) {
            EXPECT_EQ(formatted, c.Formatted) << c.Shown;
        } else {
            EXPECT_EQ(formatted, std::nullopt) << c.Shown;
        }
        WorklistEntry entry;
        entry.ScheduledStartDate = c.Date;
        entry.ScheduledStartTime = c.Time;
        EXPECT_EQ(S::BuildScheduledDisplayText(&entry), c.Shown);
    }
}

// Entries seeded into the landed worklist store with the sqlite3 shell come back through the
// service, ordered by schedule and then patient name.
TEST_F(LocalRowsTest, WorklistRowsFromTheStore) {
    // Checked before anything is seeded: a store without data gives no entries and no state, not
    // an error.
    EXPECT_TRUE(S::TryGetMwlEntriesAsync().empty());
    EXPECT_EQ(S::TryGetMwlStateAsync(), std::nullopt);
    // The name is inserted as raw SQL so that a caller can pass NULL, and therefore brings its own
    // quotes. The other values are quoted here and must not contain a single quote.
    const auto item = [](const std::string& id, const std::string& name, const std::string& date,
                         const std::string& time, const std::string& location = "loc-1") {
        return "INSERT INTO mwl_worklist_items (worklist_item_id, location_id, source_item_id, patient_id, "
               "patient_name, accession_number, requested_procedure_id, requested_procedure_description, "
               "scheduled_procedure_step_id, scheduled_station_ae_title, scheduled_station_name, modality, "
               "scheduled_start_utc, scheduled_start_date, scheduled_start_time, source_kind, last_synced_utc) VALUES ('" +
               id + "', '" + location + "', 'src-" + id + "', 'P-" + id + "', " + name + ", 'ACC-" + id +
               "', 'RP1', NULL, 'SPS1', 'FUNDUS1', 'Room 2', 'OP', '" + date + "T000000Z', '" + date + "', '" + time +
               "', 'corlane-patient-today', '2025-03-10T13:00:00.0000000Z');";
    };
    // Item x belongs to loc-2 while the sync state names loc-1 as active, so it must be missing
    // from the result. Item e has no name and no schedule, to reach the fallback texts.
    MwlSql(item("a", "'Young^Ann'", "20240102", "0900") + item("b", "'zed^Bob'", "20240101", "1400") +
           item("c", "'Able^Cy'", "20240101", "0800") + item("d", "'able^Ann'", "20240101", "0800") +
           item("x", "'Other^Loc'", "20240101", "0700", "loc-2") + item("e", "NULL", "", "") +
           "INSERT INTO mwl_sync_state (state_key, active_location_id, source_mode, source_detail, "
           "last_success_utc, last_result_status, cached_entry_count) VALUES ('default', 'loc-1', "
           "'corlane-patient-today', 'source=Patient/today; modalityMap=Modality/dicom', "
           "'2025-03-10T12:00:00.0000000Z', 'success', 5);");

    const auto state = S::TryGetMwlStateAsync();
    ASSERT_TRUE(state);
    EXPECT_EQ(service.BuildMwlRow(&*state).Detail, "Corlane Patient/today plus Modality/dicom | Last result success");
    const auto rows = S::BuildWorklistRows(S::TryGetMwlEntriesAsync());
    // Fatal, because the checks below index up to rows[4].
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.WorklistItemId.value_or("?"));
    // The empty schedule sorts first. Items d and c share 0800 on the same day, and "able^Ann"
    // comes before "Able^Cy" only if case is ignored. Item b follows at 1400, and a is last
    // because its date is later, whatever its name.
    EXPECT_EQ(ids, (std::vector<std::string>{"e", "d", "c", "b", "a"}));
    EXPECT_EQ(rows[0].PatientName, "Unknown patient");
    EXPECT_EQ(rows[0].ScheduledText, "Schedule not recorded");
    EXPECT_EQ(rows[1].PatientName, "able^Ann");
    EXPECT_EQ(rows[1].ScheduledText, "Jan 1, 8:00 AM");
    // Built from the date and time columns as they stand, with no shift from UTC. The sync time
    // checked below, by contrast, is converted from 13:00 UTC to 9:00 AM.
    EXPECT_EQ(rows[4].ScheduledText, "Jan 2, 9:00 AM");
    // The procedure description was inserted as NULL and no step description was given, so both
    // columns show the IDs instead.
    EXPECT_EQ(rows[4].ProcedureDescription, "RP1");
    EXPECT_EQ(rows[4].StepDescription, "SPS1");
    EXPECT_EQ(rows[4].StationText, "FUNDUS1 | Room 2");
    EXPECT_EQ(rows[4].SourceText, "corlane-patient-today | Mar 10, 9:00 AM");
}

TEST_F(LocalRowsTest, UnreadableWorklistStoreGivesNoStateAndNoEntries) {
    // The parent directory has to exist, since an output stream creates the file but not its
    // folders. The text lacks the SQLite header, so the store exists but cannot be read. The
    // result must match that of an absent store.
    std::filesystem::create_directories(MwlDbPath().parent_path());
    { std::ofstream(MwlDbPath()) << "this is not a database, just text long enough to be read as one"; }
    EXPECT_EQ(S::TryGetMwlStateAsync(), std::nullopt);
    EXPECT_TRUE(S::TryGetMwlEntriesAsync().empty());
}

TEST_F(LocalRowsTest, PresetRowsAndActivePresetText) {
    Preset b;
    b.PresetId = "B";
    b.DisplayName = "Zulu";
    b.SourceMode = "corlane";
    b.SourceKind = "patient-today";
    b.SourceDetail = "today";
    b.MaxEntries = 50;
    b.Notes = "front desk";
    Preset a;
    a.PresetId = "A";
    a.DisplayName = "Alpha";
    Preset c;
    c.PresetId = " c ";
    // The vector holds copies, so disabling b further down does not change this list.
    const std::vector<Preset> presets{a, c, b};
    // The active ID matches despite its spaces and lower case. The active preset goes first even
    // though "Zulu" would sort last by name, and the others follow by display name.
    const auto rows = S::BuildMwlPresetRows(presets, " b ");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].DisplayName, "Zulu");
    EXPECT_TRUE(rows[0].IsActive);
    EXPECT_EQ(rows[0].SourceText, "corlane | patient-today");
    EXPECT_EQ(rows[0].DetailText, "today | max 50 row(s) | front desk");
    EXPECT_EQ(rows[1].DisplayName, "Alpha");
    // With no detail, row limit or notes there is nothing to join, so the text is absent rather
    // than empty.
    EXPECT_EQ(rows[1].DetailText, std::nullopt);
    // Without a display name the row uses the preset ID, trimmed.
    EXPECT_EQ(rows[2].DisplayName, "c");
    EXPECT_EQ(rows[2].PresetId, "c");
    EXPECT_EQ(S::BuildActiveMwlPresetText(presets, "B"), "Active MWL preset: Zulu");
    // Here the stored ID is used untrimmed, which is why the expected text has two spaces after
    // the colon.
    EXPECT_EQ(S::BuildActiveMwlPresetText(presets, "c"), "Active MWL preset:  c ");

    b.IsEnabled = false;
    const std::vector<Preset> disabled{a, b};
    // A disabled preset is not served as active, so the text names the default. Its row
    // nevertheless stays marked as the selected one.
    EXPECT_EQ(S::BuildActiveMwlPresetText(disabled, "B"), "Active MWL preset: default Corlane Patient/today");
    EXPECT_TRUE(S::BuildMwlPresetRows(disabled, "B")[0].IsActive);
    EXPECT_EQ(S::BuildMwlPresetRow(nullptr, "B").DisplayName, std::nullopt);
}

TEST_F(LocalRowsTest, ChoosingTheActivePresetThroughTheSettings) {
    Preset on;
    on.PresetId = "front-desk";
    on.DisplayName = "Front desk";
    Preset off;
    off.PresetId = "archive";
    off.IsEnabled = false;
    // Starts from the defaults and adds one enabled and one disabled preset. The list is
    // normalized before being stored, and the settings must be ensured before they are
    // dereferenced.
    auto presets = DicomConfigService::BuildDefaultDicomMwlPresets();
    presets.push_back(on);
    presets.push_back(off);
    DicomConfigService::EnsureDicomSettings();
    DicomConfigService::dicomSettings()->MwlPresets(DicomConfigService::NormalizeDicomMwlPresets(presets));
    DicomConfigService::SaveDicomSettings();

    // Blank input is refused before any lookup, so the result carries no preset ID.
    const auto blank = service.SetActiveMwlPresetAsync("  ");
    EXPECT_FALSE(blank.Succeeded);
    EXPECT_EQ(blank.Status, "MWL preset not changed");
    EXPECT_EQ(blank.Detail, "Select a worklist preset first.");
    EXPECT_EQ(blank.PresetId, std::nullopt);

    // The preset exists but is disabled. It gets the same message as an unavailable one, and its
    // ID is echoed back.
    const auto disabled = service.SetActiveMwlPresetAsync("archive");
    EXPECT_FALSE(disabled.Succeeded);
    EXPECT_EQ(disabled.Detail, "The selected preset is unavailable or disabled.");
    EXPECT_EQ(disabled.PresetId, "archive");

    const auto chosen = service.SetActiveMwlPresetAsync(" front-desk ");
    EXPECT_TRUE(chosen.Succeeded);
    EXPECT_EQ(chosen.Status, "MWL preset selected");
    EXPECT_EQ(chosen.Detail, "Selected front-desk. Refresh the MWL cache to serve that preset.");
    EXPECT_EQ(chosen.PresetId, "front-desk");
    // Dropping the in-memory settings first makes the next line prove that the choice was saved,
    // not just remembered.
    DicomConfigService::ResetForTesting();
    EXPECT_EQ(DicomConfigService::LoadPersistedActiveDicomMwlPresetId(true), "front-desk");
}

} // namespace
} // namespace DashboardTest
