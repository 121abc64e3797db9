#pragma once

#include "extraction/FileNameInput.h"
#include "extraction/MetadataRecord.h"

namespace TalWinRT {

// Names that the import processors build from extracted data, HFA3 and MATRIX names, the
// caret-separated STRATUS names and the CIRRUS, Huvitz and CIRRUS PHOTO names. Each writes
// into record and answers false when the name gives no record at all; a name that lacks a
// part the convention must read throws, which the extraction's failure path handles.
class HfaOctNameConventions {
public:
    static bool Extracted(const FileNameInput& in, MetadataRecord& record);
    static bool Hfa3(const FileNameInput& in, MetadataRecord& record);
    static bool Matrix(const FileNameInput& in, MetadataRecord& record);
    static bool Stratus(const FileNameInput& in, MetadataRecord& record);
    static bool Cirrus(const FileNameInput& in, MetadataRecord& record);
    static bool Huvitz(const FileNameInput& in, MetadataRecord& record);
    static bool CirrusPhoto(const FileNameInput& in, MetadataRecord& record);
};

} // namespace TalWinRT
