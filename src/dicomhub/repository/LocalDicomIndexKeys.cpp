/*
 * Fills the searchable fields of an index record from a parsed data set and leaves the record's
 * other fields alone. Names, descriptions and identifiers are read from a UTF-8 copy, codes, dates
 * and times from the data set itself. An element that is absent or blank ends as an empty
 * optional, so a query can tell no other difference between the two.
 */
#include "dicomhub/repository/LocalDicomIndexKeys.h"

#include "dicomhub/repository/DicomKeyMatch.h"
#include "dicomhub/repository/LocalDicomRetainedRecordClassifier.h"
#include "extraction/DicomReader.h"
#include "platform/runtime/Text.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

namespace TalWinRT {

namespace {

std::optional<std::string> Value(DcmItem& item, const DcmTagKey& tag) {
    OFString v;
    // The array form gives all values of the element joined by backslashes; the plain string
    // getter would give the first alone.
    if (item.findAndGetOFStringArray(tag, v).bad()) {
        return std::nullopt;
    }
    std::string text = Platform::Runtime::Text::Trim(std::string(v.c_str(), v.length()));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> Normalized(DicomKeyMatch::Kind kind, const std::optional<std::string>& v) {
    if (!v) {
        return v;
    }
    return DicomKeyMatch::NormalizeStored(kind, *v);
}

} // namespace

void LocalDicomIndexKeys::Read(DcmDataset& dataset, LocalDicomIndexRecord& r) {
    // These six can be written in the instance's own character set. Modality and sex are code
    // strings, which that set does not affect.
    const auto texts =
        DicomReader::CopyTextsAsUtf8(dataset, {DCM_PatientID, DCM_PatientName, DCM_StudyID, DCM_AccessionNumber,
                                               DCM_StudyDescription, DCM_SeriesDescription});
    r.PatientId = Value(*texts, DCM_PatientID);
    r.PatientName = Value(*texts, DCM_PatientName);
    r.StudyId = Value(*texts, DCM_StudyID);
    r.AccessionNumber = Value(*texts, DCM_AccessionNumber);
    r.StudyDescription = Value(*texts, DCM_StudyDescription);
    r.SeriesDescription = Value(*texts, DCM_SeriesDescription);
    r.Modality = Value(dataset, DCM_Modality);
    r.PatientSex = Value(dataset, DCM_PatientSex);
    r.StudyDate = Normalized(DicomKeyMatch::Kind::Date, Value(dataset, DCM_StudyDate));
    r.StudyTime = Normalized(DicomKeyMatch::Kind::Time, Value(dataset, DCM_StudyTime));
    r.PatientBirthDate = Normalized(DicomKeyMatch::Kind::Date, Value(dataset, DCM_PatientBirthDate));
    r.GeneratedWrapper = LocalDicomRetainedRecordClassifier::IsGeneratedWrapperDataset(&dataset);
}

} // namespace TalWinRT
