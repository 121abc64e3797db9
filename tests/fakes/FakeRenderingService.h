#pragma once

#include "support/ScriptedHttpServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestKit {

// One RenderFile call as the fake read it, independently of the client's own code.
struct RenderCall {
    struct Member {
        std::string Name;  // local name, in document order
        bool Nil = false;
        std::string Text;  // character content (base64 for byte arrays)
    };

    std::string Path;
    std::optional<std::string> SoapAction;
    std::optional<std::string> ContentType;
    std::string Body;  // the request envelope as received
    std::vector<Member> Members;
    std::vector<std::pair<std::string, std::string>> EngineArgs;

    const Member* Find(const std::string& name) const;
    // The text of a member that is present and not nil.
    std::optional<std::string> Text(const std::string& name) const;
    std::vector<uint8_t> SourceFileBytes() const;
};

// What the fake renders for a call.
struct RenderOutcome {
    std::vector<uint8_t> Output;
    std::optional<int64_t> OutputSize;  // default: Output.size()
    std::string Status = "Rendered";
    std::string Errors;                 // empty: written as an empty element
    std::optional<std::string> FileName; // default: the request's, echoed
};

// A fake of the print-rendering SOAP service on the scripted loopback server, at
// "/RenderingSvc.svc" and "/DevRender/RenderingSvc.svc". It checks what the real service
// checks before it renders: POST, "text/xml" UTF-8, the SOAPAction of RenderFile, a SOAP
// 1.1 envelope with RenderFile and p_FileDTO in the contract's namespaces; anything else
// gets the fault the service's framework would send. The default renderer echoes the
// source bytes behind "TIF:" and reports the sizes truthfully.
class FakeRenderingService {
public:
    using Renderer = std::function<RenderOutcome(const RenderCall&)>;

    FakeRenderingService();
    ~FakeRenderingService();
    FakeRenderingService(const FakeRenderingService&) = delete;
    FakeRenderingService& operator=(const FakeRenderingService&) = delete;

    std::string BaseUrl() const { return mServer.BaseUrl(); }
    std::string ProductionAddress() const { return BaseUrl() + "/RenderingSvc.svc"; }
    std::string DevelopmentAddress() const { return BaseUrl() + "/DevRender/RenderingSvc.svc"; }
    ScriptedHttpServer& Server() { return mServer; }

    void SetRenderer(Renderer renderer);
    // The next calls answer HTTP 500 with this SOAP fault (after the request is read).
    void FailWithFault(std::string faultCode, std::string faultString);
    // The next calls get exactly this reply, for replies the renderer cannot make.
    void ReplyRaw(int status, std::string body, std::string contentType = "text/xml; charset=utf-8");
    // The reply is held back this long (cut short when the fake stops).
    void Hold(std::chrono::milliseconds delay);
    // Back to rendering with the renderer, no fault, no hold.
    void ClearScript();

    std::vector<RenderCall> Calls() const;

    // The reply envelope the service sends for an outcome.
    static std::string ReplyEnvelope(const RenderCall& call, const RenderOutcome& outcome);
    static std::string FaultEnvelope(const std::string& faultCode, const std::string& faultString);
    static std::string Base64(const std::vector<uint8_t>& bytes);

private:
    ScriptedReply Answer(const RecordedRequest& request);

    mutable std::mutex mMutex;
    ScriptedHttpServer mServer;
    Renderer mRenderer;
    std::optional<std::pair<std::string, std::string>> mFault;
    std::optional<ScriptedReply> mRaw;
    std::chrono::milliseconds mHold{0};
    std::vector<RenderCall> mCalls;
};

} // namespace TestKit
