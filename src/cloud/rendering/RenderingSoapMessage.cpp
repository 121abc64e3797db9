#include "cloud/rendering/RenderingSoapMessage.h"

#include "cloud/api/CommunicationException.h"
#include "cloud/rendering/SoapFaultException.h"
#include "model/DataContractValue.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <array>
#include <cstdint>

namespace TalWinRT {

using RenderingSvc::FileDTO;
namespace Dc = DataContractXml;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : mOut(out) {}
    void write(const void* data, size_t size) override { mOut.append(static_cast<const char*>(data), size); }

private:
    std::string& mOut;
};

void Nil(pugi::xml_node member) { member.append_attribute("i:nil") = "true"; }

void WriteText(pugi::xml_node parent, const char* name, const FileDTO::Text& value) {
    pugi::xml_node member = parent.append_child(name);
    if (!value) {
        Nil(member);
    } else if (!value->empty()) {
        member.text().set(value->c_str());
    }
}

void WriteBytes(pugi::xml_node parent, const char* name, const FileDTO::Bytes& value) {
    pugi::xml_node member = parent.append_child(name);
    if (!value) {
        Nil(member);
    } else if (!value->empty()) {
        const std::string encoded = RenderingSoapMessage::EncodeBase64(*value);
        member.text().set(encoded.c_str());
    }
}

template <typename N>
void WriteNumber(pugi::xml_node parent, const char* name, N value) {
    parent.append_child(name).text().set(std::to_string(value).c_str());
}

void WriteDictionary(pugi::xml_node parent, const char* name, const FileDTO::Dictionary& value) {
    pugi::xml_node member = parent.append_child(name);
    if (!value) {
        Nil(member);
        return;
    }
    member.append_attribute("xmlns:b") = RenderingSoapMessage::ArraysNamespace;
    for (const auto& [key, item] : *value) {
        pugi::xml_node pair = member.append_child("b:KeyValueOfstringstring");
        WriteText(pair, "b:Key", key);
        WriteText(pair, "b:Value", item);
    }
}

bool Is(const pugi::xml_node& element, std::string_view localName, std::string_view ns) {
    return element.type() == pugi::node_element && Dc::LocalName(element.name()) == localName &&
           Dc::ElementNamespace(element) == ns;
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view localName, std::string_view ns) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (Is(c, localName, ns)) return c;
    }
    return {};
}

pugi::xml_node FirstElement(const pugi::xml_node& parent) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return c;
    }
    return {};
}

// Fault children are unqualified in SOAP 1.1; some stacks qualify them anyway.
std::string FaultPart(const pugi::xml_node& fault, std::string_view localName) {
    for (pugi::xml_node c = fault.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && Dc::LocalName(c.name()) == localName) {
            return c.child_value();
        }
    }
    return {};
}

std::optional<std::string> ReadText(const pugi::xml_node& e) {
    if (Dc::IsNil(e)) return std::nullopt;
    return Dc::SimpleContent(e);
}

FileDTO::Dictionary ReadDictionary(const pugi::xml_node& e) {
    if (Dc::IsNil(e)) return std::nullopt;
    FileDTO::Dictionary::value_type items;
    for (pugi::xml_node pair = e.first_child(); pair; pair = pair.next_sibling()) {
        if (!Is(pair, "KeyValueOfstringstring", RenderingSoapMessage::ArraysNamespace)) continue;
        const pugi::xml_node key = Child(pair, "Key", RenderingSoapMessage::ArraysNamespace);
        const pugi::xml_node value = Child(pair, "Value", RenderingSoapMessage::ArraysNamespace);
        const auto keyText = key ? ReadText(key) : std::nullopt;
        if (!keyText) {
            throw DataContractError("A dictionary item has no key.");
        }
        items.emplace_back(*keyText, value ? ReadText(value) : std::nullopt);
    }
    return items;
}

void ReadMember(FileDTO& dto, const pugi::xml_node& e) {
    const std::string_view name = Dc::LocalName(e.name());
    auto bytes = [&]() -> FileDTO::Bytes {
        if (Dc::IsNil(e)) return std::nullopt;
        return RenderingSoapMessage::DecodeBase64(Dc::SimpleContent(e));
    };
    auto i64 = [&] { return Dc::ParseInteger(Dc::SimpleContent(e), INT64_MIN, INT64_MAX); };
    auto i32 = [&] { return static_cast<int32_t>(Dc::ParseInteger(Dc::SimpleContent(e), INT32_MIN, INT32_MAX)); };

    if (name == "Caller") dto.Caller(ReadText(e));
    else if (name == "ConfigFileBytes") dto.ConfigFileBytes(bytes());
    else if (name == "ConfigFileSizeInBytes") dto.ConfigFileSizeInBytes(i64());
    else if (name == "Encrypt") dto.Encrypt(Dc::ParseBool(Dc::SimpleContent(e)));
    else if (name == "Engine") dto.Engine(ReadText(e));
    else if (name == "EngineArgs") dto.EngineArgs(ReadDictionary(e));
    else if (name == "EngineMaxMemoryMB") dto.EngineMaxMemoryMB(i32());
    else if (name == "Errors") dto.Errors(ReadText(e));
    else if (name == "FileName") dto.FileName(ReadText(e));
    else if (name == "OutputFileBytes") dto.OutputFileBytes(bytes());
    else if (name == "OutputFileSizeInBytes") dto.OutputFileSizeInBytes(i64());
    else if (name == "OutputFileType") dto.OutputFileType(ReadText(e));
    else if (name == "RenderingTimeoutSec") dto.RenderingTimeoutSec(i32());
    else if (name == "SourceFileBytes") dto.SourceFileBytes(bytes());
    else if (name == "SourceFileSizeInBytes") dto.SourceFileSizeInBytes(i64());
    else if (name == "Status") dto.Status(ReadText(e));
    // A member added by a newer service is none of ours; it is passed over.
}

std::string StatusText(int statusCode, const std::string& reasonPhrase) {
    return reasonPhrase.empty() ? std::to_string(statusCode) : fmt::format("{} {}", statusCode, reasonPhrase);
}

FileDTO ReadDocument(const pugi::xml_document& doc, const pugi::xml_parse_result& parsed, int statusCode,
                     const std::string& reasonPhrase) {
    const bool success = statusCode >= 200 && statusCode <= 299;
    const pugi::xml_node envelope = parsed ? doc.document_element() : pugi::xml_node();
    const pugi::xml_node body =
        Is(envelope, "Envelope", RenderingSoapMessage::SoapEnvelopeNamespace)
            ? Child(envelope, "Body", RenderingSoapMessage::SoapEnvelopeNamespace)
            : pugi::xml_node();
    const pugi::xml_node content = body ? FirstElement(body) : pugi::xml_node();

    if (Is(content, "Fault", RenderingSoapMessage::SoapEnvelopeNamespace)) {
        throw SoapFaultException(FaultPart(content, "faultcode"), FaultPart(content, "faultstring"));
    }
    if (!success) {
        throw CommunicationException(
            fmt::format("The rendering service answered {} without a SOAP fault.", StatusText(statusCode, reasonPhrase)));
    }
    if (!parsed) {
        throw CommunicationException(
            fmt::format("The rendering service's reply is not well-formed XML: {}.", parsed.description()));
    }
    if (!body) {
        throw CommunicationException("The rendering service's reply is not a SOAP 1.1 envelope.");
    }
    if (!Is(content, "RenderFileResponse", RenderingSoapMessage::ContractNamespace)) {
        throw CommunicationException(fmt::format("The rendering service's reply holds '{}' instead of RenderFileResponse.",
                                                 content ? content.name() : ""));
    }
    // A reply without a record would look like an empty rendering that succeeded.
    const pugi::xml_node result = Child(content, "RenderFileResult", RenderingSoapMessage::ContractNamespace);
    if (!result || Dc::IsNil(result)) {
        throw CommunicationException("The rendering service's reply carries no rendered file record.");
    }
    FileDTO dto;
    for (pugi::xml_node e = result.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element || Dc::ElementNamespace(e) != RenderingSoapMessage::DataContractNamespace) {
            continue;
        }
        try {
            ReadMember(dto, e);
        } catch (const DataContractError& ex) {
            throw CommunicationException(
                fmt::format("The rendering service's reply has a bad {}: {}", Dc::LocalName(e.name()), ex.what()));
        }
    }
    return dto;
}

// Plain text members may be nothing but blanks ("  " is not an absent status).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

} // namespace

std::string RenderingSoapMessage::WriteRequest(const FileDTO& request) {
    pugi::xml_document doc;
    pugi::xml_node envelope = doc.append_child("s:Envelope");
    envelope.append_attribute("xmlns:s") = SoapEnvelopeNamespace;
    pugi::xml_node operation = envelope.append_child("s:Body").append_child("RenderFile");
    operation.append_attribute("xmlns") = ContractNamespace;
    pugi::xml_node dto = operation.append_child("p_FileDTO");
    dto.append_attribute("xmlns:a") = DataContractNamespace;
    dto.append_attribute("xmlns:i") = InstanceNamespace;

    WriteText(dto, "a:Caller", request.Caller());
    WriteBytes(dto, "a:ConfigFileBytes", request.ConfigFileBytes());
    WriteNumber(dto, "a:ConfigFileSizeInBytes", request.ConfigFileSizeInBytes());
    dto.append_child("a:Encrypt").text().set(request.Encrypt() ? "true" : "false");
    WriteText(dto, "a:Engine", request.Engine());
    WriteDictionary(dto, "a:EngineArgs", request.EngineArgs());
    WriteNumber(dto, "a:EngineMaxMemoryMB", request.EngineMaxMemoryMB());
    WriteText(dto, "a:Errors", request.Errors());
    WriteText(dto, "a:FileName", request.FileName());
    WriteBytes(dto, "a:OutputFileBytes", request.OutputFileBytes());
    WriteNumber(dto, "a:OutputFileSizeInBytes", request.OutputFileSizeInBytes());
    WriteText(dto, "a:OutputFileType", request.OutputFileType());
    WriteNumber(dto, "a:RenderingTimeoutSec", request.RenderingTimeoutSec());
    WriteBytes(dto, "a:SourceFileBytes", request.SourceFileBytes());
    WriteNumber(dto, "a:SourceFileSizeInBytes", request.SourceFileSizeInBytes());
    WriteText(dto, "a:Status", request.Status());

    std::string out;
    StringWriter writer(out);
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

FileDTO RenderingSoapMessage::ReadResponseFile(const std::filesystem::path& body, int statusCode,
                                               const std::string& reasonPhrase) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(body.c_str(), kParseOptions, pugi::encoding_auto);
    if (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error) {
        throw CommunicationException("The rendering service's reply could not be read back from " + body.string() + ".");
    }
    if (parsed.status == pugi::status_out_of_memory) {
        throw std::bad_alloc();
    }
    return ReadDocument(doc, parsed, statusCode, reasonPhrase);
}

FileDTO RenderingSoapMessage::ReadResponse(const std::string& body, int statusCode, const std::string& reasonPhrase) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), kParseOptions, pugi::encoding_auto);
    return ReadDocument(doc, parsed, statusCode, reasonPhrase);
}

std::string RenderingSoapMessage::EncodeBase64(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (two ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> RenderingSoapMessage::DecodeBase64(std::string_view text) {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    int digits = 0;
    int padding = 0;
    for (const char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            ++padding;
            ++digits;
            continue;
        }
        const int8_t v = table[static_cast<uint8_t>(ch)];
        if (v < 0 || padding > 0) {
            throw CommunicationException("The rendering service sent bytes that are not valid base64.");
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    if (digits % 4 != 0 || padding > 2 || (padding > 0 && digits % 4 != 0)) {
        throw CommunicationException("The rendering service sent bytes that are not valid base64.");
    }
    return out;
}

} // namespace TalWinRT
