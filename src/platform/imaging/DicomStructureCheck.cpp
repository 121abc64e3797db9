#include "platform/imaging/DicomStructureCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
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
    InflateSource(Source& under, uint64_t bound) : mUnder(under), mBound(bound) {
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
        if (mTotal > mBound) {
            mError = "the deflated data set inflates to more than " + Size(mBound);
            mOk = false;
            mPastBound = true;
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
    bool PastBound() const { return mPastBound; }

private:
    static std::string Size(uint64_t bytes) {
        if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
        if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
        return std::to_string(bytes) + " bytes";
    }

    Source& mUnder;
    uint64_t mBound;
    bool mPastBound = false;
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
    const char* Name() const {
        if (Explicit) return Big ? "explicit VR big endian" : "explicit VR little endian";
        return Big ? "implicit VR big endian" : "implicit VR little endian";
    }
};

constexpr Encoding kExplicitLittle{true, false};
constexpr Encoding kImplicitLittle{false, false};

Encoding EncodingOf(E_TransferSyntax xfer) {
    const DcmXfer x(xfer);
    return {x.isExplicitVR() != OFFalse, x.getByteOrder() == EBO_BigEndian};
}

uint16_t U16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
uint32_t U32(const uint8_t* p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// What DCMTK makes of the two VR characters of an explicit VR element: the VR it keeps and
// whether a 4-byte length follows two reserved bytes. A character pair it does not know is
// EVR_UNKNOWN (4-byte length) when both are upper-case letters and EVR_UNKNOWN2B (2-byte
// length) otherwise; DcmVR's own table says which. Each pair is looked up there the first
// time it is met and kept: data sets use a few dozen pairs, and DcmVR searches its table by
// name, so looking up all 65,536 at once made the first checked read of a process wait
// about 30 ms. Threads that meet a new pair at once each store the same answer.
class VrTable {
public:
    DcmEVR Evr(uint32_t pair, bool& longLength) {
        uint16_t entry = mEntries[pair].load(std::memory_order_relaxed);
        if (entry == 0) {
            const char name[3] = {char(pair >> 8), char(pair & 0xFF), 0};
            const DcmEVR evr = DcmVR(name).getEVR();
            const bool longer = evr != EVR_na && DcmVR(evr).usesExtendedLengthEncoding();
            entry = static_cast<uint16_t>(kKnown | (longer ? kLong : 0) | static_cast<uint8_t>(evr));
            mEntries[pair].store(entry, std::memory_order_relaxed);
        }
        longLength = (entry & kLong) != 0;
        return static_cast<DcmEVR>(entry & 0xFF);
    }

private:
    static constexpr uint16_t kKnown = 0x100;
    static constexpr uint16_t kLong = 0x200;
    std::array<std::atomic<uint16_t>, 65536> mEntries{};
};
VrTable& Vrs() {
    static VrTable table;
    return table;
}

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000, kItemEnd = 0xE00D, kSequenceEnd = 0xE0DD;
bool IsPixelData(uint16_t group, uint16_t element) { return group == 0x7FE0 && element == 0x0010; }
bool IsPrivateData(uint16_t group, uint16_t element) { return (group & 1) && element >= 0x1000; }

enum class Outcome { Sound, Broken, Hostile };

struct ScanResult {
    Outcome Kind = Outcome::Sound;
    std::string Reason;
};

struct Frame {
    enum class Kind { DataSet, Item, Sequence, Fragments } What;
    uint64_t End; // kOpenEnd: undefined length (or the outermost data set)
    Encoding Enc;
    uint64_t Limit = kOpenEnd; // the nearest defined end of this frame and those around it
};

std::string At(uint64_t pos) { return " at byte " + std::to_string(pos); }

// One element's header as DCMTK's DcmItem::readTagAndLength reads it in a data set or item.
struct Header {
    uint16_t Group = 0;
    uint16_t Element = 0;
    DcmEVR Vr = EVR_UNKNOWN; // explicit VR: from the data; implicit VR: not yet known
    uint32_t Length = 0;
    uint64_t At = 0;
    bool Delimiter() const { return Group == kItemGroup && (Element == kItem || Element == kItemEnd || Element == kSequenceEnd); }
};

enum class HeaderRead { Ok, End, Short };

HeaderRead ReadHeader(Reader& in, Encoding enc, Header& h) {
    uint8_t b[8];
    h.At = in.Position();
    const size_t got = in.ReadSome(b, 4);
    if (got == 0) return HeaderRead::End;
    if (got < 4) return HeaderRead::Short;
    h.Group = U16(b, enc.Big);
    h.Element = U16(b + 2, enc.Big);
    if (h.Delimiter() || !enc.Explicit) {
        // Items and delimiters carry no VR in any encoding.
        if (!in.Read(b, 4)) return HeaderRead::Short;
        h.Vr = h.Delimiter() ? EVR_na : EVR_UNKNOWN;
        h.Length = U32(b, enc.Big);
        return HeaderRead::Ok;
    }
    if (!in.Read(b, 2)) return HeaderRead::Short;
    const uint32_t pair = uint32_t(b[0]) << 8 | b[1];
    bool longLength = false;
    h.Vr = Vrs().Evr(pair, longLength);
    // DCMTK's own mend of a known writer's error: "OX" on Pixel Data is OW.
    if (IsPixelData(h.Group, h.Element) && b[0] == 'O' && b[1] == 'X') h.Vr = EVR_OW;
    if (h.Vr == EVR_na) {
        // "na" in the data: DCMTK reads a 4-byte length without reserved bytes.
        if (!in.Read(b, 4)) return HeaderRead::Short;
        h.Length = U32(b, enc.Big);
    } else if (longLength) {
        if (!in.Read(b, 6)) return HeaderRead::Short;
        h.Length = U32(b + 2, enc.Big);
    } else {
        if (!in.Read(b, 2)) return HeaderRead::Short;
        h.Length = U16(b, enc.Big);
    }
    return HeaderRead::Ok;
}

// How DCMTK 3.6.7 reads an element's value (DcmItem::newDicomElement and the classes it makes),
// given the VR it keeps: from the data in explicit VR, from its data dictionary in implicit VR.
struct Reading {
    enum class How { Value, Sequence, Fragments, Fails } What = How::Value;
    Encoding Inner;
};

Reading ReadingOf(uint16_t group, uint16_t element, DcmEVR vr, bool undefined, Encoding enc) {
    if (vr == EVR_SQ) return {Reading::How::Sequence, enc};
    if (!undefined) return {Reading::How::Value, enc};
    // Encapsulated pixel data: a list of fragments, not of items.
    if (vr == EVR_px || (IsPixelData(group, element) && (vr == EVR_OB || vr == EVR_OW || vr == EVR_ox)))
        return {Reading::How::Fragments, enc};
    // An undefined-length UN, or a VR DCMTK does not know, is a sequence whose items are in
    // implicit VR little endian (CP-246), whatever the data set's encoding.
    if (vr == EVR_UN || vr == EVR_UNKNOWN) return {Reading::How::Sequence, kImplicitLittle};
    // Any other VR of undefined length: DCMTK tries to read 4 GiB and stops with an error.
    return {Reading::How::Fails, enc};
}

// The elements DCMTK passes over while it sorts each element into its data set or item
// (DcmItem::insert walks back from the last element): nothing for elements in ascending tag
// order, quadratic for elements in descending order. Kept per open data set or item.
class TagOrder {
public:
    void Clear() { mTags.clear(); }
    // The steps of this element's insertion.
    uint64_t Insert(uint32_t tag) {
        if (mTags.empty() || tag > mTags.back()) {
            mTags.push_back(tag);
            return 0;
        }
        const auto at = std::lower_bound(mTags.begin(), mTags.end(), tag);
        const uint64_t passed = static_cast<uint64_t>(mTags.end() - at);
        if (*at != tag) mTags.insert(at, tag); // a second element of a tag is dropped
        return passed;
    }

private:
    std::vector<uint32_t> mTags;
};

std::string Bound(uint64_t n) { return std::to_string(n); }

// Counts, depth and the sorting cost over one scan; each refusal names its bound.
struct Budget {
    uint64_t Elements = 0;
    uint64_t OrderSteps = 0;
    uint32_t Depth = 0;
    std::optional<std::string> Element(uint64_t at) {
        if (++Elements > DicomStructureCheck::MaxElements)
            return "more than " + Bound(DicomStructureCheck::MaxElements) + " elements" + At(at);
        return std::nullopt;
    }
    std::optional<std::string> Ordered(TagOrder& order, uint16_t group, uint16_t element, uint64_t at) {
        OrderSteps += order.Insert(uint32_t(group) << 16 | element);
        if (OrderSteps > DicomStructureCheck::MaxOrderSteps)
            return "elements so far out of tag order that sorting them would take more than " +
                   Bound(DicomStructureCheck::MaxOrderSteps) + " steps" + At(at);
        return std::nullopt;
    }
    std::optional<std::string> Deeper(uint64_t at) {
        if (++Depth > DicomStructureCheck::MaxNesting)
            return "sequences nested deeper than " + Bound(DicomStructureCheck::MaxNesting) + " levels" + At(at);
        return std::nullopt;
    }
};

// The data set from the reader's position, in one encoding, as DCMTK reads it: DcmItem,
// DcmSequenceOfItems and DcmPixelSequence, with their recursion turned into a stack.
ScanResult Scan(Reader& in, Encoding encoding) {
    ScanResult r;
    auto fail = [&](Outcome kind, std::string why) {
        r.Kind = kind;
        r.Reason = in.Error().empty() ? std::move(why) : in.Error();
        return r;
    };
    // A source that stopped (a bound, a corrupt stream, a read error) reads as an end: the
    // data set ends here only when the source has no error.
    auto sound = [&] {
        if (!in.Error().empty()) return fail(Outcome::Hostile, in.Error());
        return r;
    };
    const std::optional<uint64_t> dataEnd = in.End();
    std::vector<Frame> stack;
    std::vector<TagOrder> orders; // one per stack level, reused
    stack.reserve(2 * DicomStructureCheck::MaxNesting + 4);
    orders.resize(2 * DicomStructureCheck::MaxNesting + 4);
    stack.push_back({Frame::Kind::DataSet, kOpenEnd, encoding});
    orders[0].Clear();
    Budget budget;
    // The dictionary's VRs of the tags asked for so far (sequences repeat the same few).
    std::array<std::pair<uint32_t, DcmEVR>, 64> dictionary;
    dictionary.fill({0xFFFFFFFFu, EVR_UNKNOWN});
    auto dictionaryVr = [&](uint16_t group, uint16_t element) {
        const uint32_t tag = uint32_t(group) << 16 | element;
        auto& slot = dictionary[(tag ^ (tag >> 11)) & 63];
        if (slot.first != tag) slot = {tag, DcmTag(group, element).getEVR()};
        return slot.second;
    };
    stack.back().Limit = dataEnd ? *dataEnd : kOpenEnd;
    // A value (or item) of this length starting here stays inside the data and every
    // defined-length item and sequence around it (each frame's end was checked against those
    // around it when it was opened, so the nearest one bounds them all).
    auto fits = [&](uint64_t length) { return in.Position() + length <= stack.back().Limit; };
    auto push = [&](Frame f) {
        f.Limit = std::min(stack.back().Limit, f.End);
        stack.push_back(f);
        if (stack.size() > orders.size()) orders.resize(stack.size());
        orders[stack.size() - 1].Clear();
    };

    uint8_t head[8];
    for (;;) {
        Frame& f = stack.back();
        if (f.End != kOpenEnd && in.Position() >= f.End) {
            // A defined-length item or sequence is complete.
            if (f.What == Frame::Kind::Sequence) --budget.Depth;
            stack.pop_back();
            continue;
        }
        const bool big = f.Enc.Big;

        if (f.What == Frame::Kind::Sequence || f.What == Frame::Kind::Fragments) {
            const uint64_t tagAt = in.Position();
            if (!in.Read(head, 8)) return fail(Outcome::Hostile, "the data ends inside a sequence" + At(tagAt));
            const uint16_t group = U16(head, big);
            const uint16_t element = U16(head + 2, big);
            const uint32_t length = U32(head + 4, big);
            if (group == kItemGroup && element == kSequenceEnd) {
                if (f.End != kOpenEnd)
                    return fail(Outcome::Broken, "a sequence delimiter inside a sequence of defined length" + At(tagAt));
                if (f.What == Frame::Kind::Sequence) --budget.Depth;
                stack.pop_back();
                continue;
            }
            if (group != kItemGroup || element != kItem)
                return fail(Outcome::Broken, "an element that is not an item inside a sequence" + At(tagAt));
            if (auto why = budget.Element(tagAt)) return fail(Outcome::Hostile, *why);
            if (!fits(0)) return fail(Outcome::Hostile, "an item header runs past its sequence" + At(tagAt));
            if (f.What == Frame::Kind::Fragments) {
                if (length == kUndefinedLength)
                    return fail(Outcome::Broken, "a pixel data fragment of undefined length" + At(tagAt));
                if (!fits(length) || !in.Skip(length))
                    return fail(Outcome::Hostile, "a pixel data fragment runs past the data" + At(tagAt));
                continue;
            }
            if (length != kUndefinedLength && !fits(length))
                return fail(Outcome::Hostile, "an item runs past its sequence or the data" + At(tagAt));
            push({Frame::Kind::Item, length == kUndefinedLength ? kOpenEnd : in.Position() + length, f.Enc});
            continue;
        }

        // Inside a data set or an item.
        Header h;
        const HeaderRead got = ReadHeader(in, f.Enc, h);
        if (got == HeaderRead::End && stack.size() == 1) return sound();
        if (got != HeaderRead::Ok) {
            // A few trailing bytes after the last element: DCMTK stops there, at the end.
            if (stack.size() == 1 && in.Error().empty()) return r;
            return fail(Outcome::Hostile, "the data ends inside a sequence or item" + At(h.At));
        }
        if (!fits(0)) return fail(Outcome::Hostile, "an element header runs past its item" + At(h.At));
        if (h.Group == kItemGroup) {
            if (h.Delimiter() && h.Element == kItemEnd) {
                // DCMTK ends the item here, whatever its length said; at the outermost level it
                // ends the data set, and reads nothing after it.
                if (stack.size() == 1) return sound();
                stack.pop_back();
                continue;
            }
            return fail(Outcome::Broken, "a misplaced item or sequence delimiter" + At(h.At));
        }
        if (auto why = budget.Element(h.At)) return fail(Outcome::Hostile, *why);
        if (auto why = budget.Ordered(orders[stack.size() - 1], h.Group, h.Element, h.At))
            return fail(Outcome::Hostile, *why);

        const bool undefined = h.Length == kUndefinedLength;
        DcmEVR vr = h.Vr;
        if (!f.Enc.Explicit) {
            // Implicit VR: DCMTK takes the VR from its dictionary. Only sequences and
            // undefined lengths matter here, so the dictionary is asked only when the value
            // opens like a sequence or its length is undefined.
            bool askDictionary = undefined;
            if (!undefined && h.Length > 0) {
                uint8_t peek[4];
                const size_t n = in.ReadSome(peek, 4);
                if (n == 4) {
                    const uint16_t g = U16(peek, big), e = U16(peek + 2, big);
                    askDictionary = g == kItemGroup && (e == kItem || e == kSequenceEnd);
                }
                in.PutBack(peek, n);
            }
            if (askDictionary) {
                if (IsPrivateData(h.Group, h.Element)) {
                    // Its VR depends on a private creator and DCMTK's private dictionary: a
                    // defined length that opens with an item is read as the sequence it may
                    // be; an undefined one is a sequence either way (in this encoding if the
                    // dictionary says SQ, in implicit little endian if it knows nothing),
                    // which only big endian cannot tell apart.
                    if (undefined && f.Enc.Big)
                        return fail(Outcome::Broken, "a private element of undefined length in implicit VR big endian" + At(h.At));
                    vr = undefined ? EVR_UNKNOWN : EVR_SQ;
                } else {
                    vr = dictionaryVr(h.Group, h.Element);
                }
            }
        }
        const Reading reading = ReadingOf(h.Group, h.Element, vr, undefined, f.Enc);
        switch (reading.What) {
            case Reading::How::Fails:
                return fail(Outcome::Broken, "an element of undefined length that is neither a sequence nor pixel data" + At(h.At));
            case Reading::How::Fragments:
                push({Frame::Kind::Fragments, kOpenEnd, f.Enc});
                continue;
            case Reading::How::Sequence:
                if (auto why = budget.Deeper(h.At)) return fail(Outcome::Hostile, *why);
                if (!undefined && !fits(h.Length))
                    return fail(Outcome::Hostile, "an element's length runs past its item or the data" + At(h.At));
                push({Frame::Kind::Sequence, undefined ? kOpenEnd : in.Position() + h.Length, reading.Inner});
                continue;
            case Reading::How::Value:
                if (!fits(h.Length) || !in.Skip(h.Length))
                    return fail(Outcome::Hostile, "an element's length runs past its item or the data" + At(h.At));
                continue;
        }
    }
}

// DcmItem::checkTransferSyntax: how DCMTK guesses the encoding of a meta group or of a data
// set without one, from the first six bytes.
class EncodingGuess : public DcmItem {
public:
    E_TransferSyntax Of(const uint8_t* bytes, size_t n) {
        if (n < 6) return EXS_LittleEndianExplicit;
        DcmInputBufferStream in;
        in.setBuffer(bytes, 6);
        in.setEos();
        return checkTransferSyntax(in);
    }
};

E_TransferSyntax GuessAt(Source& source, uint64_t pos) {
    uint8_t bytes[6];
    size_t n = 0;
    if (source.Seek(pos)) n = source.ReadSome(bytes, sizeof bytes);
    return EncodingGuess().Of(bytes, n);
}

DicomStructureCheck::Verdict Refused(std::string why) { return {false, std::move(why)}; }

DicomStructureCheck::Verdict CheckDataSet(Source& source, uint64_t start, E_TransferSyntax xfer, uint64_t maxInflated) {
    if (xfer == EXS_Unknown) xfer = GuessAt(source, start);
    if (!source.Error().empty()) return Refused(source.Error());
    const DcmXfer x(xfer);
    const Encoding enc = EncodingOf(xfer);
    if (!source.Seek(start)) return Refused("the data could not be read");
    if (x.getStreamCompression() == ESC_zlib) {
        InflateSource inflated(source, maxInflated);
        Reader in(inflated);
        ScanResult r = Scan(in, enc);
        if (r.Kind == Outcome::Sound && !inflated.Error().empty()) r = {Outcome::Hostile, inflated.Error()};
        if (r.Kind != Outcome::Sound) {
            DicomStructureCheck::Verdict v = Refused(r.Reason + " (deflated " + enc.Name() + ")");
            v.PastInflatedBound = inflated.PastBound();
            return v;
        }
        return {};
    }
    if (x.getStreamCompression() != ESC_none) return Refused("a stream compression DCMTK cannot read");
    Reader in(source, start);
    ScanResult r = Scan(in, enc);
    if (!in.Error().empty()) return Refused(in.Error());
    if (r.Kind != Outcome::Sound) return Refused(r.Reason + " (" + enc.Name() + ")");
    return {};
}

bool MetaTagFollows(Reader& in) {
    uint8_t b[2];
    const size_t n = in.ReadSome(b, 2);
    in.PutBack(b, n);
    return n == 2 && ((b[0] == 0x02 && b[1] == 0x00) || (b[0] == 0x00 && b[1] == 0x02));
}

struct MetaResult {
    ScanResult Scan;
    uint64_t End = 0;
};

// The file meta group as DcmMetaInfo::read delimits it: up to the end its group length
// (0002,0000) gives, when that comes first, and otherwise as long as the next tag is in
// group 0002. Whatever lies inside that end is read as meta group (in the meta group's own
// encoding), whatever its group; whatever follows is the data set, whatever its group. A real
// meta group holds only plain values, so a sequence, an undefined length, a delimiter, or in
// implicit VR a value that opens like a sequence, is refused rather than followed: what this
// passes DCMTK reads flat.
MetaResult ScanMeta(Reader& in, Encoding enc) {
    MetaResult m;
    auto fail = [&](Outcome kind, std::string why) {
        m.Scan.Kind = kind;
        m.Scan.Reason = in.Error().empty() ? std::move(why) : in.Error();
        return m;
    };
    const std::optional<uint64_t> dataEnd = in.End();
    TagOrder order;
    Budget budget;
    std::optional<uint64_t> metaEnd;
    const uint64_t metaStart = in.Position();
    bool first = true;
    for (;;) {
        if (metaEnd ? in.Position() >= *metaEnd : !first && !MetaTagFollows(in)) break;
        Header h;
        const HeaderRead got = ReadHeader(in, enc, h);
        if (got == HeaderRead::End) break;
        if (got == HeaderRead::Short) return fail(Outcome::Broken, "the data ends inside the file meta group" + At(h.At));
        if (h.Group == kItemGroup) return fail(Outcome::Broken, "a delimiter in the file meta group" + At(h.At));
        if (auto why = budget.Element(h.At)) return fail(Outcome::Hostile, *why);
        if (auto why = budget.Ordered(order, h.Group, h.Element, h.At)) return fail(Outcome::Hostile, *why);
        DcmEVR vr = h.Vr;
        if (!enc.Explicit) vr = DcmTag(h.Group, h.Element).getEVR();
        if (vr == EVR_SQ || h.Length == kUndefinedLength)
            return fail(Outcome::Broken, "a sequence or an undefined length in the file meta group" + At(h.At));
        if (dataEnd && in.Position() + h.Length > *dataEnd)
            return fail(Outcome::Hostile, "an element's length runs past the data" + At(h.At));
        if (!enc.Explicit && h.Length >= 8) {
            // A private element's VR may come from a dictionary this scan does not share.
            uint8_t peek[4];
            const size_t n = in.ReadSome(peek, 4);
            const bool opensItem = n == 4 && U16(peek, enc.Big) == kItemGroup &&
                                   (U16(peek + 2, enc.Big) == kItem || U16(peek + 2, enc.Big) == kSequenceEnd);
            in.PutBack(peek, n);
            if (opensItem) return fail(Outcome::Broken, "a value that may be a sequence in the file meta group" + At(h.At));
        }
        const bool groupLength = first && h.Group == 0x0002 && h.Element == 0x0000 && h.Length >= 4;
        first = false;
        if (groupLength) {
            uint8_t value[4];
            if (!in.Read(value, 4) || !in.Skip(h.Length - 4))
                return fail(Outcome::Hostile, "the data ends inside a value" + At(h.At));
            // DCMTK adds the group length to the bytes read so far in 32 bits; a sum of
            // 0xFFFFFFFF means no end at all.
            const uint32_t read = static_cast<uint32_t>(in.Position() - metaStart);
            const uint32_t total = read + U32(value, enc.Big);
            if (total != kUndefinedLength) metaEnd = metaStart + total;
        } else if (!in.Skip(h.Length)) {
            return fail(Outcome::Hostile, "an element's length runs past the data" + At(h.At));
        }
    }
    m.End = in.Position();
    return m;
}

// A window of a source as DCMTK's input stream, for DCMTK's own reading of a meta group.
class WindowProducer final : public DcmProducer {
public:
    WindowProducer(Source& source, uint64_t end) : mSource(source), mEnd(end) {}
    OFBool good() const override { return mOk; }
    OFCondition status() const override { return mOk ? EC_Normal : EC_InvalidStream; }
    OFBool eos() override { return mPos >= mEnd; }
    offile_off_t avail() override { return static_cast<offile_off_t>(mEnd - mPos); }
    offile_off_t read(void* buf, offile_off_t buflen) override {
        const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(buflen), mEnd - mPos);
        size_t got = 0;
        if (want > 0 && mSource.Seek(mPos)) got = mSource.ReadSome(static_cast<uint8_t*>(buf), want);
        if (got < want) mOk = false;
        mPos += got;
        return static_cast<offile_off_t>(got);
    }
    offile_off_t skip(offile_off_t skiplen) override {
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(skiplen), mEnd - mPos);
        mPos += take;
        return static_cast<offile_off_t>(take);
    }
    void putback(offile_off_t num) override { mPos -= std::min<uint64_t>(static_cast<uint64_t>(num), mPos); }

private:
    Source& mSource;
    uint64_t mEnd;
    uint64_t mPos = 0;
    bool mOk = true;
};

struct WindowHolder {
    WindowHolder(Source& source, uint64_t end) : Producer(source, end) {}
    WindowProducer Producer;
};

// A value longer than DCMTK's read length is left where it is, as a file stream leaves it,
// and read through a new window only when asked for.
class WindowStream final : private WindowHolder, public DcmInputStream {
public:
    WindowStream(Source& source, uint64_t end) : WindowHolder(source, end), DcmInputStream(&Producer), mSource(source), mEnd(end) {}
    DcmInputStreamFactory* newFactory() const override;

private:
    Source& mSource;
    uint64_t mEnd;
};

class WindowFactory final : public DcmInputStreamFactory {
public:
    WindowFactory(Source& source, uint64_t end, uint64_t at) : mSource(source), mEnd(end), mAt(at) {}
    DcmInputStream* create() const override {
        auto* stream = new WindowStream(mSource, mEnd);
        stream->skip(static_cast<offile_off_t>(mAt));
        return stream;
    }
    DcmInputStreamFactory* clone() const override { return new WindowFactory(*this); }
    DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

private:
    Source& mSource;
    uint64_t mEnd;
    uint64_t mAt;
};

DcmInputStreamFactory* WindowStream::newFactory() const {
    return new WindowFactory(mSource, mEnd, static_cast<uint64_t>(tell()));
}

struct DcmtkMeta {
    bool Read = false;
    uint64_t End = 0;
    E_TransferSyntax Xfer = EXS_Unknown;
    bool Named = false;
};

// The meta group as DcmFileFormat reads it before the data set, over the file from its first
// byte but only up to a few bytes past where the scan ended the group (enough to see the next
// tag), so that DCMTK never reads an element here the scan did not see flat. Read for the meta
// group alone, DcmFileFormat stops where the group ends and answers whether the group names a
// syntax it knows (refusing it as a meta-only file when not); which syntax is then asked of
// the element it kept as DcmFileFormat asks it: a UI's value, as DcmUniqueIdentifier gives it,
// named by UID or by name to DcmXfer.
DcmtkMeta ReadMetaAsDcmtk(Source& source, uint64_t scanEnd) {
    constexpr uint64_t kLookAhead = 16;
    DcmtkMeta out;
    WindowStream in(source, std::min(source.Size().value_or(scanEnd), scanEnd + kLookAhead));
    DcmFileFormat file;
    file.setReadMode(ERM_metaOnly);
    file.transferInit();
    const OFCondition cond = file.read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    out.End = static_cast<uint64_t>(in.tell());
    out.Read = cond.good() || cond == EC_FileMetaInfoHeaderMissing;
    out.Named = cond.good();
    DcmMetaInfo* meta = file.getMetaInfo();
    DcmStack stack;
    if (!out.Read || !meta || meta->isEmpty() || meta->search(DCM_TransferSyntaxUID, stack).bad()) return out;
    auto* element = static_cast<DcmElement*>(stack.top());
    if (element->ident() != EVR_UI) return out;
    char* id = nullptr;
    element->getString(id);
    out.Xfer = DcmXfer(id).getXfer();
    return out;
}

DicomStructureCheck::Verdict CheckWhole(Source& source, uint64_t maxInflated) {
    uint8_t head[132];
    if (!source.Seek(0)) return Refused("the data could not be read");
    const size_t got = source.ReadSome(head, sizeof head);
    if (!source.Error().empty()) return Refused(source.Error());
    const uint64_t at = got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0 ? 132 : 0;
    // DcmMetaInfo: a meta group is there when the next tag is in group 0002, read in either
    // byte order; its encoding is guessed from its first element like a bare data set's.
    if (!source.Seek(at)) return Refused("the data could not be read");
    Reader probe(source, at);
    if (!MetaTagFollows(probe)) return CheckDataSet(source, at, EXS_Unknown, maxInflated);
    const Encoding metaEnc = EncodingOf(GuessAt(source, at));
    if (!source.Error().empty()) return Refused(source.Error());
    if (!source.Seek(at)) return Refused("the data could not be read");
    Reader in(source, at);
    MetaResult m = ScanMeta(in, metaEnc);
    if (!in.Error().empty()) return Refused(in.Error());
    if (m.Scan.Kind != Outcome::Sound) return Refused(m.Scan.Reason + " (file meta group)");
    // The data set is read where, and in the syntax, DCMTK will read it: the one the meta
    // group names as DCMTK reads that name, or DCMTK's guess from the data set's first bytes.
    const DcmtkMeta dcmtk = ReadMetaAsDcmtk(source, m.End);
    if (!source.Error().empty()) return Refused(source.Error());
    if (!dcmtk.Read) return Refused("a file meta group DCMTK cannot read" + At(at));
    if (dcmtk.Named != (dcmtk.Xfer != EXS_Unknown))
        return Refused("a file meta group whose transfer syntax is unclear" + At(at));
    if (dcmtk.End != m.End) return Refused("a file meta group whose end is unclear" + At(std::min(dcmtk.End, m.End)));
    return CheckDataSet(source, m.End, dcmtk.Xfer, maxInflated);
}

} // namespace

DicomStructureCheck::Verdict DicomStructureCheck::File(const std::filesystem::path& path, uint64_t maxInflatedBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Refused(std::string("the file could not be opened: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refused("not a regular file");
    }
    FileSource source(fd, static_cast<uint64_t>(st.st_size));
    Verdict v = CheckWhole(source, maxInflatedBytes);
    ::close(fd);
    return v;
}

DicomStructureCheck::Verdict DicomStructureCheck::Bytes(std::span<const uint8_t> bytes, uint64_t maxInflatedBytes) {
    MemorySource source(bytes);
    return CheckWhole(source, maxInflatedBytes);
}

DicomStructureCheck::Verdict DicomStructureCheck::DataSet(std::span<const uint8_t> bytes,
                                                          const std::string& transferSyntaxUid,
                                                          uint64_t maxInflatedBytes) {
    MemorySource source(bytes);
    return CheckDataSet(source, 0, DcmXfer(transferSyntaxUid.c_str()).getXfer(), maxInflatedBytes);
}

} // namespace Platform::Imaging
