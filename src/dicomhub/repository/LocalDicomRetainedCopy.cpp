/*
 * Reads a DICOM instance, looks up single values in it, and turns it into bytes that are hashed,
 * stored or compared with an existing file. Serialising and comparing share WriteRetainedForm,
 * which sends a newly built file header and then the data set through a DCMTK output stream into
 * one of two consumers. One consumer hashes and optionally writes the bytes, the other checks them
 * against a file. Because both take the same path, a stored file can be recognised later by
 * writing the data set again. With a started flush, the open descriptor passes to a
 * LocalDicomPendingFlush, whose Finish has to succeed before the bytes count as flushed.
 */
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"

#include "platform/imaging/DicomCheckedRead.h"
#include "platform/security/Sha256.h"

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace TalWinRT {

namespace {

// The end of DCMTK's output chain: hashes every byte and, when a descriptor is given,
// writes it there. DCMTK hands over each tag and length field on its own (two or four
// bytes), so the bytes are gathered and written in large blocks.
class HashingConsumer : public DcmConsumer {
public:
    explicit HashingConsumer(int fd) : mFd(fd) {
        if (mFd >= 0) {
            mBuffer.reserve(kBlock);
        }
    }
    OFBool good() const override { return mStatus.good(); }
    OFCondition status() const override { return mStatus; }
    OFBool isFlushed() const override { return mBuffer.empty(); }
    // A constant large value tells DCMTK there is always room, so a write runs through in one call
    // instead of being suspended to wait for space. The same holds for the comparing consumer.
    offile_off_t avail() const override { return 1 << 30; }
    offile_off_t write(const void* buf, offile_off_t buflen) override {
        // After a failed write nothing more is hashed or counted, and the failure reaches DCMTK
        // through good() and status().
        if (!mStatus.good() || buflen <= 0) {
            return 0;
        }
        const auto* p = static_cast<const char*>(buf);
        const auto n = static_cast<size_t>(buflen);
        mHash.Update(p, n);
        mSize += buflen;
        if (mFd >= 0) {
            // Draining before the append keeps the buffer within its reserved size. With 262140
            // bytes held and 8 arriving, the sum of 262148 exceeds 262144, so the held bytes go
            // out first and the 8 start a new block.
            if (mBuffer.size() + n > kBlock) {
                Drain();
            }
            // A piece this large skips the buffer. Byte order is kept because the buffer is empty
            // by now: anything it held would have pushed the sum past kBlock and been drained
            // above.
            if (n >= kBlock) {
                WriteOut(p, n);
            } else {
                mBuffer.insert(mBuffer.end(), p, p + n);
            }
        }
        return buflen;
    }
    void flush() override { Drain(); }

    // Hash, size and mErrno are read by Serialize once the stream has been flushed. mErrno stays 0
    // unless writing to the descriptor failed, which is how a device error is told apart from a
    // DCMTK error.
    Platform::Security::Sha256 mHash;
    int64_t mSize = 0;
    int mErrno = 0;

private:
    static constexpr size_t kBlock = 256 * 1024;

    void Drain() {
        if (!mBuffer.empty()) {
            WriteOut(mBuffer.data(), mBuffer.size());
            mBuffer.clear();
        }
    }
    // Repeats after a short write from where it stopped, and after an interrupted one. The first
    // real error is kept in mErrno and turns mStatus bad, which ends this loop and refuses later
    // writes.
    void WriteOut(const char* p, size_t n) {
        size_t done = 0;
        while (mStatus.good() && done < n) {
            const ssize_t w = LocalDicomIntakeFiles::Current().Write(mFd, p + done, n - done);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                mErrno = errno;
                mStatus = EC_InvalidStream;
                return;
            }
            done += static_cast<size_t>(w);
        }
    }

    int mFd;
    std::vector<char> mBuffer;
    OFCondition mStatus = EC_Normal;
};

// The end of an output chain that compares every byte with a file's content, read a window
// at a time into this thread's buffer: a large file is never held (or mapped) whole, so a
// comparison costs the window, not the instance's size, in memory.
class ComparingConsumer : public DcmConsumer {
public:
    // The window belongs to the caller and must outlive this object. It is sized to the smaller of
    // the file and 1 MiB, so a 300 KiB file takes 300 KiB.
    ComparingConsumer(int fd, size_t size, std::vector<char>& window) : mFd(fd), mSize(size), mWindow(window) {
        mWindow.resize(std::min(size, kWindow));
    }
    // Failing once a byte differs ends the write there: the rest cannot make it the same.
    OFBool good() const override { return mSame; }
    OFCondition status() const override { return mSame ? EC_Normal : EC_InvalidStream; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return 1 << 30; }
    offile_off_t write(const void* buf, offile_off_t buflen) override {
        if (buflen <= 0) {
            return 0;
        }
        const auto n = static_cast<size_t>(buflen);
        // Output running past the end of the file is already a difference. The check also keeps
        // mSize - from in Fill above zero, since Fill is only reached for positions inside the
        // file.
        if (mSame && mAt + n > mSize) {
            mSame = false;
        }
        const auto* p = static_cast<const char*>(buf);
        for (size_t done = 0; mSame && done < n;) {
            // The window is refilled just when the position reaches its end, which also covers the
            // first call, where all three values are 0. For a file above 1 MiB, 10 bytes arriving
            // at offset 1048570 are compared as 6 from the old window and, after a refill at
            // 1048576, 4 from the new one.
            if (mAt + done == mWindowAt + mWindowHeld && !Fill(mAt + done)) {
                break;
            }
            const size_t inWindow = mAt + done - mWindowAt;
            const size_t k = std::min(n - done, mWindowHeld - inWindow);
            if (std::memcmp(mWindow.data() + inWindow, p + done, k) != 0) {
                mSame = false;
            }
            done += k;
        }
        mAt += n;
        return buflen;
    }
    void flush() override {}
    // The length has to match too: output that agrees with the file but stops short of its end is
    // not the same.
    bool Same() const { return mSame && mAt == mSize; }
    size_t Written() const { return mAt; }
    // The file could not be read; errno says why.
    int ReadErrno() const { return mReadErrno; }

private:
    static constexpr size_t kWindow = 1 << 20;

    // Loads the window from the given offset, reading on after short reads until it is full or the
    // file's measured size is reached. An early end of file means the file shrank after it was
    // measured, and is reported as EIO. A failure also clears mSame, so callers must look at
    // ReadErrno before taking the result for a difference.
    bool Fill(size_t from) {
        const size_t want = std::min(mWindow.size(), mSize - from);
        size_t held = 0;
        while (held < want) {
            const ssize_t r = ::pread(mFd, mWindow.data() + held, want - held, static_cast<off_t>(from + held));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                mReadErrno = r < 0 ? errno : EIO;
                mSame = false;
                return false;
            }
            held += static_cast<size_t>(r);
        }
        mWindowAt = from;
        mWindowHeld = held;
        return true;
    }

    int mFd;
    size_t mSize;
    std::vector<char>& mWindow;
    size_t mWindowAt = 0;
    size_t mWindowHeld = 0;
    size_t mAt = 0;
    bool mSame = true;
    int mReadErrno = 0;
};

// The base class leaves it to a subclass to supply the consumer. The stream does not own it, so
// the consumer has to be declared first and outlive the stream.
class ComparingOutputStream : public DcmOutputStream {
public:
    explicit ComparingOutputStream(ComparingConsumer* consumer) : DcmOutputStream(consumer) {}
};

class HashingOutputStream : public DcmOutputStream {
public:
    explicit HashingOutputStream(HashingConsumer* consumer) : DcmOutputStream(consumer) {}
};

// Strips blanks, tabs and line ends at both ends. For " 42 " first is 1 and the last match is 2,
// so two characters from index 1 are kept; text of blanks alone gives an empty string.
std::string Trimmed(const OFString& s) {
    std::string v(s.c_str(), s.length());
    const auto first = v.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

LocalDicomRetainedCopy::LocalDicomRetainedCopy(const std::filesystem::path& file)
    : LocalDicomRetainedCopy(file, Load::Lazy) {}

LocalDicomRetainedCopy::LocalDicomRetainedCopy(const std::filesystem::path& file, Load load)
    : mFile(std::make_unique<DcmFileFormat>()) {
    OFCondition cond = Platform::Imaging::LoadCheckedDicomFile(*mFile, file);
    // Tested before the general failure below so that callers can catch a refused structure by its
    // own type. The exception also carries whether the inflated data went past its bound.
    if (Platform::Imaging::IsStructureRefusal(cond)) {
        throw Platform::Imaging::DicomStructureRefused("cannot read DICOM file " + file.string() + ": " + cond.text(),
                                                       Platform::Imaging::IsInflatedPastBound(cond));
    }
    // Pulls in the values DCMTK would otherwise read from the file on first access. With a lazy
    // load the file has to stay in place while such values may still be needed.
    if (cond.good() && load == Load::InMemory) {
        cond = mFile->loadAllDataIntoMemory();
    }
    if (cond.bad()) {
        throw std::runtime_error("cannot read DICOM file " + file.string() + ": " + cond.text());
    }
}

LocalDicomRetainedCopy::LocalDicomRetainedCopy(std::unique_ptr<DcmDataset> dataset) {
    // Refused here because the other methods use the data set without testing for null.
    if (!dataset) {
        throw std::invalid_argument("dataset");
    }
    // Without a deep copy: the file format object owns the data set from here on.
    mFile = std::make_unique<DcmFileFormat>(dataset.release(), OFFalse);
}

DcmDataset& LocalDicomRetainedCopy::Dataset() const { return *mFile->getDataset(); }

LocalDicomRetainedCopy::~LocalDicomRetainedCopy() = default;

// An absent element and an empty one both give nullopt, so callers cannot tell them apart. Of
// several values the first is returned.
std::optional<std::string> LocalDicomRetainedCopy::GetString(uint16_t group, uint16_t element) const {
    OFString value;
    if (mFile->getDataset()->findAndGetOFString(DcmTagKey(group, element), value).bad()) {
        return std::nullopt;
    }
    std::string v(value.c_str(), value.length());
    if (v.empty()) {
        return std::nullopt;
    }
    return v;
}

// Reads the header that came with the loaded file, not the one WriteFileMetaHeader builds for
// output.
std::optional<std::string> LocalDicomRetainedCopy::GetMetaString(uint16_t group, uint16_t element) const {
    OFString value;
    if (mFile->getMetaInfo()->findAndGetOFString(DcmTagKey(group, element), value).bad() || value.empty()) {
        return std::nullopt;
    }
    return std::string(value.c_str(), value.length());
}

// Tries the signed 32-bit reading, then the unsigned 16-bit one, then text; the first that
// succeeds wins. nullopt covers a missing element as well as a value that is no 32-bit integer.
std::optional<int32_t> LocalDicomRetainedCopy::GetNullableInt(uint16_t group, uint16_t element) const {
    DcmDataset* ds = mFile->getDataset();
    const DcmTagKey key(group, element);
    Sint32 s = 0;
    if (ds->findAndGetSint32(key, s).good()) {
        return static_cast<int32_t>(s);
    }
    Uint16 u = 0;
    if (ds->findAndGetUint16(key, u).good()) {
        return static_cast<int32_t>(u);
    }
    // IS values are text; DCMTK reads them through the string interface.
    OFString text;
    if (ds->findAndGetOFString(key, text).good()) {
        const std::string t = Trimmed(text);
        if (!t.empty()) {
            try {
                size_t used = 0;
                const long long v = std::stoll(t, &used);
                // The whole text must be a number. At this step "12.5" is refused because only 2
                // of its 4 characters were used, and "3000000000" because it exceeds INT32_MAX.
                // Text without a leading number makes stoll throw, which the catch turns into
                // nullopt.
                if (used == t.size() && v >= INT32_MIN && v <= INT32_MAX) {
                    return static_cast<int32_t>(v);
                }
            } catch (...) {
            }
        }
    }
    return std::nullopt;
}

// A data set that was not read from a stream has no original syntax. The fallback must stay the
// same as in WriteRetainedForm, or the UID reported here would differ from the one written in the
// header.
std::string LocalDicomRetainedCopy::TransferSyntaxUid() const {
    E_TransferSyntax xfer = mFile->getDataset()->getOriginalXfer();
    if (xfer == EXS_Unknown) {
        xfer = EXS_LittleEndianExplicit;
    }
    return DcmXfer(xfer).getXferID();
}

// Without a path only hash and size are computed. With one, the file is either complete and
// returned in the result or removed before the exception leaves the flush check below.
LocalDicomRetainedCopy::Serialized LocalDicomRetainedCopy::Serialize(const std::filesystem::path* writeTo,
                                                                     Flush flush, Lengths lengths) {
    auto& files = LocalDicomIntakeFiles::Current();
    int fd = -1;
    if (writeTo) {
        // O_EXCL makes creation fail if the name exists. No earlier file is overwritten, and the
        // removal after a failure deletes only what this call created.
        fd = files.Open(writeTo->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot create " + writeTo->string());
        }
    }
    HashingConsumer consumer(fd);
    OFCondition cond = EC_Normal;
    {
        HashingOutputStream out(&consumer);
        cond = WriteRetainedForm(out, lengths == Lengths::Explicit);
        // The order matters: the stream first passes on what it still holds, then the consumer
        // writes its last partial block. Only then are hash and size final, and an error in that
        // last write shows up in the check that follows.
        out.flush();
        consumer.flush();
        if (cond.good() && !out.good()) {
            cond = out.status();
        }
    }
    Serialized result{consumer.mHash.FinalHex(), consumer.mSize, nullptr};
    // A complete flush waits for the device. A started one only asks for write-out of the whole
    // range, and a system lacking that call (ENOSYS) is accepted because Finish does the real
    // flush later.
    if (fd >= 0) {
        // Started: the device takes the bytes while the caller does other work, so that
        // the flush it waits for later finds little left to write.
        const bool synced =
            cond.good() && (flush == Flush::Complete
                                ? files.Fdatasync(fd) == 0
                                : files.SyncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 || errno == ENOSYS);
        // Saved before Close and Remove can change errno. It is used only when serialising went
        // well and the flush failed; otherwise the consumer's own error number applies.
        const int err = errno;
        if (!synced) {
            files.Close(fd);
            LocalDicomIntakeFiles::Remove(*writeTo);
            // The cause goes with the error: a full disk or a failing device is told to the
            // sender differently from a data set that cannot be written.
            if (cond.good() || consumer.mErrno) {
                throw std::system_error(cond.good() ? err : consumer.mErrno, std::generic_category(),
                                        "cannot write " + writeTo->string());
            }
            throw std::runtime_error("cannot write " + writeTo->string() + ": " + cond.text());
        }
        // Ownership of the descriptor moves to the pending flush, so it is not closed here. After
        // a complete flush Pending stays null.
        if (flush == Flush::Started) {
            // The descriptor that wrote the bytes is the one that flushes them.
            result.Pending = std::make_shared<LocalDicomPendingFlush>(fd, *writeTo, true);
        } else {
            files.Close(fd);
        }
    } else if (cond.bad()) {
        throw std::runtime_error(std::string("cannot serialise DICOM data set: ") + cond.text());
    }
    return result;
}

LocalDicomPendingFlush::LocalDicomPendingFlush(int fd, std::filesystem::path file, bool owned)
    : mFd(fd), mFile(std::move(file)), mOwned(owned) {}

// Closes only a descriptor handed over as owned. Finish leaves it open, so closing happens when
// the last holder lets go.
LocalDicomPendingFlush::~LocalDicomPendingFlush() {
    if (mOwned && mFd >= 0) {
        LocalDicomIntakeFiles::Current().Close(mFd);
    }
}

// Without a descriptor the file is flushed by its path. A failure is thrown, so a normal return
// means the flush succeeded.
void LocalDicomPendingFlush::Finish() {
    if (mFd < 0) {
        LocalDicomRetainedCopy::FinishFlush(mFile);
        return;
    }
    if (LocalDicomIntakeFiles::Current().Fdatasync(mFd) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot flush " + mFile.string());
    }
}

// Writes the header and then the data set in its original transfer syntax, so pixel data is not
// re-encoded. The received header is not copied: two files differing only there give the same
// bytes, which both the hash and the comparison rely on.
OFCondition LocalDicomRetainedCopy::WriteRetainedForm(DcmOutputStream& out, bool explicitLengths) {
    DcmDataset* ds = mFile->getDataset();
    E_TransferSyntax xfer = ds->getOriginalXfer();
    if (xfer == EXS_Unknown) {
        xfer = EXS_LittleEndianExplicit;
    }
    OFString sopClass;
    OFString sopInstance;
    ds->findAndGetOFString(DCM_SOPClassUID, sopClass);
    ds->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    if (!WriteFileMetaHeader(out, sopClass.c_str(), sopInstance.c_str(), DcmXfer(xfer).getXferID())) {
        return EC_InvalidStream;
    }
    DcmWriteCache cache;
    // Resets the write state kept inside the data set's elements. Without it a second pass, as
    // SerializesTo may make, would not start from the beginning.
    ds->transferInit();
    const OFCondition cond = ds->write(out, xfer, explicitLengths ? EET_ExplicitLength : EET_UndefinedLength, &cache,
                                       EGL_recalcGL, EPD_noChange);
    ds->transferEnd();
    return cond;
}

bool LocalDicomRetainedCopy::WriteFileMetaHeader(DcmOutputStream& out, const char* sopClassUid,
                                                 const char* sopInstanceUid, const char* transferSyntaxUid) {
    DcmMetaInfo meta;
    const Uint8 version[2] = {0, 1};
    meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2);
    meta.putAndInsertString(DCM_MediaStorageSOPClassUID, sopClassUid);
    meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, sopInstanceUid);
    meta.putAndInsertString(DCM_TransferSyntaxUID, transferSyntaxUid);
    meta.putAndInsertString(DCM_ImplementationClassUID, ImplementationClassUid);
    meta.putAndInsertString(DCM_ImplementationVersionName, ImplementationVersionName);
    // Summed before the group length element is inserted, since its value counts only the bytes
    // after it. The version element adds 12 + 2 = 14, and a 19-character UID is padded to 20 and
    // adds 8 + 20 = 28.
    Uint32 groupLength = 0;
    for (unsigned long i = 0; i < meta.card(); ++i) {
        groupLength += meta.getElement(i)->calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength);
    }
    meta.putAndInsertUint32(DCM_FileMetaInformationGroupLength, groupLength);
    DcmWriteCache cache;
    meta.transferInit();
    const OFCondition cond = meta.write(out, EXS_LittleEndianExplicit, EET_ExplicitLength, &cache);
    meta.transferEnd();
    return cond.good() && out.good();
}

// Tells whether the file holds this instance in either length form. The size is set only when the
// result is true.
bool LocalDicomRetainedCopy::SerializesTo(const std::filesystem::path& file, int64_t& size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        const int err = errno;
        ::close(fd);
        if (st.st_size <= 0) {
            return false;
        }
        throw std::system_error(err, std::generic_category(), "cannot read " + file.string());
    }
    const auto length = static_cast<size_t>(st.st_size);
    // Reused by every comparison of this thread: a small file's bytes, a large one's window.
    thread_local std::vector<char> window;
    // The data set as we write it, or as DCMTK's network layer sends it (every sequence and
    // item with its length): both are this instance whole, and what was received is kept.
    // A difference ends a comparison at once, so a data set sent with lengths costs the
    // first one only up to its first sequence.
    bool same = false;
    for (const bool explicitLengths : {false, true}) {
        // Each pass starts at offset 0 with an empty window. The descriptor can be shared without
        // rewinding because Fill reads at explicit offsets.
        ComparingConsumer consumer(fd, length, window);
        OFCondition cond = EC_Normal;
        {
            ComparingOutputStream out(&consumer);
            cond = WriteRetainedForm(out, explicitLengths);
            out.flush();
        }
        // Checked before the result, because a read error also clears mSame and would otherwise
        // pass for a difference.
        if (consumer.ReadErrno() != 0) {
            ::close(fd);
            throw std::system_error(consumer.ReadErrno(), std::generic_category(), "cannot read " + file.string());
        }
        // A bad cond is not thrown here: it is what a difference looks like once the consumer has
        // stopped the write, and the next form is tried.
        if (cond.good() && consumer.Same()) {
            size = static_cast<int64_t>(consumer.Written());
            same = true;
            break;
        }
    }
    ::close(fd);
    return same;
}

void LocalDicomRetainedCopy::FinishFlush(const std::filesystem::path& file) { LocalDicomIntakeFiles::FlushFileData(file); }

} // namespace TalWinRT
