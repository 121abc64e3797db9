#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Platform::Imaging {

// One pass over the element structure of DICOM bytes from outside, before DCMTK parses them.
// DCMTK's reader recurses once per sequence and item and has no depth limit, so a small file
// of a few thousand nested sequences ends the process with a stack overflow; it also trusts a
// value length until the value is read. This scan keeps its own stack of open sequences and
// items, so it costs no call stack, reads only element headers (values are skipped), and
// refuses what no real object holds: nesting deeper than MaxNesting sequences, more elements
// than MaxElements, elements so far out of tag order that sorting them costs more than
// MaxOrderSteps, a value or item that runs past the data or the item around it, and a
// sequence or pixel-data fragment list that does not consist of items.
//
// It reads the bytes the way DCMTK 3.6.7 reads them, so that what it passes is what DCMTK
// then parses: the file meta group ends where DcmMetaInfo ends it (at its group length when
// that comes first, else at the first tag outside group 0002), the data set is read in the
// transfer syntax DCMTK itself takes from that meta group (DCMTK reads the group, once this
// scan has found it flat, and names the syntax; where it names none, the data set is read in
// the encoding DCMTK guesses from its first bytes), a VR comes from the data in explicit VR and from DCMTK's
// dictionary in implicit VR, an undefined length is a sequence for SQ, a fragment list for
// Pixel Data in OB, OW or ox (and any px), a sequence of implicit little endian items for UN
// or an unknown VR, and an error for any other VR, and an item delimiter ends the item (or
// the data set) it appears in.
class DicomStructureCheck {
public:
    // Real objects nest fewer than ten sequences deep.
    static constexpr uint32_t MaxNesting = 32;
    // Generous for the largest structured reports and contour sets; a DCMTK element costs a
    // few hundred bytes of memory, so this also bounds what a parse of the bytes can take.
    static constexpr uint64_t MaxElements = 2'000'000;
    // DCMTK sorts each element into its item by walking back from the last one: elements in
    // descending tag order cost it quadratic time (40,000 take seconds). The elements such
    // walks may pass over, summed over the whole input, so that every accepted input parses
    // in time linear in its size; real objects need none or a few hundred.
    static constexpr uint64_t MaxOrderSteps = 4'000'000;
    // A deflated data set inflates to at most this much, on every road that reads one; the
    // check counts it as it reads, so no road inflates a data set twice to learn its size.
    static constexpr uint64_t MaxInflatedBytes = 1ull << 30;

    struct Verdict {
        bool Sound = true;
        // Why the bytes were refused, in plain words and without any value from the data
        // (no patient data): "sequences nested deeper than 32 levels at byte 1234".
        std::string Reason;
        // Refused because the data set inflates past the bound: a matter of size, which a peer
        // is told as such, rather than of broken structure.
        bool PastInflatedBound = false;
        explicit operator bool() const { return Sound; }
    };

    // Sound means read to the data set's true end (for a deflated one: its stream ended, with
    // no error): a stop at a bound, a corrupt or cut stream or a read error is a refusal, at
    // any depth, since DCMTK reads on past where this stopped. maxInflatedBytes bounds what a
    // deflated data set may inflate to: MaxInflatedBytes, or less for a smaller kind of data
    // (a peer's identifier) or to reach the bound quickly (the fuzz entry point).
    //
    // A DICOM file: preamble and meta group, a meta group without preamble, or a bare data
    // set. A file that cannot be opened or read is refused with the reason.
    static Verdict File(const std::filesystem::path& path, uint64_t maxInflatedBytes = MaxInflatedBytes);
    // The same for a whole file's bytes in memory.
    static Verdict Bytes(std::span<const uint8_t> bytes, uint64_t maxInflatedBytes = MaxInflatedBytes);
    // A data set without meta group in a known transfer syntax, as a peer sends it over an
    // association (the presentation context names the transfer syntax).
    static Verdict DataSet(std::span<const uint8_t> bytes, const std::string& transferSyntaxUid,
                           uint64_t maxInflatedBytes = MaxInflatedBytes);
};

} // namespace Platform::Imaging
