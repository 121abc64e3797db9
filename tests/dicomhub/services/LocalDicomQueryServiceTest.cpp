/*
 * Checks how the query and retrieve services answer from an index whose rows point at real DICOM
 * files. Add writes a file and its row, Query runs one request at a given level, and Studies and
 * Sops flatten the answers into strings that compare in one step. The cloud side is played by
 * lambdas installed in the services, which record what they were asked and return fixed results.
 * Those hooks and the settings outlive a single test, so the fixture clears them after each one.
 */
#include "dicomhub/DicomHubFixture.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/services/LocalDicomQueryService.h"
#include "dicomhub/services/LocalDicomRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace fs = std::filesystem;
using TalWinRT::LocalDicomIndexRecord;
using TalWinRT::LocalDicomQueryCriteria;
using TalWinRT::LocalDicomQueryLevel;
using TalWinRT::LocalDicomQueryResult;
using TalWinRT::LocalDicomQueryService;
using TalWinRT::LocalDicomRetrieveCriteria;
using TalWinRT::LocalDicomRetrieveInstance;
using TalWinRT::LocalDicomRetrieveService;
using ::testing::ElementsAre;

namespace {

// The tests fill this by position, so the order of the fields is part of every Add call. Several
// neighbours have the same type, and swapping or inserting one could still compile while moving
// values into the wrong field.
struct RowSpec {
    std::string Sop, Study, Series;
    std::optional<std::string> PatientId = std::string("PAT-1");
    std::optional<std::string> PatientName = std::string("Doe^Jane");
    std::optional<std::string> StudyDate = std::string("20240115");
    std::optional<int32_t> SeriesNumber = 1;
    std::optional<int32_t> InstanceNumber = 1;
    std::optional<std::string> Model; // a hub-generated wrapper carries its marker here
    std::string RetentionState = "retained";
};

// Index rows whose files are real DICOM files on disk; each row's UIDs and keys are its own.
class LocalDicomServicesTest : public HubTest::HubFixture {
protected:
    // The cloud lambdas hold references to local variables of the test that set them. Left
    // installed, they would be called in a later test after those variables are gone.
    void TearDown() override {
        LocalDicomQueryService::SetCloudStudyDiscovery(nullptr);
        LocalDicomRetrieveService::SetCloudMaterialization(nullptr);
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }

    // The file takes the UIDs and the model from spec; patient, date and numbers go into the row
    // alone, so checks on them test the index. The edit runs last and can override any field of
    // the row. The path is returned so that a test can delete the file and leave its row behind.
    fs::path Add(const RowSpec& spec, const std::function<void(LocalDicomIndexRecord&)>& edit = {}) {
        HubTest::Instance inst;
        inst.Sop = spec.Sop;
        inst.Study = spec.Study;
        inst.Series = spec.Series;
        inst.Model = spec.Model;
        // The counter gives each file its own name. Names made from UIDs could collide, as some
        // tests add UIDs that differ only in case.
        const fs::path file = HubTest::WriteDicom(scratch.Path() / ("f" + std::to_string(++files) + ".dcm"), inst);
        LocalDicomIndexRecord r;
        r.SopInstanceUid = spec.Sop;
        r.StudyInstanceUid = spec.Study;
        r.SeriesInstanceUid = spec.Series;
        r.SopClassUid = inst.SopClass;
        r.TransferSyntaxUid = "1.2.840.10008.1.2.1";
        r.Modality = "OP";
        r.PatientId = spec.PatientId;
        r.PatientName = spec.PatientName;
        r.StudyDate = spec.StudyDate;
        r.SeriesNumber = spec.SeriesNumber;
        r.InstanceNumber = spec.InstanceNumber;
        r.FilePath = file.string();
        r.FileSizeBytes = static_cast<int64_t>(fs::file_size(file));
        r.ContentSha256 = std::string(64, 'A');
        r.SourceKind = "dicom-c-store";
        r.RetentionState = spec.RetentionState;
        // Any model at all marks the row as a generated wrapper; the text itself is not compared
        // here.
        r.GeneratedWrapper = spec.Model.has_value();
        if (edit) {
            edit(r);
        }
        TalWinRT::LocalDicomIndexStore::Instance()->UpsertInstanceAsync(r);
        return file;
    }

    // Without an edit the criteria carry nothing but the level and their defaults, which filters
    // nothing out.
    static std::vector<LocalDicomQueryResult> Query(LocalDicomQueryLevel level,
                                                    std::function<void(LocalDicomQueryCriteria&)> edit = {}) {
        LocalDicomQueryCriteria c;
        c.Level = level;
        if (edit) {
            edit(c);
        }
        return LocalDicomQueryService::Instance().QueryAsync(c);
    }
    // Each result becomes "study:series/instances". A missing count shows as -1, which keeps it
    // apart from a real zero.
    static std::vector<std::string> Studies(const std::vector<LocalDicomQueryResult>& results) {
        std::vector<std::string> out;
        for (const auto& r : results) {
            out.push_back(r.StudyInstanceUid.value_or("-") + ":" + std::to_string(r.MatchingSeriesCount.value_or(-1)) +
                          "/" + std::to_string(r.MatchingInstanceCount.value_or(-1)));
        }
        return out;
    }
    static std::vector<std::string> Sops(const std::vector<LocalDicomRetrieveInstance>& instances) {
        std::vector<std::string> out;
        for (const auto& i : instances) {
            out.push_back(i.SopInstanceUid.value_or("-"));
        }
        return out;
    }

    int files = 0;
};

// The rows go in out of order, so the expected orders cannot come from the order of insertion.
TEST_F(LocalDicomServicesTest, EachLevelFoldsTheRowsOnDiskIntoItsResults) {
    Add({"1.1", "9.2", "8.21", "PAT-1", "Doe^Jane", "20240301", 2, 1});
    Add({"1.2", "9.2", "8.22", "PAT-1", "Doe^Jane", "20240301", 1, 1});
    Add({"1.3", "9.1", "8.11", "pat-1", "Doe^Jane", "20231231", 1, 2});
    Add({"1.4", "9.1", "8.11", "pat-1", "Doe^Jane", "20231231", 1, 1});
    Add({"1.5", "9.3", "8.31", std::nullopt, std::nullopt, "20220101", 1, 1});
    Add({"1.6", "9.4", "8.41", std::nullopt, "  ", "20220102", 1, 1});
    // Left out everywhere: a row not retained and a wrapper the hub generated. A deleted
    // file is left out of the images only: the grouped levels answer from the index.
    fs::remove(Add({"1.7", "9.5", "8.51"}));
    Add({"1.8", "9.6", "8.61", "PAT-1", "Doe^Jane", "20240101", 1, 1, std::nullopt, "quarantined"});
    Add({"1.9", "9.7", "8.71", "PAT-1", "Doe^Jane", "20240101", 1, 1,
         std::string("Local DICOM Hub Generated Wrapper")});

    // A lone "*" is no filter: studies 9.3 and 9.4, whose rows have no patient id, are still
    // listed. The dates of the result run 20220101, 20220102, 20231231, 20240115, 20240301,
    // although 9.2 was added first. Study 9.5 counts its instance even though the file is gone.
    const auto studies = Query(LocalDicomQueryLevel::Study, [](auto& c) { c.PatientId = "*"; });
    EXPECT_THAT(Studies(studies), ElementsAre("9.3:1/1", "9.4:1/1", "9.1:1/2", "9.5:1/1", "9.2:2/2"));
    EXPECT_EQ(studies[0].ResultSource, "retained-local");
    EXPECT_EQ(studies[0].RetrieveAvailability, "local-retained");
    EXPECT_EQ(studies[2].PatientId, "pat-1");

    // Ids differing only in case are one patient; rows without id and name are one
    // patient per study.
    const auto patients = Query(LocalDicomQueryLevel::Patient);
    ASSERT_EQ(patients.size(), 3u);
    EXPECT_EQ(patients[0].PatientId, std::nullopt);
    // A blank name counts as no name when patients are grouped, but it is returned as stored.
    EXPECT_EQ(patients[1].PatientName, "  ");
    EXPECT_EQ(patients[2].PatientId, "pat-1");
    // PAT-1 and pat-1 together have studies 9.1, 9.2 and 9.5, series 8.11, 8.21, 8.22 and 8.51,
    // and five instances: 1.1 to 1.4 and 1.7. The quarantined row and the wrapper share this
    // patient id and would raise all three counts if let in.
    EXPECT_EQ(patients[2].MatchingStudyCount, 3);
    EXPECT_EQ(patients[2].MatchingSeriesCount, 4);
    EXPECT_EQ(patients[2].MatchingInstanceCount, 5);
    EXPECT_EQ(patients[2].Level, LocalDicomQueryLevel::Patient);

    const auto series = Query(LocalDicomQueryLevel::Series, [](auto& c) { c.StudyInstanceUid = "9.2"; });
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].SeriesInstanceUid, "8.22"); // series number 1 before 2
    EXPECT_EQ(series[0].MatchingInstanceCount, 1);
    // A series result leaves the study count unset instead of giving 1.
    EXPECT_EQ(series[0].MatchingStudyCount, std::nullopt);

    EXPECT_TRUE(Query(LocalDicomQueryLevel::Image, [](auto& c) { c.StudyInstanceUid = "9.5"; }).empty());
    const auto images = Query(LocalDicomQueryLevel::Image, [](auto& c) { c.StudyInstanceUid = "9.1"; });
    ASSERT_EQ(images.size(), 2u);
    // Instance number 1 comes before 2, although 1.3 was added first.
    EXPECT_EQ(images[0].SopInstanceUid, "1.4");
    EXPECT_EQ(images[0].InstanceNumber, 1);
    EXPECT_EQ(images[0].MatchingInstanceCount, 1);

    // A level outside the enum gets an empty answer, while null criteria are refused with an
    // exception.
    EXPECT_TRUE(Query(static_cast<LocalDicomQueryLevel>(7)).empty());
    EXPECT_THROW(LocalDicomQueryService::Instance().QueryAsync(nullptr), std::invalid_argument);
}

// A list of count UIDs that are not held, with held at its end.
std::string UidListEndingWith(int count, const std::string& held) {
    std::string list;
    // A count of 3 and "9.1" give 9.7.0\9.7.1\9.1, joined by the backslash DICOM uses between
    // values. The held UID stands last, so a list cut short anywhere would lose the match.
    for (int i = 0; i < count - 1; ++i) {
        list += "9.7." + std::to_string(i) + "\\";
    }
    return list + held;
}

TEST_F(LocalDicomServicesTest, PatternsIgnoreCaseExactValuesDoNotDatesAndTimesAreRangesAndListsMatchAnyValue) {
    // Both rows belong to study 9.1, so each case below can only give 1 or 0. Accession number,
    // description, birth date and sex are set on this row alone, and only the other one has
    // modality OPT.
    Add({"1.1", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240115"}, [](LocalDicomIndexRecord& r) {
        r.StudyTime = "093015.25";
        r.AccessionNumber = "ACC-7";
        r.StudyDescription = "Retina";
        r.PatientBirthDate = "19700101";
        r.PatientSex = "F";
    });
    Add({"1.2", "9.1", "8.2", "PAT-1", "Doe^Jane", "20240115"}, [](LocalDicomIndexRecord& r) {
        r.Modality = "OPT";
        r.StudyTime = "093015.25";
    });
    // A wildcard also switches to matching that ignores case: "DOE^J*" finds Doe^Jane, "DOE^JANE"
    // does not. A value made of wildcards alone is dropped as a filter. The percent sign has no
    // special meaning, so "PAT%*" would need a real one in the id.
    const struct {
        const char* Name;
        std::function<void(LocalDicomQueryCriteria&)> Edit;
        size_t Matches;
    } cases[] = {
        {"capitals with a wildcard", [](auto& c) { c.PatientName = "DOE^J*"; }, 1},
        {"capitals without a wildcard", [](auto& c) { c.PatientName = "DOE^JANE"; }, 0},
        {"exact text", [](auto& c) { c.PatientName = "Doe^Jane"; }, 1},
        {"single-character wildcard", [](auto& c) { c.PatientId = "PAT-?"; }, 1},
        {"only wildcards is no filter", [](auto& c) { c.PatientId = "**?"; }, 1},
        {"percent matches itself", [](auto& c) { c.PatientId = "PAT%*"; }, 0},
        {"a closed date range", [](auto& c) { c.StudyDate = "20240101-20241231"; }, 1},
        {"a closed range before", [](auto& c) { c.StudyDate = "20230101-20231231"; }, 0},
        {"a range ending on the day", [](auto& c) { c.StudyDate = "-20240115"; }, 1},
        {"a range starting on the day", [](auto& c) { c.StudyDate = "20240115-"; }, 1},
        {"a range starting after", [](auto& c) { c.StudyDate = "20240116-"; }, 0},
        {"a list of dates", [](auto& c) { c.StudyDate = "20200101\\20240115"; }, 1},
        {"a list of ranges missing", [](auto& c) { c.StudyDate = "-20200101\\20250101-"; }, 0},
        {"a time range takes the whole minute of its bound", [](auto& c) { c.StudyTime = "0900-0930"; }, 1},
        {"a time range before", [](auto& c) { c.StudyTime = "-0929"; }, 0},
        {"a time with separators", [](auto& c) { c.StudyTime = "09:30-09:31"; }, 1},
        {"a birth date range", [](auto& c) { c.PatientBirthDate = "1960-1980"; }, 1},
        {"a list of ids", [](auto& c) { c.PatientId = "PAT-9\\PAT-1"; }, 1},
        {"a list of study UIDs", [](auto& c) { c.StudyInstanceUid = "9.7\\9.1"; }, 1},
        {"a list of five thousand study UIDs", [](auto& c) { c.StudyInstanceUid = UidListEndingWith(5000, "9.1"); }, 1},
        {"five thousand UIDs none held", [](auto& c) { c.SopInstanceUid = UidListEndingWith(5000, "1.9"); }, 0},
        {"values and a pattern in one list", [](auto& c) { c.PatientId = "PAT-8\\PAT-9\\P*-1"; }, 1},
        {"values and a pattern, none matching", [](auto& c) { c.PatientId = "PAT-8\\PAT-9\\Q*"; }, 0},
        {"accession number", [](auto& c) { c.AccessionNumber = "ACC-7"; }, 1},
        {"another accession number", [](auto& c) { c.AccessionNumber = "ACC-8"; }, 0},
        {"study description pattern", [](auto& c) { c.StudyDescription = "ret*"; }, 1},
        {"patient sex", [](auto& c) { c.PatientSex = "M"; }, 0},
        {"modalities in study, any of them", [](auto& c) { c.ModalitiesInStudy = "CT\\OPT"; }, 1},
        {"modalities in study, none of them", [](auto& c) { c.ModalitiesInStudy = "CT\\MR"; }, 0},
    };
    // The stored time 093015.25 lies within 0900-0930 because the upper bound covers all of minute
    // 09:30, while -0929 ends before it. Each value of a list is matched by its own kind: in
    // PAT-8\PAT-9\P*-1 only the pattern hits, and the two open date ranges leave a gap into which
    // 20240115 falls.
    for (const auto& c : cases) {
        EXPECT_EQ(Query(LocalDicomQueryLevel::Study, c.Edit).size(), c.Matches) << c.Name;
    }
    // A study matched on one modality still lists all of its own and counts every instance.
    const auto study = Query(LocalDicomQueryLevel::Study, [](auto& c) { c.ModalitiesInStudy = "OPT"; });
    ASSERT_EQ(study.size(), 1u);
    EXPECT_EQ(study[0].ModalitiesInStudy, "OP\\OPT");
    EXPECT_EQ(study[0].MatchingInstanceCount, 2);
    // The accession number is on the OP row, which the OPT filter does not match itself. The
    // study's fields are thus gathered from all of its rows, not just from the matching one.
    EXPECT_EQ(study[0].AccessionNumber, "ACC-7");
}

// A limit on instance rows would drop studies and under-count the last one while the
// answer still says Success.
TEST_F(LocalDicomServicesTest, TheLimitCountsResultsOfTheLevelAndEveryRowOfAKeptGroup) {
    // Makes three studies of three images, each with its own patient, series and date: three
    // results at each grouped level and nine images. Were the limit of 2 applied to rows, the
    // answer would be study 9.1 alone with two images, not two full studies.
    for (int s = 1; s <= 3; ++s) {
        for (int i = 1; i <= 3; ++i) {
            Add({"1." + std::to_string(s) + "." + std::to_string(i), "9." + std::to_string(s), "8." + std::to_string(s),
                 "PAT-" + std::to_string(s), "Doe^Jane", "2024010" + std::to_string(s), 1, i});
        }
    }
    EXPECT_THAT(Studies(Query(LocalDicomQueryLevel::Study, [](auto& c) { c.MaxResults = 2; })),
                ElementsAre("9.1:1/3", "9.2:1/3"));
    // A maximum of zero means no limit.
    EXPECT_EQ(Query(LocalDicomQueryLevel::Patient, [](auto& c) { c.MaxResults = 0; }).size(), 3u);
    const auto series = Query(LocalDicomQueryLevel::Series, [](auto& c) { c.MaxResults = 1; });
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].MatchingInstanceCount, 3);
    // At image level a result is one instance, so the limit may end in the middle of a study.
    EXPECT_EQ(Query(LocalDicomQueryLevel::Image, [](auto& c) { c.MaxResults = 4; }).size(), 4u);
}

TEST_F(LocalDicomServicesTest, CloudStudiesWidenAStudyQueryOnlyWhenAskedAndNeverTwice) {
    Add({"1.1", "9.1", "8.1"});
    std::vector<std::string> calls;
    bool fail = false;
    // Notes the limit and the first excluded UID of each call, then returns one study already held
    // locally and one new one. As fail is captured by reference, the same hook can be made to
    // throw later on.
    LocalDicomQueryService::SetCloudStudyDiscovery(
        [&](const LocalDicomQueryCriteria&, const std::vector<std::string>& excluded, int limit) {
            calls.push_back(std::to_string(limit) + ":" + (excluded.empty() ? "" : excluded[0]));
            if (fail) {
                throw std::runtime_error("cloud down");
            }
            LocalDicomQueryResult same, other;
            same.StudyInstanceUid = "9.1";
            other.StudyInstanceUid = "9.9";
            other.ResultSource = "corlane-cloud";
            return std::vector<LocalDicomQueryResult>{same, other};
        });
    EXPECT_EQ(Query(LocalDicomQueryLevel::Study).size(), 1u); // discovery is off
    TalWinRT::DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
    // From here to the check on calls, each query has its own reason not to ask the cloud: the
    // level is not study, a SOP class is given, or the local study already fills the limit. In the
    // SOP class case the answer stays empty rather than being filled with cloud studies.
    EXPECT_EQ(Query(LocalDicomQueryLevel::Series).size(), 1u);
    EXPECT_TRUE(Query(LocalDicomQueryLevel::Study, [](auto& c) { c.SopClassUid = "1.2.3"; }).empty());
    EXPECT_EQ(Query(LocalDicomQueryLevel::Study, [](auto& c) { c.MaxResults = 1; }).size(), 1u);
    EXPECT_TRUE(calls.empty());

    const auto widened = Query(LocalDicomQueryLevel::Study);
    // The cloud's copy of 9.1 is dropped even though the hook ignored the exclusion it was given.
    // 9.9 came without counts, hence the two -1.
    EXPECT_THAT(Studies(widened), ElementsAre("9.1:1/1", "9.9:-1/-1"));
    // The cloud is offered only the room that is left: the one local study takes a place out of
    // the default limit of 200, which leaves 199.
    EXPECT_THAT(calls, ElementsAre("199:9.1"));

    // An exception from the cloud must not cost the local answer. It leaves one log line with a
    // fixed detail, without the exception's own text.
    fail = true;
    EXPECT_THAT(Studies(Query(LocalDicomQueryLevel::Study)), ElementsAre("9.1:1/1"));
    EXPECT_THAT(LogMessages("DicomQuery"), ElementsAre("stage=cloud-discovery-error detail=cloud-provider-exception"));
}

TEST_F(LocalDicomServicesTest, RetrieveKeepsOneInstancePerUidSeriesBySeriesInInstanceOrder) {
    // Of the two spellings the one with the lower instance number is kept, so 1.B with number 3 is
    // sent and 1.b with number 5 is not.
    Add({"1.b", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, 5});
    Add({"1.B", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, 3}); // same UID but for case
    Add({"1.c", "9.1", "8.2", "PAT-1", "Doe^Jane", "20240101", 2, 1}); // another series comes after
    Add({"1.a", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, std::nullopt});
    Add({"1.0", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, std::nullopt});
    // With number 2 this instance would head the answer for the study, so its absence shows that
    // rows whose file is gone are passed over.
    fs::remove(Add({"1.d", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, 2}));
    Add({"2.1", "9.2", "8.9"});

    const struct {
        const char* Name;
        LocalDicomRetrieveCriteria Criteria;
        std::vector<std::string> Sops;
    } cases[] = {
        {"study", {TalWinRT::LocalDicomRetrieveLevel::Study, "9.1", {}, {}, {}, 0}, {"1.B", "1.0", "1.a", "1.c"}},
        {"study list",
         {TalWinRT::LocalDicomRetrieveLevel::Study, "9.2\\9.1", {}, {}, {}, 0},
         {"1.B", "1.0", "1.a", "1.c", "2.1"}},
        {"image list",
         {TalWinRT::LocalDicomRetrieveLevel::Image, "9.1", "8.1", "1.a\\1.B\\1.9", {}, 0},
         {"1.B", "1.a"}},
        {"series", {TalWinRT::LocalDicomRetrieveLevel::Series, "9.1", "8.2", {}, {}, 200}, {"1.c"}},
        // A limit, when one is set, takes the index's first rows (series, then instance
        // number, unnumbered first) before the answer is put in sending order.
        {"limit", {TalWinRT::LocalDicomRetrieveLevel::Study, "9.1", {}, {}, {}, 2}, {"1.0", "1.a"}},
        {"SOP class restricts", {TalWinRT::LocalDicomRetrieveLevel::Study, "9.1", {}, {}, "1.2.3", 200}, {}},
        {"image", {TalWinRT::LocalDicomRetrieveLevel::Image, "9.2", "8.9", "2.1", {}, 50}, {"2.1"}},
        {"deleted only match", {TalWinRT::LocalDicomRetrieveLevel::Image, "9.1", "8.1", "1.d", {}, 50}, {}},
    };
    // Sending order is series, then instance number with unnumbered ones last, then UID, which
    // gives 1.B, 1.0, 1.a, 1.c. The order of a requested list plays no part: "9.2\9.1" starts with
    // 9.1, and "1.a\1.B\1.9" gives 1.B first and skips 1.9, which is not held.
    for (const auto& c : cases) {
        const auto instances = LocalDicomRetrieveService::Instance().ResolveAsync(c.Criteria);
        EXPECT_EQ(Sops(instances), c.Sops) << c.Name;
        for (const auto& i : instances) {
            EXPECT_EQ(i.ResultSource, "retained-local");
            EXPECT_EQ(i.MaterializationDetail, "retained-repository");
            // The path has to be usable by the caller, and a missing one turns into an empty path
            // that fails the check.
            EXPECT_TRUE(fs::exists(i.FilePath.value_or("")));
        }
    }
    EXPECT_THROW(LocalDicomRetrieveService::Instance().ResolveAsync(nullptr), std::invalid_argument);
}

TEST_F(LocalDicomServicesTest, CloudInstancesFillOnlyWhatTheRetainedOnesLeaveAndNeverReplaceThem) {
    Add({"1.1", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, 1});
    Add({"1.2", "9.1", "8.1", "PAT-1", "Doe^Jane", "20240101", 1, 2});
    std::vector<std::string> calls;
    LocalDicomRetrieveService::SetCloudMaterialization(
        [&](const LocalDicomRetrieveCriteria& asked, const std::vector<std::string>& excluded, int limit) {
            // A call is recorded as study, SOP UIDs, limit and number of excluded UIDs, with "-"
            // for a value not given. The hook always answers with 1.1 of study 9.1, which is
            // either held already or not asked for, and with 1.3 in the study it was asked about.
            calls.push_back(asked.StudyInstanceUid.value_or("-") + " " + asked.SopInstanceUid.value_or("-") + " " +
                            std::to_string(limit) + ":" + std::to_string(excluded.size()));
            LocalDicomRetrieveInstance dup, extra;
            dup.SopInstanceUid = "1.1";
            dup.StudyInstanceUid = "9.1";
            dup.ResultSource = "corlane-cloud";
            extra.SopInstanceUid = "1.3";
            extra.StudyInstanceUid = asked.StudyInstanceUid;
            extra.ResultSource = "corlane-cloud";
            return std::vector<LocalDicomRetrieveInstance>{dup, extra};
        });
    LocalDicomRetrieveCriteria study;
    study.StudyInstanceUid = "9.1";
    // The hook is installed but the setting is still off, so the answer is the retained instances
    // alone.
    EXPECT_EQ(Sops(LocalDicomRetrieveService::Instance().ResolveAsync(study)), (std::vector<std::string>{"1.1", "1.2"}));
    TalWinRT::DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(true);

    // The cloud is asked once per request, only for the UIDs the retained instances left
    // unanswered; what it gives again of those never replaces them.
    const std::string all = std::to_string(INT32_MAX - 2);
    struct Case {
        const char* Study;
        const char* Sop;
        int Max;
        std::vector<std::string> Sent;
        std::vector<std::string> Calls;
    } cases[] = {
        {"9.1", nullptr, 0, {"1.1", "1.2"}, {}},
        {"9.1", nullptr, 1, {"1.1"}, {}},
        {"9.1", "1.1\\1.2", 0, {"1.1", "1.2"}, {}},
        {"9.1", "1.2\\1.3\\1.4", 0, {"1.2", "1.3"}, {"9.1 1.3\\1.4 " + std::to_string(INT32_MAX - 1) + ":1"}},
        {"9.1\\9.7", nullptr, 0, {"1.1", "1.2", "1.3"}, {"9.7 - " + all + ":2"}},
        {"9.1\\9.7", nullptr, 3, {"1.1", "1.2", "1.3"}, {"9.7 - 1:2"}},
    };
    // For 1.2\1.3\1.4 only 1.2 is held, so the cloud is asked for 1.3 and 1.4. Its 1.1 is left out
    // although the local answer does not contain it, because it was not among the UIDs asked for.
    // In the last case the maximum of 3 less two held leaves room for one, and the dropped repeat
    // does not use it up.
    for (const auto& k : cases) {
        // The hook keeps appending, so without this each case would also see the calls of those
        // before it.
        calls.clear();
        LocalDicomRetrieveCriteria c;
        c.Level = k.Sop ? TalWinRT::LocalDicomRetrieveLevel::Image : TalWinRT::LocalDicomRetrieveLevel::Study;
        c.StudyInstanceUid = k.Study;
        // A null pointer must not reach the string, so the field stays unset when no SOP UID is
        // given.
        if (k.Sop) c.SopInstanceUid = k.Sop;
        c.MaxInstances = k.Max;
        const auto got = LocalDicomRetrieveService::Instance().ResolveAsync(c);
        EXPECT_EQ(Sops(got), k.Sent) << k.Study << " " << (k.Sop ? k.Sop : "-") << " " << k.Max;
        EXPECT_EQ(calls, k.Calls) << k.Study << " " << (k.Sop ? k.Sop : "-") << " " << k.Max;
        // Retained instances stay ahead of those the cloud adds, and each case expects at least
        // one.
        EXPECT_EQ(got[0].ResultSource, "retained-local");
    }
}
} // namespace
