#include "platform/storage/FlushedCopy.h"
#include "platform/storage/StorageName.h"
#include "support/TempDir.h"
#include "support/WithoutFileAccessOverride.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <set>
#include <thread>

using namespace Platform::Storage;
namespace fs = std::filesystem;

namespace {

using TestKit::WithoutFileAccessOverride;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(e.path(), folder).string());
    return names;
}

} // namespace

// A copy made ahead waits in its folder under a temporary name: a name found taken (in any
// case) leaves it for the next, a free one takes it from the temporary folder, and a copy
// never placed is gone with its object. What a stopped process left is removed by name.
TEST(FlushedCopy, WaitsUnderATemporaryNameUntilItTakesAFreeOne) {
    TestKit::TempDir dir;
    const std::string bytes("DICM bytes\0of the file", 22);
    const fs::path source = dir.WriteFile("source.dcm", bytes);
    const fs::path root = dir.Path() / "DICOM";
    fs::create_directories(root / "P0000001");
    dir.WriteFile("DICOM/P0000001/i0000001", "earlier");

    std::string digest;
    {
        FlushedCopy copy = FlushedCopy::Make(source, root, root / "P0000001" / "I0000001",
                                             [&](std::string_view chunk) { digest.append(chunk); });
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy.Length(), bytes.size());
        EXPECT_EQ(digest, bytes);
        std::vector<fs::path> temps;
        for (const auto& e : fs::directory_iterator(root))
            if (StorageName::IsTempName(e.path().filename().string())) temps.push_back(e.path());
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(TestKit::ReadFile(temps.front()), bytes);

        EXPECT_FALSE(copy.PlaceAs(root / "P0000001", "I0000001"));
        EXPECT_TRUE(fs::exists(temps.front()));
        EXPECT_TRUE(copy.PlaceAs(root / "P0000001", "I0000002"));
        EXPECT_FALSE(copy);
    }
    EXPECT_EQ(Names(root), (std::set<std::string>{"P0000001", "P0000001/I0000002", "P0000001/i0000001"}));
    EXPECT_EQ(TestKit::ReadFile(root / "P0000001" / "I0000002"), bytes);
    EXPECT_EQ(TestKit::ReadFile(root / "P0000001" / "i0000001"), "earlier");

    {
        FlushedCopy dropped = FlushedCopy::Make(source, root, root / "P0000001" / "I0000003");
        FlushedCopy moved = std::move(dropped);
        EXPECT_FALSE(dropped);
        EXPECT_EQ(Names(root).size(), 4u);
    }
    EXPECT_EQ(Names(root).size(), 3u);

    dir.WriteFile(fs::path("DICOM") / (std::string(StorageName::kTempPrefix) + "1234-00ff.tmp"), "stopped");
    FlushedCopy::RemoveTemporaries(root);
    EXPECT_EQ(Names(root), (std::set<std::string>{"P0000001", "P0000001/I0000002", "P0000001/i0000001"}));
}

// A crash between a placement's rename and the folders' flush can leave a file under both
// its temporary and its placed name: the sweep keeps such a name, and the file with it.
TEST(FlushedCopy, TheSweepKeepsATemporaryNameThatIsAlsoAPlacedFile) {
    TestKit::TempDir dir;
    const fs::path root = dir.Path() / "DICOM";
    fs::create_directories(root / "P0000001" / "S0000001");
    const fs::path placed = dir.WriteFile("DICOM/P0000001/S0000001/I0000001", "placed bytes");
    const std::string both = std::string(StorageName::kTempPrefix) + "1234-0001.tmp";
    fs::create_hard_link(placed, root / both);
    const std::string stray = std::string(StorageName::kTempPrefix) + "1234-0002.tmp";
    dir.WriteFile(fs::path("DICOM") / stray, "never placed");

    // A second link outside the folders named: kept by its count of links alone.
    fs::create_directories(dir.Path() / "elsewhere");
    const fs::path outside = dir.WriteFile("elsewhere/kept", "linked elsewhere");
    const std::string linked = std::string(StorageName::kTempPrefix) + "1234-0003.tmp";
    fs::create_hard_link(outside, root / linked);

    FlushedCopy::RemoveTemporaries(root, {root / "P0000001"});
    EXPECT_EQ(Names(root), (std::set<std::string>{"P0000001", "P0000001/S0000001", "P0000001/S0000001/I0000001", both,
                                                  linked}));
    EXPECT_EQ(TestKit::ReadFile(placed), "placed bytes");
    EXPECT_EQ(TestKit::ReadFile(outside), "linked elsewhere");

    // Each check alone: on ext4 without a journal the crash leaves the two names with one
    // link, which only the device and inode give away; another link is a placed name
    // wherever it is; and where inode numbers are made up, nothing can be told, so nothing
    // goes (the sweep then returns before it walks the placed files).
    struct Judged {
        int64_t Magic;
        uint64_t Links;
        bool SameAsPlaced;
        bool Keeps;
    };
    for (const auto& j : {Judged{0xEF53, 1, false, false}, Judged{0xEF53, 1, true, true}, Judged{0xEF53, 2, false, true},
                          Judged{0xEF53, 2, true, true}, Judged{0x01021994, 1, false, false},
                          Judged{0x01021994, 1, true, true}, Judged{0x4d44, 1, false, true},
                          Judged{0x2011BAB0, 1, false, true}, Judged{0x65735546, 1, false, true}}) {
        EXPECT_EQ(FlushedCopy::KeepsTemporary(j.Magic, j.Links, j.SameAsPlaced), j.Keeps)
            << std::hex << j.Magic << std::dec << " links=" << j.Links << " placed=" << j.SameAsPlaced;
    }

    // Where inode numbers are made up per entry, no temporary name can be told from a
    // placed one.
    struct Type {
        int64_t Magic;
        bool Shows;
    };
    for (const auto& t : {Type{0xEF53, true}, Type{0x01021994, true}, Type{0x58465342, true}, Type{0x4d44, false},
                          Type{0x2011BAB0, false}, Type{0x65735546, false}}) {
        EXPECT_EQ(FlushedCopy::InodesShowLinksOfType(t.Magic), t.Shows) << std::hex << t.Magic;
    }
}

// A folder of the placed files that cannot be read may hold any placed name: a folder denied
// to the process (not listable, or listable and not searchable, as mode 0400 is) stops the
// sweep as one that fails to list does, nothing is removed, and the folder is named.
TEST(FlushedCopy, TheSweepRemovesNothingWhileAPlacedFolderCannotBeRead) {
    for (const fs::perms mode : {fs::perms::none, fs::perms::owner_read}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TestKit::TempDir dir;
        const fs::path root = dir.Path() / "DICOM";
        fs::create_directories(root / "P0000001" / "S0000001");
        const fs::path locked = root / "P0000001" / "S0000002";
        fs::create_directories(locked);
        dir.WriteFile("DICOM/P0000001/S0000002/I0000001", "placed bytes");
        const std::string stray = std::string(StorageName::kTempPrefix) + "1234-0004.tmp";
        dir.WriteFile(fs::path("DICOM") / stray, "a copy whose placement nobody can see");

        fs::permissions(locked, mode);
        std::optional<fs::path> stopped;
        WithoutFileAccessOverride([&] {
            struct stat st {};
            ASSERT_NE(::lstat((locked / "I0000001").c_str(), &st), 0) << "the folder is open to the sweep's thread";
            stopped = FlushedCopy::RemoveTemporaries(root, {root / "P0000001"});
        });
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_TRUE(fs::exists(root / stray));
        EXPECT_EQ(stopped, std::optional<fs::path>(locked));

        // Readable again, the folder shows no placed name of the copy: the stray name goes.
        EXPECT_EQ(FlushedCopy::RemoveTemporaries(root, {root / "P0000001"}), std::nullopt);
        EXPECT_FALSE(fs::exists(root / stray));
        EXPECT_EQ(TestKit::ReadFile(locked / "I0000001"), "placed bytes");
    }
}
