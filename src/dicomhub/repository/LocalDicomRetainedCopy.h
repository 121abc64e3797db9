#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class DcmDataset;
class DcmFileFormat;
class DcmOutputStream;
class OFCondition;

namespace TalWinRT {

// A DICOM file as the repository retains it. The bytes on disk are the data set as
// received behind a file meta header of our own that carries only the identity and the
// transfer syntax, so the content hash does not depend on who sent the instance (peers
// add their AE titles and implementation names to the header they write).
class LocalDicomRetainedCopy {
public:
    // Loads the file; throws std::runtime_error when it is not a readable DICOM file.
    explicit LocalDicomRetainedCopy(const std::filesystem::path& file);
    enum class Load {
        Lazy,     // large values stay in the file until they are needed
        InMemory, // everything is read now; the file may be moved or removed afterwards
    };
    LocalDicomRetainedCopy(const std::filesystem::path& file, Load load);
    // Takes over a data set already in memory (one received over the network); its
    // transfer syntax is the one it was read in.
    explicit LocalDicomRetainedCopy(std::unique_ptr<DcmDataset> dataset);
    ~LocalDicomRetainedCopy();
    LocalDicomRetainedCopy(const LocalDicomRetainedCopy&) = delete;
    LocalDicomRetainedCopy& operator=(const LocalDicomRetainedCopy&) = delete;

    // A single string value of a data-set attribute (group, element); nothing when
    // absent or empty.
    std::optional<std::string> GetString(uint16_t group, uint16_t element) const;
    // The same of the file meta header (group 0002).
    std::optional<std::string> GetMetaString(uint16_t group, uint16_t element) const;
    std::optional<int32_t> GetNullableInt(uint16_t group, uint16_t element) const;
    // Transfer syntax of the retained form (that of the data set as read).
    std::string TransferSyntaxUid() const;
    // The data set as read, for checks the accessors above do not cover.
    DcmDataset& Dataset() const;

    struct Serialized {
        std::string ContentSha256; // 64 upper-case hex digits
        int64_t SizeBytes = 0;
    };
    // How far Serialize takes the file to disk before it returns.
    enum class Flush {
        Complete, // on disk
        Started,  // written back in the background; FinishFlush completes it
    };
    // Produces the retained form: hashes it and, when a path is given, writes it there
    // (created exclusively, flushed as asked). Throws on failure.
    Serialized Serialize(const std::filesystem::path* writeTo, Flush flush = Flush::Complete);
    // Whether the retained form is byte for byte the file's content (the listener writes
    // what it receives as the retained form would be): a comparison instead of a second
    // hash. Gives the retained form's size when it is. Throws when the file cannot be read.
    bool SerializesTo(const std::filesystem::path& file, int64_t& size);
    // Waits until a file written with Flush::Started is on disk. Throws on failure.
    static void FinishFlush(const std::filesystem::path& file);

    // Writes our file meta header (preamble, identity, transfer syntax) to a stream.
    static bool WriteFileMetaHeader(DcmOutputStream& out, const char* sopClassUid, const char* sopInstanceUid,
                                    const char* transferSyntaxUid);

    // Fixed identity of the header we write.
    static constexpr const char* ImplementationClassUid = "2.25.16105843005279865404779460903569157425";
    static constexpr const char* ImplementationVersionName = "TALVANE_HUB_1";

private:
    // Writes the retained form (our meta header, then the data set in its own transfer
    // syntax) to the stream: what is hashed and what is compared are the same bytes.
    OFCondition WriteRetainedForm(DcmOutputStream& out);

    std::unique_ptr<DcmFileFormat> mFile;
};

} // namespace TalWinRT
