#include "platform/sqlite/SqliteConnection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace TalWinRT;

namespace {

class SqliteConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        c.Execute("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT);"
                  "INSERT INTO t VALUES ('a', 'one'), ('b', 'two');");
    }

    // A lookup as the stores run it: one kept statement, a value bound or not.
    std::optional<std::string> Lookup(const std::optional<std::string>& key) {
        auto s = c.PrepareCached("SELECT v FROM t WHERE k IS $k;");
        if (key) {
            s.BindText("$k", *key);
        }
        return s.Step() ? s.GetNullableString(0) : std::nullopt;
    }

    TestKit::TempDir dir{"talvane-sqlite-connection"};
    SqliteConnection c{dir.Path() / "store.db"};
};

} // namespace

// A kept statement starts every use as a new one would: no value and no row of the use
// before it carries over.
TEST_F(SqliteConnectionTest, KeptStatementForgetsTheValuesAndRowsOfItsLastUse) {
    EXPECT_EQ(Lookup("a"), "one");
    EXPECT_EQ(Lookup(std::nullopt), std::nullopt) << "a value bound by the last use was left bound";
    EXPECT_EQ(Lookup("b"), "two");
    {
        // Left in the middle of its rows, then used again from the first.
        auto s = c.PrepareCached("SELECT v FROM t ORDER BY k;");
        ASSERT_TRUE(s.Step());
    }
    auto s = c.PrepareCached("SELECT v FROM t ORDER BY k;");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.GetString(0), "one");
}

// Two uses of the same text at once each get a statement of their own, and a statement
// whose run failed serves the next use.
TEST_F(SqliteConnectionTest, KeptStatementsInUseAtOnceOrAfterAFailureStayApart) {
    {
        auto outer = c.PrepareCached("SELECT v FROM t WHERE k = $k;");
        outer.BindText("$k", std::string("a"));
        auto inner = c.PrepareCached("SELECT v FROM t WHERE k = $k;");
        inner.BindText("$k", std::string("b"));
        ASSERT_TRUE(outer.Step());
        ASSERT_TRUE(inner.Step());
        EXPECT_EQ(outer.GetString(0), "one");
        EXPECT_EQ(inner.GetString(0), "two");
    }
    const std::string insert = "INSERT INTO t VALUES ($k, $v);";
    {
        auto s = c.PrepareCached(insert);
        s.BindText("$k", std::string("a"));
        s.BindText("$v", std::string("again"));
        EXPECT_THROW(s.Run(), SqliteError); // the key is taken
    }
    {
        auto s = c.PrepareCached(insert);
        s.BindText("$k", std::string("c"));
        s.BindText("$v", std::string("three"));
        s.Run();
    }
    EXPECT_EQ(Lookup("c"), "three");
    // A transaction's statements kept compiled: a rollback is not refused for them.
    c.PrepareCached("BEGIN IMMEDIATE;").Run();
    EXPECT_EQ(Lookup("a"), "one");
    c.Execute("ROLLBACK;");
    EXPECT_FALSE(c.InTransaction());
}
