/*
 * Checks what the repository makes of the cloud URL of an image: first the plain functions that
 * classify a URL, take an identity from it and judge a row's durability, then the reconcile call
 * that writes the identity to the index. The reconcile tests register DICOM files through the
 * repository, read the rows back from the index store, and compare the last log message in full,
 * so a change in its wording fails them. A recorder in place of the commitment reports shows which
 * instances were woken.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"

#include <gtest/gtest.h>

using namespace TalWinRT;
using Platform::Runtime::Guid;

namespace {

using Repo = LocalDicomRepositoryService;

// Notes the SOP Instance UIDs it is called with and delivers nothing, so a test can compare the
// list.
class RecordingReports : public LocalDicomPendingCommitmentReports {
public:
    void DeliverPendingEventReportsForSopAsync(const std::string& sop) override { Sops.push_back(sop); }
    std::vector<std::string> Sops;
};

class CloudOriginal : public HubTest::HubFixture {
protected:
    // Runs after the base set-up. GoogleTest builds a new fixture for each test, so each one
    // installs its own empty recorder.
    void SetUp() override {
        HubFixture::SetUp();
        Repo::SetPendingCommitmentReports(reports);
    }
    std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>();
    // The log messages below repeat this value in the same lower-case, hyphenated form.
    Guid image = *Guid::TryParse("0f8fad5b-d9cb-469f-a165-70867728950e");
};

} // namespace

TEST(CloudHdUrl, StatesIdentitiesAndOrigins) {
    struct Case {
        std::optional<std::string> url;
        std::string state;
        std::string identity; // empty: none
        std::string origin;
    };
    // The identity is the last path segment, so "/c/abc.dcm" gives "abc.dcm" and a path ending in
    // a slash gives none. Scheme and host come out in lower case. An ordinary query such as
    // "download=1" leaves the URL durable, while a signature, whatever the case of its name, makes
    // it canonicalizable. hasQuery is written "false" where no absolute URL was found and "True"
    // or "False" otherwise.
    const std::vector<Case> cases{
        {std::nullopt, "missing", "", "scheme=(none) host=(none) hasQuery=false"},
        {"  ", "missing", "", "scheme=(none) host=(none) hasQuery=false"},
        {"images/abc.dcm", "invalid-or-relative", "", "scheme=(none) host=(none) hasQuery=false"},
        {"ftp://files.example.test/abc.dcm", "non-http-scheme", "abc.dcm",
         "scheme=ftp host=files.example.test hasQuery=False"},
        {"https://Blob.Example.test/c/abc.dcm", "durable-http", "abc.dcm",
         "scheme=https host=blob.example.test hasQuery=False"},
        {"HTTP://blob.example.test/c/abc.dcm?download=1", "durable-http", "abc.dcm",
         "scheme=http host=blob.example.test hasQuery=True"},
        {"https://blob.example.test/c/abc.dcm?sv=2020-10-02&SIG=a/b%2Bc", "query-token-canonicalizable", "abc.dcm",
         "scheme=https host=blob.example.test hasQuery=True"},
        {"https://blob.example.test/c/?se=2030-01-01", "query-token-identity-missing", "",
         "scheme=https host=blob.example.test hasQuery=True"},
    };
    for (const auto& c : cases) {
        const std::string what = c.url.value_or("(null)");
        EXPECT_EQ(Repo::DescribeCloudHdUrlDiagnosticState(c.url), c.state) << what;
        std::string identity, state;
        const bool found = Repo::TryGetCloudHdImgIdentity(c.url, identity, state);
        // An identity is handed out for these two states alone. The ftp row names abc.dcm in the
        // table, yet the call must return false and an empty identity for it.
        const bool mapped = c.state == "durable-http" || c.state == "query-token-canonicalizable";
        EXPECT_EQ(found, mapped) << what;
        EXPECT_EQ(state, c.state) << what;
        EXPECT_EQ(identity, mapped ? c.identity : "") << what;
        EXPECT_EQ(Repo::DescribeCloudHdUrlDiagnosticOrigin(c.url), c.origin) << what;
    }
    // The state is matched without regard to case. One that is no reason to skip, such as
    // "durable-http", falls to the unknown reason.
    for (const auto& [state, reason] : std::vector<std::pair<std::string, std::string>>{
             {"missing", "missing-hdimgurl"},
             {"INVALID-OR-RELATIVE", "invalid-or-relative-hdimgurl"},
             {"non-http-scheme", "non-http-scheme-hdimgurl"},
             {"query-token-identity-missing", "missing-queryless-hdimg-identity"},
             {"durable-http", "unknown-hdimgurl-state"}}) {
        EXPECT_EQ(Repo::GetCloudHdUrlSkipReason(state), reason);
    }
}

TEST(CloudHdUrl, DurabilityNeedsStateUrlAndMappingTime) {
    LocalDicomIndexRecord r;
    EXPECT_EQ(Repo::DescribeCloudOriginalDurability(nullptr), "missing-retained-row");
    EXPECT_EQ(Repo::DescribeCloudOriginalDurability(&r),
              "cloud-original-not-confirmed state=unknown hdUrlState=missing mappingSeen=missing");
    // Spaces around the state are trimmed in the message, and its case is kept. The row is still
    // not durable, because the mapping time is missing.
    r.CloudOriginalState = " Confirmed ";
    r.CloudHdImgUrl = "abc.dcm";
    EXPECT_FALSE(Repo::IsCloudOriginalDurable(&r));
    EXPECT_EQ(Repo::DescribeCloudOriginalDurability(&r),
              "cloud-original-not-confirmed state=Confirmed hdUrlState=invalid-or-relative mappingSeen=missing");
    // The bare name "abc.dcm" is enough here although it is no absolute URL, since the index keeps
    // the identity and not the URL. With the state and the mapping time set, the row counts as
    // durable.
    r.CloudOriginalState = "CONFIRMED";
    r.CloudMappingLastSeenUtc = "2024-01-01T00:00:00.0000000Z";
    EXPECT_TRUE(Repo::IsCloudOriginalDurable(&r));
    EXPECT_EQ(Repo::DescribeCloudOriginalDurability(&r), "cloud-original-confirmed");
}

TEST_F(CloudOriginal, ConfirmationMarksEveryRowOfTheImageAndWakesItsCommitments) {
    // Two instances are registered under one app image, so a single confirmation has to reach both
    // rows.
    for (const char* sop : {"1.1", "1.2"}) {
        HubTest::Instance inst;
        inst.Sop = sop;
        ASSERT_TRUE(Repo::Instance()->TryRegisterCachedDicomAsync(
            HubTest::WriteDicom(scratch / (std::string(sop) + ".dcm"), inst), std::string("w"), image,
            std::string("dicom-c-store")));
    }
    // The signed query must not reach the index: the rows below hold "hd-77.dcm" and nothing of
    // the token.
    const std::string url = "https://blob.example.test/imgs/hd-77.dcm?sv=2020-10-02&sig=abc";
    EXPECT_TRUE(Repo::Instance()->TryReconcileCloudOriginalAsync(std::string("ApiService.LoadImgsAsync"), image, url));
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(),
              "source=ApiService.LoadImgsAsync stage=confirmed appImageId=0f8fad5b-d9cb-469f-a165-70867728950e "
              "hdUrlState=query-token-canonicalizable scheme=https host=blob.example.test hasQuery=True "
              "detail=cloud-original-mapped-queryless-cache-identity");
    for (const char* sop : {"1.1", "1.2"}) {
        const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(std::string(sop));
        EXPECT_EQ(row->CloudHdImgUrl, "hd-77.dcm");
        EXPECT_TRUE(Repo::IsCloudOriginalDurable(&*row));
    }
    // Sorted because the order of the wake-up calls is not fixed by the test. Comparing whole
    // lists also shows that each instance was reported once.
    std::sort(reports->Sops.begin(), reports->Sops.end());
    EXPECT_EQ(reports->Sops, (std::vector<std::string>{"1.1", "1.2"}));

    // A plain URL, from a caller without a label.
    EXPECT_TRUE(Repo::Instance()->TryReconcileCloudOriginalAsync(image, std::string("https://blob.example.test/hd.dcm")));
    // The overload without a label logs "unspecified", and a URL without a signature gives the
    // shorter detail text.
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(),
              "source=unspecified stage=confirmed appImageId=0f8fad5b-d9cb-469f-a165-70867728950e "
              "hdUrlState=durable-http scheme=https host=blob.example.test hasQuery=False detail=cloud-original-mapped");
}

TEST_F(CloudOriginal, NothingIsMarkedWithoutAnIdentityAnImageOrARow) {
    struct Case {
        Guid id;
        std::optional<std::string> url;
        std::string message;
    };
    // The first case has a good URL, which shows that an empty image id alone is enough to skip.
    // The last one passes the checks on id and URL and fails in the index, as this test registers
    // no row, so its stage is "no-match" instead of "skip".
    const std::vector<Case> cases{
        {Guid::Empty(), "https://h.test/a.dcm",
         "source=s stage=skip appImageId=(empty) hdUrlState=durable-http scheme=https host=h.test hasQuery=False "
         "detail=empty-app-image-id"},
        {image, "a/b.dcm",
         "source=s stage=skip appImageId=0f8fad5b-d9cb-469f-a165-70867728950e hdUrlState=invalid-or-relative "
         "scheme=(none) host=(none) hasQuery=false detail=invalid-or-relative-hdimgurl"},
        {image, "",
         "source=s stage=skip appImageId=0f8fad5b-d9cb-469f-a165-70867728950e hdUrlState=missing scheme=(none) "
         "host=(none) hasQuery=false detail=missing-hdimgurl"},
        {image, "https://h.test/?sig=x",
         "source=s stage=skip appImageId=0f8fad5b-d9cb-469f-a165-70867728950e hdUrlState=query-token-identity-missing "
         "scheme=https host=h.test hasQuery=True detail=missing-queryless-hdimg-identity"},
        {image, "https://h.test/a.dcm",
         "source=s stage=no-match appImageId=0f8fad5b-d9cb-469f-a165-70867728950e hdUrlState=durable-http "
         "scheme=https host=h.test hasQuery=False detail=no-retained-row-for-app-image-id"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Repo::Instance()->TryReconcileCloudOriginalAsync(std::string("s"), c.id, c.url));
        EXPECT_EQ(LogMessages("LocalDicomRepository").back(), c.message);
    }
    EXPECT_TRUE(reports->Sops.empty());
}
