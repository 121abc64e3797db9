#include "fakes/FakeRenderingService.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace TestKit {

namespace {

constexpr const char* kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kContract = "http://tempuri.org/";
constexpr const char* kData = "http://schemas.datacontract.org/2004/07/CorRenderingSvc";
constexpr const char* kArrays = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";
constexpr const char* kInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kAction = "\"http://tempuri.org/IRenderingSvc/RenderFile\"";

struct BadRequest : std::runtime_error {
    BadRequest(std::string code, const std::string& reason) : std::runtime_error(reason), code(std::move(code)) {}
    std::string code;
};

std::string Local(const pugi::xml_node& n) {
    const std::string name = n.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string Namespace(const pugi::xml_node& n) {
    const std::string name = n.name();
    const auto colon = name.find(':');
    const std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    for (pugi::xml_node p = n; p; p = p.parent()) {
        if (const auto a = p.attribute(attr.c_str())) return a.value();
    }
    return {};
}

pugi::xml_node Expect(const pugi::xml_node& parent, const char* local, const char* ns) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && Local(c) == local && Namespace(c) == ns) return c;
    }
    throw BadRequest("a:DeserializationFailed",
                     fmt::format("Expected to find an element with name '{}' and namespace '{}'.", local, ns));
}

bool IsNil(const pugi::xml_node& e) {
    for (const auto a : e.attributes()) {
        const std::string name = a.name();
        if (name.size() > 4 && name.substr(name.size() - 4) == ":nil" && std::string(a.value()) == "true") return true;
    }
    return false;
}

// Runs without a special character go in whole: a reply carries tens of megabytes of
// base64, which a character at a time makes slow under the sanitizers.
void Escape(std::string& out, const std::string& text) {
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t at = text.find_first_of("&<>", from);
        out.append(text, from, (at == std::string::npos ? text.size() : at) - from);
        if (at == std::string::npos) {
            break;
        }
        out += text[at] == '&' ? "&amp;" : text[at] == '<' ? "&lt;" : "&gt;";
        from = at + 1;
    }
}

void Element(std::string& out, const char* name, const std::optional<std::string>& text) {
    if (!text) {
        out += fmt::format("<a:{} i:nil=\"true\"/>", name);
    } else if (text->empty()) {
        out += fmt::format("<a:{}/>", name);
    } else {
        out += fmt::format("<a:{}>", name);
        Escape(out, *text);
        out += fmt::format("</a:{}>", name);
    }
}

std::vector<uint8_t> DecodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;  // padding and white space
        acc = (acc << 6) | static_cast<uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

RenderCall ReadCall(const RecordedRequest& request) {
    RenderCall call;
    call.Path = request.Path;
    call.SoapAction = request.Header("SOAPAction");
    call.ContentType = request.Header("Content-Type");
    call.Body = request.Body;

    std::string media = call.ContentType.value_or("");
    std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
    if (media.rfind("text/xml", 0) != 0 || media.find("charset=utf-8") == std::string::npos) {
        throw BadRequest("a:InvalidContentType",
                         fmt::format("Cannot process the message because the content type '{}' was not the "
                                     "expected type 'text/xml; charset=utf-8'.",
                                     call.ContentType.value_or("")));
    }
    if (call.SoapAction != kAction) {
        throw BadRequest("a:ActionNotSupported",
                         fmt::format("The message with Action '{}' cannot be processed at the receiver.",
                                     call.SoapAction.value_or("")));
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(request.Body.data(), request.Body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) {
        throw BadRequest("a:InvalidMessage", "The request is not well-formed XML.");
    }
    const pugi::xml_node envelope = doc.document_element();
    if (Local(envelope) != "Envelope" || Namespace(envelope) != kSoap) {
        throw BadRequest("s:VersionMismatch", "The request is not a SOAP 1.1 envelope.");
    }
    const pugi::xml_node dto = Expect(Expect(Expect(envelope, "Body", kSoap), "RenderFile", kContract),
                                      "p_FileDTO", kContract);
    for (pugi::xml_node m = dto.first_child(); m; m = m.next_sibling()) {
        if (m.type() != pugi::node_element) continue;
        if (Namespace(m) != kData) {
            throw BadRequest("a:DeserializationFailed", "A FileDTO member is not in the data-contract namespace.");
        }
        call.Members.push_back({Local(m), IsNil(m), m.child_value()});
        if (Local(m) == "EngineArgs" && !IsNil(m)) {
            for (pugi::xml_node item = m.first_child(); item; item = item.next_sibling()) {
                if (item.type() != pugi::node_element) continue;
                if (Local(item) != "KeyValueOfstringstring" || Namespace(item) != kArrays) {
                    throw BadRequest("a:DeserializationFailed", "EngineArgs holds an item of the wrong form.");
                }
                call.EngineArgs.emplace_back(Expect(item, "Key", kArrays).child_value(),
                                             Expect(item, "Value", kArrays).child_value());
            }
        }
    }
    return call;
}

} // namespace

const RenderCall::Member* RenderCall::Find(const std::string& name) const {
    for (const auto& m : Members) {
        if (m.Name == name) return &m;
    }
    return nullptr;
}

std::optional<std::string> RenderCall::Text(const std::string& name) const {
    const Member* m = Find(name);
    if (!m || m->Nil) return std::nullopt;
    return m->Text;
}

std::vector<uint8_t> RenderCall::SourceFileBytes() const { return DecodeBase64(Text("SourceFileBytes").value_or("")); }

FakeRenderingService::FakeRenderingService() {
    mRenderer = [](const RenderCall& call) {
        RenderOutcome outcome;
        outcome.Output = {'T', 'I', 'F', ':'};
        const auto source = call.SourceFileBytes();
        outcome.Output.insert(outcome.Output.end(), source.begin(), source.end());
        return outcome;
    };
    for (const char* path : {"/RenderingSvc.svc", "/DevRender/RenderingSvc.svc"}) {
        mServer.On("*", path, [this](const RecordedRequest& r) { return Answer(r); });
    }
    mServer.Start();
}

FakeRenderingService::~FakeRenderingService() { mServer.Stop(); }

void FakeRenderingService::SetRenderer(Renderer renderer) {
    std::lock_guard lock(mMutex);
    mRenderer = std::move(renderer);
}

void FakeRenderingService::FailWithFault(std::string faultCode, std::string faultString) {
    std::lock_guard lock(mMutex);
    mFault = std::make_pair(std::move(faultCode), std::move(faultString));
}

void FakeRenderingService::ReplyRaw(int status, std::string body, std::string contentType) {
    std::lock_guard lock(mMutex);
    ScriptedReply reply = ScriptedReply::Text(std::move(body), status);
    reply.ContentType = std::move(contentType);
    mRaw = std::move(reply);
}

void FakeRenderingService::Hold(std::chrono::milliseconds delay) {
    std::lock_guard lock(mMutex);
    mHold = delay;
}

void FakeRenderingService::ClearScript() {
    std::lock_guard lock(mMutex);
    mFault.reset();
    mRaw.reset();
    mHold = std::chrono::milliseconds(0);
}

std::vector<RenderCall> FakeRenderingService::Calls() const {
    std::lock_guard lock(mMutex);
    return mCalls;
}

ScriptedReply FakeRenderingService::Answer(const RecordedRequest& request) {
    auto soap = [](int status, std::string body) {
        ScriptedReply reply = ScriptedReply::Text(std::move(body), status);
        reply.ContentType = "text/xml; charset=utf-8";
        return reply;
    };
    if (request.Method != "POST") {
        return ScriptedReply::WithStatus(405, "Method not allowed.");
    }
    Renderer renderer;
    ScriptedReply reply;
    std::chrono::milliseconds hold;
    {
        std::lock_guard lock(mMutex);
        hold = mHold;
        renderer = mRenderer;
        try {
            mCalls.push_back(ReadCall(request));
        } catch (const BadRequest& e) {
            mCalls.push_back(RenderCall{request.Path, request.Header("SOAPAction"), request.Header("Content-Type"),
                                        request.Body, {}, {}});
            return soap(500, FaultEnvelope(e.code, e.what())).After(hold);
        }
        if (mRaw) return ScriptedReply(*mRaw).After(hold);
        if (mFault) return soap(500, FaultEnvelope(mFault->first, mFault->second)).After(hold);
    }
    const RenderCall call = Calls().back();
    return soap(200, ReplyEnvelope(call, renderer(call))).After(hold);
}

std::string FakeRenderingService::ReplyEnvelope(const RenderCall& call, const RenderOutcome& outcome) {
    std::string out = fmt::format(
        "<s:Envelope xmlns:s=\"{}\"><s:Body><RenderFileResponse xmlns=\"{}\"><RenderFileResult xmlns:a=\"{}\" "
        "xmlns:i=\"{}\">",
        kSoap, kContract, kData, kInstance);
    const auto echo = [&](const char* name) { Element(out, name, call.Text(name)); };
    echo("Caller");
    Element(out, "ConfigFileBytes", std::nullopt);
    out += "<a:ConfigFileSizeInBytes>0</a:ConfigFileSizeInBytes><a:Encrypt>false</a:Encrypt>";
    echo("Engine");
    out += "<a:EngineArgs i:nil=\"true\"/>";
    Element(out, "EngineMaxMemoryMB", call.Text("EngineMaxMemoryMB").value_or("0"));
    Element(out, "Errors", outcome.Errors);
    if (outcome.FileName) Element(out, "FileName", outcome.FileName);
    else echo("FileName");
    Element(out, "OutputFileBytes", Base64(outcome.Output));
    Element(out, "OutputFileSizeInBytes",
            std::to_string(outcome.OutputSize.value_or(static_cast<int64_t>(outcome.Output.size()))));
    echo("OutputFileType");
    Element(out, "RenderingTimeoutSec", call.Text("RenderingTimeoutSec").value_or("0"));
    Element(out, "SourceFileBytes", std::nullopt);
    out += "<a:SourceFileSizeInBytes>0</a:SourceFileSizeInBytes>";
    Element(out, "Status", outcome.Status);
    out += "</RenderFileResult></RenderFileResponse></s:Body></s:Envelope>";
    return out;
}

std::string FakeRenderingService::FaultEnvelope(const std::string& faultCode, const std::string& faultString) {
    std::string out = fmt::format("<s:Envelope xmlns:s=\"{}\"><s:Body><s:Fault><faultcode xmlns:a=\"http://schemas."
                                  "microsoft.com/ws/2005/05/addressing/none\">",
                                  kSoap);
    Escape(out, faultCode);
    out += "</faultcode><faultstring xml:lang=\"en-US\">";
    Escape(out, faultString);
    out += "</faultstring></s:Fault></s:Body></s:Envelope>";
    return out;
}

std::string FakeRenderingService::Base64(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Plain pointers rather than string calls per character: replies of tens of megabytes
    // are encoded here, in unoptimised and sanitized builds too.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const uint8_t* in = bytes.data();
    char* o = out.data();
    for (size_t i = 0; i < bytes.size(); i += 3, o += 4) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = uint32_t(in[i]) << 16;
        if (n > 1) v |= uint32_t(in[i + 1]) << 8;
        if (n > 2) v |= in[i + 2];
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        if (n > 1) o[2] = alphabet[(v >> 6) & 63];
        if (n > 2) o[3] = alphabet[v & 63];
    }
    return out;
}

} // namespace TestKit
