#pragma once

#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "platform/security/Sha256.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// Where the toolkit delivers a C-STORE's data set (the listener's, or a retrieve's
// sub-operation): a file of ours behind our own meta header. A write that fails (a full
// disk) stops writing but goes on taking the bytes, so the data set is read to its end and
// the request can be answered instead of the association being lost; the same holds for a
// data set beyond the size bound.
class LocalDicomReceiveSink : public DcmConsumer {
public:
    // mayWriteBack says whether the bytes may go to the disk while the data set arrives
    // (not for a likely duplicate, whose bytes are written only if it is not skipped). With
    // no file (fd < 0) and openLater given, the bytes are kept in memory until they outgrow
    // kMemoryBound, when openLater gives the file (or minus its errno) and they go there.
    LocalDicomReceiveSink(int fd, int64_t bound, bool mayWriteBack, std::function<int()> openLater = nullptr)
        : mWriteBack(mayWriteBack), mOpenLater(std::move(openLater)), mInMemory(fd < 0 && mOpenLater), mFd(fd),
          mBound(bound) {}
    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return mBuffer.empty(); }
    offile_off_t avail() const override { return 1 << 30; }
    offile_off_t write(const void* buf, offile_off_t buflen) override {
        if (buflen <= 0) {
            return 0;
        }
        mSize += buflen;
        if (mSize > mBound + kMetaAllowance) {
            mTooLarge = true;
        }
        if (!Failed()) {
            const auto* p = static_cast<const char*>(buf);
            const auto n = static_cast<size_t>(buflen);
            mHash.Update(p, n);
            if (mInMemory && mMemory.size() + n > kMemoryBound) {
                const int fd = mOpenLater();
                if (fd < 0) {
                    mErrno = -fd;
                    mInMemory = false;
                    return buflen;
                }
                WriteHeldTo(fd);
            }
            if (mInMemory) {
                mMemory.insert(mMemory.end(), p, p + n);
                return buflen;
            }
            // Bytes that go to the disk as they arrive are written as they arrive.
            const size_t block = mWriteBack ? kWriteBackStep : kBlock;
            if (mBuffer.size() + n > block) {
                Drain();
            }
            if (n >= block) {
                WriteOut(p, n);
            } else {
                mBuffer.insert(mBuffer.end(), p, p + n);
            }
        }
        return buflen;
    }
    void flush() override { Drain(); }

    bool Failed() const { return mErrno != 0 || mTooLarge; }
    // The bytes are still only in memory.
    bool InMemory() const { return mInMemory; }
    // Writes the bytes kept in memory into fd, which then takes the rest.
    void WriteHeldTo(int fd) {
        mFd = fd;
        mInMemory = false;
        if (!Failed()) {
            WriteOut(mMemory.data(), mMemory.size());
        }
        std::vector<char>().swap(mMemory);
    }
    // The bytes kept in memory.
    std::string_view Held() const { return {mMemory.data(), mMemory.size()}; }
    // SHA-256 of the bytes written, as upper-case hex digits.
    std::string Hash() { return mHash.FinalHex(); }
    int Errno() const { return mErrno; }
    bool TooLarge() const { return mTooLarge; }

private:
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kMemoryBound = 16 * 1024 * 1024;
    static constexpr int64_t kMetaAllowance = 4096;
    static constexpr size_t kWriteBackStep = 64 * 1024;
    static constexpr int64_t kPage = 4096;
    static constexpr int64_t kInFlight = 1 << 20;

    void Drain() {
        if (!mBuffer.empty() && !Failed()) {
            WriteOut(mBuffer.data(), mBuffer.size());
        }
        mBuffer.clear();
    }
    void WriteOut(const char* p, size_t n) {
        size_t done = 0;
        while (done < n) {
            const ssize_t w = LocalDicomIntakeFiles::Current().Write(mFd, p + done, n - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                mErrno = errno;
                return;
            }
            done += static_cast<size_t>(w);
        }
        mWritten += static_cast<int64_t>(n);
        StartWriteBack();
    }
    // A new instance's pages are handed to the device as they arrive, so that the seal's
    // flush after the last byte waits only for the last pages. It also spreads the
    // associations' writes over their arrivals: pages that all reach the device at their
    // seals share its bandwidth, and every seal then waits about as long as all of them.
    // Only whole pages (one written before its last bytes arrive would be written twice).
    // A large data set keeps at most about kInFlight of its bytes on their way to the
    // device, waiting for older ones as newer ones go: more would queue ahead of every other
    // association's seal. A failure, here or when waited for, fails the data set as a failed
    // write does (the kernel reports a write-back error to one flush only: the seal's flush
    // on a descriptor opened later would find nothing wrong); an error of pages only started
    // is met by the seal's flush.
    void StartWriteBack() {
        if (!mWriteBack || Failed()) {
            return;
        }
        const int64_t upTo = mWritten / kPage * kPage;
        if (upTo <= mWriteBackFrom) {
            return;
        }
        if (LocalDicomIntakeFiles::Current().SyncFileRange(mFd, mWriteBackFrom, upTo - mWriteBackFrom, SYNC_FILE_RANGE_WRITE) != 0) {
            if (errno != ENOSYS) {
                mErrno = errno;
                return;
            }
            mWriteBack = false; // a file system that cannot: the seal's flush writes it all
            return;
        }
        mWriteBackFrom = upTo;
        if (upTo - mWrittenBackTo >= 2 * kInFlight) {
            const int64_t to = upTo - kInFlight;
            if (LocalDicomIntakeFiles::Current().SyncFileRange(mFd, mWrittenBackTo, to - mWrittenBackTo,
                                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
                mErrno = errno;
                return;
            }
            mWrittenBackTo = to;
        }
    }

    bool mWriteBack = false;
    std::function<int()> mOpenLater;
    bool mInMemory = false;
    std::vector<char> mMemory;
    int64_t mWritten = 0;
    int64_t mWriteBackFrom = 0;
    int64_t mWrittenBackTo = 0;

    int mFd;
    int64_t mBound;
    Platform::Security::Sha256 mHash;
    int64_t mSize = 0;
    int mErrno = 0;
    bool mTooLarge = false;
    std::vector<char> mBuffer;
};

class LocalDicomReceiveStream : public DcmOutputStream {
public:
    explicit LocalDicomReceiveStream(LocalDicomReceiveSink* sink) : DcmOutputStream(sink) {}
};

} // namespace TalWinRT
