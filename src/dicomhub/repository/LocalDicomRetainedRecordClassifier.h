#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"

#include <cstdint>
#include <string>

class DcmItem;

namespace TalWinRT {

// Whether an index row stands for an original that the hub holds on disk.
class LocalDicomRetainedRecordClassifier {
public:
    // The row is "retained", names a file and the file exists.
    static bool IsLocallyPresent(const LocalDicomIndexRecord* record);
    // The retained file is a wrapper the hub generated from a cloud image; false when the
    // file cannot be read.
    static bool IsGeneratedWrapper(const LocalDicomIndexRecord* record);
    // The data set carries one of the marks the hub writes into the wrappers it generates.
    static bool IsGeneratedWrapperDataset(DcmItem* dataset);
    static bool IsLocallyPresentOriginal(const LocalDicomIndexRecord* record);
    // The attribute's single string value contains the text, ignoring ASCII case.
    static bool DicomTagContains(DcmItem* dataset, uint16_t group, uint16_t element, const std::string& expectedText);
};

} // namespace TalWinRT
