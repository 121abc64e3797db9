/*
 * Gives export tests a disk layout, a device list and recorded error reports on top of the general
 * storage fixture. SetUp points the global folders at a temporary tree and hands the store a
 * device collection that tests extend later. The helpers then build what an export needs, namely
 * devices, patients and images with a cached file, and read folders back as maps for comparison.
 * Settings live in process-wide statics, so TearDown puts them back for the next test.
 */
#pragma once

#include "StorageTestSupport.h"

#include "cloud/settings/ConfigService.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageName.h"
#include "support/ScopedTimeZone.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace StorageTest {

namespace fs = std::filesystem;
using Platform::Runtime::Guid;
using Platform::Storage::StorageFolder;
using TalWinRT::App;
using TalWinRT::Img;
using TalWinRT::Patient;


// Takes calendar values, with month 1 for January, and reads them as UTC whatever the local zone
// is. UtcMillis(1970, 1, 5, 0, 0, 0) is four days, 345600 seconds, and so gives 345600000.
inline int64_t UtcMillis(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Widened before the multiplication, so the milliseconds are computed in 64 bits.
    return static_cast<int64_t>(::timegm(&t)) * 1000;
}

// Export on real folders: the image cache of the store, an export root and device folders
// under one temporary tree, the packaged assets from the source tree.
class ExportFixture : public StorageFixture {
protected:
    void SetUp() override {
        cache = Dir("cache");
        App::aImgInboxFolder = cache;
        App::aAppFolder = fs::path(TALVANE_SOURCE_DIR) / "resources";
        TalWinRT::ConfigService::ResetState();
        StorageFixture::SetUp();
        errors = RecordErrorReports();
        devices = std::make_shared<TalWinRT::StorageMgr::DeviceCollection>();
        TalWinRT::StorageMgrTestAccess::LoadDevices(*store, devices);
    }
    void TearDown() override {
        // Comes first so that reports still being written finish before the globals are reset
        // under them.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        App::aStaticExport = false;
        App::aAutoExport = false;
        App::aExportXML = false;
        App::aDebug = false;
        App::aImgInboxFolder = std::nullopt;
        App::aAppFolder = std::nullopt;
        Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
        TalWinRT::ConfigService::ResetState();
        StorageFixture::TearDown();
    }

    // Creates missing parents as well and accepts a folder that already exists. The argument must
    // be relative, since joining an absolute path would replace the temporary root.
    fs::path Dir(const fs::path& rel) {
        fs::path path = disk.Path() / rel;
        fs::create_directories(path);
        return path;
    }
    void SetExportRoot(const fs::path& folder) {
        Platform::Storage::FutureAccessList::Instance().AddOrReplace("ExportRootToken", StorageFolder(folder), "");
    }
    // Works after SetUp because the store shares this collection. The folder is not created here,
    // so a test can name one that does not exist.
    std::shared_ptr<TalWinRT::Device> AddDevice(std::optional<fs::path> exportFolder) {
        auto device = std::make_shared<TalWinRT::Device>();
        device->Id = Guid::NewGuid();
        if (exportFolder) device->ExportFolder(std::make_shared<StorageFolder>(*exportFolder));
        devices->Append(device);
        return device;
    }
    // An image of the device whose HD file is in the cache with the given bytes.
    std::shared_ptr<Img> CachedImg(const Guid& deviceId, const std::string& bytes, const std::string& eye = "OD") {
        auto img = OffUi([] { return std::make_shared<Img>(); });
        img->DeviceId = deviceId;
        img->Eye = eye;
        img->FileType = "JPG";
        img->CaptureDate = UtcMillis(2024, 3, 7, 9, 5, 15);
        // The id keeps the cache files of two images apart even when all their other values match.
        // The last path segment of the URL, without its query, must equal this name, because the
        // cached file is found through the URL.
        const std::string blob = "hd_" + img->Id.ToString() + ".JPG";
        img->HdImgUrl = "https://blobs.test/images/" + blob + "?sv=2020-10-02&sig=x";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the image is returned.
        std::ofstream(cache / blob, std::ios::binary) << bytes;
        return img;
    }
    // Each call makes a new patient, so a test can change one without touching the others.
    static std::shared_ptr<Patient> DoeJohn() {
        auto p = std::make_shared<Patient>();
        p->Lastname = "Doe";
        p->Firstname = "John";
        p->EMRId = "A-100";
        p->DOB = UtcMillis(1970, 1, 5, 0, 0, 0);
        return p;
    }
    // The names of the files in a folder with their content, temporary files included.
    static std::map<std::string, std::string> Files(const fs::path& folder) {
        std::map<std::string, std::string> out;
        // A missing folder looks the same as an empty one; a test that cares must check for
        // existence itself.
        if (!fs::exists(folder)) return out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            out[entry.path().filename().string()] = entry.is_regular_file() ? TestKit::ReadFile(entry.path()) : "<dir>";
        }
        return out;
    }

    TestKit::TempDir disk{"talvane-export"};
    fs::path cache;
    // Entries add up within a test, so an expected count includes the earlier reports.
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> errors;
    std::shared_ptr<TalWinRT::StorageMgr::DeviceCollection> devices;
};

} // namespace StorageTest
