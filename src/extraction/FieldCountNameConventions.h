#pragma once

#include "extraction/FileNameInput.h"
#include "extraction/MetadataRecord.h"

namespace TalWinRT {

// DRS, DRS-PLUS, EIDON, VISUCAM, LIPIVIEW, OCTOPUS and CENTRICITY names. Most accept only
// certain part counts and report any other count to the error log. Same contract as
// HfaOctNameConventions.
class FieldCountNameConventions {
public:
    static bool Drs(const FileNameInput& in, MetadataRecord& record);
    static bool DrsPlus(const FileNameInput& in, MetadataRecord& record);
    static bool Eidon(const FileNameInput& in, MetadataRecord& record);
    static bool Visucam(const FileNameInput& in, MetadataRecord& record);
    static bool Lipiview(const FileNameInput& in, MetadataRecord& record);
    static bool Octopus(const FileNameInput& in, MetadataRecord& record);
    static bool Centricity(const FileNameInput& in, MetadataRecord& record);
};

} // namespace TalWinRT
