#pragma once

#include "extraction/MetadataRecord.h"

#include <stdexcept>
#include <string>

namespace TalWinRT {

// A DICOM image whose pixel data is present but cannot be decoded (an unsupported or
// damaged codestream). Unlike InvalidDataException the object itself is sound and must be
// kept; the record holds what its attributes gave.
class DicomPixelDataDecodeException : public std::runtime_error {
public:
    DicomPixelDataDecodeException(const std::string& message, MetadataRecord record = {})
        : std::runtime_error(message), mRecord(std::move(record)) {}
    const MetadataRecord& Record() const { return mRecord; }
    void SetRecord(MetadataRecord record) { mRecord = std::move(record); }

private:
    MetadataRecord mRecord;
};

} // namespace TalWinRT
