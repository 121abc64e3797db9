/*
 * Runs remote DICOM verify, study-query and retrieve operations and checks the audit folder that
 * each run leaves: five files, their JSON keys in order, their permissions and the paths copied
 * onto the result. CheckFiles does the common part: it takes an operation's result, reads the
 * files back and returns them parsed, so that a test then compares only the values particular to
 * its case. The key lists at the top are the expected layout, matched by operation kind. The
 * application's settings, temporary folders, umask and rename hook are process-wide, so the
 * fixture sets them before a test and restores them afterwards. Other tests call the service's
 * builders directly for the registry, the storage plan, the support log excerpt and the diagnostic
 * messages.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/OrthancPeer.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/storage/AtomicFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>

namespace fs = std::filesystem;
using TalWinRT::RemoteDicomQueryRetrieveService;
using TalWinRT::RemoteDicomRetrieveCriteria;
using TalWinRT::RemoteDicomStudyQueryCriteria;
using TalWinRT::RemoteDicomVerificationCriteria;
using TalWinRT::Entities::DicomRemoteApplicationEntity;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

namespace {

using Service = RemoteDicomQueryRetrieveService;

// UID root that ends in a dot, so a suffix completes it: R + "1" is the study, R + "1.1" its
// series and R + "1.1.1" an instance.
const std::string R = "1.2.826.0.1.3680043.10.79.";

// The order counts: the files are parsed as ordered_json, which keeps the order of the text, and
// compared with this list as vectors. Moving a key here or in the writer fails the tests.
const Keys EntityKeys = {"friendlyName", "aeTitle", "host", "port", "isEnabled", "useTls", "requireAeAllowlist",
                         "isMarkedOffline", "notes", "allowedServices", "preferredQueryModels", "observedServices",
                         "observedQueryModels", "retrieveAcceptPolicy", "lastVerificationStatus",
                         "lastVerificationDetail", "lastVerificationAt", "observedCapabilitiesAt", "queryReady",
                         "queryResolutionDetail", "retrieveReady", "retrieveResolutionDetail"};
// Part of the summary only. There is no key for the summary's own path; that one is checked on the
// result instead.
const Keys PathKeys = {"artifactFolderPath", "requestArtifactPath", "responseArtifactPath", "registryArtifactPath",
                       "supportLogArtifactPath"};

// Joins the lists in the order given and keeps duplicates, so the result can stand for a file's
// exact key sequence.
Keys Concat(std::initializer_list<Keys> parts) {
    Keys out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The keys of each file of each kind, in order.
struct KindKeys {
    // Both the value of operationKind in the files and the prefix of the capture's folder name.
    std::string Kind;
    Keys Request, Response, Summary;
};

// A core list holds the keys that a kind's response and summary share, written once so that the
// two expectations cannot drift apart.
const Keys VerifyResponseCore = {"attempted", "succeeded", "failureDetail", "responseStatus", "diagnosticMessage",
                                 "associationAccepted", "associationRejected", "associationRejectionDetail",
                                 "verificationPresentationContextAccepted", "verificationSucceeded",
                                 "queryCapabilityAccepted", "retrieveCapabilityAccepted", "studyRootQueryModelAccepted",
                                 "acceptedStoragePresentationContextCount", "observedServices", "observedQueryModels"};
// The result rows are not here: "results" belongs to the response alone, while the summary carries
// just resultCount.
const Keys QueryResponseCore = {"attempted",         "succeeded",         "failureDetail",
                                "responseStatus",    "sourceResolutionDetail", "diagnosticMessage",
                                "pendingResponseCount", "resultCount"};
// acceptedInstanceCount is left out on purpose, as it is expected in the response and must be
// absent from the summary.
const Keys RetrieveResponseCore = {"attempted", "succeeded", "failureDetail", "responseStatus", "sourceResolutionDetail",
                                   "expectedSopClassUids", "storagePresentationContextPlan", "diagnosticMessage",
                                   "stagingFolderPath", "pendingResponseCount", "completedSubOperations",
                                   "failedSubOperations", "warningSubOperations", "receivedInstanceCount",
                                   "registeredInstanceCount"};

// Must stay below the lists it copies. Objects at namespace scope in one file are initialized in
// order of definition, so placed higher it would copy vectors that are still empty.
const KindKeys AllKindKeys[] = {
    {"verify",
     {"capturedAtLocal", "operationKind", "auditSource", "localAETitle", "source"},
     Concat({{"capturedAtLocal"}, VerifyResponseCore, {"presentationContexts"}}),
     Concat({{"capturedAtLocal", "operationKind", "auditSource", "source"}, VerifyResponseCore, PathKeys})},
    {"study-query",
     {"capturedAtLocal", "operationKind", "auditSource", "localAETitle", "requestedSourceAeTitle", "resolvedSource",
      "filters"},
     Concat({{"capturedAtLocal"}, QueryResponseCore, {"results"}}),
     Concat({{"capturedAtLocal", "operationKind", "auditSource", "requestedSourceAeTitle", "resolvedSource"},
             QueryResponseCore, PathKeys})},
    {"retrieve",
     {"capturedAtLocal", "operationKind", "auditSource", "localAETitle", "requestedSourceAeTitle", "resolvedSource",
      "retrieveKeys", "expectedSopClassUids", "storagePresentationContextPlan"},
     Concat({{"capturedAtLocal"}, RetrieveResponseCore, {"acceptedInstanceCount", "instances"}}),
     Concat({{"capturedAtLocal", "operationKind", "auditSource", "requestedSourceAeTitle", "resolvedSource"},
             RetrieveResponseCore, PathKeys})},
};

// Gives the top-level keys in stored order; nested objects need a call of their own.
Keys KeysOf(const Json& j) {
    Keys out;
    for (const auto& [k, v] : j.items()) {
        out.push_back(k);
    }
    return out;
}

// A missing path is recorded as a failure and then read as an empty file name, where the parse
// throws and ends the test. A file that is not whole JSON ends it the same way.
Json ReadJson(const std::optional<std::string>& path) {
    EXPECT_TRUE(path.has_value());
    std::ifstream in(path.value_or(""));
    return Json::parse(in);
}

// The order of a directory listing is unspecified, so callers compare the names without regard to
// order. A folder that does not exist throws.
std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.push_back(e.path().filename().string());
    }
    return out;
}

// Builds a source that resolves as ready for query and retrieve once it is registered. Building it
// registers nothing; tests pass port 0 to get a refusal before any network use.
DicomRemoteApplicationEntity Entity(const std::string& ae, int port) {
    DicomRemoteApplicationEntity e;
    e.AETitle = ae;
    e.Host = "127.0.0.1";
    e.Port = port;
    e.AllowedServices = {"remote-query", "remote-retrieve"};
    e.PreferredQueryModels = {"study-root"};
    return e;
}

// Gives each test an empty DICOM configuration and fixed process settings, and holds the Orthanc
// peer for the test that needs one.
class RemoteDicomAuditCaptureTest : public HubTest::HubFixture {
protected:
    // The base fixture goes first, so that the settings are reset within the environment it
    // prepares.
    void SetUp() override {
        HubFixture::SetUp();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        // The usual mask, under which a file made without a mode of its own is readable by all.
        savedMask = ::umask(022);
    }
    // Undoes SetUp, with the base fixture last. It runs after a failed ASSERT too, so a test need
    // not clean up these settings itself.
    void TearDown() override {
        ::umask(savedMask);
        // A test's hook captures its local variables by reference. Left in place, it would touch
        // dead objects at the next atomic write.
        Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }
    // umask returns the mask it replaces; SetUp keeps that here and TearDown puts it back.
    mode_t savedMask = 022;
    // Holds support.log directly, beside the folder of captures.
    fs::path Diagnostics() const { return DataFolder() / "corlane-imaging" / "diagnostics"; }
    fs::path Audits() const { return Diagnostics() / "remote-scu-audits"; }

    // Checks the five files of a capture and hands back its request, response and summary.
    struct Capture {
        // Null JSON values when CheckFiles found no capture to read.
        Json Request, Response, Summary, Registry;
        std::string SupportLog;
    };
    // A template because the three result types are unrelated but name their audit fields alike.
    // The checks are mostly EXPECTs, so one call reports as many differences as it can; kind must
    // be one of those in AllKindKeys.
    template <typename Result>
    Capture CheckFiles(const Result& r, const std::string& kind) {
        Capture c;
        EXPECT_TRUE(r.AuditCapture.has_value()) << kind;
        // Without this return the next line would dereference an empty optional. The failure is
        // already recorded.
        if (!r.AuditCapture) {
            return c;
        }
        const auto& a = *r.AuditCapture;
        EXPECT_TRUE(a.Succeeded);
        EXPECT_EQ(a.OperationKind, kind);
        // The result carries the paths twice, in the nested capture and as fields of its own, and
        // both must agree.
        EXPECT_EQ(r.AuditFolderPath, a.ArtifactFolderPath);
        EXPECT_EQ(r.AuditRequestArtifactPath, a.RequestArtifactPath);
        EXPECT_EQ(r.AuditResponseArtifactPath, a.ResponseArtifactPath);
        EXPECT_EQ(r.AuditSummaryArtifactPath, a.SummaryArtifactPath);
        const fs::path folder = a.ArtifactFolderPath.value_or("");
        EXPECT_EQ(folder.parent_path(), Audits());
        // The form is the kind, eight digits, six digits and perhaps a counter such as " (2)". The
        // counter must be allowed, since several captures of one kind can fall within the same
        // second.
        EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(kind + "-\\d{8}-\\d{6}( \\(\\d+\\))?")))
            << folder;
        // An exact match, so a temporary file left behind in the folder fails it too.
        EXPECT_THAT(FileNames(folder), UnorderedElementsAre("request.json", "response.json", "summary.json",
                                                            "remote-source-registry.json", "support-log.md"));
        EXPECT_EQ(a.RegistryArtifactPath, (folder / "remote-source-registry.json").string());
        EXPECT_EQ(a.SupportLogArtifactPath, (folder / "support-log.md").string());
        // They hold patients' names and ids: the owner alone reads them.
        for (const auto& e : fs::directory_iterator(folder)) {
            struct stat st {};
            EXPECT_EQ(::stat(e.path().c_str(), &st), 0) << e.path();
            // The mask 07777 also covers the setuid, setgid and sticky bits. Under umask 022 a
            // file created with the common default of 0666 ends up as 0644 and fails here, so the
            // mode has to be set explicitly.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
        }
        c.Request = ReadJson(a.RequestArtifactPath);
        c.Response = ReadJson(a.ResponseArtifactPath);
        c.Summary = ReadJson(a.SummaryArtifactPath);
        c.Registry = ReadJson(a.RegistryArtifactPath);
        c.SupportLog = HubTest::ReadFile(*a.SupportLogArtifactPath);
        // The entry found is dereferenced at once, so kind must be in the table.
        const auto& keys = *std::find_if(std::begin(AllKindKeys), std::end(AllKindKeys),
                                         [&](const KindKeys& k) { return k.Kind == kind; });
        EXPECT_EQ(KeysOf(c.Request), keys.Request) << kind;
        EXPECT_EQ(KeysOf(c.Response), keys.Response) << kind;
        EXPECT_EQ(KeysOf(c.Summary), keys.Summary) << kind;
        EXPECT_EQ(KeysOf(c.Registry), Keys({"capturedAtLocal", "sourceCount", "sources"}));
        EXPECT_EQ(c.Request["operationKind"], kind);
        EXPECT_EQ(c.Summary["operationKind"], kind);
        // Ties the message on the result to the one on disk; the result must have a message, as
        // the optional is dereferenced.
        EXPECT_EQ(c.Response["diagnosticMessage"], *r.DiagnosticMessage);
        EXPECT_EQ(c.Summary["artifactFolderPath"], folder.string());
        EXPECT_EQ(c.Summary["supportLogArtifactPath"], (folder / "support-log.md").string());
        // A verify request holds its entity under "source", the other kinds under
        // "resolvedSource". The contains test comes first because operator[] on a non-const object
        // would insert the missing key.
        const Json& entity = c.Request.contains("source") ? c.Request["source"] : c.Request["resolvedSource"];
        EXPECT_EQ(KeysOf(entity), EntityKeys);
        EXPECT_EQ(c.Summary[c.Request.contains("source") ? "source" : "resolvedSource"], entity);
        // Local time with seven fractional digits and a numeric offset from UTC; a plain Z would
        // not match.
        EXPECT_TRUE(std::regex_match(c.Request["capturedAtLocal"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d)")));
        // Keys found in both files must hold the same value, for instance resultCount of a study
        // query. capturedAtLocal and storagePresentationContextPlan are exempt, so the two files
        // may differ there.
        for (const auto& key : keys.Summary) {
            if (c.Response.contains(key) && key != "capturedAtLocal" && key != "storagePresentationContextPlan") {
                EXPECT_EQ(c.Summary[key], c.Response[key]) << kind << " " << key;
            }
        }
        return c;
    }
    // The entity object built from no entity at all. It is what a request is expected to hold when
    // its source could not be resolved.
    static Json DefaultEntity() {
        return Service::BuildRemoteApplicationEntityArtifact(std::nullopt);
    }
    // Starts the peer, stores one study in it and registers it as a source. The study has one
    // series with two instances, which is why the test later expects one query result and two
    // retrieved instances.
    void StartOrthanc() {
        // The peer knows the hub as STORESCP, the same title the request files must give as
        // localAETitle.
        orthanc = std::make_unique<HubTest::OrthancPeer>(scratch.Path() / "orthanc", "ORTHANC",
                                                         std::map<std::string, HubTest::OrthancPeer::Modality>{
                                                             {"hub", {"STORESCP", 104}}});
        ASSERT_TRUE(orthanc->Running()) << orthanc->Log();
        std::string files;
        for (const auto& sop : {R + "1.1.1", R + "1.1.2"}) {
            HubTest::Instance inst;
            inst.Study = R + "1";
            inst.Series = R + "1.1";
            inst.Sop = sop;
            // Store takes all the paths in one string, so each is quoted and set apart by a space.
            files += " '" + HubTest::WriteDicom(scratch.Path() / (sop + ".dcm"), inst).string() + "'";
        }
        ASSERT_TRUE(orthanc->Store(files));
        // The port is known only once the peer exists, so registration comes last. This is the
        // single source that the registry file is expected to list.
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(Entity("ORTHANC", orthanc->DicomPort()));
    }

    std::unique_ptr<HubTest::OrthancPeer> orthanc;
};

// Runs three captures of each kind against a live peer. The results are checked in the order they
// are made, and the last line counts the folders, so an added operation changes that number.
TEST_F(RemoteDicomAuditCaptureTest, EachKindLeavesItsFiveFilesOnSuccessRefusalAndUnresolvedSource) {
    StartOrthanc();

    // ---- verify: complete, refused before the network, and a draft the registry does not hold
    RemoteDicomVerificationCriteria verify;
    // A blank audit source counts as none and is written as "unspecified".
    verify.AuditSource = "  ";
    verify.Source = Entity("ORTHANC", orthanc->DicomPort());
    const auto verified = Service::Instance().VerifyAsync(&verify);
    ASSERT_TRUE(verified.Succeeded);
    auto c = CheckFiles(verified, "verify");
    EXPECT_EQ(c.Request["auditSource"], "unspecified");
    EXPECT_EQ(c.Summary["auditSource"], "unspecified");
    EXPECT_EQ(c.Request["localAETitle"], "STORESCP");
    EXPECT_EQ(c.Request["source"]["queryReady"], true);
    EXPECT_EQ(c.Request["source"]["queryResolutionDetail"], "resolved");
    EXPECT_EQ(c.Request["source"]["retrieveAcceptPolicy"], "manual");
    EXPECT_EQ(c.Response["presentationContexts"].size(), verified.PresentationContexts.size());
    // These keys start with a capital, unlike the rest of the file, and their order is checked as
    // well.
    EXPECT_EQ(KeysOf(c.Response["presentationContexts"][0]),
              Keys({"AbstractSyntaxUid", "AbstractSyntaxName", "Result", "AcceptedTransferSyntaxUid",
                    "AcceptedTransferSyntaxName"}));
    // The trailing space makes the stage match as a whole word, so a longer stage name with the
    // same beginning would not pass.
    EXPECT_THAT(*verified.DiagnosticMessage, HasSubstr("stage=verify-complete "));
    EXPECT_THAT(*verified.DiagnosticMessage, HasSubstr("detail=echo-success | query-observed | retrieve-observed"));
    EXPECT_EQ(c.Registry["sourceCount"], 1);
    EXPECT_EQ(c.Registry["sources"][0]["aeTitle"], "ORTHANC");
    // verify-start is logged by the operation itself, so the excerpt has to be taken after that
    // line has reached the log.
    EXPECT_THAT(c.SupportLog, HasSubstr("stage=verify-start"));

    RemoteDicomVerificationCriteria refused;
    refused.AuditSource = "console";
    // Port 0 is refused by validation, so nothing is attempted, yet all five files must still be
    // written.
    refused.Source = Entity("ORTHANC", 0);
    const auto invalid = Service::Instance().VerifyAsync(&refused);
    EXPECT_FALSE(invalid.Attempted);
    c = CheckFiles(invalid, "verify");
    EXPECT_EQ(c.Request["auditSource"], "console");
    EXPECT_THAT(*invalid.DiagnosticMessage, HasSubstr("stage=verify-validation-failed "));

    RemoteDicomVerificationCriteria draft;
    // Points at the running peer under a title that is not registered. Verification takes the
    // entity from the criteria, so the request shows the draft itself, while its readiness is
    // worked out from the registry and says unknown-destination.
    draft.Source = Entity("DRAFT", orthanc->DicomPort());
    const auto drafted = Service::Instance().VerifyAsync(&draft);
    c = CheckFiles(drafted, "verify");
    EXPECT_EQ(c.Request["source"]["aeTitle"], "DRAFT");
    EXPECT_EQ(c.Request["source"]["isEnabled"], true);
    EXPECT_EQ(c.Request["source"]["queryReady"], false);
    EXPECT_EQ(c.Request["source"]["queryResolutionDetail"], "unknown-destination");
    EXPECT_EQ(c.Request["source"]["retrieveResolutionDetail"], "unknown-destination");

    // ---- study query
    RemoteDicomStudyQueryCriteria query;
    query.AuditSource = "dashboard";
    // The blanks around the title are trimmed before the lookup and before the request is written.
    query.SourceAETitle = " ORTHANC ";
    query.PatientId = "PAT-1";
    const auto queried = Service::Instance().QueryStudiesAsync(&query);
    ASSERT_TRUE(queried.Succeeded);
    c = CheckFiles(queried, "study-query");
    EXPECT_EQ(c.Request["requestedSourceAeTitle"], "ORTHANC");
    EXPECT_EQ(KeysOf(c.Request["filters"]), Keys({"patientId", "patientName", "patientBirthDate", "accessionNumber",
                                                  "studyInstanceUid", "studyDate", "modality", "maxResults"}));
    EXPECT_EQ(c.Request["filters"]["patientId"], "PAT-1");
    // A filter that is not set stays in the file as null instead of being dropped, which keeps the
    // key list the same for every query.
    EXPECT_EQ(c.Request["filters"]["patientName"], nullptr);
    // The criteria set no limit, so this is the default.
    EXPECT_EQ(c.Request["filters"]["maxResults"], 50);
    // Results are counted per study: the two stored instances make one row.
    EXPECT_EQ(c.Response["resultCount"], 1);
    EXPECT_EQ(c.Response["results"][0]["StudyInstanceUid"], R + "1");
    EXPECT_EQ(KeysOf(c.Response["results"][0]).size(), 12u);
    EXPECT_EQ(c.Request["resolvedSource"]["aeTitle"], "ORTHANC");
    EXPECT_THAT(*queried.DiagnosticMessage, HasSubstr("stage=query-complete "));
    EXPECT_THAT(*queried.DiagnosticMessage, HasSubstr(" detail=(none)"));

    RemoteDicomStudyQueryCriteria unfiltered;
    // The source is valid here, so the refusal comes from the missing filter alone.
    unfiltered.SourceAETitle = "ORTHANC";
    const auto noFilter = Service::Instance().QueryStudiesAsync(&unfiltered);
    c = CheckFiles(noFilter, "study-query");
    EXPECT_THAT(*noFilter.DiagnosticMessage, HasSubstr("stage=query-validation-failed "));

    // Copied from the working query so that its patient filter passes validation. With fresh
    // criteria the refusal would be query-validation-failed and the source would not be the
    // reason.
    RemoteDicomStudyQueryCriteria unknown = query;
    unknown.SourceAETitle = "NOBODY";
    const auto unresolved = Service::Instance().QueryStudiesAsync(&unknown);
    c = CheckFiles(unresolved, "study-query");
    EXPECT_EQ(c.Request["requestedSourceAeTitle"], "NOBODY");
    // An unresolved source is written as the default entity, not as null, so the key check in
    // CheckFiles holds for this case too.
    EXPECT_EQ(c.Request["resolvedSource"], DefaultEntity());
    EXPECT_THAT(*unresolved.DiagnosticMessage, HasSubstr("stage=query-rejected "));
    EXPECT_THAT(*unresolved.DiagnosticMessage, HasSubstr("detail=unknown-destination"));

    // ---- retrieve
    RemoteDicomRetrieveCriteria retrieve;
    retrieve.SourceAETitle = "ORTHANC";
    retrieve.StudyInstanceUid = R + "1";
    // One UID in two spellings. Trimming makes them equal and the duplicate is dropped, so a
    // single entry is expected in the request.
    retrieve.ExpectedSopClassUids = {"1.2.840.10008.5.1.4.1.1.77.1.5.1", " 1.2.840.10008.5.1.4.1.1.77.1.5.1 "};
    const auto retrieved = Service::Instance().RetrieveAsync(&retrieve);
    ASSERT_TRUE(retrieved.Succeeded) << retrieved.FailureDetail.value_or("");
    c = CheckFiles(retrieved, "retrieve");
    EXPECT_EQ(KeysOf(c.Request["retrieveKeys"]), Keys({"studyInstanceUid", "seriesInstanceUid", "sopInstanceUid"}));
    EXPECT_EQ(c.Request["expectedSopClassUids"], Json::array({"1.2.840.10008.5.1.4.1.1.77.1.5.1"}));
    EXPECT_EQ(c.Request["storagePresentationContextPlan"]["strategy"], "expected-sop-class-single-transfer-syntax");
    // Both received instances are registered but none counts as accepted, so the two counters must
    // not be taken for one another.
    EXPECT_EQ(c.Response["acceptedInstanceCount"], 0);
    EXPECT_FALSE(c.Summary.contains("acceptedInstanceCount"));
    EXPECT_EQ(c.Response["instances"].size(), 2u);
    EXPECT_EQ(KeysOf(c.Response["instances"][0]).size(), 19u);
    EXPECT_EQ(c.Response["instances"][0]["Registered"], true);
    EXPECT_EQ(c.Summary["registeredInstanceCount"], 2);
    EXPECT_THAT(*retrieved.DiagnosticMessage, HasSubstr("stage=retrieve-complete "));
    EXPECT_THAT(*retrieved.DiagnosticMessage, HasSubstr("detail=success"));

    // Lacks only the study UID, which is enough for validation to refuse it before anything is
    // sent.
    RemoteDicomRetrieveCriteria noStudy;
    noStudy.SourceAETitle = "ORTHANC";
    const auto invalidRetrieve = Service::Instance().RetrieveAsync(&noStudy);
    c = CheckFiles(invalidRetrieve, "retrieve");
    EXPECT_THAT(*invalidRetrieve.DiagnosticMessage, HasSubstr("stage=retrieve-validation-failed "));

    // Keeps the valid study UID and changes only the title, so the source lookup is what fails.
    RemoteDicomRetrieveCriteria elsewhere = retrieve;
    elsewhere.SourceAETitle = "NOBODY";
    const auto unresolvedRetrieve = Service::Instance().RetrieveAsync(&elsewhere);
    c = CheckFiles(unresolvedRetrieve, "retrieve");
    EXPECT_EQ(c.Request["resolvedSource"], DefaultEntity());
    EXPECT_THAT(*unresolvedRetrieve.DiagnosticMessage, HasSubstr("stage=retrieve-rejected "));

    // Three verifications, three queries and three retrieves make nine. Two captures sharing a
    // folder would give a smaller number.
    EXPECT_EQ(std::distance(fs::directory_iterator(Audits()), fs::directory_iterator()), 9);
}

// Checks the builders' objects without running an operation, first with an empty registry and then
// with one offline and one ready source.
TEST_F(RemoteDicomAuditCaptureTest, RegistryAndPlanObjects) {
    const Json empty = Service::BuildRemoteSourceRegistryArtifact();
    EXPECT_EQ(empty["sourceCount"], 0);
    // No sources gives an empty array, not null, so a reader can iterate without a test.
    EXPECT_EQ(empty["sources"], Json::array());

    const Json d = DefaultEntity();
    EXPECT_EQ(KeysOf(d), EntityKeys);
    EXPECT_EQ(d["port"], 0);
    EXPECT_EQ(d["retrieveAcceptPolicy"], "manual");
    // isEnabled is false here, while an entity made by Entity() is written as enabled; that
    // difference helps tell the default object from a real source.
    for (const char* flag : {"isEnabled", "useTls", "requireAeAllowlist", "isMarkedOffline", "queryReady", "retrieveReady"}) {
        EXPECT_EQ(d[flag], false) << flag;
    }
    for (const char* list : {"allowedServices", "preferredQueryModels", "observedServices", "observedQueryModels"}) {
        EXPECT_EQ(d[list], Json::array()) << list;
    }
    // Null means that no lookup was made. An entity that was looked up and not found says
    // unknown-destination instead.
    EXPECT_EQ(d["queryResolutionDetail"], nullptr);
    EXPECT_EQ(d["friendlyName"], nullptr);

    auto offline = Entity("OFFLINE", 104);
    offline.IsMarkedOffline = true;
    // A blank policy falls back to "manual", the same value an unset one gets, while the notes
    // below are trimmed but otherwise kept.
    offline.RetrieveAcceptPolicy = "  ";
    offline.Notes = "  kept  ";
    TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(offline);
    TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(Entity("ONLINE", 105));
    const Json registry = Service::BuildRemoteSourceRegistryArtifact();
    EXPECT_EQ(registry["sourceCount"], 2);
    ASSERT_EQ(registry["sources"].size(), 2u);
    // OFFLINE comes first both by registration and by alphabet, so this does not tell which of the
    // two orders the registry uses.
    const Json& o = registry["sources"][0];
    EXPECT_EQ(o["aeTitle"], "OFFLINE");
    EXPECT_EQ(o["isMarkedOffline"], true);
    EXPECT_EQ(o["notes"], "kept");
    EXPECT_EQ(o["retrieveAcceptPolicy"], "manual");
    EXPECT_EQ(o["queryReady"], false);
    // Being marked offline is enough to make both services not ready, although the entity allows
    // both.
    EXPECT_EQ(o["queryResolutionDetail"], "destination-offline");
    EXPECT_EQ(o["retrieveReady"], false);
    EXPECT_EQ(o["retrieveResolutionDetail"], "destination-offline");
    EXPECT_EQ(registry["sources"][1]["retrieveReady"], true);
    EXPECT_EQ(registry["sources"][1]["retrieveResolutionDetail"], "resolved");

    const std::string op = "1.2.840.10008.5.1.4.1.1.77.1.5.1", sc = "1.2.840.10008.5.1.4.1.1.7",
                      oct = "1.2.840.10008.5.1.4.1.1.77.1.5.4", pdf = "1.2.840.10008.5.1.4.1.1.104.1";
    struct Case {
        std::vector<std::string> Expected;
        std::string Strategy;
        // The number of UIDs left after trimming and removing duplicates, not the number passed
        // in.
        size_t ExpectedCount;
    };
    // The second case passes four entries, two of them the same UID, so three remain. Together
    // with the third case it pins the switch between strategies: three distinct UIDs get a context
    // per transfer syntax, four are grouped.
    const Case cases[] = {
        {{}, "image-category-grouped", 0},
        {{op, " " + op + " ", sc, oct}, "expected-sop-class-single-transfer-syntax", 3},
        {{op, sc, oct, pdf}, "expected-sop-class-grouped", 4},
    };
    for (const auto& k : cases) {
        RemoteDicomRetrieveCriteria criteria;
        criteria.ExpectedSopClassUids = k.Expected;
        const Json plan = Service::BuildRetrieveStorePresentationContextPlanArtifact(criteria);
        EXPECT_EQ(KeysOf(plan), Keys({"strategy", "expectedSopClassUids", "presentationContextCount",
                                      "abstractSyntaxUids", "acceptedTransferSyntaxUids"}));
        EXPECT_EQ(plan["strategy"], k.Strategy);
        EXPECT_EQ(plan["expectedSopClassUids"].size(), k.ExpectedCount);
        // The list of transfer syntaxes is the same length under each strategy; only their spread
        // over the contexts changes.
        EXPECT_EQ(plan["acceptedTransferSyntaxUids"].size(), 40u);
        const auto contexts = Service::BuildRetrieveStorePresentationContexts(criteria);
        EXPECT_EQ(plan["presentationContextCount"], contexts.size());
        // Contexts repeat their abstract syntax once per transfer syntax; the plan names each once.
        std::vector<std::string> distinct;
        // Collects in order of first appearance, because the comparison with the plan's array
        // depends on order.
        for (const auto& ctx : contexts) {
            if (std::find(distinct.begin(), distinct.end(), ctx.AbstractSyntax) == distinct.end()) {
                distinct.push_back(ctx.AbstractSyntax);
            }
        }
        EXPECT_EQ(plan["abstractSyntaxUids"], Json(distinct));
        // 3 UIDs times 40 transfer syntaxes make 120 contexts. A DICOM association has room for
        // 128, as context ids are odd numbers from 1 to 255; a fourth UID would need 160.
        if (k.Strategy == "expected-sop-class-single-transfer-syntax") {
            EXPECT_EQ(distinct.size(), 3u);
            EXPECT_EQ(contexts.size(), 120u);
        }
    }
}

// Compares the whole excerpt text, line breaks included, so any change in headings or blank lines
// shows up here.
TEST_F(RemoteDicomAuditCaptureTest, SupportLogExcerptTakesTheTailAndItsKeyLines) {
    const auto excerpt = [&] { return Service::BuildSupportLogArtifactTextAsync(); };
    // Without a log the source is the bare file name and the text ends after the Exists line. With
    // a log the full path is given.
    EXPECT_EQ(excerpt(), "# Support log excerpt\r\n\r\n- Source: support.log\r\n- Exists: false");

    const fs::path log = Diagnostics() / "support.log";
    // Replaces the log on each call, so no case sees lines of the one before. Binary mode keeps
    // the line break exactly as given.
    const auto write = [&](const std::vector<std::string>& lines, const std::string& eol) {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        for (const auto& l : lines) {
            out << l << eol;
        }
    };
    const std::string head = "# Support log excerpt\r\n\r\n- Source: " + log.string() + "\r\n- Exists: true\r\n\r\n";
    const auto numbered = [](int n, const std::string& prefix) {
        std::vector<std::string> lines;
        for (int i = 1; i <= n; ++i) {
            lines.push_back(prefix + std::to_string(i));
        }
        return lines;
    };
    // Puts the line break before each line, so an empty list gives just the opening and closing
    // markers with one break between them.
    const auto fence = [](const std::vector<std::string>& lines) {
        std::string out = "```text";
        for (const auto& l : lines) {
            out += "\r\n" + l;
        }
        return out + "\r\n```";
    };

    // An existing but empty log still gets a Tail section, with an empty fence and no Key lines
    // section.
    write({}, "\n");
    EXPECT_EQ(excerpt(), head + "## Tail\r\n\r\n```text\r\n```");

    struct Case {
        std::vector<std::string> Lines;
        std::string Eol;
        // The expected lines after shortening; an empty Key means that the section must be missing
        // altogether.
        std::vector<std::string> Tail, Key;
    };
    // Either side of the length limit: 320 characters stay whole, while the 321st, the z, is cut
    // off and replaced by the marker.
    const std::string l320(320, 'x'), l321 = std::string(320, 'y') + "z";
    const auto l500 = numbered(500, "line ");
    const auto l119 = numbered(119, "line ");
    // Long lines so that the tail spans several read blocks.
    std::vector<std::string> wide;
    // Each of the last 120 lines has 3 digits, 1000 letters and a two-byte break, so the tail is
    // 120 * 1005 = 120600 bytes of the file.
    for (int i = 0; i < 300; ++i) {
        wide.push_back(std::to_string(i) + std::string(1000, 'w'));
    }
    std::vector<std::string> wideTail;
    // The last 120 of 300 lines start at index 180. The digits count towards the limit: "180" and
    // 317 letters make the 320 characters before the marker.
    for (int i = 180; i < 300; ++i) {
        wideTail.push_back(std::to_string(i) + std::string(320 - std::to_string(i).size(), 'w') + "...[truncated]");
    }
    const Case cases[] = {
        {l119, "\r\n", l119, {}},
        {l500, "\n", std::vector<std::string>(l500.end() - 120, l500.end()), {}},
        {{l320, l321}, "\r\n", {l320, std::string(320, 'y') + "...[truncated]"}, {}},
        {{"a category=remotedicomscu message=x", "b", "c LocalDicomRepository d"},
         "\r\n",
         {"a category=remotedicomscu message=x", "b", "c LocalDicomRepository d"},
         {"a category=remotedicomscu message=x", "c LocalDicomRepository d"}},
        {wide, "\r\n", wideTail, {}},
    };
    for (const auto& k : cases) {
        write(k.Lines, k.Eol);
        // Key lines come before the tail and are repeated in it. In the fourth case line b matches
        // neither pattern, so it appears in the tail only.
        const std::string keys = k.Key.empty() ? "" : "## Key lines\r\n\r\n" + fence(k.Key) + "\r\n\r\n";
        EXPECT_EQ(excerpt(), head + keys + "## Tail\r\n\r\n" + fence(k.Tail)) << k.Lines.size();
        // Asks the reader directly: a shorter file gives all its lines, a longer one exactly 120.
        EXPECT_EQ(Service::ReadLastTextLines(log, 120).size(), std::min<size_t>(k.Lines.size(), 120));
    }
    // The last line without its line break still counts.
    {
        // The inner block closes the stream, which flushes the text before it is read back.
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        out << "one\r\ntwo\r\nthree";
    }
    // The carriage return belongs to the line break, so it must not remain at the end of "two".
    EXPECT_THAT(Service::ReadLastTextLines(log, 2), ElementsAre("two", "three"));
}

// Watches the folder at each rename to prove the order of writing, which the finished folder
// cannot show.
TEST_F(RemoteDicomAuditCaptureTest, CapturesInOneSecondGetTwoFoldersAndTheSummaryIsWrittenLast) {
    // The test never moves this clock on, so both captures get the same second in their folder
    // names and the clash is certain.
    auto clock = std::make_shared<Platform::Runtime::VirtualClock>();
    Platform::Runtime::ScopedClock scoped(clock);
    // Each file goes in under a temporary name; what the folder held at each rename.
    std::map<fs::path, std::vector<std::vector<std::string>>> beforeRename;
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [&](const fs::path& temp) {
        // The hook fires for atomic writes elsewhere too. Only a temporary file directly inside a
        // capture folder has the audits folder as its grandparent.
        if (temp.parent_path().parent_path() == Audits()) {
            std::vector<std::string> known;
            for (const auto& name : FileNames(temp.parent_path())) {
                // The file about to be renamed is still there under its temporary name and must
                // not count as finished.
                if (name != temp.filename().string()) {
                    known.push_back(name);
                }
            }
            beforeRename[temp.parent_path()].push_back(known);
        }
    };
    RemoteDicomVerificationCriteria a, b;
    // Port 0 makes validation refuse both, so no peer is needed and the capture is still written.
    a.Source = Entity("FIRST", 0);
    b.Source = Entity("SECOND", 0);
    const auto first = Service::Instance().VerifyAsync(&a);
    const auto second = Service::Instance().VerifyAsync(&b);
    ASSERT_TRUE(first.AuditFolderPath && second.AuditFolderPath);
    // The second capture takes a new folder with a counter. The two reads below show that the
    // first one was not overwritten.
    EXPECT_EQ(*second.AuditFolderPath, *first.AuditFolderPath + " (2)");
    EXPECT_EQ(ReadJson(first.AuditRequestArtifactPath)["source"]["aeTitle"], "FIRST");
    EXPECT_EQ(ReadJson(second.AuditRequestArtifactPath)["source"]["aeTitle"], "SECOND");
    // The summary goes in last, whole, once the other four are complete.
    ASSERT_EQ(beforeRename.size(), 2u);
    for (const auto& [folder, renames] : beforeRename) {
        // Five files, five renames. At the last one the other four are in place, so a folder that
        // has summary.json is complete; the order among those four is left open.
        ASSERT_EQ(renames.size(), 5u) << folder;
        EXPECT_THAT(renames.back(), UnorderedElementsAre("request.json", "response.json", "remote-source-registry.json",
                                                         "support-log.md"));
        EXPECT_TRUE(fs::exists(folder / "summary.json"));
    }
}

// A failed capture must not change or hide the result of the operation itself; it shows only as
// unset audit fields and a log line.
TEST_F(RemoteDicomAuditCaptureTest, AnUnwritableCaptureKeepsTheOutcomeAndLogsOneLinePerKind) {
    fs::create_directories(Diagnostics());
    // A file where the captures' folder belongs (a read-only folder does not stop root).
    std::ofstream(Audits()) << "not a folder";

    RemoteDicomVerificationCriteria verify;
    // All three operations fail validation, so no peer is involved: this one for port 0, the query
    // for want of a filter and the retrieve for want of a source.
    verify.Source = Entity("PACS", 0);
    const auto v = Service::Instance().VerifyAsync(&verify);
    RemoteDicomStudyQueryCriteria query;
    query.SourceAETitle = "PACS";
    const auto q = Service::Instance().QueryStudiesAsync(&query);
    RemoteDicomRetrieveCriteria retrieve;
    // No source title is given, so the log line for this retrieve has to say (none).
    retrieve.StudyInstanceUid = R + "9";
    const auto r = Service::Instance().RetrieveAsync(&retrieve);

    EXPECT_EQ(v.FailureDetail, "invalid-source-port");
    EXPECT_THAT(*v.DiagnosticMessage, HasSubstr("stage=verify-validation-failed "));
    EXPECT_THAT(*q.DiagnosticMessage, HasSubstr("stage=query-validation-failed "));
    EXPECT_THAT(*r.DiagnosticMessage, HasSubstr("stage=retrieve-validation-failed "));
    // The audit fields are set together or not at all, so no path may point to a file that was
    // never written.
    EXPECT_FALSE(v.AuditCapture || v.AuditFolderPath || v.AuditRequestArtifactPath || v.AuditResponseArtifactPath ||
                 v.AuditSummaryArtifactPath);
    EXPECT_FALSE(q.AuditCapture || q.AuditFolderPath || q.AuditSummaryArtifactPath);
    EXPECT_FALSE(r.AuditCapture || r.AuditFolderPath || r.AuditSummaryArtifactPath);

    std::vector<std::string> failures;
    for (const auto& m : LogMessages("RemoteDicomScu")) {
        if (m.find("audit-capture-failed") != std::string::npos) {
            // The text after detail= depends on the system's error message, so it is cut off
            // before comparing; the next line only requires that there is one.
            failures.push_back(m.substr(0, m.find(" detail=")));
            EXPECT_THAT(m, Not(HasSubstr("detail=(none)")));
        }
    }
    // Compared in order, one line for each operation as run above, so a repeated log line would
    // fail as well.
    EXPECT_THAT(failures, ElementsAre("stage=verify-audit-capture-failed sourceAeTitle=PACS",
                                      "stage=query-audit-capture-failed sourceAeTitle=PACS",
                                      "stage=retrieve-audit-capture-failed sourceAeTitle=(none)"));
}

// Feeds hand-filled results to the three message builders, which reaches outcomes, such as a send
// exception, that are hard to provoke with a real peer.
TEST(RemoteDicomAuditMessages, EachKindNamesItsStageAndDetail) {
    using TalWinRT::RemoteDicomRetrieveResult;
    using TalWinRT::RemoteDicomStudyQueryResponse;
    using TalWinRT::RemoteDicomVerificationResponse;
    struct Case {
        std::string Kind;
        bool Attempted, Succeeded;
        std::optional<std::string> Failure, Extra;  // Extra: rejection detail or resolution detail
        std::string Stage, Detail;
    };
    // Not attempted means validation-failed, or rejected when the failure is
    // source-resolution-failed. For query and retrieve an attempted failure is still "complete"
    // unless it is the send exception, which is an error. Failure codes match in any letter case
    // but are printed as given. A rejection shows the resolution detail and falls back to the
    // failure code when there is none.
    const Case cases[] = {
        {"verify", false, false, " missing-source ", std::nullopt, "verify-validation-failed", "missing-source"},
        {"verify", true, false, "association-rejected", "Permanent", "verify-failed", "association-rejected | Permanent"},
        {"verify", true, false, std::nullopt, std::nullopt, "verify-failed", "(none)"},
        {"verify", true, true, std::nullopt, std::nullopt, "verify-complete", "echo-not-confirmed | query-observed"},
        {"study-query", false, false, "SOURCE-RESOLUTION-FAILED", "destination-offline", "query-rejected", "destination-offline"},
        {"study-query", false, false, "source-resolution-failed", std::nullopt, "query-rejected", "source-resolution-failed"},
        {"study-query", false, false, "missing-query-filter", std::nullopt, "query-validation-failed", "missing-query-filter"},
        {"study-query", true, false, "query-send-exception", std::nullopt, "query-error", "query-send-exception"},
        {"study-query", true, false, "query-failed", std::nullopt, "query-complete", "query-failed"},
        {"study-query", true, true, std::nullopt, std::nullopt, "query-complete", "(none)"},
        {"retrieve", false, false, "source-resolution-failed", "unknown-destination", "retrieve-rejected", "unknown-destination"},
        {"retrieve", false, false, "missing-study-instance-uid", std::nullopt, "retrieve-validation-failed", "missing-study-instance-uid"},
        {"retrieve", true, false, "Retrieve-Send-Exception", std::nullopt, "retrieve-error", "Retrieve-Send-Exception"},
        {"retrieve", true, false, "retrieve-failed", std::nullopt, "retrieve-complete", "retrieve-failed"},
        {"retrieve", true, true, std::nullopt, std::nullopt, "retrieve-complete", "success"},
    };
    for (const auto& k : cases) {
        std::string message;
        if (k.Kind == "verify") {
            RemoteDicomVerificationCriteria c;
            RemoteDicomVerificationResponse r;
            r.Attempted = k.Attempted;
            r.Succeeded = k.Succeeded;
            r.FailureDetail = k.Failure;
            r.AssociationRejectionDetail = k.Extra;
            // Set for all verify cases, yet it shows only in the successful one.
            // VerificationSucceeded stays at its default there, hence echo-not-confirmed beside
            // query-observed.
            r.QueryCapabilityAccepted = true;
            message = Service::BuildVerificationAuditDiagnosticMessage(c, r);
        } else if (k.Kind == "study-query") {
            RemoteDicomStudyQueryCriteria c;
            RemoteDicomStudyQueryResponse r;
            r.Attempted = k.Attempted;
            r.Succeeded = k.Succeeded;
            r.FailureDetail = k.Failure;
            r.SourceResolutionDetail = k.Extra;
            // No resolved source is passed, so the stage and detail must come from the response
            // alone.
            message = Service::BuildStudyQueryAuditDiagnosticMessage(c, std::nullopt, r);
        } else {
            RemoteDicomRetrieveCriteria c;
            RemoteDicomRetrieveResult r;
            r.Attempted = k.Attempted;
            r.Succeeded = k.Succeeded;
            r.FailureDetail = k.Failure;
            r.SourceResolutionDetail = k.Extra;
            message = Service::BuildRetrieveAuditDiagnosticMessage(c, std::nullopt, r);
        }
        // The stage has to open the message, and it runs up to the first space.
        EXPECT_EQ(message.substr(0, message.find(' ')), "stage=" + k.Stage) << message;
        // 8 is the length of " detail=" with its leading space. The detail must be the last part,
        // since it can hold spaces itself, as in "association-rejected | Permanent".
        EXPECT_EQ(message.substr(message.find(" detail=") + 8), k.Detail) << message;
    }
}

} // namespace
