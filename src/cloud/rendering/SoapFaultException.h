#pragma once

#include "cloud/api/CommunicationException.h"

#include <string>
#include <utility>

namespace TalWinRT {

// The service answered with a SOAP fault. The message is the fault's reason text.
class SoapFaultException : public CommunicationException {
public:
    SoapFaultException(std::string code, std::string reason)
        : CommunicationException(reason.empty() ? "The rendering service answered with a SOAP fault." : reason),
          mCode(std::move(code)),
          mReason(std::move(reason)) {}

    // "s:Client", "s:Server" or the service's own code, as sent.
    const std::string& Code() const { return mCode; }
    const std::string& Reason() const { return mReason; }

private:
    std::string mCode;
    std::string mReason;
};

} // namespace TalWinRT
