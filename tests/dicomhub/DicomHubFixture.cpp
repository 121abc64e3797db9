/*
 * Provides the shared groundwork for the hub tests: writing DICOM files, finding and awaiting TCP
 * ports, running shell commands, reading files and limiting disk space. HubFixture clears the
 * hub's process-wide state in SetUp and its hooks again in TearDown, and its helpers look at the
 * log and the database from outside the hub's classes. A port search probes with real binds, and
 * waiting for a port makes real connections. SmallStoreFileSystem mounts a small tmpfs for its
 * lifetime and can fill it until a chosen amount is left.
 */
#include "dicomhub/DicomHubFixture.h"

#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "appcore/App.h"

#include <dcmtk/dcmdata/dctk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace HubTest {

namespace fs = std::filesystem;

fs::path WriteDicom(const fs::path& file, const Instance& inst) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    // An empty value leaves the attribute out of the file altogether, which differs from an
    // attribute present with zero length.
    auto put = [&](const DcmTagKey& key, const std::string& v) {
        if (!v.empty()) {
            ds->putAndInsertString(key, v.c_str());
        }
    };
    put(DCM_SOPClassUID, inst.SopClass);
    put(DCM_SOPInstanceUID, inst.Sop);
    put(DCM_StudyInstanceUID, inst.Study);
    put(DCM_SeriesInstanceUID, inst.Series);
    put(DCM_PatientID, inst.PatientId);
    put(DCM_PatientName, inst.PatientName);
    put(DCM_Modality, inst.Modality);
    put(DCM_StudyDate, inst.StudyDate);
    put(DCM_SeriesNumber, inst.SeriesNumber.value_or(""));
    put(DCM_InstanceNumber, inst.InstanceNumber.value_or(""));
    put(DCM_ImageComments, inst.Comment);
    put(DCM_ManufacturerModelName, inst.Model.value_or(""));
    // Applied after the fixed fields, so an entry here replaces a value set above. The image
    // attributes and pixel data are written later and win over entries here. A misspelt name
    // throws, so a test cannot run without the attribute it asked for.
    for (const auto& [name, value] : inst.Attributes) {
        DcmTag tag;
        if (DcmTag::findTagFromName(name.c_str(), tag).bad()) {
            throw std::runtime_error("no such attribute: " + name);
        }
        ds->putAndInsertString(tag, value.c_str());
    }
    if (inst.ExplicitLengthSequence) {
        DcmItem* item = nullptr;
        // Item number -2 tells DCMTK to append a new item to the sequence, creating the sequence
        // if needed.
        ds->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
        item->putAndInsertString(DCM_ReferencedSOPClassUID, inst.SopClass.c_str());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.10.9.1");
    }
    if (inst.CodeSequences) {
        const auto code = [&](const DcmTagKey& sequence, const char* value, const char* meaning) {
            DcmItem* item = nullptr;
            ds->findOrCreateSequenceItem(sequence, item, -2);
            item->putAndInsertString(DCM_CodeValue, value);
            item->putAndInsertString(DCM_CodingSchemeDesignator, "SRT");
            item->putAndInsertString(DCM_CodeMeaning, meaning);
        };
        code(DCM_AnatomicRegionSequence, "T-AA610", "Retina");
        code(DCM_AcquisitionDeviceTypeCodeSequence, "R-1021A", "Fundus Camera");
    }
    // Up to 16 bytes gives a 4 x 4 image of 16 pixels. Above that the height is 512 and the width
    // follows: 262144 bytes gives 512 x 512. PixelBytes should be a multiple of 512, or Rows times
    // Columns will not match the data, and the width must fit in 16 bits.
    const bool large = inst.PixelBytes > 16;
    ds->putAndInsertUint16(DCM_Rows, large ? 512 : 4);
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(large ? inst.PixelBytes / 512 : 4));
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    put(DCM_PhotometricInterpretation, "MONOCHROME2");
    std::vector<Uint8> pixels(large ? inst.PixelBytes : 16);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The cast wraps at 256, so the values run 0, 16, ... 240 and start again at the 17th
        // pixel. The content is the same on each call.
        pixels[i] = static_cast<Uint8>(i * 16);
    }
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
    // Creating a new meta header discards what the old one held, so the source AE title would be
    // lost. When one is set, the mode changes to updating, which keeps it.
    E_FileWriteMode mode = EWM_createNewMeta;
    if (inst.SourceAe) {
        ff.getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle, inst.SourceAe->c_str());
        mode = EWM_updateMeta;
    }
    fs::create_directories(file.parent_path());
    const OFCondition c = ff.saveFile(OFFilename(file.c_str()), EXS_LittleEndianExplicit, EET_ExplicitLength,
                                      EGL_recalcGL, EPD_noChange, 0, 0, mode);
    if (c.bad()) {
        throw std::runtime_error(std::string("cannot write fixture: ") + c.text());
    }
    return file;
}

namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Whether nothing holds the port, for either family: a listener may bind it on the IPv6 any
// address (which takes IPv4 peers too), so a check on IPv4 loopback alone would miss an IPv6
// socket of another process on it.
bool FreeOnEveryAddress(int port) {
    const int s6 = socket(AF_INET6, SOCK_STREAM, 0);
    if (s6 >= 0) {
        // Turning off IPV6_V6ONLY makes the bind cover IPv4 as well. If the machine has no IPv6,
        // socket() fails and only the IPv4 check below decides.
        const int dual = 0;
        setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof dual);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(s6, reinterpret_cast<const sockaddr*>(&a6), sizeof a6) == 0;
        // Must be closed before the IPv4 check, because this socket also claims the port for IPv4
        // and would make that bind fail.
        close(s6);
        if (!free) {
            return false;
        }
    }
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = LoopbackAddress(port);
    const bool free = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return free;
}

} // namespace

int FreeLoopbackPort() {
    // Below the kernel's range for ephemeral ports: a port the kernel handed out for a bind to
    // port 0 is free again once released, and the next outgoing connection of any process
    // (the tests run side by side, each with its peers) may take it as its own before the
    // listener binds it. A pseudo-random walk seeded per process keeps parallel test
    // processes apart; each candidate must still be free to bind, on IPv4 and on IPv6.
    int ephemeralLow = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
        range >> ephemeralLow;
    }
    const int low = 10000;
    // Keeps the range at least 1000 ports wide, so the modulus below cannot be zero. An ephemeral
    // range starting at 32768 gives candidates 10000 to 32767; one starting at 1024 gives 10000 to
    // 10999.
    const int high = std::max(low + 1000, ephemeralLow);
    // Static, so later calls in the process carry on the walk instead of starting over. The mutex
    // guards the generator when several threads ask for a port. Nothing reserves the port once it
    // is returned.
    static std::mt19937 next(static_cast<unsigned>(::getpid()) * 2654435761u ^
                             static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static std::mutex lock;
    std::lock_guard hold(lock);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = low + static_cast<int>(next() % static_cast<unsigned>(high - low));
        if (FreeOnEveryAddress(port)) {
            return port;
        }
    }
    throw std::runtime_error("no free loopback port below the ephemeral range");
}

// Success means that a connection was accepted, so the listener sees a peer that connects and
// closes without sending anything. Each try uses a new socket, and the steady clock keeps the
// deadline free of changes to the system time. With zero seconds no attempt is made.
bool WaitForLoopbackPort(int port, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = LoopbackAddress(port);
        const bool up = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (up) {
            return true;
        }
        // Polls a process starting up; nothing of ours to wait on instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The command goes through the shell, and the appended redirection applies to its last part only:
// in "a; b" just the errors of b are captured.
CommandResult Run(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
        r.Output.append(buf.data(), n);
    }
    const int status = ::pclose(p);
    // The exit code is valid only if the shell ended normally; if a signal ended it, the result is
    // -1.
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Binary mode keeps line endings untouched, so tests can check for CRLF. A file that cannot be
// opened gives an empty string and no error.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Strips one trailing carriage return per line, so CRLF and LF files give the same result. A
// missing file gives no lines.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

void HubFixture::SetUp() {
    TalWinRT::App::aDiagnosticsFolder = std::nullopt;
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::SetPendingCommitmentReports(nullptr);
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
}

// Removes the hooks, which could refer to objects of the finished test. The two singletons are not
// reset here; the next SetUp does that.
void HubFixture::TearDown() {
    TalWinRT::App::aDiagnosticsFolder = std::nullopt;
    TalWinRT::LocalDicomRepositoryService::SetPendingCommitmentReports(nullptr);
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
}

fs::path HubFixture::SupportLog() const { return DataFolder() / "corlane-imaging" / "diagnostics" / "support.log"; }

std::vector<std::string> HubFixture::LogMessages(const std::string& category) const {
    std::vector<std::string> out;
    // The key spans the whole category up to " message=", so asking for "Dicom" does not match
    // "DicomReceive". The message ends at the first " user=" after it, or at the end of the line
    // if there is none.
    const std::string key = "] category=" + category + " message=";
    for (const auto& line : ReadLines(SupportLog())) {
        const auto at = line.find(key);
        if (at == std::string::npos) {
            continue;
        }
        const auto start = at + key.size();
        const auto end = line.find(" user=", start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return out;
}

// The statement stands in double quotes for the shell. SQL literals in single quotes work, but it
// must not contain double quotes, backticks or dollar signs that the shell would act on. A failing
// command is recorded as a test failure, yet the test carries on with the output.
std::string HubFixture::Sql(const std::string& statement) const {
    const auto r = HubTest::Run("sqlite3 '" + DbPath().string() + "' \"" + statement + "\"");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

std::vector<fs::path> HubFixture::FilesUnder(const fs::path& folder) const {
    std::vector<fs::path> files;
    std::error_code ec;
    // Uses the forms that report errors through ec, so a missing folder gives an empty list
    // instead of an exception. The iteration order is unspecified, hence the sort afterwards.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Mounting needs privileges the test process may lack. A failure does not throw but is kept in
// mError, which also tells the destructor whether there is anything to unmount. While mounted, the
// tmpfs hides whatever the folder held before.
SmallStoreFileSystem::SmallStoreFileSystem(const std::filesystem::path& folder, const char* size) : mFolder(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        mError = std::strerror(errno);
    }
}

SmallStoreFileSystem::~SmallStoreFileSystem() {
    if (mError.empty()) {
        ::umount2(mFolder.c_str(), MNT_DETACH);
    }
}

// The previous filler goes first, so repeated calls measure from the same starting point. With
// 200000 bytes free and 50000 to leave, it writes 65536, 65536 and 18928 bytes. If less than the
// wanted amount is free, it writes nothing; the comparison also keeps the unsigned subtraction
// from wrapping. A failed write ends the loop.
void SmallStoreFileSystem::LeaveFree(uintmax_t left) {
    std::filesystem::remove(mFolder / "filler");
    struct statvfs v {};
    ::statvfs(mFolder.c_str(), &v);
    const uintmax_t freeBytes = uintmax_t(v.f_bavail) * v.f_frsize;
    std::ofstream filler(mFolder / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (uintmax_t n = freeBytes > left ? freeBytes - left : 0; n > 0 && filler;) {
        const size_t chunk = static_cast<size_t>(std::min<uintmax_t>(n, block.size()));
        filler.write(block.data(), static_cast<std::streamsize>(chunk));
        n -= chunk;
    }
}

} // namespace HubTest
