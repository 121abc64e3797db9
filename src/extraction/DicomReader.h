#pragma once

#include "extraction/MetadataRecord.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class DcmDataset;
class DcmFileFormat;
class DcmTagKey;

namespace TalWinRT {

// Reads the patient and exam data of DICOM files and renders their preview frame. Only
// static operations; every call opens the file anew, so calls may run on any thread.
class DicomReader {
public:
    DicomReader() = delete;

    static constexpr const char* JpegBaselineTransferSyntaxUid = "1.2.840.10008.1.2.4.50";
    // Support-log category of the reader's own lines.
    static constexpr const char* LogCategory = "DicomReader";

    // The nine keys "device", "modality", "firstname", "lastname", "emrid", "gender", "eye",
    // "dob", "capturedate" (the last two only when present), in that order.
    // Throws InvalidDataException when the file fails the validation and
    // DicomPixelDataDecodeException (carrying the record) when its pixels cannot be
    // decoded; every other failure is written to the error log and the record is returned
    // as far as it was filled.
    static MetadataRecord ExtractDicom(const std::filesystem::path& sourceImgFile);

    // Accepts encapsulated PDFs, non-pixel original storage objects and images whose frame 0
    // can be built. Throws InvalidDataException ("No pixel data" when there is no image to
    // build), DicomPixelDataDecodeException for pixel data that cannot be decoded, and
    // DicomToolkitException when the file meta lacks its SOP class.
    static void ValidateDicomFile(DcmFileFormat& file);
    static bool IsDicomFilePdf(DcmFileFormat& file);
    static bool IsNonPixelOriginalStorageDicomFile(DcmFileFormat* file);

    // Writes the middle frame's own JPEG Baseline data as PNG; false for any other object or
    // on any failure (the destination may then be emptied or partly written). Never throws.
    static bool TrySaveMiddleFrameJpegBaselinePngAsync(const std::filesystem::path& sourceFile,
                                                        const std::filesystem::path& destPngFile);
    // The middle frame's own JPEG Baseline data (a whole JPEG stream); nothing for any other
    // object or on any failure. Never throws.
    static std::optional<std::vector<uint8_t>> MiddleFrameJpegBaselineBytes(const std::filesystem::path& sourceFile);

    // DCMTK's render of the middle frame as BGRA8 pixels, or nothing for a PDF or a frame that
    // cannot be rendered. Opening the file and the PDF test throw to the caller; running out
    // of memory throws std::bad_alloc.
    static std::optional<Platform::Imaging::SoftwareBitmap> GetMiddleFrameBitmap(const std::filesystem::path& sourceFile);

    // Columns into width and Rows into height; true when both are above 0. A PDF or any
    // failure gives false with both 0. Never throws.
    static bool TryGetPixelDimensions(const std::filesystem::path& sourceFile, uint16_t& width, uint16_t& height);

    // Copies of the attributes (and the Specific Character Set) with their texts in UTF-8,
    // converted from the data set's declared set as the reader converts its own; never
    // touches ds. Undeclared text that is not UTF-8, and text in a set that cannot be
    // converted, is read as Latin-1 and the support log says so.
    static std::unique_ptr<DcmDataset> CopyTextsAsUtf8(DcmDataset& ds, const std::vector<DcmTagKey>& tags);

    // The zero-based frame shown for an object of frameCount frames.
    static uint32_t MiddleFrameIndex(uint32_t frameCount) { return frameCount / 2; }

private:
    static void EnsureToolkit();
    static std::unique_ptr<DcmFileFormat> Open(const std::filesystem::path& file);
};

} // namespace TalWinRT
