#pragma once

#include "extraction/DataExtraction.h"
#include "model/Utils.h"
#include "appcore/App.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FileNameTest {

using TalWinRT::MetadataRecord;
using Entries = std::vector<MetadataRecord::Entry>;
using Value = std::optional<std::string>;

struct ErrorEntry {
    TalWinRT::ErrorCategory Category;
    std::string Exception;
    std::string Description;
    friend bool operator==(const ErrorEntry&, const ErrorEntry&) = default;
};

inline void PrintTo(const ErrorEntry& e, std::ostream* os) {
    *os << "{" << static_cast<int>(e.Category) << ", " << e.Exception << ", " << e.Description << "}";
}

// Milliseconds of a clock reading taken as UTC (how dates of birth are stored).
inline std::string Dob(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    using namespace std::chrono;
    const sys_days date{year{y} / month{m} / std::chrono::day{d}};
    const auto t = date + hours{hh} + minutes{mm} + seconds{ss};
    return std::to_string(duration_cast<milliseconds>(t.time_since_epoch()).count());
}

// The tests run on a workstation two hours east of UTC without summer time, so a local
// clock reading is stored two hours earlier than the same reading taken as UTC.
inline std::string Local(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return std::to_string(std::stoll(Dob(y, m, d, hh, mm, ss)) - 2 * 3600 * 1000LL);
}

struct FakeDevices : TalWinRT::ITenantDeviceSource {
    std::vector<TalWinRT::TenantDevice> List;
    std::vector<TalWinRT::TenantDevice> Devices() const override { return List; }
};

struct FakeImageProperties : TalWinRT::IImagePropertiesReader {
    std::optional<TalWinRT::ImageProperties> Props; // nothing: the read fails
    TalWinRT::ImageProperties Read(const std::filesystem::path&) const override {
        if (!Props) throw std::runtime_error("The image's properties could not be read");
        return *Props;
    }
};

// Receives the error-log reports and keeps them with their category.
class CollectingSink : public TalWinRT::IErrorLogSink {
public:
    explicit CollectingSink(std::function<void(ErrorEntry)> onEntry) : mOnEntry(std::move(onEntry)) {}
    void WriteToErrorLogAsync(const std::string& category, const std::string& exception,
                              const std::string& desc) override {
        for (int i = 0; i <= static_cast<int>(TalWinRT::ErrorCategory::Config); ++i) {
            const auto c = static_cast<TalWinRT::ErrorCategory>(i);
            if (TalWinRT::ToString(c) == category) {
                mOnEntry({c, exception, desc});
                return;
            }
        }
        ADD_FAILURE() << "unexpected error-log category " << category;
    }

private:
    std::function<void(ErrorEntry)> mOnEntry;
};

class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "XYZ-2", 1);
        tzset();
        TalWinRT::App::aDebug = false;
        TalWinRT::Utils::SetErrorLogSink(std::make_shared<CollectingSink>([this](ErrorEntry e) {
            std::lock_guard lock(mMutex);
            mErrors.push_back(std::move(e));
        }));
        TalWinRT::App::SetAlertTap([this](const std::string& text, const std::string& icon) {
            std::lock_guard lock(mMutex);
            mAlerts.push_back(text + "|" + icon);
        });
        TalWinRT::DataExtraction::SetDeviceSource(mDevices);
        TalWinRT::DataExtraction::SetImagePropertiesReader(mImage);
    }
    void TearDown() override {
        // The sink writes into this fixture, so no started report may outlive it.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        TalWinRT::App::SetAlertTap(nullptr);
        TalWinRT::DataExtraction::SetDeviceSource(nullptr);
        TalWinRT::DataExtraction::SetImagePropertiesReader(nullptr);
        TalWinRT::App::aDebug = false;
    }

    // The working copy lives in a real working folder; only its name is read.
    std::optional<MetadataRecord> Extract(const std::string& fileName) {
        return TalWinRT::DataExtraction::ExtractByFileName(mDir / fileName);
    }
    // Some conventions report without waiting; what the extraction started has arrived
    // once these return.
    std::vector<ErrorEntry> Errors() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        std::lock_guard lock(mMutex);
        return mErrors;
    }
    std::vector<std::string> Alerts() {
        std::lock_guard lock(mMutex);
        return mAlerts;
    }
    void ClearLogs() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        std::lock_guard lock(mMutex);
        mErrors.clear();
        mAlerts.clear();
    }

    TestKit::TempDir mDir{"talvane-extraction"};
    std::shared_ptr<FakeDevices> mDevices = std::make_shared<FakeDevices>();
    std::shared_ptr<FakeImageProperties> mImage = std::make_shared<FakeImageProperties>();

private:
    std::mutex mMutex;
    std::vector<ErrorEntry> mErrors;
    std::vector<std::string> mAlerts;
};

// One file name and the record it must give (nothing: no record at all).
struct NameCase {
    std::string FileName;
    std::optional<Entries> Expected;
};

inline std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.FileName; }

inline std::string Describe(const std::optional<MetadataRecord>& r) {
    if (!r) return "(no record)";
    std::string s;
    for (const auto& [k, v] : r->Entries()) s += k + "=" + (v ? *v : "(no value)") + "; ";
    return s;
}

} // namespace FileNameTest
