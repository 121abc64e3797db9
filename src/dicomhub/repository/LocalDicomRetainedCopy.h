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

// A file whose bytes are written and not yet flushed, with the descriptor that wrote
// them kept open when there is one: Linux reports a write-back error to one flush only,
// and a descriptor opened after the writer's close may never see it.
class LocalDicomPendingFlush {
public:
    // fd < 0: the file is opened to be flushed (its writer's descriptor is gone).
    // owned: the descriptor is closed with this object.
    LocalDicomPendingFlush(int fd, std::filesystem::path file, bool owned);
    ~LocalDicomPendingFlush();
    LocalDicomPendingFlush(const LocalDicomPendingFlush&) = delete;
    LocalDicomPendingFlush& operator=(const LocalDicomPendingFlush&) = delete;
    // Waits until the bytes are on disk. Throws on failure.
    void Finish();

private:
    int mFd;
    std::filesystem::path mFile;
    bool mOwned;
};

// A DICOM file as the repository retains it. The bytes on disk are the data set as
// received behind a file meta header of our own that carries only the identity and the
// transfer syntax, so the content hash does not depend on who sent the instance (peers
// add their AE titles and implementation names to the header they write). The data set is
// kept in the length encoding it came in when that is one of the two DCMTK writes (every
// sequence and item with an undefined length, or every one with its length); anything else
// is written with undefined lengths. The content hash is that of the file's bytes, and two
// files of one instance in the two encodings are one content (SerializesTo tells).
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
        // With Flush::Started and a file written: what completes its flush.
        std::shared_ptr<LocalDicomPendingFlush> Pending;
    };
    // How far Serialize takes the file to disk before it returns.
    enum class Flush {
        Complete, // on disk
        Started,  // written back in the background; Pending completes it
    };
    // The length encoding of the data set's sequences and items in a retained form.
    enum class Lengths {
        Undefined, // the form written of whatever came otherwise
        Explicit,  // as DCMTK's network layer sends them
    };
    // Produces the retained form (undefined lengths unless asked): hashes it and, when a path
    // is given, writes it there (created exclusively, flushed as asked). Throws on failure.
    Serialized Serialize(const std::filesystem::path* writeTo, Flush flush = Flush::Complete,
                         Lengths lengths = Lengths::Undefined);
    // Whether the file is byte for byte this data set behind our meta header, in either
    // length encoding (the listener writes what it receives that way; a retained file of the
    // same instance is one): a comparison instead of a second hash. Gives the file's size
    // when it is. Throws when the file cannot be read.
    bool SerializesTo(const std::filesystem::path& file, int64_t& size);
    // Opens the file and waits until it is on disk, for a file whose writer's descriptor is
    // gone. Throws on failure.
    static void FinishFlush(const std::filesystem::path& file);

    // Writes our file meta header (preamble, identity, transfer syntax) to a stream.
    static bool WriteFileMetaHeader(DcmOutputStream& out, const char* sopClassUid, const char* sopInstanceUid,
                                    const char* transferSyntaxUid);

    // Fixed identity of the header we write.
    static constexpr const char* ImplementationClassUid = "2.25.16105843005279865404779460903569157425";
    static constexpr const char* ImplementationVersionName = "TALVANE_HUB_1";

private:
    // Writes the retained form (our meta header, then the data set in its own transfer
    // syntax, its sequences and items with undefined lengths or with their lengths) to the stream: what is hashed
    // and what is compared are the same bytes.
    OFCondition WriteRetainedForm(DcmOutputStream& out, bool explicitLengths);

    std::unique_ptr<DcmFileFormat> mFile;
};

} // namespace TalWinRT
