#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// One generated wrapper file ready to send.
struct GeneratedDicomMaterialization {
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> TransferSyntaxUid;
    std::optional<std::string> FilePath;
    std::optional<int32_t> InstanceNumber;
    std::optional<std::string> Detail;
    bool IsVirtualGenerated = false;
    bool IsVirtualEncapsulatedPdf = false;
};

struct GeneratedDicomMaterializationResult {
    std::shared_ptr<GeneratedDicomMaterialization> Materialization;
    std::optional<std::string> FailureCode;
    std::optional<std::string> FailureDetail;
    int64_t SourceFileLength = 0;
    int64_t SourceBytesRead = 0;
    std::optional<std::string> SourceUrlKind;

    static GeneratedDicomMaterializationResult CreateGeneratedMaterializationSuccess(
        GeneratedDicomMaterialization materialization, int64_t sourceFileLength, int64_t sourceBytesRead,
        const std::optional<std::string>& sourceUrlKind);
    static GeneratedDicomMaterializationResult CreateGeneratedMaterializationFailure(
        const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail);
};

// Decoded pixels of a cloud picture, 3 bytes (R, G, B) per pixel, rows top to bottom.
struct GeneratedDicomSourceImage {
    uint16_t Rows = 0;
    uint16_t Columns = 0;
    std::vector<uint8_t> RgbPixels;
    std::string SourceUrlKind;   // "hd" or "display"
    std::string SourceUrlState;
    std::string SourceFileType;  // "(none)" when the file has none
    int64_t SourceFileLength = 0;
};

struct GeneratedDicomSourceImageResult {
    std::shared_ptr<GeneratedDicomSourceImage> Source;
    std::optional<std::string> FailureCode;
    std::optional<std::string> FailureDetail;

    static GeneratedDicomSourceImageResult CreateGeneratedSourceImageSuccess(std::shared_ptr<GeneratedDicomSourceImage> source);
    static GeneratedDicomSourceImageResult CreateGeneratedSourceImageFailure(const std::optional<std::string>& failureCode,
                                                                             const std::optional<std::string>& failureDetail);
};

// A whole cloud PDF.
struct GeneratedDicomSourceDocument {
    std::vector<uint8_t> DocumentBytes;
    std::string SourceUrlKind = "hd";
    std::string SourceUrlState;
    std::string SourceFileType;
    int64_t SourceFileLength = 0;
};

struct GeneratedDicomSourceDocumentResult {
    std::shared_ptr<GeneratedDicomSourceDocument> Source;
    std::optional<std::string> FailureCode;
    std::optional<std::string> FailureDetail;

    static GeneratedDicomSourceDocumentResult CreateGeneratedSourceDocumentSuccess(
        std::shared_ptr<GeneratedDicomSourceDocument> source);
    static GeneratedDicomSourceDocumentResult CreateGeneratedSourceDocumentFailure(
        const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail);
};

} // namespace TalWinRT
