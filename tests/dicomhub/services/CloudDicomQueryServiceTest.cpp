/*
 * Checks how cloud patients and images turn into DICOM study results. The matching functions are
 * first tried alone on tables of cases; whole study queries then run against the fake cloud, and
 * the last test covers the patients remembered between calls. A query test plants its records,
 * calls Query, and then looks at the results together with the recorded requests or the support
 * log, since an empty result alone does not tell why nothing was found.
 */
#include "dicomhub/services/CloudBridgeTestSupport.h"

#include "platform/imaging/ImagingFixtures.h"

using namespace CloudBridgeTest;
using namespace TalWinRT;
using Platform::Runtime::Guid;
using Q = CloudDicomQueryService;

namespace {

// Adds study queries to the signed-in fixture. Its members are rebuilt for every test, as
// GoogleTest creates a new fixture object each time.
class CloudDiscoveryTest : public CloudBridgeFixture {
protected:
    std::vector<LocalDicomQueryResult> Query(LocalDicomQueryCriteria criteria, std::vector<std::string> excluded = {},
                                             int max = 50) {
        // Works on the by-value copy, so the caller's criteria stay unchanged and can be used for
        // several queries. The addresses passed below point to these parameters and are valid only
        // until this function returns.
        criteria.Level = LocalDicomQueryCriteria::QueryLevel::Study;
        return Discovery().QueryStudiesAsync(&criteria, &excluded, max);
    }
    // An unset key means that the query does not restrict that field, which differs from a key
    // with a pattern in it.
    static LocalDicomQueryCriteria Keys(std::optional<std::string> id, std::optional<std::string> name) {
        LocalDicomQueryCriteria c;
        c.PatientId = std::move(id);
        c.PatientName = std::move(name);
        return c;
    }
    // The pointer leads into the caller's vector, so the vector must be a named variable that
    // outlives it. UIDs are compared exactly, including case; no match gives null.
    static const LocalDicomQueryResult* Find(const std::vector<LocalDicomQueryResult>& results, const std::string& study) {
        for (const auto& r : results) if (r.StudyInstanceUid == study) return &r;
        return nullptr;
    }
    std::string jpeg = Encoded(ImagingFixtures::Quadrants(8, 8), "jpeg");
    // 22:13:20 UTC on that day, and the same value as the default CaptureDate in AddImage, so
    // images planted without a date belong to study date 20231114.
    static constexpr int64_t Nov14 = 1700000000000; // 2023-11-14
    // Exactly midnight UTC, so the expected 20231220 is the UTC date.
    static constexpr int64_t Dec20 = 1703030400000; // 2023-12-20
};

TEST_F(CloudDiscoveryTest, MatchingRules) {
    // An unset pattern and "*" accept the value, but "S*" does not accept a missing one. The
    // backslash, written twice for C++, separates alternatives of which one has to match. "A+B(*"
    // matching "a+b(c)" shows that characters special to regular expressions count as plain text,
    // and "Smit" that a pattern must cover the whole value.
    const struct { std::optional<std::string> value, pattern; bool match; } patterns[] = {
        // The rules of the local index: exact values keep their case, patterns ignore it.
        {"Smith", std::nullopt, true}, {"Smith", "*", true}, {std::nullopt, "S*", false}, {"Smith", "smith", false},
        {"Smith", "Smith", true}, {"Smith", "Jones\\Smith", true}, {"Smith", "Jones\\Doe", false},
        {"Smith", "SM?TH", true}, {"Smith", "S*h", true}, {"Smith", "S*x", false}, {"a.b", "a?b", true},
        {"a+b(c)", "A+B(*", true}, {"Smith^John", "SMITH^*", true}, {"Smith", "Smit", false},
    };
    for (const auto& p : patterns) {
        EXPECT_EQ(Q::MatchesDicomPattern(p.value, p.pattern), p.match) << p.value.value_or("-") << " ~ " << p.pattern.value_or("-");
    }
    // A range may be open at either end, and alternatives may be ranges themselves: 20231114 lies
    // in the gap between "-20200101" and "20231201-" and so fails. A missing date fails a definite
    // request but passes an empty one.
    const struct { const char* requested; std::optional<std::string> date; bool match; } dates[] = {
        {"20231101-20231130", "20231114", true}, {"20231101-20231130", "20231201", false},
        {"-20231130", "19991231", true}, {"20231201-", "20231220", true}, {"20231201-", "20231130", false},
        {"20231114", "20231114", true}, {"20231114", "20231115", false}, {"2023111*", "20231114", true},
        {"20231114", std::nullopt, false}, {"", std::nullopt, true}, {"20200101\\20231114", "20231114", true},
        {"-20200101\\20231201-", "20231114", false},
    };
    for (const auto& d : dates) EXPECT_EQ(Q::MatchesStudyDate(std::string(d.requested), d.date), d.match) << d.requested;

    // The second column is the code expected for a cloud modality name, unset where the name gives
    // none. "OCT" stays as it is while the long name becomes "OPT", and "FUNDUS" is kept although
    // "Fundus Photo" has no code.
    const struct { std::optional<std::string> name; std::optional<std::string> code; } modalities[] = {
        {"OCT", "OCT"}, {"Optical Coherence Tomography", "OPT"}, {"OCT ANGIO", "OPT"}, {"Visual Field", "OPV"},
        {"Ophthalmic photo", "OP"}, {"FUNDUS", "FUNDUS"}, {"Fundus Photo", std::nullopt}, {"Slit lamp", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& m : modalities) EXPECT_EQ(Q::NormalizeCloudModality(m.name), m.code) << m.name.value_or("-");
    // The image's name is turned into a code before the comparison. The long name gives OPT and
    // matches; "OCT" remains OCT and does not. "Slit lamp" has no code, so a definite request
    // fails, whereas "*" accepts even a missing name.
    EXPECT_TRUE(Q::MatchesCloudModality(std::string("OPT"), std::string("Optical Coherence Tomography")));
    EXPECT_FALSE(Q::MatchesCloudModality(std::string("OPT"), std::string("OCT")));
    EXPECT_FALSE(Q::MatchesCloudModality(std::string("OP"), std::string("Slit lamp")));
    EXPECT_TRUE(Q::MatchesCloudModality(std::string("*"), std::nullopt));

    // Wildcards are removed from the parts: "SMI*" becomes "SMI" and "JO?" becomes "JO". A name
    // without "^" leaves the first name unset, not empty.
    const auto parts = Q::ParsePatientName(std::string("SMI*^JO?^X"));
    EXPECT_EQ(parts.LastName, "SMI");
    EXPECT_EQ(parts.FirstName, "JO");
    EXPECT_EQ(Q::ParsePatientName(std::string("Doe")).FirstName, std::nullopt);
}

TEST_F(CloudDiscoveryTest, RecentPatientsWithoutKeysAndANameSearchWithThem) {
    // Only this patient gets a recent-activity row. The second one can therefore be found by
    // search alone, which tells the two paths apart.
    const std::string recent = AddPatient("Adams", "Amy", "EMR-1");
    AddRecent(recent, "Adams");
    AddImage(recent, "JPG", {{"HdImgUrl", Serve("r.jpg", jpeg)}});
    const std::string searched = AddPatient("Smith", "John", "EMR-2");
    AddImage(searched, "PDF", {{"HdImgUrl", Serve("s.pdf", "%PDF-1.4")}});

    const auto byRecent = Query({});
    ASSERT_EQ(byRecent.size(), 1u);
    // "R" comes from the activity row; the patient record says "Amy". The search result further
    // down has no such row and shows the record's "John".
    EXPECT_EQ(byRecent[0].PatientName, "Adams^R");
    EXPECT_EQ(byRecent[0].RetrieveAvailability, "virtual-generated-candidate");
    EXPECT_EQ(byRecent[0].ResultSource, "corlane-cloud");
    EXPECT_EQ(byRecent[0].StudyDate, "20231114");
    EXPECT_EQ(byRecent[0].MatchingInstanceCount, 1);
    // The number of series is left unset in this result, which is not the same as a count of zero.
    EXPECT_EQ(byRecent[0].MatchingSeriesCount, std::nullopt);
    EXPECT_TRUE(cloud.RequestsTo("POST", "/Patient/search").empty());

    const auto byName = Query(Keys(std::nullopt, std::string("SMI*")));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].PatientId, "EMR-2");
    EXPECT_EQ(byName[0].PatientName, "Smith^John");
    EXPECT_EQ(byName[0].RetrieveAvailability, "virtual-encapsulated-pdf-candidate");
    const auto searches = cloud.RequestsTo("POST", "/Patient/search");
    ASSERT_EQ(searches.size(), 1u);
    // The closing quote directly after SMI proves that the wildcard was taken off before the
    // request was sent.
    EXPECT_NE(searches[0].Body.find("\"SMI\""), std::string::npos) << searches[0].Body;

    // A wildcard Patient ID is not sent: the found patients are filtered by it instead.
    const size_t recentCalls = cloud.RequestsTo("GET", "/Patient/v2/recent").size();
    // Both queries find Smith by name. "EMR-9*" then drops him, as his id is EMR-2, and "EMR-2*"
    // keeps him.
    EXPECT_TRUE(Query(Keys(std::string("EMR-9*"), std::string("Smith*"))).empty());
    EXPECT_EQ(Query(Keys(std::string("EMR-2*"), std::string("Smith*"))).size(), 1u);
    for (const auto& r : cloud.RequestsTo("POST", "/Patient/search")) EXPECT_EQ(r.Body.find("EMR-"), std::string::npos) << r.Body;
    // A search that finds nobody never falls back to the recent patients.
    EXPECT_TRUE(Query(Keys(std::nullopt, std::string("Nobody"))).empty());
    // The count was taken before the last three queries, so equality covers them all.
    EXPECT_EQ(cloud.RequestsTo("GET", "/Patient/v2/recent").size(), recentCalls);

    // Signed out: nothing is asked of the cloud.
    App::aAuth0User = std::nullopt;
    // Only the user was cleared; the token and address are still set. The missing user alone must
    // be enough to stop the requests, which the unchanged request count shows.
    const size_t before = cloud.Requests().size();
    EXPECT_TRUE(Query({}).empty());
    EXPECT_EQ(cloud.Requests().size(), before);
}

// Plants images that differ in type, tags and file address, so that each branch from "original
// available" to "no result" occurs once, and then narrows the same data by date and modality.
TEST_F(CloudDiscoveryTest, StudiesFoldImagesAndSayHowTheyCanBeRetrieved) {
    const std::string first = AddPatient("First", "F", "EMR-F");
    const std::string second = AddPatient("Second", "S", "EMR-S");
    AddRecent(first, "First");
    AddRecent(second, "Second");
    // Plants a tagged DICOM image. The capture date falls back to Nov14 unless the fields carry
    // one, and the series UID is the study UID plus ".1", so images of one study also share a
    // series.
    auto dicom = [&](const std::string& patient, const std::string& study, const std::string& sop, Json fields) {
        fields["CaptureDate"] = fields.value("CaptureDate", Nov14);
        const std::string id = AddImage(patient, "DCM", fields);
        SetTags(id, study, study + ".1", sop);
        return id;
    };
    // For these tagged images the address decides the outcome: HdImgUrl offers the original,
    // ImgUrl alone offers a picture to wrap, and neither leaves only the metadata.
    dicom(first, "1.2.10", "1.2.10.1.1", {{"HdImgUrl", Serve("o.dcm", "x")}});                // original
    dicom(second, "1.2.10", "1.2.10.1.2", Json::object());                                    // same study, other patient
    dicom(first, "1.2.20", "1.2.20.1.1", {{"ImgUrl", Serve("w.jpg", jpeg)}});                 // wrap candidate
    dicom(first, "1.2.30", "1.2.30.1.1", Json::object());                                     // metadata only
    dicom(first, "1.2.40.abc", "1.2.40.1.1", {{"HdImgUrl", Serve("x.dcm", "x")}});            // excluded below
    dicom(first, "1.2.50", "1.2.50.1.1", {{"HdImgUrl", Serve("d.dcm", "x")}, {"CaptureDate", Dec20}});
    AddImage(first, "DCM", {{"HdImgUrl", Serve("untagged.dcm", "x")}});                        // no tags: nothing
    AddImage(first, "PDF", Json::object());                                                   // PDF without source
    AddImage(first, "JPG", Json::object());                                                   // bitmap without source
    AddImage(first, "DOCX", Json::object());                                                  // no DICOM form
    AddImage(first, "JPG", {{"HdImgUrl", Serve("h.jpg", jpeg)}, {"IsHidden", true}});

    // The excluded UID is written in capitals while the planted one ends in "abc", so exclusion
    // has to ignore case.
    const auto results = Query({}, {"1.2.40.ABC"});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : results) got.push_back({r.StudyInstanceUid.value_or(""), r.RetrieveAvailability.value_or("")});
    // The five are 1.2.10, 1.2.20, 1.2.30, 1.2.50 and the PDF without a source. The excluded
    // study, the untagged DICOM file, the bitmap without a source, the DOCX and the hidden image
    // add none.
    ASSERT_EQ(results.size(), 5u);
    const auto* shared = Find(results, "1.2.10");
    ASSERT_TRUE(shared);
    // One of the two instances has a file and the other has none; the study still reports the
    // original, and both instances are counted.
    EXPECT_EQ(shared->RetrieveAvailability, "cloud-original-candidate");
    EXPECT_EQ(shared->PatientName, "First^R");
    EXPECT_EQ(shared->MatchingInstanceCount, 2);
    EXPECT_EQ(Find(results, "1.2.20")->RetrieveAvailability, "generated-dicom-candidate");
    EXPECT_EQ(Find(results, "1.2.30")->RetrieveAvailability, "metadata-only");
    EXPECT_EQ(Find(results, "1.2.50")->StudyDate, "20231220");
    EXPECT_FALSE(Find(results, "1.2.40.abc"));
    const LocalDicomQueryResult* deferred = nullptr;
    // The PDF has no tags, so the test does not know its study UID and finds the result by its
    // availability.
    for (const auto& r : results) if (r.RetrieveAvailability == "virtual-pdf-deferred") deferred = &r;
    ASSERT_TRUE(deferred);
    EXPECT_EQ(results.back().StudyInstanceUid, "1.2.50"); // by study date, then UID
    // The study remembers both patients for a later retrieve.
    EXPECT_EQ(Discovery().GetRememberedPatientIdsForStudy(std::string("1.2.10")),
              (std::vector<Guid>{Guid::ParseOrEmpty(first), Guid::ParseOrEmpty(second)}));

    // The bitmap without a source and the DOCX have no result to inspect, so the log is the only
    // place where their reason can be checked. The PDF leaves both a result and a line.
    const auto lines = SupportLines("DicomQuery");
    EXPECT_TRUE(AnyLineContains(lines, "stage=virtual-pdf-deferred imageId="));
    EXPECT_TRUE(AnyLineContains(lines, "detail=no-downloadable-pdf-source"));
    EXPECT_TRUE(AnyLineContains(lines, "stage=virtual-generated-deferred"));
    EXPECT_TRUE(AnyLineContains(lines, "fileType=DOCX studyInstanceUid=(none) seriesInstanceUid=(none) sopInstanceUid=(none) "
                                       "sopClassUid=(none) detail=unsupported-native-file-type"));

    // Dates and modality narrow the images.
    LocalDicomQueryCriteria december;
    // Of the planted images only the one dated Dec20 lies in this range; the others carry the
    // November date.
    december.StudyDate = "20231201-20231231";
    const auto inDecember = Query(december);
    ASSERT_EQ(inDecember.size(), 1u);
    EXPECT_EQ(inDecember[0].StudyInstanceUid, "1.2.50");
    LocalDicomQueryCriteria opt;
    opt.Modality = "OPT";
    EXPECT_TRUE(Query(opt).empty()); // "Fundus Photo" has no short code
    // The passed name replaces the default "Fundus Photo" and maps to OPT. The next query must see
    // the new image, although the same query has just come back empty.
    AddImage(second, "JPG", {{"HdImgUrl", Serve("oct.jpg", jpeg)}, {"modalityname", "Optical Coherence Tomography"}});
    ASSERT_EQ(Query(opt).size(), 1u);
    EXPECT_EQ(Query(opt)[0].RetrieveAvailability, "virtual-generated-candidate");
    // No room: nothing asked.
    EXPECT_TRUE(Query({}, {}, 0).empty());
}

// Makes one cloud call fail at a time, or two that hit different patients. A failure must end as a
// log line and a shorter result, not as an exception that reaches the caller.
TEST_F(CloudDiscoveryTest, EachFailureWritesItsLineAndTheRestGoesOn) {
    const std::string ok = AddPatient("Okay", "O", "EMR-O");
    // Has a last name only, which makes the query ask for the patient record, the call that fails
    // below.
    const std::string thin = cloud.AddPatient(Json{{"lastname", "Thin"}})["id"];
    // A recent row without demographics: its patient record is asked for.
    cloud.AddActivity(Json{{"patientid", thin}, {"lastname", "Thin"},
                           {"capturedate", TalWinRT::DateTimeUtils::CurrentDateTimeMillis() - 60000}});
    AddRecent(ok, "Okay");
    const std::string tagged = AddImage(ok, "DCM", {{"HdImgUrl", Serve("t.dcm", "x")}});
    SetTags(tagged, "1.2.60", "1.2.60.1", "1.2.60.1.1");

    // The two faults strike separately: one stops the record of the thin patient, the other the
    // tags of the only image of the other patient. Together they empty the result, so the log
    // lines with their ids are needed to tell them apart.
    cloud.InjectFault("GET", "/Patient", TestKit::CloudFault::WithStatus(500));
    cloud.InjectFault("GET", "/image/dicomtags", TestKit::CloudFault::WithStatus(500));
    EXPECT_TRUE(Query({}).empty());
    // The log is read afresh for each check and still holds earlier lines. Every check looks for a
    // different stage name, so an old line cannot satisfy a later one.
    auto lines = SupportLines("DicomQuery");
    EXPECT_TRUE(AnyLineContains(lines, "stage=cloud-discovery-patient-metadata-error patientId=" + thin +
                                           " detail=patient-detail-exception"));
    EXPECT_TRUE(AnyLineContains(lines, "stage=cloud-discovery-dicomtags-error imageId=" + tagged + " detail=dicomtags-exception"));
    cloud.ClearFaults();
    // The same query now finds the tagged study, so the failed answers were not kept for later
    // queries.
    EXPECT_EQ(Query({}).size(), 1u);

    cloud.InjectFault("GET", "/Image", TestKit::CloudFault::WithStatus(500));
    EXPECT_TRUE(Query({}).empty());
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomQuery"),
                                "stage=cloud-discovery-patient-images-error patientId=" + ok + " detail=image-metadata-exception"));
    cloud.ClearFaults();

    cloud.InjectFault("POST", "/Patient/search", TestKit::CloudFault::WithStatus(500));
    // The recent row of this patient would lead to a study, so an empty result also shows that a
    // failed search does not fall back to the recent patients.
    EXPECT_TRUE(Query(Keys(std::nullopt, std::string("Okay"))).empty());
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomQuery"), "stage=cloud-discovery-patient-search-error detail=patient-search-exception"));
    cloud.ClearFaults();

    // Both addresses for recent patients have to fail; otherwise the other one could still supply
    // rows.
    cloud.InjectFault("GET", "/Patient/v2/recent", TestKit::CloudFault::WithStatus(500));
    cloud.InjectFault("GET", "/Patient/fullrecent", TestKit::CloudFault::WithStatus(500));
    EXPECT_TRUE(Query({}).empty());
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomQuery"), "stage=cloud-discovery-recent-error detail=recent-patient-exception"));
}

TEST_F(CloudDiscoveryTest, ARememberedPatientIsOnlyReplacedByARicherRecord) {
    const Guid id = Guid::ParseOrEmpty("bbbbbbbb-0000-4000-8000-000000000001");
    auto bare = std::make_shared<Patient>();
    bare->Id(id);
    Discovery().RememberPatientContext(bare);
    // Copied from the bare record, so both share one id and compete for the same remembered entry.
    auto full = std::make_shared<Patient>(*bare);
    full->Lastname = "Full";
    full->EMRId = "E";
    full->DOB = 1;
    Discovery().RememberPatientContext(full);
    // Compares shared pointers, so the remembered patient must be this very object, not an equal
    // copy.
    EXPECT_EQ(Discovery().GetRememberedPatientContext(id), full);
    Discovery().RememberPatientContext(bare);
    // The poorer record came last and still must not displace the richer one.
    EXPECT_EQ(Discovery().GetRememberedPatientContext(id), full);
    // An empty id has no remembered patient and gives null.
    EXPECT_EQ(Discovery().GetRememberedPatientContext(Guid()), nullptr);
    // Blanks around the UID and its letter case do not count: " 1.2.Ab " is found again as
    // "1.2.aB". A blank UID gives an empty list.
    Discovery().RememberCloudStudyPatient(std::string(" 1.2.Ab "), id);
    EXPECT_EQ(Discovery().GetRememberedPatientIdsForStudy(std::string("1.2.aB")), std::vector<Guid>{id});
    EXPECT_TRUE(Discovery().GetRememberedPatientIdsForStudy(std::string(" ")).empty());
}

} // namespace
