#pragma once

#include <stdexcept>
#include <string>

namespace TalWinRT {

// A cloud request that the service refused. The data store tells a refreshed session
// from an expired one by the words of the message alone, so those texts must not change.
class ApiException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A delete that the cloud refused because the record belongs to another provider.
class UnauthorizedAccessException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace TalWinRT
