#pragma once

#include "cloud/rendering/FileDTO.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// The one operation of the print-rendering service as SOAP 1.1 messages: the request
// envelope around a FileDTO, and the reading of the reply envelope (a FileDTO, or a
// fault). The namespaces are those the service's framework gives a contract and a data
// contract declared without their own, which the service insists on.
class RenderingSoapMessage {
public:
    static constexpr const char* SoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
    static constexpr const char* ContractNamespace = "http://tempuri.org/";
    static constexpr const char* DataContractNamespace = "http://schemas.datacontract.org/2004/07/CorRenderingSvc";
    static constexpr const char* ArraysNamespace = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";
    static constexpr const char* InstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
    static constexpr const char* Action = "http://tempuri.org/IRenderingSvc/RenderFile";
    static constexpr const char* ReplyAction = "http://tempuri.org/IRenderingSvc/RenderFileResponse";
    static constexpr const char* ContentType = "text/xml; charset=utf-8";

    // UTF-8, no declaration, no indentation. Every member is written, unset texts and
    // byte arrays as nil elements, in ordinal order of the member names.
    static std::string WriteRequest(const RenderingSvc::FileDTO& request);

    // Reads a reply body kept in a file (it may be large). A SOAP fault raises
    // SoapFaultException whatever the status; a failing status without one, a body that
    // is not the operation's reply, or a reply without a record raise
    // CommunicationException. Members missing from the record keep their defaults.
    static RenderingSvc::FileDTO ReadResponseFile(const std::filesystem::path& body, int statusCode,
                                                  const std::string& reasonPhrase);
    // The same for a body in memory (an empty body is a body without an envelope).
    static RenderingSvc::FileDTO ReadResponse(const std::string& body, int statusCode,
                                              const std::string& reasonPhrase);

    static std::string EncodeBase64(const std::vector<uint8_t>& bytes);
    // White space between the characters is allowed; anything else that is not base64
    // fails with CommunicationException.
    static std::vector<uint8_t> DecodeBase64(std::string_view text);
};

} // namespace TalWinRT
