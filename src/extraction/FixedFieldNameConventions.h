#pragma once

#include "extraction/FileNameInput.h"
#include "extraction/MetadataRecord.h"

namespace TalWinRT {

// ICAM and IVUE names with hyphenated dates, the short GALILEI and WAVESCAN names, OPTOS
// images whose patient data sit in the image title, EYERES names in parentheses and
// FIREFLY names whose capture time comes from the image's date taken. Same contract as
// HfaOctNameConventions.
class FixedFieldNameConventions {
public:
    static bool Icam(const FileNameInput& in, MetadataRecord& record);
    static bool Ivue(const FileNameInput& in, MetadataRecord& record);
    static bool Galilei(const FileNameInput& in, MetadataRecord& record);
    static bool Wavescan(const FileNameInput& in, MetadataRecord& record);
    static bool Optos(const FileNameInput& in, MetadataRecord& record);
    static bool Firefly(const FileNameInput& in, MetadataRecord& record);
    static bool EyeRes(const FileNameInput& in, MetadataRecord& record);
};

} // namespace TalWinRT
