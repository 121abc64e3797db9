/*
 * Checks the translation between DICOM datasets and the program's own query and retrieve records,
 * with no network involved. On the query side a result record goes in and a response dataset comes
 * out, read back tag by tag. On the retrieve side a request identifier goes in, and either
 * criteria or a failure code comes out. Most checks are tables whose cases each build their own
 * record or dataset, so a case doesn't depend on the one before it; the level test is the
 * exception and changes one record step by step.
 */
#include "dicomhub/services/DicomQueryFrontEnd.h"
#include "dicomhub/services/DicomRetrieveFrontEnd.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <gtest/gtest.h>

namespace {

using TalWinRT::DicomQueryFrontEnd;
using TalWinRT::DicomRetrieveFrontEnd;
using TalWinRT::LocalDicomQueryLevel;
using TalWinRT::LocalDicomQueryResult;
using TalWinRT::LocalDicomRetrieveLevel;

// A failed lookup turns into a marker text, so the tables can expect a missing element with the
// same comparison as a value. The lookup reads the first value of an element, enough for the
// single-valued tags checked here.
std::string Value(DcmDataset& ds, const DcmTagKey& tag) {
    OFString v;
    return ds.findAndGetOFString(tag, v).good() ? std::string(v.c_str()) : std::string("<absent>");
}

TEST(DicomFrontEndsTest, CloudResultsCarryAvailabilityAndLocalOnesDoNot) {
    // A cloud result is ONLINE when its availability says the object can be produced;
    // "metadata-only" or no availability at all gives UNAVAILABLE. The second case, in other
    // capitals, shows that neither text is compared by case. A local result must not carry the
    // element.
    const struct {
        const char* Source;
        const char* Availability;
        const char* Expected;
    } cases[] = {
        {"corlane-cloud", "cloud-materialized", "ONLINE"}, {"CORLANE-CLOUD", "Virtual-Generated-Candidate", "ONLINE"},
        {"corlane-cloud", "metadata-only", "UNAVAILABLE"}, {"corlane-cloud", nullptr, "UNAVAILABLE"},
        {"retained-local", "local-retained", "<absent>"},
    };
    for (const auto& c : cases) {
        LocalDicomQueryResult r;
        r.Level = LocalDicomQueryLevel::Study;
        r.StudyInstanceUid = "1.2.3";
        r.ResultSource = c.Source;
        // A null entry leaves the field unset, which is a different input from an empty text.
        if (c.Availability) {
            r.RetrieveAvailability = c.Availability;
        }
        auto ds = DicomQueryFrontEnd::BuildQueryResponseDataset(r);
        EXPECT_EQ(Value(*ds, DCM_InstanceAvailability), c.Expected)
            << c.Source << " " << (c.Availability ? c.Availability : "-");
    }
}

TEST(DicomFrontEndsTest, EachLevelAnswersWithItsOwnKeys) {
    // One record, filled for all four levels, is used throughout and mainly its Level changes. The
    // absent keys below are therefore left out by the builder and not for want of data.
    LocalDicomQueryResult r;
    r.PatientId = "PAT-1";
    r.PatientName = "M\xC3\xBCller^J\xC3\xBCrgen"; // a cloud name in UTF-8
    r.StudyInstanceUid = "1.2.3";
    r.StudyDate = "20240101";
    r.SeriesInstanceUid = "1.2.3.4";
    r.Modality = "OP";
    r.SeriesNumber = 2;
    r.SopInstanceUid = "1.2.3.4.5";
    r.SopClassUid = "1.2.840.10008.5.1.4.1.1.7";
    r.InstanceNumber = 7;
    // The three counts differ, so a count written under the wrong tag would be noticed.
    r.MatchingStudyCount = 1;
    r.MatchingSeriesCount = 3;
    r.MatchingInstanceCount = 9;

    r.Level = LocalDicomQueryLevel::Patient;
    auto patient = DicomQueryFrontEnd::BuildQueryResponseDataset(r);
    // The name holds bytes outside ASCII, so the answer has to declare its encoding; ISO_IR 192 is
    // DICOM's term for UTF-8.
    EXPECT_EQ(Value(*patient, DCM_SpecificCharacterSet), "ISO_IR 192");
    EXPECT_EQ(Value(*patient, DCM_NumberOfPatientRelatedInstances), "9");
    // A key that belongs below the level asked for is withheld, although the record has a value
    // for it. The study and series answers are held to the same rule.
    EXPECT_EQ(Value(*patient, DCM_StudyInstanceUID), "<absent>");

    r.Level = LocalDicomQueryLevel::Study;
    auto study = DicomQueryFrontEnd::BuildQueryResponseDataset(r);
    EXPECT_EQ(Value(*study, DCM_QueryRetrieveLevel), "STUDY");
    EXPECT_EQ(Value(*study, DCM_NumberOfStudyRelatedSeries), "3");
    EXPECT_EQ(Value(*study, DCM_SeriesInstanceUID), "<absent>");

    r.Level = LocalDicomQueryLevel::Series;
    // With the series count gone, the instance count must still be answered.
    r.MatchingSeriesCount.reset();
    auto series = DicomQueryFrontEnd::BuildQueryResponseDataset(r);
    EXPECT_EQ(Value(*series, DCM_NumberOfSeriesRelatedInstances), "9");
    EXPECT_EQ(Value(*series, DCM_SeriesNumber), "2");
    EXPECT_EQ(Value(*series, DCM_SOPInstanceUID), "<absent>");

    r.Level = LocalDicomQueryLevel::Image;
    // A plain ASCII name needs no declared character set, so the element disappears again. This
    // shows that it depends on the text and isn't written as a constant.
    r.PatientName = "DOE^JANE";
    auto image = DicomQueryFrontEnd::BuildQueryResponseDataset(r);
    EXPECT_EQ(Value(*image, DCM_SpecificCharacterSet), "<absent>");
    EXPECT_EQ(Value(*image, DCM_InstanceNumber), "7");
    // An image has nothing beneath it to count, so the instance count stays out even though the
    // record still holds 9.
    EXPECT_EQ(Value(*image, DCM_NumberOfSeriesRelatedInstances), "<absent>");
}

TEST(DicomFrontEndsTest, RetrieveUniqueKeysAreSingleUidsOrAListAtTheLevelRetrieved) {
    // The backslash separates values in DICOM, so "1.2.3\\1.2.4" in the source is a list of two
    // UIDs. Such a list is accepted for the key of the level retrieved and refused for a key above
    // it: two series are fine for SERIES, but not as the parent of an IMAGE request. A wildcard is
    // refused in either place. An empty Failure marks a case that must succeed.
    const struct {
        const char* Level;
        const char *Study, *Series, *Sop;
        const char* Failure;
    } cases[] = {
        {"STUDY", "*", nullptr, nullptr, "wildcard-study-instance-uid"},
        {"STUDY", "1.2.3*", nullptr, nullptr, "wildcard-study-instance-uid"},
        {"STUDY", "1.2.3\\1.2.4", nullptr, nullptr, ""},
        {"SERIES", "1.2.3", "1.2.?", nullptr, "wildcard-series-instance-uid"},
        {"SERIES", "1.2.3\\1.2.4", "1.2.3.4", nullptr, "list-above-level-study-instance-uid"},
        {"SERIES", "1.2.3", "1.2.3.4\\1.2.3.5", nullptr, ""},
        {"IMAGE", "1.2.3", "1.2.3.4", "*", "wildcard-sop-instance-uid"},
        {"IMAGE", "1.2.3", "1.2.3.4\\1.2.3.5", "1.2.3.4.5", "list-above-level-series-instance-uid"},
        {"IMAGE", "1.2.3", "1.2.3.4", "1.2.3.4.5\\1.2.3.4.6", ""},
    };
    for (const auto& c : cases) {
        DcmDataset ds;
        ds.putAndInsertString(DCM_QueryRetrieveLevel, c.Level);
        for (const auto& [tag, value] :
             {std::pair{DCM_StudyInstanceUID, c.Study}, std::pair{DCM_SeriesInstanceUID, c.Series},
              std::pair{DCM_SOPInstanceUID, c.Sop}}) {
            // A null entry leaves the key out of the dataset instead of adding an empty one.
            if (value) {
                ds.putAndInsertString(tag, value);
            }
        }
        DicomRetrieveFrontEnd::RetrieveRequest request;
        request.Identifier = &ds;
        std::optional<TalWinRT::LocalDicomRetrieveCriteria> criteria;
        std::string failure;
        // The return value and the failure text have to agree: true goes with an empty text, false
        // with a code.
        EXPECT_EQ(DicomRetrieveFrontEnd::TryBuildLocalRetrieveCriteria(&request, criteria, failure), !*c.Failure)
            << c.Level << " " << c.Failure;
        EXPECT_EQ(failure, c.Failure) << c.Level;
        if (*c.Failure) {
            // The readable text for a refusal must stay within 64 bytes, whichever key it names.
            EXPECT_LE(DicomRetrieveFrontEnd::DescribeRefusal(failure).size(), 64u) << failure;
        }
    }
    // The code's second half is the key's name, which the text repeats for the caller.
    EXPECT_EQ(DicomRetrieveFrontEnd::DescribeRefusal("wildcard-study-instance-uid"),
              "Wildcards not allowed in unique key study-instance-uid");
}

TEST(DicomFrontEndsTest, RetrieveCriteriaByLevelWithTheFirstMissingUidNamed) {
    // The three flags say which UIDs the request carries. Keys are checked from the study
    // downwards as far as the level needs them: a SERIES request without a series UID fails even
    // when it has a SOP UID, and one without a SOP UID succeeds. PATIENT is refused although each
    // key is present.
    const struct {
        const char* Level;
        bool Study, Series, Sop;
        const char* Failure;
        int Max;
    } cases[] = {
        {"STUDY", true, false, false, "", 0},
        {"STUDY", false, true, true, "missing-study-instance-uid", 0},
        {"SERIES", true, false, true, "missing-series-instance-uid", 0},
        {"SERIES", true, true, false, "", 0},
        {"IMAGE", true, true, false, "missing-sop-instance-uid", 0},
        {"IMAGE", true, true, true, "", 0},
        {"PATIENT", true, true, true, "unsupported-retrieve-level", 0},
    };
    for (const auto& c : cases) {
        DcmDataset ds;
        ds.putAndInsertString(DCM_QueryRetrieveLevel, c.Level);
        // A missing study is sent as a blank value, so blanks have to count as missing. A present
        // one is padded with spaces, which must be gone from the criteria below.
        ds.putAndInsertString(DCM_StudyInstanceUID, c.Study ? " 1.2.3 " : " ");
        if (c.Series) {
            ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4");
        }
        if (c.Sop) {
            ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
        }
        DicomRetrieveFrontEnd::RetrieveRequest request{&ds};
        std::optional<TalWinRT::LocalDicomRetrieveCriteria> criteria;
        std::string failure;
        const bool built = DicomRetrieveFrontEnd::TryBuildLocalRetrieveCriteria(&request, criteria, failure);
        EXPECT_EQ(failure, c.Failure) << c.Level;
        // Criteria exist exactly when the call reports success, so a caller may rely on either
        // sign.
        EXPECT_EQ(built, criteria.has_value()) << c.Level;
        if (built) {
            EXPECT_EQ(criteria->StudyInstanceUid, "1.2.3") << c.Level;
            EXPECT_EQ(criteria->MaxInstances, c.Max) << c.Level;
            // The level goes from text to the enumeration and back, and must come out as it went
            // in.
            EXPECT_EQ(DicomRetrieveFrontEnd::GetQueryRetrieveLevelValue(criteria->Level), c.Level);
        }
    }
    std::optional<TalWinRT::LocalDicomRetrieveCriteria> none;
    std::string failure;
    // A null request is reported through the failure text, like the refusals above.
    EXPECT_FALSE(DicomRetrieveFrontEnd::TryBuildLocalRetrieveCriteria(nullptr, none, failure));
    EXPECT_EQ(failure, "missing-request");
    DcmDataset noLevel;
    DicomRetrieveFrontEnd::RetrieveRequest request{&noLevel};
    // An identifier without any retrieve level throws instead of returning false, so a caller has
    // to be ready for both kinds of failure.
    EXPECT_THROW(DicomRetrieveFrontEnd::TryBuildLocalRetrieveCriteria(&request, none, failure), std::invalid_argument);
}

TEST(DicomFrontEndsTest, EndpointsAndSourceSummaries) {
    TalWinRT::Entities::DicomRemoteApplicationEntity e;
    // An entity with nothing filled in still gives the usual name@host:port shape with
    // placeholders, whereas a null entity gives "n/a".
    EXPECT_EQ(DicomRetrieveFrontEnd::DescribeRemoteApplicationEntity(&e), "(unknown)@(unknown):(unknown)");
    e.AETitle = "DEST";
    e.Host = "10.0.0.5";
    e.Port = 11112;
    EXPECT_EQ(DicomRetrieveFrontEnd::DescribeRemoteApplicationEntity(&e), "DEST@10.0.0.5:11112");
    EXPECT_EQ(DicomRetrieveFrontEnd::DescribeRemoteApplicationEntity(nullptr), "n/a");

    // The third instance copies the first, so the local pair must be counted as 2. The cloud
    // source is padded with spaces that must not reach the summary, and its group is listed first
    // although a local instance comes first in the vector.
    std::vector<TalWinRT::LocalDicomRetrieveInstance> instances(3);
    instances[0].ResultSource = "retained-local";
    instances[0].RetrieveAvailability = "local-retained";
    instances[1].ResultSource = " corlane-cloud ";
    instances[1].RetrieveAvailability = "generated-dicom";
    instances[2] = instances[0];
    EXPECT_EQ(DicomRetrieveFrontEnd::BuildRetrieveInstanceSourceSummary(instances),
              "sources=corlane-cloud/generated-dicom=1,retained-local/local-retained=2");
    EXPECT_EQ(DicomRetrieveFrontEnd::BuildRetrieveInstanceSourceSummary({}), "sources=(none)");
    // A null instance and missing states still yield a complete line, so each field can be found
    // in the log.
    EXPECT_EQ(DicomRetrieveFrontEnd::BuildRetrieveSubOperationDetail(nullptr, std::nullopt, std::nullopt),
              "sopInstanceUid=(unknown) source=unknown availability=unknown status=unknown");

    TalWinRT::LocalDicomQueryCriteria q;
    q.PatientName = "DOE*";
    q.Modality = "OP";
    // The summary names the filters that are set and not their values, so the "DOE*" being
    // searched for doesn't appear.
    EXPECT_EQ(DicomQueryFrontEnd::BuildQueryFilterSummary(&q), "PatientName,Modality");
    // The criteria's level was left untouched and reads PATIENT. Empty requested keys become
    // "(none)" and a missing detail becomes "n/a".
    EXPECT_EQ(
        DicomQueryFrontEnd::BuildQueryDiagnosticMessage("completed", &q, "", 0, std::nullopt),
        "stage=completed level=PATIENT filters=PatientName,Modality requestedKeys=(none) matchCount=0 detail=n/a");
}

} // namespace
