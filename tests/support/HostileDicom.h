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

    // A Part 10 file (explicit VR little endian) whose Pixel Data (7FE0,0010) has the given VR
    // and an undefined length, and opens `depth` nested sequences, each of one item of defined
    // length: with SQ each level is Pixel Data as SQ again (28 bytes a level: 20,000 levels
    // make about 560 KB); with UN or a VR DCMTK does not know ("ZZ"), DCMTK reads its items in
    // implicit VR little endian, where each further level is an undefined-length private
    // element (24 bytes a level). Read as encapsulated fragments, the whole nest is the first
    // fragment.
    static std::vector<uint8_t> PixelDataNest(uint32_t depth, const char* vr);
    // A Part 10 file whose meta group length ends the group after its transfer syntax
    // (implicit VR little endian), followed by a group 0002 element that, read in explicit VR
    // as a meta group would be, is one long OB value to the end of the file, but read in the
    // data set's implicit VR is a value of 16,975 bytes followed by `depth` nested sequences
    // (32 bytes a level: 20,005 levels make about 657 KB).
    static std::vector<uint8_t> MetaGroupLengthHiding(uint32_t depth);
    static std::filesystem::path Write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

    // A Part 10 file whose meta group holds the transfer syntax elements (0002,0010) given,
    // each with its VR and its value as it is (whitespace, NULs, length), over a data set that
    // reads as one harmless value in one syntax and nests `depth` sequences in another:
    // - deflated: a deflated stream that, read as it is (in implicit VR little endian, which
    //   DCMTK's guess gives for its first bytes), is one value to its end, and inflated
    //   (explicit VR little endian) holds the nest;
    // - otherwise explicit VR little endian (DCMTK's guess) holding the nest, whose first
    //   element read in implicit VR is one value to the end.
    // So a file whose syntax DCMTK reads as deflated, or reads as no syntax it knows, hides the
    // nest from any reading that takes the value as implicit VR or as no syntax instead.
    struct SyntaxElement {
        std::string Vr;
        std::string Value;
    };
    static std::vector<uint8_t> SyntaxHiding(const std::vector<SyntaxElement>& syntax, bool deflated, uint32_t depth);
    // The same meta group over a data set that nests only in implicit VR little endian: its
    // first element, (0042,0011) with "OB" where implicit VR has its length, is in explicit VR
    // (DCMTK's guess from those bytes) one value to the end, and in implicit VR a value of
    // 16,975 bytes followed by `depth` nested sequences. So a file whose syntax DCMTK reads as
    // implicit VR hides the nest from a reading that takes the value as no syntax it knows.
    static std::vector<uint8_t> ImplicitSyntaxHiding(const std::vector<SyntaxElement>& syntax, uint32_t depth);
    // The shapes of it as files a person may drop into the inbox, each deep enough to overflow
    // DCMTK's stack: a deflated data set of 20,000 levels (about 3 KB) whose syntax UID ends
    // in a tab, or has a space inside it; a file of 11,000 levels (about 400 KB) whose syntax
    // is the UI "Little Endian Implicit", and the same with the LO " 1.2.840.10008.1.2".
    struct NamedFile {
        std::string Name;
        std::vector<uint8_t> Bytes;
    };
    static std::vector<NamedFile> SyntaxHidingFiles();

    // A Part 10 file in a deflated transfer syntax (the UID given) whose data set inflates to
    // exactly `bound` bytes ending with an element's end (an identity, then OB values of a
    // repeating pattern, each at most 64 MiB, in private group 0029), followed by `depth`
    // nested sequences: a reader that stops at the bound sees a whole data set there. A MiB of
    // the pattern is deflated once and its blocks repeated (about 700:1), so a 1 GiB bound
    // makes about 1.5 MB in a moment.
    static std::vector<uint8_t> DeflatedPastTheBound(uint64_t bound, uint32_t depth,
                                                     const std::string& syntax = "1.2.840.10008.1.2.1.99",
                                                     const std::string& sopInstance = "1.2.826.0.1.3680043.10.99.11");
    // Its deflated data set alone, as a peer sends it on a deflated presentation context.
    static std::vector<uint8_t> DeflatedPastTheBoundDataSet(uint64_t bound, uint32_t depth,
                                                            const std::string& sopInstance = "1.2.826.0.1.3680043.10.99.11");

    // A Part 10 file in JPEG 2000 (lossless) of `frames` frames of 1x1 pixels, its encapsulated
    // pixel data split into `fragmentsPerFrame` fragments a frame, with an empty offset table.
    // The fragments hold no decodable code stream: a decoder refuses them, after finding them.
    static std::vector<uint8_t> ManyFragmentJpeg2000(uint32_t frames, uint32_t fragmentsPerFrame);

    // A DIMSE command set (implicit VR little endian, as commands always are): a C-ECHO-RQ,
    // or a C-FIND-RSP (pending, identifier to follow, or final), followed, when depth > 0,
    // by `depth` sequences of undefined length, each in an item of the one before.
    static std::vector<uint8_t> EchoCommand(uint32_t depth = 0);
    static std::vector<uint8_t> FindResponseCommand(uint16_t messageId, uint16_t status, uint32_t depth = 0);
    // A Study Root C-FIND-RQ whose identifier follows.
    static std::vector<uint8_t> FindRequestCommand(uint16_t messageId);
    // One P-DATA-TF PDU holding one PDV of the bytes: a command or data fragment, last or not.
    static std::vector<uint8_t> PData(uint8_t contextId, bool command, bool last, const std::vector<uint8_t>& bytes);

    // Appends an element in explicit VR little endian.
    static void Element(std::vector<uint8_t>& out, uint16_t group, uint16_t element, const char* vr,
                        const std::string& value);
};

} // namespace TestKit
