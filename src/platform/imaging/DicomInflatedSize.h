#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace Platform::Imaging {

// Whether deflated bytes (raw deflate, as the deflated transfer syntax has them) inflate to
// more than bound, found by inflating them without keeping any of it: a data set that would
// fill the memory is refused before DCMTK inflates it whole. Bytes that are damaged or end
// early count as far as they inflate: the parse that follows reports them.
// read fills the buffer it is given and returns how many bytes it put there (0 at the end).
bool InflatesBeyond(const std::function<size_t(unsigned char* buffer, size_t size)>& read, uint64_t bound);
bool InflatesBeyond(std::span<const uint8_t> deflated, uint64_t bound);

} // namespace Platform::Imaging
