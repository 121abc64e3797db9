#include "platform/imaging/DicomStructureCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace Platform::Imaging {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint64_t kOpenEnd = UINT64_MAX;

// Bytes in order; a source says how many it has when it knows.
class Source {
public:
    virtual ~Source() = default;
    // Fewer than n only at the end or on a read error (then Error() is set).
    virtual size_t ReadSome(uint8_t* dst, size_t n) = 0;
    // False when fewer than n bytes are left.
    virtual bool Skip(uint64_t n) = 0;
    virtual std::optional<uint64_t> Size() const = 0;
    virtual bool Seek(uint64_t) { return false; }
    const std::string& Error() const { return mError; }

protected:
    std::string mError;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : mBytes(bytes) {}
    size_t ReadSome(uint8_t* dst, size_t n) override {
        const size_t take = std::min<uint64_t>(n, mBytes.size() - mPos);
        if (take) std::memcpy(dst, mBytes.data() + mPos, take);
        mPos += take;
        return take;
    }
    bool Skip(uint64_t n) override {
        if (n > mBytes.size() - mPos) return false;
        mPos += n;
        return true;
    }
    std::optional<uint64_t> Size() const override { return mBytes.size(); }
    bool Seek(uint64_t pos) override {
        if (pos > mBytes.size()) return false;
        mPos = pos;
        return true;
    }

private:
    std::span<const uint8_t> mBytes;
    uint64_t mPos = 0;
};

// Reads headers through a small buffer and skips values without reading them.
class FileSource final : public Source {
public:
    FileSource(int fd, uint64_t size) : mFd(fd), mSize(size) {}
    size_t ReadSome(uint8_t* dst, size_t n) override {
        size_t done = 0;
        while (done < n && mPos < mSize) {
            if (mPos < mBufStart || mPos >= mBufStart + mBufLen) {
                mBufStart = mPos;
                mBufLen = 0;
                const size_t want = std::min<uint64_t>(mBuf.size(), mSize - mPos);
                while (mBufLen < want) {
                    const ssize_t got = ::pread(mFd, mBuf.data() + mBufLen, want - mBufLen,
                                                static_cast<off_t>(mPos + mBufLen));
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) {
                        if (got < 0) mError = std::string("the file could not be read: ") + std::strerror(errno);
                        else mError = "the file became shorter while it was read";
                        return done;
                    }
                    mBufLen += static_cast<size_t>(got);
                }
            }
            const size_t at = static_cast<size_t>(mPos - mBufStart);
            const size_t take = std::min(n - done, mBufLen - at);
            std::memcpy(dst + done, mBuf.data() + at, take);
            done += take;
            mPos += take;
        }
        return done;
    }
    bool Skip(uint64_t n) override {
        if (n > mSize - mPos) return false;
        mPos += n;
        return true;
    }
    std::optional<uint64_t> Size() const override { return mSize; }
    bool Seek(uint64_t pos) override {
        if (pos > mSize) return false;
        mPos = pos;
        return true;
    }
    uint64_t Position() const { return mPos; }

private:
    int mFd;
    uint64_t mSize;
    uint64_t mPos = 0;
    std::array<uint8_t, 64 * 1024> mBuf{};
    uint64_t mBufStart = 0;
    size_t mBufLen = 0;
};

// The inflated bytes of a deflated data set (raw deflate, as the transfer syntax has it).
class InflateSource final : public Source {
public:
    explicit InflateSource(Source& under) : mUnder(under) {
        mInitialized = inflateInit2(&mZ, -MAX_WBITS) == Z_OK;
        mOk = mInitialized;
        if (!mOk) mError = "the deflated data set could not be inflated";
    }
    ~InflateSource() override {
        if (mInitialized) inflateEnd(&mZ);
    }
    size_t ReadSome(uint8_t* dst, size_t n) override {
        size_t done = 0;
        while (done < n && mOk && !mEnded) {
            if (mZ.avail_in == 0) {
                const size_t got = mUnder.ReadSome(mIn.data(), mIn.size());
                if (got == 0) {
                    if (!mUnder.Error().empty()) mError = mUnder.Error();
                    else mError = "the deflated data set ends before its last block";
                    mOk = false;
                    break;
                }
                mZ.next_in = mIn.data();
                mZ.avail_in = static_cast<uInt>(got);
            }
            mZ.next_out = dst + done;
            mZ.avail_out = static_cast<uInt>(n - done);
            const int rc = inflate(&mZ, Z_NO_FLUSH);
            done = n - mZ.avail_out;
            if (rc == Z_STREAM_END) mEnded = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                mError = "the deflated data set is corrupt";
                mOk = false;
            }
        }
        mTotal += done;
        if (mTotal > DicomStructureCheck::MaxInflatedBytes) {
            mError = "the deflated data set inflates to more than " +
                     std::to_string(DicomStructureCheck::MaxInflatedBytes >> 20) + " MiB";
            mOk = false;
            return 0;
        }
        return done;
    }
    bool Skip(uint64_t n) override {
        std::array<uint8_t, 16 * 1024> scratch;
        while (n > 0) {
            const size_t want = std::min<uint64_t>(n, scratch.size());
            if (ReadSome(scratch.data(), want) != want) return false;
            n -= want;
        }
        return true;
    }
    std::optional<uint64_t> Size() const override { return std::nullopt; }

private:
    Source& mUnder;
    z_stream mZ{};
    bool mInitialized = false;
    bool mOk = false;
    bool mEnded = false;
    uint64_t mTotal = 0;
    std::array<uint8_t, 64 * 1024> mIn{};
};

// A source read at a position of its own, with room to put back one peeked tag.
class Reader {
public:
    explicit Reader(Source& source, uint64_t start = 0) : mSource(source), mPos(start) {}
    size_t ReadSome(uint8_t* dst, size_t n) {
        size_t done = 0;
        while (done < n && mBackLen > 0) {
            dst[done++] = mBack[mBackAt++];
            --mBackLen;
        }
        if (done < n) done += mSource.ReadSome(dst + done, n - done);
        mPos += done;
        return done;
    }
    bool Read(uint8_t* dst, size_t n) { return ReadSome(dst, n) == n; }
    bool Skip(uint64_t n) {
        while (n > 0 && mBackLen > 0) {
            ++mBackAt;
            --mBackLen;
            --n;
            ++mPos;
        }
        if (!mSource.Skip(n)) return false;
        mPos += n;
        return true;
    }
    void PutBack(const uint8_t* bytes, size_t n) {
        // Only ever the bytes just read, at most one tag.
        std::memcpy(mBack.data(), bytes, n);
        mBackAt = 0;
        mBackLen = n;
        mPos -= n;
    }
    uint64_t Position() const { return mPos; }
    std::optional<uint64_t> End() const {
        // The source's size counts from its own start; the reader's positions do too.
        return mSource.Size();
    }
    const std::string& Error() const { return mSource.Error(); }

private:
    Source& mSource;
    uint64_t mPos;
    std::array<uint8_t, 8> mBack{};
    size_t mBackAt = 0;
    size_t mBackLen = 0;
};

struct Encoding {
    bool Explicit = true;
    bool Big = false;
    const char* Name() const { return !Explicit ? "implicit VR little endian" : Big ? "explicit VR big endian" : "explicit VR little endian"; }
};

constexpr Encoding kExplicitLittle{true, false};
constexpr Encoding kImplicitLittle{false, false};
constexpr Encoding kExplicitBig{true, true};

uint16_t U16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
uint32_t U32(const uint8_t* p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

enum class Outcome { Sound, Broken, Hostile };

struct ScanResult {
    Outcome Kind = Outcome::Sound;
    std::string Reason;
    std::string TransferSyntax; // of the meta group, when asked for
};

struct Frame {
    enum class Kind { DataSet, Item, Sequence, Fragments } What;
    uint64_t End; // kOpenEnd: undefined length (or the data's end for the outermost data set)
    Encoding Enc;
};

std::string At(uint64_t pos) { return " at byte " + std::to_string(pos); }

// The one scanner. With metaOnly it reads the outermost elements of group 0002 and stops
// before the first other element, keeping the transfer syntax named there.
ScanResult Scan(Reader& in, Encoding encoding, bool metaOnly) {
    ScanResult r;
    auto fail = [&](Outcome kind, std::string why) {
        r.Kind = kind;
        r.Reason = in.Error().empty() ? std::move(why) : in.Error();
        return r;
    };
    const std::optional<uint64_t> dataEnd = in.End();
    std::vector<Frame> stack;
    stack.reserve(2 * DicomStructureCheck::MaxNesting + 4);
    stack.push_back({Frame::Kind::DataSet, kOpenEnd, encoding});
    uint32_t depth = 0;
    uint64_t elements = 0;
    // A value (or item) of this length starting here stays inside the data and every
    // defined-length item and sequence around it.
    auto fits = [&](uint64_t length) {
        const uint64_t end = in.Position() + length;
        if (dataEnd && end > *dataEnd) return false;
        for (const Frame& f : stack) {
            if (f.End != kOpenEnd && end > f.End) return false;
        }
        return true;
    };

    uint8_t head[12];
    for (;;) {
        Frame& f = stack.back();
        if (f.End != kOpenEnd && in.Position() >= f.End) {
            // A defined-length item or sequence is complete.
            if (f.What == Frame::Kind::Sequence) --depth;
            stack.pop_back();
            continue;
        }
        const size_t got = in.ReadSome(head, 4);
        if (got < 4) {
            if (stack.size() == 1 && got == 0 && in.Error().empty()) return r;
            if (stack.size() == 1 && in.Error().empty()) return r; // a few trailing bytes of padding
            return fail(Outcome::Hostile, "the data ends inside a sequence or item" + At(in.Position()));
        }
        const bool big = f.Enc.Big;
        const uint16_t group = U16(head, big);
        const uint16_t element = U16(head + 2, big);
        const uint64_t tagAt = in.Position() - 4;

        if (f.What == Frame::Kind::Sequence || f.What == Frame::Kind::Fragments) {
            if (!in.Read(head + 4, 4)) return fail(Outcome::Hostile, "the data ends inside a sequence" + At(tagAt));
            const uint32_t length = U32(head + 4, big);
            if (group == 0xFFFE && element == 0xE0DD) {
                if (f.End != kOpenEnd)
                    return fail(Outcome::Broken, "a sequence delimiter inside a sequence of defined length" + At(tagAt));
                if (f.What == Frame::Kind::Sequence) --depth;
                stack.pop_back();
                continue;
            }
            if (group != 0xFFFE || element != 0xE000)
                return fail(Outcome::Broken, "an element that is not an item inside a sequence" + At(tagAt));
            if (++elements > DicomStructureCheck::MaxElements)
                return fail(Outcome::Hostile, "more than " + std::to_string(DicomStructureCheck::MaxElements) + " elements");
            if (f.What == Frame::Kind::Fragments) {
                if (length == kUndefinedLength)
                    return fail(Outcome::Broken, "a pixel data fragment of undefined length" + At(tagAt));
                if (!fits(length) || !in.Skip(length))
                    return fail(Outcome::Hostile, "a pixel data fragment runs past the data" + At(tagAt));
                continue;
            }
            if (length != kUndefinedLength && !fits(length))
                return fail(Outcome::Hostile, "an item runs past its sequence or the data" + At(tagAt));
            const Encoding enc = f.Enc;
            stack.push_back({Frame::Kind::Item, length == kUndefinedLength ? kOpenEnd : in.Position() + length, enc});
            continue;
        }

        // Inside a data set or an item.
        if (metaOnly && stack.size() == 1 && group != 0x0002) {
            in.PutBack(head, 4);
            return r;
        }
        if (group == 0xFFFE) {
            // Delimiters and items carry a 4-byte length in every encoding.
            if (!in.Read(head + 4, 4)) return fail(Outcome::Hostile, "the data ends inside an element header" + At(tagAt));
            const uint32_t length = U32(head + 4, big);
            if (element == 0xE00D) {
                if (f.What == Frame::Kind::Item && f.End == kOpenEnd) {
                    stack.pop_back();
                    continue;
                }
                if (length != 0) return fail(Outcome::Broken, "a misplaced item delimiter" + At(tagAt));
                continue; // a stray delimiter carries nothing; DCMTK passes over it
            }
            if (element == 0xE0DD && stack.size() == 1 && length == 0) continue;
            return fail(Outcome::Broken, "a misplaced item or sequence delimiter" + At(tagAt));
        }

        uint32_t length = 0;
        bool sequence = false;
        bool unknownVr = false;
        if (f.Enc.Explicit) {
            if (!in.Read(head + 4, 4)) return fail(Outcome::Hostile, "the data ends inside an element header" + At(tagAt));
            const char vrName[3] = {char(head[4]), char(head[5]), 0};
            const DcmVR vr(vrName);
            sequence = vr.getEVR() == EVR_SQ;
            if (vr.usesExtendedLengthEncoding()) {
                // DCMTK reads a VR it does not know, with a 4-byte length, as UN.
                unknownVr = vr.getEVR() == EVR_UN || !vr.isStandard();
                if (!in.Read(head + 8, 4)) return fail(Outcome::Hostile, "the data ends inside an element header" + At(tagAt));
                length = U32(head + 8, big);
            } else {
                length = U16(head + 6, big);
            }
        } else {
            if (!in.Read(head + 4, 4)) return fail(Outcome::Hostile, "the data ends inside an element header" + At(tagAt));
            length = U32(head + 4, big);
        }
        if (++elements > DicomStructureCheck::MaxElements)
            return fail(Outcome::Hostile, "more than " + std::to_string(DicomStructureCheck::MaxElements) + " elements");

        if (length == kUndefinedLength) {
            if (group == 0x7FE0 && element == 0x0010) {
                stack.push_back({Frame::Kind::Fragments, kOpenEnd, f.Enc});
                continue;
            }
            // DCMTK reads every other undefined-length element as a sequence; an unknown VR's
            // items are in implicit little endian.
            const Encoding enc = unknownVr ? kImplicitLittle : f.Enc;
            if (++depth > DicomStructureCheck::MaxNesting)
                return fail(Outcome::Hostile, "sequences nested deeper than " +
                                                  std::to_string(DicomStructureCheck::MaxNesting) + " levels" + At(tagAt));
            stack.push_back({Frame::Kind::Sequence, kOpenEnd, enc});
            continue;
        }
        if (!fits(length)) return fail(Outcome::Hostile, "an element's length runs past its item or the data" + At(tagAt));

        Encoding inner = f.Enc;
        if (!sequence && length >= 8 && (!f.Enc.Explicit || unknownVr)) {
            // Without the VR in the data, DCMTK takes a sequence from its dictionary (and an
            // unknown VR from what the dictionary knows of the tag); read every value that
            // opens with an item as one, which covers them all.
            uint8_t peek[4];
            if (!in.Read(peek, 4)) return fail(Outcome::Hostile, "the data ends inside a value" + At(tagAt));
            if (unknownVr) inner = kImplicitLittle;
            sequence = U16(peek, inner.Big) == 0xFFFE && U16(peek + 2, inner.Big) == 0xE000;
            in.PutBack(peek, 4);
        }
        if (metaOnly && group == 0x0002 && element == 0x0010 && stack.size() == 1 && length <= 64) {
            std::string uid(length, '\0');
            if (!in.Read(reinterpret_cast<uint8_t*>(uid.data()), length))
                return fail(Outcome::Hostile, "the data ends inside a value" + At(tagAt));
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
            r.TransferSyntax = uid;
            continue;
        }
        if (sequence) {
            if (++depth > DicomStructureCheck::MaxNesting)
                return fail(Outcome::Hostile, "sequences nested deeper than " +
                                                  std::to_string(DicomStructureCheck::MaxNesting) + " levels" + At(tagAt));
            stack.push_back({Frame::Kind::Sequence, in.Position() + length, inner});
            continue;
        }
        if (!in.Skip(length)) return fail(Outcome::Hostile, "an element's length runs past the data" + At(tagAt));
    }
}

DicomStructureCheck::Verdict Refused(std::string why) { return {false, std::move(why)}; }

// The data set from the source's present position, in the declared encoding if there is
// one. Every other plain encoding is scanned too: a reading of the same bytes that DCMTK
// might take must not hide a deep nest either.
DicomStructureCheck::Verdict CheckDataSet(Source& source, uint64_t start, const std::string& transferSyntax) {
    std::optional<Encoding> declared;
    bool deflated = false;
    if (!transferSyntax.empty()) {
        const DcmXfer xfer(transferSyntax.c_str());
        if (xfer.getXfer() != EXS_Unknown) {
            declared = Encoding{xfer.isExplicitVR() != OFFalse, xfer.getByteOrder() == EBO_BigEndian};
            deflated = xfer.getStreamCompression() == ESC_zlib;
        }
    }
    if (deflated) {
        if (!source.Seek(start)) return Refused("the data could not be read");
        InflateSource inflated(source);
        Reader in(inflated);
        ScanResult r = Scan(in, *declared, false);
        if (r.Kind != Outcome::Sound) return Refused(r.Reason + " (deflated " + declared->Name() + ")");
        return {};
    }

    std::optional<ScanResult> declaredResult;
    std::optional<ScanResult> anySound;
    std::string firstBroken;
    for (const Encoding enc : {kExplicitLittle, kImplicitLittle, kExplicitBig}) {
        if (!source.Seek(start)) return Refused("the data could not be read");
        Reader in(source, start);
        ScanResult r = Scan(in, enc, false);
        const bool isDeclared = declared && declared->Explicit == enc.Explicit && declared->Big == enc.Big;
        if (!in.Error().empty()) return Refused(in.Error());
        if (r.Kind == Outcome::Hostile && (isDeclared || r.Reason.rfind("sequences nested", 0) == 0))
            return Refused(r.Reason + " (" + enc.Name() + ")");
        if (isDeclared) declaredResult = r;
        if (r.Kind == Outcome::Sound) anySound = r;
        else if (firstBroken.empty()) firstBroken = r.Reason + " (" + enc.Name() + ")";
    }
    if (declaredResult) {
        if (declaredResult->Kind != Outcome::Sound) return Refused(declaredResult->Reason + " (" + declared->Name() + ")");
        return {};
    }
    if (anySound) return {};
    return Refused(firstBroken);
}

DicomStructureCheck::Verdict CheckWhole(Source& source) {
    uint8_t head[132];
    if (!source.Seek(0)) return Refused("the data could not be read");
    const size_t got = source.ReadSome(head, sizeof head);
    if (!source.Error().empty()) return Refused(source.Error());
    uint64_t metaAt = 0;
    bool meta = false;
    if (got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0) {
        metaAt = 132;
        meta = true;
    } else if (got >= 8 && U16(head, false) == 0x0002) {
        meta = true;
    }
    if (!meta) return CheckDataSet(source, 0, "");

    // The meta group is explicit little endian; some writers use implicit, which DCMTK reads.
    Encoding metaEnc = kExplicitLittle;
    uint8_t first[6];
    if (!source.Seek(metaAt)) return Refused("the data could not be read");
    if (source.ReadSome(first, sizeof first) == sizeof first) {
        const uint8_t a = first[4], b = first[5];
        if (!(a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z')) metaEnc = kImplicitLittle;
    }
    if (!source.Seek(metaAt)) return Refused("the data could not be read");
    Reader in(source, metaAt);
    ScanResult m = Scan(in, metaEnc, true);
    if (m.Kind != Outcome::Sound) return Refused(m.Reason + " (file meta group)");
    return CheckDataSet(source, in.Position(), m.TransferSyntax);
}

} // namespace

DicomStructureCheck::Verdict DicomStructureCheck::File(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Refused(std::string("the file could not be opened: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refused("not a regular file");
    }
    FileSource source(fd, static_cast<uint64_t>(st.st_size));
    Verdict v = CheckWhole(source);
    ::close(fd);
    return v;
}

DicomStructureCheck::Verdict DicomStructureCheck::Bytes(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    return CheckWhole(source);
}

DicomStructureCheck::Verdict DicomStructureCheck::DataSet(std::span<const uint8_t> bytes,
                                                          const std::string& transferSyntaxUid) {
    MemorySource source(bytes);
    return CheckDataSet(source, 0, transferSyntaxUid);
}

} // namespace Platform::Imaging
