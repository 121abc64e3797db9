#pragma once

#include "dicomhub/network/DicomReceiverEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace HubTest {

// What a generated test instance carries; an empty UID leaves the attribute out.
struct Instance {
    std::string Sop = "1.2.826.0.1.3680043.10.1.1";
    std::string Study = "1.2.826.0.1.3680043.10.2.1";
    std::string Series = "1.2.826.0.1.3680043.10.3.1";
    std::string SopClass = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
    std::string PatientId = "PAT-1";
    std::string PatientName = "DOE^JANE";
    std::string Modality = "OP";
    std::string StudyDate = "20240115";
    std::optional<std::string> SeriesNumber = "3";
    std::optional<std::string> InstanceNumber = "7";
    std::string Comment;                  // (0020,4000); vary it to make other bytes
    std::optional<std::string> SourceAe;  // (0002,0016) in the meta header, as some peers write
    std::optional<std::string> Model;     // (0008,1090)
    size_t PixelBytes = 16;               // more makes a larger instance (a multiple of 512)
    // A sequence written with explicit lengths, which the retained form writes otherwise.
    bool ExplicitLengthSequence = false;
    // The code sequences an ophthalmic photograph carries (Anatomic Region, Acquisition
    // Device Type), each with one coded item.
    bool CodeSequences = false;
    // Further attributes by their dictionary names, values as raw bytes (a character set
    // other than ASCII goes with its SpecificCharacterSet among them).
    std::vector<std::pair<std::string, std::string>> Attributes;
};

// The hub's store on a file system of its own, small enough to fill (a tmpfs: needs root).
class SmallStoreFileSystem {
public:
    SmallStoreFileSystem(const std::filesystem::path& folder, const char* size);
    ~SmallStoreFileSystem();
    SmallStoreFileSystem(const SmallStoreFileSystem&) = delete;
    SmallStoreFileSystem& operator=(const SmallStoreFileSystem&) = delete;
    // Empty when mounted, else why not.
    const std::string& Error() const { return mError; }
    // Fills the file system until only `left` bytes are free.
    void LeaveFree(uintmax_t left);

private:
    std::filesystem::path mFolder;
    std::string mError;
};

// Writes a DICOM file (PS3.10, Explicit VR Little Endian) with a small pixel block.
std::filesystem::path WriteDicom(const std::filesystem::path& file, const Instance& inst);

struct CommandResult {
    int ExitCode = -1;
    std::string Output;
};
CommandResult Run(const std::string& command);

std::string ReadFile(const std::filesystem::path& file);

// A port nothing listens on now (bound and released), outside the ephemeral range.
int FreeLoopbackPort();
// Waits until something accepts TCP connections on the loopback port, for at most the
// given seconds.
bool WaitForLoopbackPort(int port, int seconds);

// Stands in for the capture pipeline where the hub's services are under test: every
// hand-in is taken at once.
class AcceptingCapture : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    bool IsWorkerWorking() override { return false; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string&, const std::string&, const std::string&,
                                                      const std::optional<std::string>&, std::string&) override {
        return true;
    }
};
std::vector<std::string> ReadLines(const std::filesystem::path& file);

// A fresh local data folder with fresh hub singletons for every test.
class HubFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path DataFolder() const { return root.Path() / "data"; }
    std::filesystem::path StoreFolder() const { return DataFolder() / "corlane-imaging" / "dicom-store"; }
    std::filesystem::path DbPath() const { return StoreFolder() / "index" / "dicom-index.db"; }
    std::filesystem::path SupportLog() const;
    // Support-log messages of a category, in order (the "message=" field up to " user=").
    std::vector<std::string> LogMessages(const std::string& category) const;
    // Runs a statement through the sqlite3 shell on the index (list mode, "|" between columns).
    std::string Sql(const std::string& statement) const;
    std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder) const;

    TestKit::ScopedDataRoot root;
    TestKit::TempDir scratch{"talvane-hub-src"};
};

} // namespace HubTest
