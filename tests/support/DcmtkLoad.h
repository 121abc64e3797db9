#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace TestKit {

// DCMTK's own parse of bytes, out of reach of its recursion's stack overflow: on a thread
// whose stack holds the deepest nesting bytes of that size can reach (every level costs at
// least 16 bytes, so n bytes nest at most n/16 levels). What it loaded is then measured
// without recursion.
struct LoadedShape {
    // Sequences nested, and elements plus items loaded (meta group and data set).
    uint32_t Depth = 0;
    uint64_t Elements = 0;
    // Whether DCMTK inflated the data set, and the least it takes in that form: 8 bytes a
    // header (element or item) and each value's length.
    bool Inflated = false;
    uint64_t Bytes = 0;
};

// A whole file (as DcmFileFormat::loadFile reads one) when xfer is EXS_Unknown, else a data
// set without meta group in that transfer syntax (as a peer's data set is read).
LoadedShape LoadOnLargeStack(std::span<const uint8_t> bytes, E_TransferSyntax xfer = EXS_Unknown);

// For a process that parses many inputs (a fuzz entry point): lets the main thread's stack
// hold the nesting of `maxBytes`, by raising the stack limit and starting the process again
// (argv as main got it) when it is lower; LoadOnLargeStack then parses on the main thread,
// without a new thread for each input. Does nothing where the limit cannot be raised.
void ProvideMainStack(char** argv, size_t maxBytes);

} // namespace TestKit
