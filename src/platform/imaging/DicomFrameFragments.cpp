#include "platform/imaging/DicomFrameFragments.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace Platform::Imaging {

namespace {

struct Fragment {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

bool StartsFrame(const Fragment& f, DicomFrameFragments::StartMarker marker) {
    const uint8_t* d = f.data;
    if (marker == DicomFrameFragments::StartMarker::Jpeg) return f.size >= 2 && d[0] == 0xFF && d[1] == 0xD8;
    if (f.size >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51) return true;
    return f.size >= 8 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0x0C && d[4] == 0x6A && d[5] == 0x50;
}

} // namespace

std::optional<std::vector<uint8_t>> DicomFrameFragments::FrameBytes(DcmPixelSequence& pixels, uint32_t numberOfFrames,
                                                                    uint32_t frameIndex, StartMarker marker) {
    if (numberOfFrames == 0) numberOfFrames = 1;
    if (frameIndex >= numberOfFrames) return std::nullopt;
    const unsigned long items = pixels.card();
    if (items < 2) return std::nullopt;

    std::vector<Fragment> fragments;
    std::vector<uint8_t> offsetTable;
    for (unsigned long i = 0; i < items; ++i) {
        DcmPixelItem* item = nullptr;
        if (pixels.getItem(item, i).bad() || !item) return std::nullopt;
        Uint8* data = nullptr;
        Uint32 len = item->getLength();
        if (len > 0 && (item->getUint8Array(data).bad() || !data)) return std::nullopt;
        if (i == 0) offsetTable.assign(data, data + len);
        else fragments.push_back({data, len});
    }

    auto join = [&](size_t first, size_t last) {
        std::vector<uint8_t> out;
        for (size_t i = first; i < last; ++i) out.insert(out.end(), fragments[i].data, fragments[i].data + fragments[i].size);
        return out;
    };

    if (numberOfFrames == 1) return join(0, fragments.size());
    if (fragments.size() == numberOfFrames) return join(frameIndex, frameIndex + 1);

    std::vector<size_t> starts;
    if (offsetTable.size() >= 4 * static_cast<size_t>(numberOfFrames)) {
        // Offsets count from the first fragment's item tag; each item adds an 8-byte header.
        std::vector<uint64_t> positions;
        uint64_t pos = 0;
        for (const Fragment& f : fragments) {
            positions.push_back(pos);
            pos += 8 + static_cast<uint64_t>(f.size);
        }
        for (uint32_t k = 0; k < numberOfFrames; ++k) {
            const uint8_t* p = &offsetTable[4 * static_cast<size_t>(k)];
            uint64_t off = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
            size_t idx = 0;
            while (idx < positions.size() && positions[idx] != off) ++idx;
            if (idx == positions.size() || (!starts.empty() && idx <= starts.back())) return std::nullopt;
            starts.push_back(idx);
        }
    } else {
        for (size_t i = 0; i < fragments.size(); ++i) {
            if (StartsFrame(fragments[i], marker)) starts.push_back(i);
        }
        if (starts.size() != numberOfFrames || starts.front() != 0) return std::nullopt;
    }
    size_t first = starts[frameIndex];
    size_t last = frameIndex + 1 < starts.size() ? starts[frameIndex + 1] : fragments.size();
    return join(first, last);
}

} // namespace Platform::Imaging
