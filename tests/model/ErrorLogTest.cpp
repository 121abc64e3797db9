/*
 * Checks that Utils hands error reports to one registered sink and falls back to a default sink
 * when none is set. WriteErrorLogAsync passes a sink's failure on to its caller, while
 * StartWriteErrorLog keeps it away. The sink is global state, so the fixture registers its own
 * before a test and takes it away afterwards.
 */
#include "model/Utils.h"

#include "ErrorLogEntryPrinter.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace TalWinRT;

namespace {
class FailingSink : public IErrorLogSink {
public:
    void WriteToErrorLogAsync(const std::string&, const std::string&, const std::string&) override {
        throw std::runtime_error("cloud error log unavailable");
    }
};

class ErrorLog : public testing::Test {
protected:
    void SetUp() override { Utils::SetErrorLogSink(sink); }
    void TearDown() override { Utils::SetErrorLogSink(nullptr); }
    // GoogleTest builds a new fixture object for each test, so entries from one test cannot show
    // up in the next.
    std::shared_ptr<RecordingErrorLogSink> sink = std::make_shared<RecordingErrorLogSink>();
};
} // namespace

TEST(ErrorCategory, NamesAreTheCategoryTexts) {
    const char* names[] = {"Login",   "Patient", "Image",  "Save",  "AutoSave",   "DataExtraction", "Render",
                           "Network", "Print",   "Camera", "Popup", "FileSystem", "AzureMobile",    "Config"};
    // The names stand in enum order from 0 without gaps. A category inserted before Popup would
    // shift the numbers, which the check for 10 also catches.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(ToString(static_cast<ErrorCategory>(i)), names[i]);
    }
    EXPECT_EQ(static_cast<int>(Utils::ErrorCategory::Popup), 10);
}

TEST_F(ErrorLog, ReportsReachTheRegisteredSinkUnchanged) {
    Utils::WriteErrorLogAsync(ErrorCategory::DataExtraction, "bad header", "reading HFA3 xml");
    Utils::WriteErrorLogAsync("ManageImgsPage", "", "");
    EXPECT_EQ(sink->Entries(), (std::vector<ErrorLogEntry>{{"DataExtraction", "bad header", "reading HFA3 xml"},
                                                            {"ManageImgsPage", "", ""}}));
}

TEST_F(ErrorLog, FailuresReachWaitingCallersOnly) {
    Utils::SetErrorLogSink(std::make_shared<FailingSink>());
    EXPECT_THROW(Utils::WriteErrorLogAsync(ErrorCategory::Network, "x", "y"), std::runtime_error);
    EXPECT_NO_THROW(Utils::StartWriteErrorLog(ErrorCategory::Network, "x", "y"));

    Utils::SetErrorLogSink(sink);
    Utils::StartWriteErrorLog(ErrorCategory::Camera, "timeout", "camera command");
    // Waiting for the entry means the test does not rely on delivery being done when
    // StartWriteErrorLog returns.
    EXPECT_EQ(sink->WaitForEntries(1), (std::vector<ErrorLogEntry>{{"Camera", "timeout", "camera command"}}));
}

TEST(ErrorLogDefault, ReportsBeforeRegistrationAreKept) {
    Utils::SetErrorLogSink(nullptr);
    // The default sink is shared, so entries left by earlier reports must go before the exact
    // comparison.
    Utils::DefaultErrorLogSink()->Clear();
    Utils::WriteErrorLogAsync(ErrorCategory::Config, "no inbox", "start-up");
    EXPECT_EQ(Utils::ErrorLogSink(), Utils::DefaultErrorLogSink());
    EXPECT_EQ(Utils::DefaultErrorLogSink()->Entries(), (std::vector<ErrorLogEntry>{{"Config", "no inbox", "start-up"}}));
}
