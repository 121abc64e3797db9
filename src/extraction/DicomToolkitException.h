#pragma once

#include <stdexcept>

namespace TalWinRT {

// DCMTK could not do what was asked: open or parse a file, or find a required attribute.
class DicomToolkitException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace TalWinRT
