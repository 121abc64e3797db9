#include "platform/storage/GroupedSync.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace Platform::Storage;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A placed copy has the source's bytes, mode and modification time under its name; a name
// already taken, in any case, is left as it is, and no temporary file stays behind.
TEST(GroupedSync, PlaceFlushedCopyTakesOnlyAFreeName) {
    struct Case {
        const char* present; // a file already in the folder, or none
        bool placed;
    } cases[] = {
        {nullptr, true},
        {"IM000001", false},
        {"im000001", false},
    };
    for (const Case& c : cases) {
        TestKit::TempDir dir;
        const fs::path source = dir.WriteFile("source.dcm", std::string("DICM bytes\0of the file", 22));
        ::chmod(source.c_str(), 0640);
        const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
        ::utimensat(AT_FDCWD, source.c_str(), times, 0);
        const fs::path folder = dir.Path() / "DICOM";
        fs::create_directories(folder);
        if (c.present) dir.WriteFile(fs::path("DICOM") / c.present, "earlier");

        EXPECT_EQ(GroupedSync::PlaceFlushedCopy(source, folder, "IM000001"), c.placed) << c.present;
        GroupedSync::FlushFolder(folder);

        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        ASSERT_EQ(names.size(), 1u) << c.present; // no temporary file left
        const fs::path kept = folder / names.front();
        if (c.placed) {
            EXPECT_EQ(names.front(), "IM000001");
            EXPECT_EQ(ReadAll(kept), ReadAll(source));
            struct stat st {};
            ASSERT_EQ(::stat(kept.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
        } else {
            EXPECT_EQ(names.front(), c.present);
            EXPECT_EQ(ReadAll(kept), "earlier");
        }
    }
}
