#pragma once

#include "extraction/FileNameInput.h"
#include "extraction/MetadataRecord.h"

namespace TalWinRT {

// NW400, MAESTRO, TRITON, KR1W, CA-800, 3DOCT and EASYFIELD names: a name too short for
// its convention gives "device" alone without a report, and a date that does not read
// leaves its key without a value. Same contract as HfaOctNameConventions.
class QuietShapeNameConventions {
public:
    // Devices whose names carry no date of birth are filed under this fixed one.
    static constexpr const char* kFixedDob = "-3885360000000";

    static bool Nw400(const FileNameInput& in, MetadataRecord& record);
    static bool Maestro(const FileNameInput& in, MetadataRecord& record);
    static bool Triton(const FileNameInput& in, MetadataRecord& record);
    static bool Kr1w(const FileNameInput& in, MetadataRecord& record);
    static bool Ca800(const FileNameInput& in, MetadataRecord& record);
    static bool ThreeDOct(const FileNameInput& in, MetadataRecord& record);
    static bool EasyField(const FileNameInput& in, MetadataRecord& record);
};

} // namespace TalWinRT
