/*
 * Drives the store's patient operations against a fake cloud: loading, searching, looking up,
 * inserting, updating, deleting and matching. Many calls go through Call with a DataStoreMethod
 * and an argument bundle, while those whose return value matters run directly, off the UI thread
 * if they may need the cloud. A load empties the current list object and installs another on
 * success, so tests keep the old pointer to tell the two apart. Injected faults stand for failing
 * cloud answers, and the tests then compare outcome, lists, dialogs, error reports and the
 * requests the cloud received.
 */
#include "StorageTestSupport.h"

#include "model/Patient.h"

using Platform::Runtime::Guid;
using Platform::Xaml::HeadlessDialogService;
using TalWinRT::DataStoreMethod;
using TalWinRT::DataStoreMethodArgs;
using TalWinRT::Patient;
using TestKit::CloudFault;
using Json = TestKit::FakeCloud::Json;

namespace {

class StorePatients : public StorageTest::StorageFixture {
protected:
    // Creates the record in the cloud alone; the store does not know it until a load or lookup
    // brings it in. Returns the id the cloud holds for it.
    std::string AddPatient(const char* last, const char* first, const char* emr = "E1") {
        return cloud.AddPatient(Json{{"lastname", last}, {"firstname", first}, {"emrid", emr}}, true)["id"];
    }
    std::vector<std::string> Names(const std::shared_ptr<TalWinRT::StorageMgr::PatientCollection>& list) {
        std::vector<std::string> out;
        // An absent list and an empty one both give an empty result, so a test that cares about
        // the difference also checks the pointer.
        if (list)
            for (const auto& p : list->Snapshot()) out.push_back(p->Lastname.value_or("?"));
        return out;
    }
    DataStoreMethodArgs AtLocation() {
        DataStoreMethodArgs a;
        a.LocationId = cloud.DefaultLocationId();
        return a;
    }
};

TEST_F(StorePatients, LoadsEmptyTheBoundListAndStoreTheCloudsListInItsOrder) {
    AddPatient("Doe", "Ann");
    AddPatient("Adams", "Bo");
    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    const auto bound = store->Patients();
    // Doe comes before Adams because it was added first: the store keeps the cloud's order and
    // does not sort.
    EXPECT_EQ(Names(bound), (std::vector<std::string>{"Doe", "Adams"}));

    DataStoreMethodArgs query = AtLocation();
    query.LastName = "Ad";
    Call(DataStoreMethod::LoadPatientsFromQueryAsync, query);
    EXPECT_TRUE(bound->Empty()); // emptied, never refilled
    EXPECT_NE(store->Patients(), bound);
    EXPECT_EQ(Names(store->Patients()), (std::vector<std::string>{"Adams"}));
    const auto body = Json::parse(cloud.RequestsTo("POST", "/Patient/search").back().Body);
    EXPECT_EQ(body["lastname"], "Ad");
    // A search field left unset goes out as null, not as an empty string.
    EXPECT_TRUE(body["firstname"].is_null());

    DataStoreMethodArgs byId;
    // An id that no patient has: the load succeeds with an empty list, not with a null one.
    byId.PatientId = Guid::NewGuid();
    Call(DataStoreMethod::LoadPatientFromQueryAsync, byId);
    ASSERT_NE(store->Patients(), nullptr);
    EXPECT_TRUE(store->Patients()->Empty());
}

TEST_F(StorePatients, AFailedLoadLeavesTheEmptiedListAndOnlyLoadAllLogsIt) {
    AddPatient("Doe", "Ann");
    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    const auto bound = store->Patients();
    const auto reports = RecordErrorReports();
    cloud.InjectFault("POST", "/Patient/search", CloudFault::WithStatus(500, "{}"));

    // Logged, and still a failure: the emptied list must not read as a practice without patients.
    const auto all = Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    EXPECT_EQ(all.Outcome, TalWinRT::DataStoreCallOutcome::Failed);
    // The new object is installed on success alone, so after a failure the store still holds the
    // one the page is bound to, now empty.
    EXPECT_EQ(store->Patients(), bound);
    EXPECT_TRUE(bound->Empty());
    EXPECT_EQ(reports->WaitForEntries(1),
              (std::vector<TalWinRT::ErrorLogEntry>{{"AzureMobile", "Unable to search patients", "Failed to load all patients"}}));

    const auto query = Call(DataStoreMethod::LoadPatientsFromQueryAsync, AtLocation());
    EXPECT_EQ(query.Outcome, TalWinRT::DataStoreCallOutcome::Failed);
    // Error logs are written in the background. Without this wait a wrongly added second report
    // could arrive after the count and go unnoticed.
    TalWinRT::Utils::WaitForStartedErrorLogs();
    EXPECT_EQ(reports->Entries().size(), 1u);
}

TEST_F(StorePatients, SuperSearchFillsTheResultsScopedByTheProfilesLocation) {
    AddPatient("Doe", "Ann");
    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    // Differs from the location in the user's profile on purpose: the request below must carry the
    // profile's id, not this one.
    TalWinRT::App::aLocationId = std::string("11111111-2222-3333-4444-555555555555");
    DataStoreMethodArgs search;
    search.InputPatient = "doe";
    Call(DataStoreMethod::SuperSearchPatientsAsync, search);
    // The search also empties the main list, which held Doe, and puts its own matches in the
    // separate results list.
    EXPECT_TRUE(store->Patients()->Empty());
    EXPECT_EQ(Names(store->PatientSearchResults()), (std::vector<std::string>{"Doe"}));
    EXPECT_EQ(Json::parse(cloud.RequestsTo("POST", "/Patient/search").back().Body)["locationid"],
              cloud.DefaultLocationId());

    const auto firstResults = store->PatientSearchResults();
    auto user = *TalWinRT::App::aAuth0User.Get();
    // Without a location in the profile the search fails, yet the earlier results are emptied, so
    // the clearing comes before the location is needed.
    user.Profile.erase("locationid");
    TalWinRT::App::aAuth0User = user;
    EXPECT_EQ(Call(DataStoreMethod::SuperSearchPatientsAsync, search).Outcome, TalWinRT::DataStoreCallOutcome::Failed);
    EXPECT_TRUE(firstResults->Empty());
}

TEST_F(StorePatients, GetPatientLooksInTheListFirstAndFailsOnZeroOrTwoMatches) {
    // An absent list throws even when the cloud may not be asked, whereas a loaded list without a
    // match gives null further down.
    EXPECT_THROW(store->GetPatient(Guid::NewGuid(), false), std::logic_error); // nothing loaded yet
    const std::string id = AddPatient("Doe", "Ann");
    const std::string cloudOnly = AddPatient("Roe", "Rick");
    // The query narrows the list to Doe, which leaves Roe in the cloud but not in the list.
    Call(DataStoreMethod::LoadPatientsFromQueryAsync, [&] {
        DataStoreMethodArgs a = AtLocation();
        a.LastName = "Doe";
        return a;
    }());
    const auto upper = *Guid::TryParse(id);
    // Baseline for the two lookups below: a hit in the list sends no request even when the cloud
    // is allowed, and neither does a miss with the flag set to false.
    const size_t before = cloud.RequestsTo("GET", "/Patient").size();
    EXPECT_EQ(store->GetPatient(upper, true), store->Patients()->GetAt(0));
    EXPECT_EQ(store->GetPatient(*Guid::TryParse(cloudOnly), false), nullptr);
    EXPECT_EQ(cloud.RequestsTo("GET", "/Patient").size(), before);
    const auto fromCloud = OffUi([&] { return store->GetPatient(*Guid::TryParse(cloudOnly), true); });
    ASSERT_NE(fromCloud, nullptr);
    EXPECT_EQ(fromCloud->Lastname, "Roe");
    // A patient fetched by id is handed back without being added to the list.
    EXPECT_EQ(store->Patients()->Size(), 1u);

    // Two separate copies are appended, so the list grows from one entry to three and two of them
    // share Roe's id. The appends go through the UI thread because the list is bound there.
    rt.RunToCompletion(StorageTest::InBackgroundVoid(
        [&] { store->RunOnUiThreadAsync([&] { store->Patients()->Append(std::make_shared<Patient>(*fromCloud)); }); }));
    rt.RunToCompletion(StorageTest::InBackgroundVoid(
        [&] { store->RunOnUiThreadAsync([&] { store->Patients()->Append(std::make_shared<Patient>(*fromCloud)); }); }));
    // With two matches the lookup throws instead of picking the first or asking the cloud to
    // decide.
    EXPECT_THROW(store->GetPatient(fromCloud->Id(), true), std::logic_error);
}

TEST_F(StorePatients, InsertAppendsTheCreatedPatientAndOpensIt) {
    // Before any list is loaded the created patient still opens: the insert succeeded.
    ASSERT_FALSE(store->Patients());
    auto early = std::make_shared<Patient>();
    early->Lastname = "Early";
    EXPECT_EQ(OffUi([&] { return store->InsertPatientAsync(early); }), early);
    EXPECT_EQ(early->id, cloud.Patients().back()["id"]);
    EXPECT_EQ(store->CurrentPatient(), early);
    // The insert opens the patient but does not create a list to hold it.
    EXPECT_FALSE(store->Patients());

    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    DataStoreMethodArgs args;
    args.Patient = std::make_shared<Patient>();
    args.Patient->Lastname = "New";
    args.Patient->Firstname = "Nia";
    // A new Patient already has an id of its own. The insert overwrites it in the caller's object
    // with the one the cloud assigned, so an id read earlier must not be kept.
    const std::string localId = args.Patient->id;
    Call(DataStoreMethod::InsertPatientAsync, args);
    EXPECT_NE(args.Patient->id, localId);
    EXPECT_EQ(args.Patient->id, cloud.Patients().back()["id"]);
    EXPECT_EQ(store->Patients()->Snapshot().back(), args.Patient);
    EXPECT_EQ(store->CurrentPatient(), args.Patient);

    cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(500, "{}"));
    DataStoreMethodArgs failing;
    failing.Patient = std::make_shared<Patient>();
    Call(DataStoreMethod::InsertPatientAsync, failing);
    // The patient opened by the previous insert is closed although this insert failed. The list
    // still has two entries, Early from the load and New from the append.
    EXPECT_EQ(store->CurrentPatient(), nullptr);
    EXPECT_EQ(store->Patients()->Size(), 2u);
}

// A 409 answers with the existing patient's id in quotes.
TEST_F(StorePatients, ADuplicateInsertOffersTheExistingPatient) {
    const std::string existing = AddPatient("Doe", "Ann");
    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    const auto make = [] {
        auto p = std::make_shared<Patient>();
        p->Firstname = "Ann";
        p->Lastname = "Doe";
        // This is 3682 whole days after 1 January 1970, so midnight UTC on 31 January 1980, which
        // the dialog must show as 1-31-1980. Read in a zone west of UTC it would fall on the 30th.
        p->DOB = 318124800000;
        return p;
    };
    // The body is what the 409 returns and the answer is the button clicked on the question. The
    // titles list the expected dialogs in order, and their count is also the number of error log
    // posts expected from that case.
    struct Case {
        const char* name;
        std::string body;
        const char* answer;
        bool opened;
        std::vector<std::string> titles;
    } cases[] = {
        {"continue", "\"" + existing + "\"", "Continue", true, {"Patient Already Exists"}},
        {"cancel", "\"" + existing + "\"", "Cancel", false, {"Patient Already Exists"}},
        {"no id", "\"not-a-guid\"", "Continue", false, {"Patient Already Exists", "Error: Existing Patient Lookup"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case keeps the shown dialogs and unused scripted answers of the
        // previous one out of the checks.
        dialogs = std::make_shared<HeadlessDialogService>();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        // The store's own error log: the reports reach the fake cloud.
        TalWinRT::StorageMgr::RegisterWithLowerLayers();
        // The fake cloud keeps its requests across the cases, so the posts of this one are those
        // from this index on.
        const size_t logged = cloud.RequestsTo("POST", "/TalError").size();
        dialogs->Script(HeadlessDialogService::Answer::Click(c.answer));
        // Needed in the "no id" case, where an error dialog follows the question; the other two
        // cases show one dialog.
        dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
        cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(409, c.body));
        DataStoreMethodArgs args;
        args.Patient = make();
        Call(DataStoreMethod::InsertPatientAsync, args);
        EXPECT_EQ(DialogTitles(), c.titles);
        ASSERT_FALSE(dialogs->Shown().empty());
        EXPECT_EQ(dialogs->Shown()[0].Content,
                  "Patient 'Ann Doe' with DOB '1-31-1980' already exists.\n\nContinue to this patient?");
        if (c.opened) {
            // Continuing opens the object already in the list, not the rejected one passed in the
            // arguments.
            EXPECT_EQ(store->CurrentPatient(), store->Patients()->GetAt(0));
        } else {
            // The "cancel" case runs after one that opened a patient, so null here also shows that
            // the insert attempt closes the patient that was open.
            EXPECT_EQ(store->CurrentPatient(), nullptr);
        }
        // The rejected patient is not appended, whatever the answer.
        EXPECT_EQ(store->Patients()->Size(), 1u);
        if (c.titles.size() > 1) {
            // A result of 0 from rfind with start 0 means the text begins with this sentence; what
            // follows it is left open.
            EXPECT_EQ(dialogs->Shown()[1].Content.rfind("Sorry! Unable to find existing patient. Try refreshing.", 0), 0u);
        }
        // The question and the error are logged in the cloud by what they are, never by the
        // patient's name or date of birth.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        const auto posted = cloud.RequestsTo("POST", "/TalError");
        ASSERT_EQ(posted.size(), logged + c.titles.size());
        for (size_t i = logged; i < posted.size(); ++i) {
            for (const char* part : {"Ann", "Doe", "1980"}) EXPECT_EQ(posted[i].Body.find(part), std::string::npos) << posted[i].Body;
        }
    }
}

TEST_F(StorePatients, AutoInsertSendsAnEmptyEmrIdAndGivesTheExistingIdOnADuplicate) {
    const auto reports = RecordErrorReports();
    auto patient = std::make_shared<Patient>();
    patient->Firstname = "Ann";
    patient->Lastname = "Doe";
    // No value means the patient was created; a duplicate gives the existing id instead, so a
    // caller tells the two apart by this result.
    EXPECT_EQ(OffUi([&] { return store->InsertPatientAutoAsync(patient); }), std::nullopt);
    // The missing EMR id is replaced in the caller's own object, not just in the request body.
    EXPECT_EQ(patient->EMRId, "");
    EXPECT_EQ(Json::parse(cloud.RequestsTo("POST", "/Patient").back().Body)["emrid"], "");
    EXPECT_EQ(patient->id, cloud.Patients().back()["id"]);
    // Unlike the interactive insert, the automatic one does not open the patient.
    EXPECT_EQ(store->CurrentPatient(), nullptr);

    const std::string existing = patient->id;
    cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(409, "\"" + existing + "\""));
    auto again = std::make_shared<Patient>(*patient);
    // The cloud's answer has the id in quotes, and the returned id has them removed.
    EXPECT_EQ(OffUi([&] { return store->InsertPatientAutoAsync(again); }), existing);
    // The report reaches the cloud: it names the existing record by id, not the patient.
    const auto entries = reports->Entries();
    // One entry for two inserts: the successful one reported nothing.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Category, "AutoSave");
    EXPECT_EQ(entries[0].Desc, "Patient failed to Autosave");
    EXPECT_EQ(entries[0].Exception, "The patient already exists; existing patient id=" + existing);
}

TEST_F(StorePatients, DeleteAndUpdateChangeNoList) {
    const std::string id = AddPatient("Doe", "Ann");
    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    DataStoreMethodArgs args;
    // This is the list's own object, so the new first name is in the list at once, without a
    // reload.
    args.Patient = store->Patients()->GetAt(0);
    args.Patient->Firstname = "Anna";
    Call(DataStoreMethod::UpsertPatientAsync, args);
    EXPECT_EQ(cloud.Patients()[0]["firstname"], "Anna");
    Call(DataStoreMethod::DeletePatientAsync, args);
    EXPECT_TRUE(cloud.Patients().empty());
    // The deleted patient stays in the list until a later load replaces it.
    EXPECT_EQ(store->Patients()->Size(), 1u);
}

TEST_F(StorePatients, MatchingLooksLocallyFirstThenAsksTheCloud) {
    const std::string local = AddPatient("Doe", "Ann", "E1");
    Call(DataStoreMethod::LoadPatientsFromQueryAsync, [&] {
        DataStoreMethodArgs a = AtLocation();
        a.LastName = "Doe";
        return a;
    }());
    AddPatient("Roe", "Rick", "E7");
    // Other letter case in both names still matches, and the check below shows that the cloud was
    // not asked.
    const auto found = OffUi([&] { return store->MatchExistingPatient("DOE", "ann", "E1", 0); });
    EXPECT_EQ(found, store->Patients()->GetAt(0));
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Patient/match").empty());

    const auto fromCloud = OffUi([&] { return store->MatchExistingPatient("Roe", "Rick", "E7", 0); });
    ASSERT_NE(fromCloud, nullptr);
    EXPECT_EQ(fromCloud->Lastname, "Roe");
    // As with a lookup by id, a match found in the cloud is not added to the list.
    EXPECT_EQ(store->Patients()->Size(), 1u);
    EXPECT_EQ(OffUi([&] { return store->MatchExistingPatient("Nobody", "Here", "E9", 0); }), nullptr);

    // An expired session: the time-out handling runs once and the answer is none.
    cloud.ExpireToken();
    dialogs->Script(HeadlessDialogService::Answer::Click("OK")); // the cloud client's own handling
    EXPECT_EQ(OffUi([&] { return store->MatchExistingPatient("Roe", "Rick", "E7", 0); }), nullptr);
    // Counts exact matches of category and message, so the store's handling must have logged its
    // line once, neither skipped nor repeated.
    int handled = 0;
    for (const auto& line : AuthLog()) {
        if (line.category == "StorageMgr.MatchExistingPatient" &&
            line.message == "Expired session detected while looking up a patient: Session expired")
            ++handled;
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(DialogTitles(), (std::vector<std::string>{"Session timed out"})); // the second handling is suppressed
}

} // namespace
