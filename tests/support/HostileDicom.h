#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TestKit {

// Hostile DICOM objects built byte by byte, so that no toolkit smooths them out.
struct HostileDicom {
    // A Part 10 file (preamble, meta group, explicit VR little endian) of a small secondary
    // capture whose data set holds `depth` sequences of undefined length, each in an item of
    // the one before: 36 bytes a level, so 8,000 levels make about 290 KB.
    static std::vector<uint8_t> NestedSequences(uint32_t depth, const std::string& sopInstance = "1.2.826.0.1.3680043.10.99.1");
    // The data set alone (no preamble or meta), as a peer sends it over an association.
    static std::vector<uint8_t> NestedSequencesDataSet(uint32_t depth, const std::string& sopInstance = "1.2.826.0.1.3680043.10.99.1");
    static std::filesystem::path WriteNestedSequences(const std::filesystem::path& file, uint32_t depth);

    // A Part 10 file in JPEG 2000 (lossless) of `frames` frames of 1x1 pixels, its encapsulated
    // pixel data split into `fragmentsPerFrame` fragments a frame, with an empty offset table.
    // The fragments hold no decodable code stream: a decoder refuses them, after finding them.
    static std::vector<uint8_t> ManyFragmentJpeg2000(uint32_t frames, uint32_t fragmentsPerFrame);

    // Appends an element in explicit VR little endian.
    static void Element(std::vector<uint8_t>& out, uint16_t group, uint16_t element, const char* vr,
                        const std::string& value);
};

} // namespace TestKit
