/*
 * Checks which addresses UriLauncher lets through to its opener and how it starts an outside
 * program. The opener is static state, so the tests that go through LaunchUriAsync install their
 * own and the fixture removes it afterwards. RunProgram is called directly with a small script
 * that records its arguments.
 */
#include "platform/net/UriLauncher.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using Platform::Net::UriLauncher;

namespace {

class UriLauncherTest : public ::testing::Test {
protected:
    // An opener that captures test locals by reference would dangle if it stayed installed after
    // the test returned.
    void TearDown() override { UriLauncher::SetOpener({}); }
};

TEST_F(UriLauncherTest, OnlyWebAndMailAddressesReachTheOpener) {
    std::vector<std::string> opened;
    UriLauncher::SetOpener([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    // The last case gives an explicit length of 22 to keep the NUL that follows the 21 characters
    // of the address. Built from the literal alone, the string would stop before the NUL and be an
    // address that launches.
    struct Case {
        std::string uri;
        bool launched;
    } cases[] = {
        {"https://login.example.test/authorize?client=x&state=y", true},
        {"http://127.0.0.1:5000/callback", true},
        {"HTTPS://EXAMPLE.TEST/", true},
        {"mailto:support@example.test?subject=Talvane", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ms-settings:network", false},
        {"--help", false},
        {"-https://example.test", false},
        {"http:example.test", false},
        {"https:", false},
        {"", false},
        {"https://example.test/a b", false},
        {"https://example.test/\nsecond", false},
        {std::string("https://example.test/\0x", 22), false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(UriLauncher::LaunchUriAsync(c.uri), c.launched) << c.uri;
        if (c.launched) {
            expected.push_back(c.uri);
        }
    }
    EXPECT_EQ(opened, expected);
}

TEST_F(UriLauncherTest, OpenerFailureIsReportedAsNotLaunched) {
    UriLauncher::SetOpener([](const std::string&) { return false; });
    EXPECT_FALSE(UriLauncher::LaunchUriAsync("https://example.test/"));
    UriLauncher::SetOpener([](const std::string&) -> bool { throw std::runtime_error("no browser"); });
    EXPECT_FALSE(UriLauncher::LaunchUriAsync("https://example.test/"));
}

TEST_F(UriLauncherTest, ProgramGetsTheAddressAsOneArgumentWithNoShellBetween) {
    TestKit::TempDir dir;
    const auto script = dir.WriteFile("opener.sh", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$2\" > \"$1\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto out = dir / "args.txt";
    const auto marker = dir / "pwned";
    // Two spellings of command substitution, loose quotes and a pipe: a shell parsing this text
    // could run touch and create the marker.
    const std::string hostile = "https://example.test/?a=1&b=$(touch " + marker.string() + ");`touch " +
                                marker.string() + "` 'q\" | touch " + marker.string();

    EXPECT_EQ(UriLauncher::RunProgram(script.string(), {out.string(), hostile}), 0);
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    // The script writes its argument count and then its second argument, so a leading 2 shows that
    // the spaces and quotes split nothing.
    EXPECT_EQ(text.str(), "2|" + hostile);
    EXPECT_FALSE(std::filesystem::exists(marker));

    EXPECT_EQ(UriLauncher::RunProgram((dir / "missing").string(), {}), -1);
}

} // namespace
