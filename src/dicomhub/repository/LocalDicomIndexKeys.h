#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"

class DcmDataset;

namespace TalWinRT {

// The searchable values of an index row as an instance holds them: the patient, study
// and series texts in UTF-8 (converted from the instance's own character set), dates and
// times without the separators of older devices, and whether the hub generated it.
struct LocalDicomIndexKeys {
    static void Read(DcmDataset& dataset, LocalDicomIndexRecord& record);
};

} // namespace TalWinRT
