/*
 * Sorts the fragments of an encapsulated pixel sequence into frames and joins those of a requested
 * frame. Build walks the sequence once, sets the first item aside as the offset table and records
 * the index at which each frame starts; Frame copies from one start to the next. The table holds
 * pointers into the sequence, which must outlive it and stay unchanged.
 */
#include "platform/imaging/DicomFrameFragments.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>

namespace Platform::Imaging {

namespace {

// The size is tested before the bytes, so a short or empty fragment is no start and is not read
// past its end.
bool StartsFrame(const uint8_t* d, uint32_t size, DicomFrameFragments::StartMarker marker) {
    if (marker == DicomFrameFragments::StartMarker::Jpeg) return size >= 2 && d[0] == 0xFF && d[1] == 0xD8;
    if (size >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51) return true;
    return size >= 8 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0x0C && d[4] == 0x6A && d[5] == 0x50;
}

} // namespace

std::optional<DicomFrameFragments::Table> DicomFrameFragments::Table::Build(DcmPixelSequence& pixels,
                                                                           uint32_t numberOfFrames, StartMarker marker) {
    if (numberOfFrames == 0) numberOfFrames = 1;
    const unsigned long items = pixels.card();
    // The first item is the offset table, so a usable sequence has at least two.
    if (items < 2) return std::nullopt;

    Table t;
    t.mFragments.reserve(items - 1);
    const uint8_t* offsets = nullptr;
    uint32_t offsetsSize = 0;
    // Walked in order from item to item: getItem(i) seeks from the first item each time.
    DcmObject* at = nullptr;
    for (unsigned long i = 0; i < items; ++i) {
        at = pixels.nextInContainer(at);
        auto* item = dynamic_cast<DcmPixelItem*>(at);
        if (!item) return std::nullopt;
        Uint8* data = nullptr;
        const Uint32 len = item->getLength();
        // An empty item is allowed and keeps a null pointer with size 0.
        if (len > 0 && (item->getUint8Array(data).bad() || !data)) return std::nullopt;
        if (i == 0) {
            offsets = data;
            offsetsSize = len;
        } else {
            t.mFragments.push_back({data, len});
        }
    }

    if (numberOfFrames == 1) {
        t.mStarts = {0};
        return t;
    }
    // One fragment per frame needs no offsets, so the table is not consulted here, even when
    // filled.
    if (t.mFragments.size() == numberOfFrames) {
        for (size_t i = 0; i < numberOfFrames; ++i) t.mStarts.push_back(i);
        return t;
    }
    t.mStarts.reserve(numberOfFrames);
    if (offsetsSize >= 4 * static_cast<uint64_t>(numberOfFrames)) {
        // Offsets count from the first fragment's item tag; each item adds an 8-byte header.
        std::vector<uint64_t> positions;
        positions.reserve(t.mFragments.size());
        uint64_t pos = 0;
        // Fragments of 100, 50 and 60 bytes sit at 0, 108 and 166; offsets 0 and 166 then give two
        // frames starting at fragments 0 and 2.
        for (const Fragment& f : t.mFragments) {
            positions.push_back(pos);
            pos += 8 + static_cast<uint64_t>(f.size);
        }
        for (uint32_t k = 0; k < numberOfFrames; ++k) {
            const uint8_t* p = offsets + 4 * static_cast<size_t>(k);
            const uint64_t off = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
            const auto at = std::lower_bound(positions.begin(), positions.end(), off);
            // An offset has to hit the start of a fragment exactly.
            if (at == positions.end() || *at != off) return std::nullopt;
            const size_t idx = static_cast<size_t>(at - positions.begin());
            // Starts must strictly increase, so that every frame has at least one fragment.
            if (!t.mStarts.empty() && idx <= t.mStarts.back()) return std::nullopt;
            t.mStarts.push_back(idx);
        }
    } else {
        for (size_t i = 0; i < t.mFragments.size(); ++i) {
            if (StartsFrame(t.mFragments[i].data, t.mFragments[i].size, marker)) t.mStarts.push_back(i);
        }
        // At least two frames are expected here, so an empty list fails the count before front()
        // is reached. Fragment 0 must be a start, or its bytes would belong to no frame.
        if (t.mStarts.size() != numberOfFrames || t.mStarts.front() != 0) return std::nullopt;
    }
    return t;
}

std::vector<uint8_t> DicomFrameFragments::Table::Frame(uint32_t frameIndex) const {
    const size_t first = mStarts[frameIndex];
    // The last frame runs to the end of the fragments.
    const size_t last = frameIndex + 1 < mStarts.size() ? mStarts[frameIndex + 1] : mFragments.size();
    size_t size = 0;
    for (size_t i = first; i < last; ++i) size += mFragments[i].size;
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = first; i < last; ++i) out.insert(out.end(), mFragments[i].data, mFragments[i].data + mFragments[i].size);
    return out;
}

std::optional<std::vector<uint8_t>> DicomFrameFragments::FrameBytes(DcmPixelSequence& pixels, uint32_t numberOfFrames,
                                                                    uint32_t frameIndex, StartMarker marker) {
    if (numberOfFrames == 0) numberOfFrames = 1;
    if (frameIndex >= numberOfFrames) return std::nullopt;
    // Builds a new table per call; to read many frames, keep one Table instead.
    const auto table = Table::Build(pixels, numberOfFrames, marker);
    if (!table) return std::nullopt;
    return table->Frame(frameIndex);
}

} // namespace Platform::Imaging
