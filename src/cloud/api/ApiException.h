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

// A patient insert that the cloud refused with 409 because it already has that patient.
// The body is the existing patient's id in JSON quotes; the description is the reply's
// status line and headers, for the error log.
class DuplicatePatientException : public ApiException {
public:
    DuplicatePatientException(std::string responseBody, std::string responseDescription)
        : ApiException("The patient already exists."),
          ResponseBody(std::move(responseBody)),
          ResponseDescription(std::move(responseDescription)) {}
    std::string ResponseBody;
    std::string ResponseDescription;
};

// A delete that the cloud refused because the record belongs to another provider.
class UnauthorizedAccessException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace TalWinRT
