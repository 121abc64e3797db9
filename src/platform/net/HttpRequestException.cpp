/*
 * Stores the failure kind and curl code beside the text that what() returns.
 */
#include "platform/net/HttpRequestException.h"

namespace Platform::Net {

HttpRequestException::HttpRequestException(HttpFailure failure, const std::string& message, int curlCode)
    : std::runtime_error(message), mFailure(failure), mCurlCode(curlCode) {}

} // namespace Platform::Net
