#include "cloud/api/CommunicationException.h"
#include "cloud/rendering/DevRenderingSvcClient.h"
#include "cloud/rendering/RenderingSoapMessage.h"
#include "cloud/rendering/RenderingSvcClient.h"
#include "cloud/rendering/SoapFaultException.h"
#include "fakes/FakeRenderingService.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpRequestException.h"
#include "appcore/DeploymentSettings.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using TalWinRT::BasicHttpBinding;
using TalWinRT::CommunicationException;
using TalWinRT::DeploymentSettings;
using TalWinRT::EndpointAddress;
using TalWinRT::SoapFaultException;
using TalWinRT::RenderingSvc::FileDTO;
using TalWinRT::RenderingSvc::RenderingSvcClient;
using TestKit::FakeRenderingService;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TestKit::RenderOutcome Rendered(std::vector<uint8_t> output) {
    TestKit::RenderOutcome outcome;
    outcome.Output = std::move(output);
    return outcome;
}

// What the print processor fills in.
FileDTO PrintRequest() {
    FileDTO dto;
    dto.FileName(std::string("/data/imginbox/hfa/VF 1&2 <OD>.prn"));
    dto.SourceFileBytes(Bytes("\x1b" "E%-12345X"));
    dto.SourceFileSizeInBytes(10);
    dto.Engine(std::string("escapee"));
    dto.OutputFileType(std::string("TIF"));
    dto.RenderingTimeoutSec(25);
    dto.EngineMaxMemoryMB(20);
    dto.EngineArgs(FileDTO::Dictionary::value_type{
        {"DpiX", "300"}, {"DpiY", "300"}, {"RotateDegrees", "90"}, {"IsColor", "True"}});
    return dto;
}

// The fake serves plain HTTP on loopback. Its replies may be slow to come on a loaded
// machine under a sanitizer (twenty megabytes of base64 take a while there), so the
// time-outs are far above anything a working fake needs; the tests of the time-outs set
// their own.
BasicHttpBinding LoopbackBinding() {
    BasicHttpBinding binding;
    binding.Security = BasicHttpBinding::SecurityMode::None;
    binding.OpenTimeout = std::chrono::minutes(10);
    binding.SendTimeout = std::chrono::minutes(10);
    return binding;
}

std::string ReadFixture(const std::string& name) {
    std::ifstream in(TestKit::SourceDir() / "tests/cloud/fixtures" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string Reply(const std::string& resultMembers) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<RenderFileResponse xmlns=\"http://tempuri.org/\">"
           "<RenderFileResult xmlns:a=\"http://schemas.datacontract.org/2004/07/CorRenderingSvc\" "
           "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           resultMembers + "</RenderFileResult></RenderFileResponse></s:Body></s:Envelope>";
}

// Replies streamed to disk wait in the data folder's own "temp"; the shared temporary
// folder of each test stays untouched.
class RenderingSvcClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) oldTmp = old;
        setenv("TMPDIR", tmp.Path().c_str(), 1);
    }
    void TearDown() override {
        if (oldTmp) setenv("TMPDIR", oldTmp->c_str(), 1);
        else unsetenv("TMPDIR");
        DeploymentSettings::Install(std::nullopt);
    }
    std::filesystem::path ReplyFolder() const { return dataRoot.Path() / "data" / "temp"; }
    bool TempFolderEmpty() const {
        return std::filesystem::is_empty(tmp.Path()) &&
               (!std::filesystem::exists(ReplyFolder()) || std::filesystem::is_empty(ReplyFolder()));
    }

    TestKit::ScopedDataRoot dataRoot;
    TestKit::TempDir tmp;
    std::optional<std::string> oldTmp;
    FakeRenderingService service;
};

TEST_F(RenderingSvcClientTest, RequestIsTheDataContractEnvelopeWithTheSoapAction) {
    RenderingSvcClient client(LoopbackBinding(), EndpointAddress(service.ProductionAddress()));
    client.RenderFileAsync(PrintRequest());

    const auto calls = service.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Body, ReadFixture("render-file-request.xml"));
    EXPECT_EQ(calls[0].SoapAction, "\"http://tempuri.org/IRenderingSvc/RenderFile\"");
    EXPECT_EQ(calls[0].ContentType, "text/xml; charset=utf-8");
    EXPECT_EQ(calls[0].Path, "/RenderingSvc.svc");
    const std::vector<std::pair<std::string, std::string>> args{
        {"DpiX", "300"}, {"DpiY", "300"}, {"RotateDegrees", "90"}, {"IsColor", "True"}};
    EXPECT_EQ(calls[0].EngineArgs, args);

    // Unset members still travel, nil or at their defaults, in ordinal order.
    client.RenderFileAsync(FileDTO());
    const auto unset = service.Calls().at(1);
    std::vector<std::string> names, nil;
    for (const auto& m : unset.Members) {
        names.push_back(m.Name);
        if (m.Nil) nil.push_back(m.Name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Caller", "ConfigFileBytes", "ConfigFileSizeInBytes", "Encrypt",
                                               "Engine", "EngineArgs", "EngineMaxMemoryMB", "Errors", "FileName",
                                               "OutputFileBytes", "OutputFileSizeInBytes", "OutputFileType",
                                               "RenderingTimeoutSec", "SourceFileBytes", "SourceFileSizeInBytes",
                                               "Status"}));
    EXPECT_EQ(nil, (std::vector<std::string>{"Caller", "ConfigFileBytes", "Engine", "EngineArgs", "Errors", "FileName",
                                             "OutputFileBytes", "OutputFileType", "SourceFileBytes", "Status"}));
    EXPECT_EQ(unset.Text("ConfigFileSizeInBytes"), "0");
    EXPECT_EQ(unset.Text("Encrypt"), "false");
}

TEST_F(RenderingSvcClientTest, BothClientsRenderThroughTheirOwnEndpoint) {
    std::unique_ptr<TalWinRT::RenderingServiceClient> clients[] = {
        std::make_unique<RenderingSvcClient>(LoopbackBinding(), EndpointAddress(service.ProductionAddress())),
        std::make_unique<TalWinRT::DevRender::RenderingSvcClient>(LoopbackBinding(),
                                                                  EndpointAddress(service.DevelopmentAddress())),
    };
    for (auto& client : clients) {
        const FileDTO reply = client->RenderFileAsync(PrintRequest());
        EXPECT_EQ(reply.OutputFileBytes(), Bytes("TIF:\x1b" "E%-12345X"));
        EXPECT_EQ(reply.OutputFileSizeInBytes(), 14);
        EXPECT_EQ(reply.Errors(), std::string());  // an empty element is empty text, not absent
        EXPECT_EQ(reply.Status(), std::string("Rendered"));
        EXPECT_EQ(reply.FileName(), std::string("/data/imginbox/hfa/VF 1&2 <OD>.prn"));
        EXPECT_FALSE(reply.EngineArgs().has_value());
        EXPECT_EQ(client->EndpointName(), "BasicHttpBinding_IRenderingSvc");
    }
    ASSERT_EQ(service.Calls().size(), 2u);
    EXPECT_EQ(service.Calls()[1].Path, "/DevRender/RenderingSvc.svc");
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RenderingSvcClientTest, RenderedPrintWaitsInAFolderOnlyTheUserCanRead) {
    namespace fs = std::filesystem;
    // Written on the service's thread: only the reply on the socket orders it before the
    // checks below, which a sanitizer cannot see.
    std::mutex seenLock;
    std::vector<fs::perms> seen;
    service.SetRenderer([&](const TestKit::RenderCall& call) {
        std::lock_guard lock(seenLock);
        // The client has its reply file open while it waits for the answer.
        seen.push_back(fs::status(ReplyFolder()).permissions() & fs::perms::all);
        for (const auto& entry : fs::directory_iterator(ReplyFolder())) {
            seen.push_back(entry.status().permissions() & fs::perms::all);
        }
        EXPECT_TRUE(fs::is_empty(tmp.Path()));
        return Rendered(call.SourceFileBytes());
    });
    RenderingSvcClient client(LoopbackBinding(), EndpointAddress(service.ProductionAddress()));
    client.RenderFileAsync(PrintRequest());
    std::lock_guard lock(seenLock);
    EXPECT_EQ(seen, (std::vector<fs::perms>{fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write}));
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RenderingSvcClientTest, ReplyMembersMayBeMissingReorderedOrUnknown) {
    service.ReplyRaw(200, Reply("<a:OutputFileSizeInBytes>3</a:OutputFileSizeInBytes>"
                                "<a:Added>ignored</a:Added>"
                                "<a:OutputFileBytes>\n  AQID\n</a:OutputFileBytes>"
                                "<a:Errors>  </a:Errors>"
                                "<a:EngineArgs xmlns:b=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\">"
                                "<b:KeyValueOfstringstring><b:Key>k</b:Key><b:Value i:nil=\"true\"/>"
                                "</b:KeyValueOfstringstring></a:EngineArgs>"));
    RenderingSvcClient client(LoopbackBinding(), EndpointAddress(service.ProductionAddress()));
    const FileDTO reply = client.RenderFileAsync(PrintRequest());

    EXPECT_EQ(reply.OutputFileBytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(reply.OutputFileSizeInBytes(), 3);
    EXPECT_EQ(reply.Errors(), std::string("  "));
    const FileDTO::Dictionary args{{{"k", std::nullopt}}};
    EXPECT_EQ(reply.EngineArgs(), args);
    EXPECT_EQ(reply.Status(), std::nullopt);
    EXPECT_EQ(reply.Caller(), std::nullopt);
    EXPECT_EQ(reply.SourceFileBytes(), std::nullopt);
    EXPECT_EQ(reply.RenderingTimeoutSec(), 0);
    EXPECT_FALSE(reply.Encrypt());
}

TEST_F(RenderingSvcClientTest, FaultsAndRepliesThatAreNotTheOperationsFailTheCall) {
    const std::string fault = FakeRenderingService::FaultEnvelope("s:Server", "Engine escapee crashed & burned");
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool isFault;
        std::string message;  // part of what()
    } cases[] = {
        {"fault with 500", 500, fault, true, "Engine escapee crashed & burned"},
        {"fault with 200", 200, fault, true, "Engine escapee crashed & burned"},
        {"error page", 404, "<html><body>Not here</body></html>", false, "404"},
        {"empty 500", 500, "", false, "500"},
        {"not XML", 200, "Service Unavailable", false, "not well-formed XML"},
        {"not SOAP", 200, "<RenderFileResponse/>", false, "not a SOAP 1.1 envelope"},
        {"other operation", 200,
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><Other/></s:Body></s:Envelope>",
         false, "instead of RenderFileResponse"},
        {"nil result", 200,
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><RenderFileResponse "
         "xmlns=\"http://tempuri.org/\"><RenderFileResult i:nil=\"true\" "
         "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"/></RenderFileResponse></s:Body></s:Envelope>",
         false, "no rendered file record"},
        {"bad base64", 200, Reply("<a:OutputFileBytes>AQ*D</a:OutputFileBytes>"), false, "not valid base64"},
        {"truncated base64", 200, Reply("<a:OutputFileBytes>AQI</a:OutputFileBytes>"), false, "not valid base64"},
        {"bad number", 200, Reply("<a:OutputFileSizeInBytes>3.5</a:OutputFileSizeInBytes>"), false,
         "OutputFileSizeInBytes"},
    };
    RenderingSvcClient client(LoopbackBinding(), EndpointAddress(service.ProductionAddress()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.ReplyRaw(c.status, c.body);
        try {
            client.RenderFileAsync(PrintRequest());
            ADD_FAILURE() << "the call succeeded";
        } catch (const SoapFaultException& e) {
            EXPECT_TRUE(c.isFault) << e.what();
            EXPECT_EQ(e.Code(), "s:Server");
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const CommunicationException& e) {
            EXPECT_FALSE(c.isFault) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(service.Calls().size(), std::size(cases));  // nothing retried
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RenderingSvcClientTest, TheFakeRefusesAWrongActionAsTheServiceWould) {
    Platform::Net::HttpClient http;
    Platform::Net::HttpRequestMessage request(Platform::Net::HttpMethod::Post, service.ProductionAddress());
    request.Body = TalWinRT::RenderingSoapMessage::WriteRequest(PrintRequest());
    request.ContentType = "text/xml; charset=utf-8";
    request.Headers.emplace_back("SOAPAction", "\"http://tempuri.org/IRenderingSvc/Render\"");
    const auto response = http.SendAsync(request);
    EXPECT_EQ(response.StatusCode, 500);
    try {
        TalWinRT::RenderingSoapMessage::ReadResponse(response.Body, response.StatusCode, response.ReasonPhrase);
        ADD_FAILURE() << "no fault";
    } catch (const SoapFaultException& e) {
        EXPECT_EQ(e.Code(), "a:ActionNotSupported");
    }
}

TEST_F(RenderingSvcClientTest, TimeOutAndOversizedReplyFailAsTransportErrors) {
    using Platform::Net::HttpFailure;
    using Platform::Net::HttpRequestException;

    BasicHttpBinding quick = LoopbackBinding();
    quick.SendTimeout = 200ms;
    service.Hold(30s);  // cut short when the fake stops
    RenderingSvcClient slow(quick, EndpointAddress(service.ProductionAddress()));
    try {
        slow.RenderFileAsync(PrintRequest());
        ADD_FAILURE() << "no time-out";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.Failure(), HttpFailure::Timeout) << e.what();
    }
    service.ClearScript();

    BasicHttpBinding small = LoopbackBinding();
    small.MaxReceivedMessageSize = 4096;
    service.SetRenderer([](const TestKit::RenderCall&) { return Rendered(std::vector<uint8_t>(8192, 7)); });
    RenderingSvcClient bounded(small, EndpointAddress(service.ProductionAddress()));
    try {
        bounded.RenderFileAsync(PrintRequest());
        ADD_FAILURE() << "the limit let a larger reply through";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.Failure(), HttpFailure::ResponseTooLarge) << e.what();
    }
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RenderingSvcClientTest, TwentyMegabyteReplyIsAccepted) {
    std::vector<uint8_t> image(20 * 1024 * 1024);
    uint8_t* bytes = image.data();  // no call per byte: this runs under the sanitizers too
    for (size_t i = 0; i < image.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 13));
    // The service's thread gets its own copy: nothing a sanitizer can see orders its reads
    // before this test's end, only the reply on the socket does.
    service.SetRenderer([image](const TestKit::RenderCall&) { return Rendered(image); });

    RenderingSvcClient client(LoopbackBinding(), EndpointAddress(service.ProductionAddress()));
    const FileDTO reply = client.RenderFileAsync(PrintRequest());
    ASSERT_TRUE(reply.OutputFileBytes());
    EXPECT_EQ(reply.OutputFileSizeInBytes(), static_cast<int64_t>(image.size()));
    EXPECT_TRUE(*reply.OutputFileBytes() == image);
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(RenderingSvcClientTest, EndpointsComeFromTheOneConfigurationAndTheAddressSetting) {
    using Configuration = RenderingSvcClient::EndpointConfiguration;
    DeploymentSettings settings;
    settings.PrintRenderingUrl = "https://render.example.invalid/";
    DeploymentSettings::Install(settings);

    EXPECT_EQ(RenderingSvcClient::GetDefaultEndpointAddress().Uri, "https://render.example.invalid/RenderingSvc.svc");
    EXPECT_EQ(TalWinRT::DevRender::RenderingSvcClient::GetDefaultEndpointAddress().Uri,
              "https://render.example.invalid/DevRender/RenderingSvc.svc");
    const BasicHttpBinding binding = RenderingSvcClient::GetDefaultBinding();
    EXPECT_EQ(binding.Security, BasicHttpBinding::SecurityMode::Transport);
    EXPECT_EQ(binding.MaxReceivedMessageSize, 2147483647u);
    EXPECT_EQ(binding.SendTimeout, std::chrono::minutes(1));
    RenderingSvcClient standard;
    EXPECT_EQ(standard.EndpointName(), "BasicHttpBinding_IRenderingSvc");
    EXPECT_EQ(standard.Endpoint().Uri, "https://render.example.invalid/RenderingSvc.svc");

    const auto unknown = static_cast<Configuration>(3);
    const std::function<void()> refused[] = {
        [&] { RenderingSvcClient::GetBindingForEndpoint(unknown); },
        [&] { RenderingSvcClient::GetEndpointAddress(unknown); },
        [&] { TalWinRT::DevRender::RenderingSvcClient::GetEndpointAddress(unknown); },
        [&] { RenderingSvcClient client(unknown); },
    };
    for (const auto& call : refused) {
        try {
            call();
            ADD_FAILURE() << "an unknown configuration was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Could not find endpoint with name '3'.");
        }
    }

    // The print file is patient data: the standard binding sends it over HTTPS only.
    try {
        RenderingSvcClient plain(Configuration::BasicHttpBinding_IRenderingSvc, service.ProductionAddress());
        ADD_FAILURE() << "plain HTTP accepted under transport security";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The provided URI scheme 'http' is invalid; expected 'https'.");
    }

    DeploymentSettings::Install(DeploymentSettings{});
    EXPECT_THROW(RenderingSvcClient::GetDefaultEndpointAddress(), std::runtime_error);
}

TEST(FileDTOTest, SettersNotifyOnlyForAChange) {
    FileDTO dto;
    std::vector<std::string> changed;
    dto.PropertyChanged.Add([&](const auto*, const std::string& name) { changed.push_back(name); });

    dto.Status(std::string("Rendered"));
    dto.Status(std::string("Rendered"));
    dto.Status(std::nullopt);
    dto.Encrypt(false);
    dto.Encrypt(true);
    dto.OutputFileSizeInBytes(0);
    dto.OutputFileSizeInBytes(5);
    dto.OutputFileSizeInBytes(5);
    dto.SourceFileBytes(Bytes("ab"));
    dto.SourceFileBytes(Bytes("ab"));
    dto.EngineArgs(FileDTO::Dictionary::value_type{{"DpiX", "300"}});
    dto.EngineArgs(FileDTO::Dictionary::value_type{{"DpiX", "300"}});
    EXPECT_EQ(changed, (std::vector<std::string>{"Status", "Status", "Encrypt", "OutputFileSizeInBytes",
                                                 "SourceFileBytes", "EngineArgs"}));
}

} // namespace
