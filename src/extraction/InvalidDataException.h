#pragma once

#include <stdexcept>

namespace TalWinRT {

// Data that the system cannot take at all: the import path deletes such a file (or, for
// an object received over the network, goes on without its metadata).
class InvalidDataException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace TalWinRT
