// What a power cut may leave of the listener's intake, and what the next start makes of it.
//
// Real C-STOREs (storescu against the listener) run with the intake's file operations
// recorded through LocalDicomIntakeFiles. From the record, the states a power cut may
// leave are built: at a crash point, every operation a later flush covers is kept (a file's
// bytes by its fsync or fdatasync, its mode and attributes by its fsync, a name by the
// fsync of its folder, everything by a syncfs), and of the others any may be lost: all,
// none, each one alone, each prefix in the order they were made (a journal's order), and
// every unflushed byte with every name kept (a journal of names alone).
// An operation whose prerequisite was lost (a rename of a name that is not there, unless a
// flush of its target folder keeps it; a name in a folder that is not there) is lost too.
// The index is the copy taken at the last syncfs or flushed commit of the index before the
// crash point (rows committed since may all be lost) or the latest copy taken before it.
// The start-up repair then runs on each state, and every C-STORE answered before the crash
// point (each answer is marked as it is sent) must still be true: Success means the
// instance is retained whole (its file holds the bytes its row's hash names) and indexed
// once; a refusal means it is not registered.
// The capture road's record of its hand-ins is a journal written through the same
// operations: a working file it names is there and whole, unless the repair hands the
// instance in again, and so is every staged file the repair hands in again.

#include "dicomhub/DicomHubFixture.h"

#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/network/DicomReceiverCStoreSCP.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "appcore/AppFolders.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/security/Sha256.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using TalWinRT::DicomReceiver;
using TalWinRT::LocalDicomIntakeFiles;

namespace {

struct Op {
    // IndexFlush: a commit of the index that returned once its log was flushed.
    enum Kind { Create, Write, Truncate, Fsync, Fdatasync, FsyncFolder, Syncfs, Rename, Link, Unlink, MakeFolder,
                Chmod, SetAttribute, RemoveAttribute, IndexFlush };
    Kind What;
    int Inode = -1;
    std::string Path, To; // names; a folder for FsyncFolder
    off_t Offset = 0;
    std::string Data; // written bytes; an attribute's value
    std::string Name; // an attribute's name
    mode_t Mode = 0;
    int Snapshot = -1; // the index copy taken just before a syncfs, or just after an index flush
};

// Records the intake's file operations as they are made, in the order they take effect
// (one at a time), with the file each one touches by an identity of its own.
class RecordingIntakeFiles : public LocalDicomIntakeFiles {
public:
    explicit RecordingIntakeFiles(std::function<int()> snapshotIndex) : mSnapshot(std::move(snapshotIndex)) {}

    std::vector<Op> Ops() {
        std::lock_guard l(mLock);
        return mOps;
    }
    size_t Count() {
        std::lock_guard l(mLock);
        return mOps.size();
    }
    // The index's rows committed so far are durable, as the copy `snapshot` holds them.
    void IndexFlushed(int snapshot) {
        std::lock_guard l(mLock);
        Op op{Op::IndexFlush};
        op.Snapshot = snapshot;
        Add(std::move(op));
    }
    // Bytes of files the record met without seeing them made (none in these runs).
    const std::map<int, std::string>& Found() const { return mFound; }

    int Open(const char* path, int flags, mode_t mode) override {
        std::lock_guard l(mLock);
        const int fd = LocalDicomIntakeFiles::Open(path, flags, mode);
        if (fd < 0) {
            return fd;
        }
        struct stat st {};
        ::fstat(fd, &st);
        if (S_ISDIR(st.st_mode)) {
            mFolders[fd] = path;
        } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
            const int id = mNext++;
            mIds[{st.st_dev, st.st_ino}] = id;
            Add({Op::Create, id, path, {}, 0, {}, {}, mode});
        }
        return fd;
    }
    int Close(int fd) override {
        std::lock_guard l(mLock);
        mFolders.erase(fd);
        return LocalDicomIntakeFiles::Close(fd);
    }
    ssize_t Write(int fd, const void* data, size_t size) override {
        std::lock_guard l(mLock);
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        const ssize_t n = LocalDicomIntakeFiles::Write(fd, data, size);
        if (n > 0) {
            Add({Op::Write, IdOf(fd), {}, {}, at, std::string(static_cast<const char*>(data), static_cast<size_t>(n))});
        }
        return n;
    }
    int Truncate(int fd, off_t size) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::Truncate(fd, size);
        if (rc == 0) {
            Add({Op::Truncate, IdOf(fd), {}, {}, size});
        }
        return rc;
    }
    int Fsync(int fd) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::Fsync(fd);
        if (rc == 0) {
            if (auto f = mFolders.find(fd); f != mFolders.end()) {
                Add({Op::FsyncFolder, -1, f->second});
            } else {
                Add({Op::Fsync, IdOf(fd)});
            }
        }
        return rc;
    }
    int Fdatasync(int fd) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::Fdatasync(fd);
        if (rc == 0 && !mFolders.count(fd)) {
            Add({Op::Fdatasync, IdOf(fd)});
        }
        return rc;
    }
    int Syncfs(int fd) override {
        // The rows committed so far are durable once it returns.
        const int snapshot = mSnapshot();
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::Syncfs(fd);
        if (rc == 0) {
            Op op{Op::Syncfs};
            op.Snapshot = snapshot;
            Add(std::move(op));
        }
        return rc;
    }
    int Rename(const char* from, const char* to, unsigned flags) override {
        std::lock_guard l(mLock);
        struct stat st {};
        const auto known = ::lstat(from, &st) == 0 ? mIds.find({st.st_dev, st.st_ino}) : mIds.end();
        const int rc = LocalDicomIntakeFiles::Rename(from, to, flags);
        if (rc == 0) {
            Add({Op::Rename, known == mIds.end() ? -1 : known->second, from, to});
        }
        return rc;
    }
    int Link(const char* existing, const char* name) override {
        std::lock_guard l(mLock);
        struct stat st {};
        const bool known = ::stat(existing, &st) == 0;
        const int rc = LocalDicomIntakeFiles::Link(existing, name);
        if (rc == 0 && known) {
            Add({Op::Link, IdOfFile(st, existing), name});
        }
        return rc;
    }
    int Unlink(const char* path) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::Unlink(path);
        if (rc == 0) {
            Add({Op::Unlink, -1, path});
        }
        return rc;
    }
    int MakeDirectory(const char* path, mode_t mode) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::MakeDirectory(path, mode);
        if (rc == 0) {
            Add({Op::MakeFolder, -1, path});
        }
        return rc;
    }
    int Chmod(int fd, mode_t mode) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::Chmod(fd, mode);
        if (rc == 0 && !mFolders.count(fd)) {
            Add({Op::Chmod, IdOf(fd), {}, {}, 0, {}, {}, mode});
        }
        return rc;
    }
    int SetAttribute(int fd, const char* name, const void* value, size_t size, int flags) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::SetAttribute(fd, name, value, size, flags);
        if (rc == 0) {
            Add({Op::SetAttribute, IdOf(fd), {}, {}, 0, std::string(static_cast<const char*>(value), size), name});
        }
        return rc;
    }
    int RemoveAttribute(int fd, const char* name) override {
        std::lock_guard l(mLock);
        const int rc = LocalDicomIntakeFiles::RemoveAttribute(fd, name);
        if (rc == 0) {
            Add({Op::RemoveAttribute, IdOf(fd), {}, {}, 0, {}, name});
        }
        return rc;
    }

private:
    void Add(Op op) { mOps.push_back(std::move(op)); }
    int IdOf(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        return IdOfFile(st, "/proc/self/fd/" + std::to_string(fd));
    }
    int IdOfFile(const struct stat& st, const std::string& readable) {
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        if (auto it = mIds.find(key); it != mIds.end()) {
            return it->second;
        }
        const int id = mNext++;
        mIds[key] = id;
        std::ifstream in(readable, std::ios::binary);
        mFound[id] = std::string(std::istreambuf_iterator<char>(in), {});
        return id;
    }

    std::mutex mLock;
    std::function<int()> mSnapshot;
    std::vector<Op> mOps;
    std::map<std::pair<dev_t, ino_t>, int> mIds;
    std::map<int, std::string> mFolders;
    std::map<int, std::string> mFound;
    int mNext = 0;
};

struct Inode {
    std::string Data;
    mode_t Mode = 0600;
    std::map<std::string, std::string> Attributes;
};

// The file system as a crash left it: the kept operations replayed in their order.
struct CrashState {
    std::map<int, Inode> Inodes;
    std::map<std::string, int> Names;
    std::set<std::string> Folders;

    // durable: a flush made the operation's effect durable (a rename's by its target folder).
    void Apply(const Op& op, bool durable) {
        const auto folderOf = [](const std::string& p) { return fs::path(p).parent_path().string(); };
        switch (op.What) {
            case Op::Create:
                if (Folders.count(folderOf(op.Path)) && !Names.count(op.Path)) {
                    Inodes[op.Inode].Mode = op.Mode;
                    Names[op.Path] = op.Inode;
                }
                break;
            case Op::Write: {
                auto& d = Inodes[op.Inode].Data;
                if (d.size() < static_cast<size_t>(op.Offset) + op.Data.size()) {
                    d.resize(static_cast<size_t>(op.Offset) + op.Data.size());
                }
                std::copy(op.Data.begin(), op.Data.end(), d.begin() + op.Offset);
                break;
            }
            case Op::Truncate: Inodes[op.Inode].Data.resize(static_cast<size_t>(op.Offset)); break;
            case Op::Rename: {
                if (!Folders.count(folderOf(op.To))) {
                    break;
                }
                auto from = Names.find(op.Path);
                if (from != Names.end()) {
                    const int id = from->second;
                    Names.erase(from);
                    Names[op.To] = id;
                } else if (durable && op.Inode >= 0) {
                    // The flush of the target folder keeps the new name and the file it names,
                    // whatever became of the old name.
                    Names[op.To] = op.Inode;
                }
                break;
            }
            case Op::Link:
                if (Folders.count(folderOf(op.Path)) && !Names.count(op.Path)) {
                    Names[op.Path] = op.Inode;
                }
                break;
            case Op::Unlink: Names.erase(op.Path); break;
            case Op::MakeFolder:
                if (Folders.count(folderOf(op.Path))) {
                    Folders.insert(op.Path);
                }
                break;
            case Op::Chmod: Inodes[op.Inode].Mode = op.Mode; break;
            case Op::SetAttribute: Inodes[op.Inode].Attributes[op.Name] = op.Data; break;
            case Op::RemoveAttribute: Inodes[op.Inode].Attributes.erase(op.Name); break;
            default: break;
        }
    }
};

// Which of the first k operations a flush among them has made durable.
std::vector<bool> DurableBefore(const std::vector<Op>& ops, size_t k) {
    std::vector<bool> durable(k, false);
    // Walking back: what is flushed from here on.
    std::set<int> dataFlushed, allFlushed;
    std::set<std::string> foldersFlushed;
    bool everything = false;
    const auto folderOf = [](const std::string& p) { return fs::path(p).parent_path().string(); };
    for (size_t j = k; j-- > 0;) {
        const Op& op = ops[j];
        switch (op.What) {
            case Op::Syncfs: everything = true; break;
            case Op::Fsync: allFlushed.insert(op.Inode); break;
            case Op::Fdatasync: dataFlushed.insert(op.Inode); break;
            case Op::FsyncFolder: foldersFlushed.insert(op.Path); break;
            case Op::Write:
            case Op::Truncate:
                durable[j] = everything || allFlushed.count(op.Inode) || dataFlushed.count(op.Inode);
                break;
            case Op::Chmod:
            case Op::SetAttribute:
            case Op::RemoveAttribute: durable[j] = everything || allFlushed.count(op.Inode); break;
            case Op::Rename:
                durable[j] = everything || foldersFlushed.count(folderOf(op.To));
                break;
            default: durable[j] = everything || foldersFlushed.count(folderOf(op.Path)); break;
        }
        if (op.What == Op::Syncfs || op.What == Op::Fsync || op.What == Op::Fdatasync || op.What == Op::FsyncFolder ||
            op.What == Op::IndexFlush) {
            durable[j] = true; // nothing of its own to lose
        }
    }
    return durable;
}

// Stands in for the capture road: keeps each hand-in in memory until the listener asks for
// the hand-ins to be made durable, then appends their working names to a journal through
// the intake's file operations, so that the record is part of every state a crash leaves.
class JournalingCapture : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    explicit JournalingCapture(fs::path journal) : mJournal(std::move(journal)) {}
    ~JournalingCapture() override {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    bool IsWorkerWorking() override { return false; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string& name, const std::string&, const std::string&,
                                                      const std::optional<std::string>&, std::string&) override {
        std::lock_guard l(mLock);
        mPending += name + "\n";
        return true;
    }
    void FlushHandIns() override {
        std::lock_guard l(mLock);
        if (mPending.empty()) {
            return;
        }
        auto& files = LocalDicomIntakeFiles::Current();
        if (mFd < 0) {
            mFd = files.Open(mJournal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(mFd, 0);
            LocalDicomIntakeFiles::FlushPath(mJournal.parent_path());
        }
        ASSERT_EQ(files.Write(mFd, mPending.data(), mPending.size()), static_cast<ssize_t>(mPending.size()));
        ASSERT_EQ(files.Fsync(mFd), 0);
        mPending.clear();
    }
    // The road has taken the working file of a hand-in (and removes it next): recorded,
    // durably, as a line "-name".
    void Taken(const std::string& name) {
        mPending += "-" + name + "\n";
        FlushHandIns();
    }

private:
    std::mutex mLock;
    fs::path mJournal;
    std::string mPending;
    int mFd = -1;
};

// The crash points are checked in parts, each part a test of its own that makes the same
// recorded run and checks every kParts-th point of it, so that no part runs long under a
// sanitizer; together they check every state.
constexpr int kParts = 8;

// The listener with the real hub settings, its file operations recorded.
class IntakePowerLoss : public HubTest::HubFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        DicomReceiver::ResetInstance();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(
            TalWinRT::DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
        fs::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
    }
    void TearDown() override {
        DicomReceiver::SetAnswerHookForTesting(nullptr);
        LocalDicomIntakeFiles::Install(nullptr);
        TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetCapturePipeline(nullptr);
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        HubFixture::TearDown();
    }

    // The statuses of storescu's answers, in the order of the files.
    std::vector<std::string> Store(const std::vector<fs::path>& files, const std::string& args = "") {
        std::string cmd = "timeout -k 1 180 storescu -v -nh -to 60 -ta 60 -td 60 -aec STORESCP " + args +
                          " 127.0.0.1 " + std::to_string(port);
        for (const auto& f : files) {
            cmd += " '" + f.string() + "'";
        }
        const auto r = HubTest::Run(cmd);
        std::vector<std::string> statuses;
        std::istringstream lines(r.Output);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("Received Store Response (");
            if (at != std::string::npos) {
                statuses.push_back(line.substr(at + 25, line.find(')', at) - at - 25));
            }
        }
        EXPECT_EQ(statuses.size(), files.size()) << r.Output;
        return statuses;
    }
    // A copy of the index as it is once `at` operations have been recorded.
    int SnapshotIndex(size_t at) {
        std::lock_guard l(snapshotLock);
        const int n = static_cast<int>(snapshots.size());
        snapshotAt.push_back(at);
        const fs::path copy = scratch.Path() / ("index-" + std::to_string(n) + ".db");
        const auto r = HubTest::Run("sqlite3 '" + DbPath().string() + "' \"VACUUM INTO '" + copy.string() + "'\"");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        snapshots.push_back(copy);
        return n;
    }
    // The folders the state is built in: what the intake writes.
    std::vector<fs::path> IntakeFolders() const {
        const auto& paths = TalWinRT::AppFolders::PathsOfLocalData();
        return {paths.DicomInstances, paths.DicomQuarantine, paths.DicomTemp, paths.Working};
    }
    std::set<std::string> FoldersNow() const {
        std::set<std::string> folders;
        for (const auto& top : IntakeFolders()) {
            folders.insert(top.string());
            folders.insert(top.parent_path().string());
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (it->is_directory()) {
                    folders.insert(it->path().string());
                }
            }
        }
        return folders;
    }
    void Materialize(const CrashState& state, const fs::path& index) {
        for (const auto& top : IntakeFolders()) {
            fs::remove_all(top);
        }
        for (const auto& f : state.Folders) {
            fs::create_directories(f);
        }
        std::map<int, std::string> written;
        for (const auto& [name, id] : state.Names) {
            if (auto w = written.find(id); w != written.end()) {
                fs::create_hard_link(w->second, name);
                continue;
            }
            const auto it = state.Inodes.find(id);
            const Inode empty;
            const Inode& inode = it == state.Inodes.end() ? empty : it->second;
            std::ofstream(name, std::ios::binary) << inode.Data;
            for (const auto& [k, v] : inode.Attributes) {
                ASSERT_EQ(::setxattr(name.c_str(), k.c_str(), v.data(), v.size(), 0), 0);
            }
            ::chmod(name.c_str(), inode.Mode & 07777);
            written[id] = name;
        }
        for (const char* tail : {"", "-wal", "-shm"}) {
            fs::remove(DbPath().string() + tail);
        }
        fs::copy_file(index, DbPath());
    }

    int port = 0;
    std::mutex snapshotLock;
    std::vector<fs::path> snapshots;
    std::vector<size_t> snapshotAt;
};

TEST_P(IntakePowerLoss, EveryAnswerStaysTrueInEveryStateAPowerCutMayLeave) {
    // The capture road's journal of hand-ins, among what the intake writes.
    const fs::path journal = TalWinRT::AppFolders::PathsOfLocalData().DicomTemp / "hand-ins.journal";
    fs::create_directories(journal.parent_path());
    const auto capture = std::make_shared<JournalingCapture>(journal);
    DicomReceiver::SetCapturePipeline(capture);
    // The index is made as the listener starts; everything the intake writes comes later.
    TalWinRT::LocalDicomIndexStore::Instance()->InitializeAsync();
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    Platform::Runtime::ThreadPool::Default()->WaitIdle();

    // Each store: its instance, whether its bytes are the instance's first (the others are
    // re-sends, of other bytes (quarantined) or of the same), and its answer.
    struct Sent {
        std::string Sop, Status;
        bool First;
        size_t AnsweredBy; // operations recorded as the answer was sent
    };
    std::vector<Sent> sent;
    const std::set<std::string> foldersAtStart = FoldersNow();
    SnapshotIndex(0);
    RecordingIntakeFiles* recorder = nullptr;
    RecordingIntakeFiles recording([this, &recorder] { return SnapshotIndex(recorder->Count()); });
    recorder = &recording;
    // Each answer, marked just before it is sent: from there on, what it told must hold.
    struct Answer {
        std::string Sop;
        uint16_t Status;
        size_t By;
    };
    std::mutex answersLock;
    std::vector<Answer> answers;
    DicomReceiver::SetAnswerHookForTesting([&](const std::string& sop, uint16_t status) {
        std::lock_guard l(answersLock);
        answers.push_back({sop, status, recording.Count()});
    });
    LocalDicomIntakeFiles::Install(&recording);
    std::vector<size_t> marks;
    const auto send = [&](std::vector<std::pair<HubTest::Instance, bool>> instances, const std::string& args = "") {
        std::vector<fs::path> files;
        for (const auto& [inst, first] : instances) {
            files.push_back(HubTest::WriteDicom(
                scratch.Path() / (inst.Sop + (first ? "" : "-again" + std::to_string(sent.size())) + ".dcm"), inst));
        }
        size_t before = 0;
        {
            std::lock_guard l(answersLock);
            before = answers.size();
        }
        const auto statuses = Store(files, args);
        SnapshotIndex(recording.Count());
        std::lock_guard l(answersLock);
        EXPECT_EQ(answers.size() - before, instances.size());
        for (size_t i = 0; i < instances.size() && before + i < answers.size(); ++i) {
            const Answer& a = answers[before + i];
            EXPECT_EQ(a.Sop, instances[i].first.Sop) << "answered in the order sent";
            EXPECT_EQ(a.Status == 0 ? std::string("Success") : std::string("refused"),
                      i < statuses.size() && statuses[i] == "Success" ? "Success" : "refused");
            sent.push_back({a.Sop, a.Status == 0 ? "Success" : "refused", instances[i].second, a.By});
            marks.push_back(a.By);
        }
    };
    HubTest::Instance small, large, twoStudies, other, another, failed, coded, deflated;
    small.Sop = "1.2.826.0.1.3680043.10.9.11";
    large.Sop = "1.2.826.0.1.3680043.10.9.12";
    large.PixelBytes = 1280 * 1024; // flushed while it arrives
    twoStudies.Sop = "1.2.826.0.1.3680043.10.9.13";
    twoStudies.Study = "1.2.826.0.1.3680043.10.2.1\\1.2.826.0.1.3680043.10.2.2";
    other.Sop = "1.2.826.0.1.3680043.10.9.14";
    // Refused for a failure the repair cannot see in the file (the index's, here made to
    // throw once its seal is under way).
    failed.Sop = "1.2.826.0.1.3680043.10.9.16";
    another.Sop = "1.2.826.0.1.3680043.10.9.15";
    // With the code sequences a device writes, sent with their lengths; and one of them
    // deflated, which is sealed only once it is checked.
    coded.Sop = "1.2.826.0.1.3680043.10.9.17";
    coded.CodeSequences = true;
    deflated.Sop = "1.2.826.0.1.3680043.10.9.18";
    deflated.CodeSequences = true;
    HubTest::Instance changed = small;
    changed.Comment = "other bytes";
    send({{small, true}, {large, true}});
    send({{twoStudies, true}, {other, true}, {coded, true}});
    // Other bytes under a held instance (quarantined), and the same bytes again while the
    // cloud does not hold the instance (imported again from the file just received).
    // The capture road takes the first arrival's working file away: the re-send's working
    // name is then a new name, which its own flush must keep.
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    capture->Taken(coded.Sop + ".dcm");
    ASSERT_EQ(LocalDicomIntakeFiles::Current().Unlink(
                  (TalWinRT::AppFolders::PathsOfLocalData().Working / (coded.Sop + ".dcm")).c_str()),
              0);
    send({{changed, false}, {another, true}, {coded, false}});
    send({{deflated, true}}, "-xd");
    // Handed to the intake as a file with its sender's meta header, as received: the retained
    // form is written beside it and filed into its bucket, and the received file, flushed, is
    // the working copy, with no seal ahead.
    HubTest::Instance given;
    given.Sop = "1.2.826.0.1.3680043.10.9.19";
    given.SourceAe = "GIVER";
    const fs::path givenFile = HubTest::WriteDicom(scratch.Path() / "given.dcm", given);
    // What the capture road is handed of it: the file as it came, not the retained form.
    const std::string givenHash = Platform::Security::Sha256::HashFileHex(givenFile);
    {
        const std::string bytes = HubTest::ReadFile(givenFile);
        const fs::path received = DicomReceiver::CStoreSCP::ReceiveTempFolder() / "given" / "given.partial";
        LocalDicomIntakeFiles::CreateFolders(received.parent_path());
        auto& files = LocalDicomIntakeFiles::Current();
        const int fd = files.Open(received.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(files.Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        files.Close(fd);
        // Its row is committed with a flush of the index's log (no seal covers it).
        TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([&](const char* point) {
            if (std::string(point) == "indexed") {
                recording.IndexFlushed(SnapshotIndex(recording.Count()));
            }
        });
        DicomReceiver::CStoreSCP::StoreRequest request;
        request.TempFile = received;
        request.AffectedSopInstanceUid = given.Sop;
        request.RequestorAETitle = "GIVER";
        const uint16_t status = DicomReceiver::CStoreSCP::OnCStoreRequestAsync(request);
        TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
        EXPECT_EQ(status, 0);
        sent.push_back({given.Sop, status == 0 ? "Success" : "refused", true, recording.Count()});
        marks.push_back(recording.Count());
        SnapshotIndex(recording.Count());
    }
    std::atomic<bool> failIndex{true};
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([&failIndex](const char* point) {
        if (failIndex && std::string(point) == "staged") {
            throw std::runtime_error("the index failed");
        }
    });
    send({{failed, true}});
    failIndex = false;
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
    Platform::Runtime::ThreadPool::Default()->WaitIdle(); // the settles
    DicomReceiver::ResetInstance();
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    LocalDicomIntakeFiles::Install(nullptr);
    DicomReceiver::SetAnswerHookForTesting(nullptr);
    ASSERT_TRUE(recording.Found().empty()) << "a file the record did not see made";

    // The answers and the bytes each retained instance has at the end of the run.
    std::map<std::string, std::string> retainedHash;
    for (const auto& s : sent) {
        SCOPED_TRACE(s.Sop);
        const bool refused = s.Sop == twoStudies.Sop || s.Sop == failed.Sop;
        EXPECT_EQ(s.Status == "Success", !refused) << s.Status;
        if (s.First && s.Status == "Success") {
            const auto row = TalWinRT::LocalDicomIndexStore::Instance()->TryGetInstanceAsync(s.Sop);
            ASSERT_TRUE(row);
            retainedHash[s.Sop] = row->ContentSha256;
        }
    }

    const std::vector<Op> ops = recording.Ops();
    ASSERT_FALSE(ops.empty());
    // The crash points: as each answer is sent, before each flush, and at the end.
    std::set<size_t> points(marks.begin(), marks.end());
    for (size_t j = 0; j < ops.size(); ++j) {
        const auto w = ops[j].What;
        if (w == Op::Fsync || w == Op::Fdatasync || w == Op::FsyncFolder || w == Op::Syncfs || w == Op::IndexFlush) {
            points.insert(j);
        }
    }
    points.insert(ops.size());

    // The re-send's road: from the answer before it on its association to its own.
    size_t reSendFrom = 0, reSendBy = 0;
    for (const auto& s : sent) {
        if (s.Sop == another.Sop) {
            reSendFrom = s.AnsweredBy;
        } else if (s.Sop == coded.Sop && !s.First) {
            reSendBy = s.AnsweredBy;
        }
    }
    size_t states = 0, reSendStates = 0, point = 0;
    for (const size_t k : points) {
        if (static_cast<int>(point++ % kParts) != GetParam()) {
            continue;
        }
        const std::vector<bool> durable = DurableBefore(ops, k);
        std::vector<size_t> volatileOps;
        for (size_t j = 0; j < k; ++j) {
            if (!durable[j]) {
                volatileOps.push_back(j);
            }
        }
        // What may be lost: everything or nothing unflushed, each unflushed operation alone,
        // and everything after each prefix (the order a journal keeps); of the last two,
        // at most kEach spread over the unflushed operations, which keeps the run short.
        constexpr size_t kEach = 12;
        std::vector<std::set<size_t>> losses{{}, {volatileOps.begin(), volatileOps.end()}};
        // And every unflushed byte with every name kept: a journal of the names alone, which
        // commits a file's new name while its delayed data are still in memory.
        std::set<size_t> bytes;
        for (const size_t j : volatileOps) {
            if (ops[j].What == Op::Write || ops[j].What == Op::Truncate) {
                bytes.insert(j);
            }
        }
        losses.push_back(std::move(bytes));
        const size_t step = std::max<size_t>(1, (volatileOps.size() + kEach - 1) / kEach);
        for (size_t i = 0; i < volatileOps.size(); ++i) {
            // Every unflushed removal of an attribute or a name is lost alone at least once:
            // those are what bring a refused data set back.
            const auto w = ops[volatileOps[i]].What;
            if (i % step == 0 || w == Op::RemoveAttribute || w == Op::Chmod || w == Op::Unlink) {
                losses.push_back({volatileOps[i]});
            }
            if (i % step == 0) {
                losses.push_back({volatileOps.begin() + static_cast<std::ptrdiff_t>(i), volatileOps.end()});
            }
        }
        // The last durable index, and the latest copy taken before the crash point.
        int lastSynced = 0, latest = 0;
        for (size_t j = 0; j < k; ++j) {
            if (ops[j].What == Op::Syncfs || ops[j].What == Op::IndexFlush) {
                lastSynced = ops[j].Snapshot;
            }
        }
        for (size_t i = 0; i < snapshotAt.size(); ++i) {
            if (snapshotAt[i] <= k) {
                latest = static_cast<int>(i);
            }
        }
        for (const int index : std::set<int>{lastSynced, latest}) {
            for (const auto& lost : losses) {
                // The latest copy only beside everything or nothing lost.
                if (index != lastSynced && lost.size() != 0 && lost.size() != volatileOps.size()) {
                    continue;
                }
                CrashState state;
                state.Folders = foldersAtStart;
                for (size_t j = 0; j < k; ++j) {
                    if (!lost.count(j)) {
                        state.Apply(ops[j], durable[j]);
                    }
                }
                Materialize(state, snapshots[static_cast<size_t>(index)]);
                TalWinRT::LocalDicomIndexStore::ResetInstance();
                TalWinRT::LocalDicomRepositoryService::ResetInstance();
                auto repository = TalWinRT::LocalDicomRepositoryService::Instance();
                repository->RepairInterruptedRegistrationsAsync();
                const auto recovered = repository->TakeRecoveredIntakes();
                ++states;
                reSendStates += k > reSendFrom && k <= reSendBy ? 1 : 0;
                auto index_ = TalWinRT::LocalDicomIndexStore::Instance();
                const std::string trace = "crash after " + std::to_string(k) + " of " + std::to_string(ops.size()) +
                                          " operations, " + std::to_string(lost.size()) + " lost, index copy " +
                                          std::to_string(index);
                // What the capture road holds: every working file its journal names, and every
                // staged file the repair hands in again (linked into the working folder), is
                // the instance whole.
                std::vector<std::pair<std::string, fs::path>> handedIn;
                {
                    std::ifstream in(journal);
                    for (std::string name; std::getline(in, name);) {
                        if (!name.empty() && name[0] == '-') {
                            std::erase_if(handedIn, [&](const auto& h) { return h.second.filename() == name.substr(1); });
                        } else if (!name.empty()) {
                            handedIn.emplace_back(name.substr(0, name.size() - 4),
                                                  TalWinRT::AppFolders::PathsOfLocalData().Working / name);
                        }
                    }
                }
                std::set<std::string> handedInAgain;
                for (const auto& r : recovered) {
                    handedIn.emplace_back(r.SopInstanceUid, r.StagedFile);
                    handedInAgain.insert(r.SopInstanceUid);
                }
                for (const auto& [sop, file] : handedIn) {
                    SCOPED_TRACE(trace + ": " + sop + " handed in as " + file.string());
                    std::error_code ec;
                    if (!fs::exists(file, ec)) {
                        // A name the crash took is lost to the road unless the repair hands
                        // the instance in again.
                        EXPECT_TRUE(handedInAgain.count(sop))
                            << "the road's record names a working file a power cut took";
                        continue;
                    }
                    const auto row = index_->TryGetInstanceAsync(sop);
                    ASSERT_TRUE(row) << "an instance handed in is not indexed";
                    const std::string handed = Platform::Security::Sha256::HashFileHex(file);
                    EXPECT_TRUE(handed == row->ContentSha256 || (sop == given.Sop && handed == givenHash))
                        << "the capture road is handed a file that is not the instance whole";
                }
                for (const auto& s : sent) {
                    if (s.AnsweredBy > k) {
                        continue;
                    }
                    SCOPED_TRACE(trace + ": " + s.Sop + " answered " + s.Status);
                    const auto row = index_->TryGetInstanceAsync(s.Sop);
                    if (s.Status != "Success") {
                        EXPECT_FALSE(row) << "a refused instance is registered";
                        continue;
                    }
                    ASSERT_TRUE(row) << "an instance answered Success is not indexed";
                    EXPECT_EQ(row->ContentSha256, retainedHash[s.Sop]) << "other bytes are retained";
                    std::error_code ec;
                    ASSERT_TRUE(fs::exists(row->FilePath, ec)) << "the retained file is missing";
                    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(row->FilePath), row->ContentSha256)
                        << "the retained file is not whole";
                }
                if (HasFatalFailure() || HasNonfatalFailure()) {
                    return; // one state shows it; the others would repeat it
                }
            }
        }
    }
    EXPECT_GT(states, 100u / kParts);
    // The re-send's road has crash points of its own, and the part that owns one checks
    // states there.
    size_t reSendPoints = 0, reSendPointsHere = 0, at = 0;
    for (const size_t k : points) {
        const bool ofThisPart = static_cast<int>(at++ % kParts) == GetParam();
        const bool inRoad = k > reSendFrom && k <= reSendBy;
        reSendPoints += inRoad ? 1 : 0;
        reSendPointsHere += inRoad && ofThisPart ? 1 : 0;
    }
    EXPECT_GT(reSendPoints, 0u) << "no crash point falls inside the re-send's road";
    if (reSendPointsHere > 0) EXPECT_GT(reSendStates, 0u) << "no state of this part falls inside the re-send's road";
    std::cout << "power-loss states checked: " << states << " (" << reSendStates << " in the re-send's road) at "
              << (points.size() + kParts - 1 - GetParam()) / kParts << " of " << points.size()
              << " crash points over " << ops.size() << " operations\n";
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, IntakePowerLoss, ::testing::Range(0, kParts),
                         [](const ::testing::TestParamInfo<int>& part) {
                             return "Part" + std::to_string(part.param + 1) + "Of" + std::to_string(kParts);
                         });

} // namespace
