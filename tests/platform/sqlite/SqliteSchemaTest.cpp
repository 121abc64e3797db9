/*
 * Runs a small three-version schema against new, older, broken and newer database files. Apply
 * reads the file's user_version, creates a new file from the full script or runs the upgrade steps
 * above that version, and returns the version it found. The fixture's steps log their runs in a
 * shared list, and the resulting file is read back as one short string, so each test can compare
 * both the path taken and the outcome.
 */
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteSchema.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TalWinRT;

namespace {

class SqliteSchemaTest : public ::testing::Test {
protected:
    // Opens a connection of its own, so it sees what was committed to the file and not the pending
    // work of a test's connection. Joins the first column of all rows with commas; no rows give an
    // empty string.
    std::string Query(const std::string& sql) {
        SqliteConnection c(file);
        auto s = c.Prepare(sql);
        std::string out;
        while (s.Step()) {
            out += (out.empty() ? "" : ",") + s.GetString(0);
        }
        return out;
    }

    // Tables; columns of a; version.
    std::string Shape() {
        // A fully upgraded file reads "a,c;x,b;3": tables a and c, columns x and b of a, version
        // 3.
        return Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name") + ";" +
               Query("SELECT name FROM pragma_table_info('a')") + ";" + Query("PRAGMA user_version");
    }

    // Version 3: table a (version 1), its column b (2) and table c (3); each step records
    // that it ran.
    SqliteSchema Schema(int failAt = 0) {
        // The failure is thrown after the step's SQL has run, so there is a real change to roll
        // back. Steps are numbered from 1, so the default failAt of 0 fails none. The lambda holds
        // this, so a schema must not outlive its fixture.
        auto step = [this, failAt](int version, std::string sql) {
            return SqliteUpgradeStep{version, [this, failAt, version, sql](SqliteConnection& c) {
                                         ran.push_back(version);
                                         c.Execute(sql);
                                         if (version == failAt) {
                                             throw SqliteError(1, "step failed");
                                         }
                                     }};
        };
        return SqliteSchema{"test",
                            3,
                            "CREATE TABLE a (x TEXT, b TEXT); CREATE TABLE c (y TEXT);",
                            {step(1, "CREATE TABLE IF NOT EXISTS a (x TEXT);"),
                             step(2, "ALTER TABLE a ADD COLUMN b TEXT;"), step(3, "CREATE TABLE c (y TEXT);")}};
    }

    // Must stay declared above file, whose initializer uses it; members are initialized in order
    // of declaration.
    TestKit::TempDir dir{"talvane-sqlite-schema"};
    std::filesystem::path file = dir.Path() / "store.db";
    std::vector<int> ran;
};

} // namespace

TEST_F(SqliteSchemaTest, NewFileGetsTheScriptAndACurrentFileIsLeftAlone) {
    SqliteConnection c(file);
    // Returns 0, the version found and not the one reached. The empty list of runs shows that the
    // script made the tables, without the steps.
    EXPECT_EQ(Schema().Apply(c), 0);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(Shape(), "a,c;x,b;3");
    EXPECT_EQ(Schema().Apply(c), 3);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(c.InTransaction());
}

TEST_F(SqliteSchemaTest, OlderFilesRunTheStepsAboveTheirVersionInOrder) {
    struct Case {
        int version; // 0: a file made before versions were recorded
        std::string setUp;
        std::vector<int> steps;
    };
    // Version 0 with table a already present runs step 1 as well, which works because that step
    // creates the table only if it does not exist. Version 2 already has column b and needs step 3
    // alone.
    for (const auto& k : std::vector<Case>{{0, "CREATE TABLE a (x TEXT);", {1, 2, 3}},
                                           {1, "CREATE TABLE a (x TEXT);", {2, 3}},
                                           {2, "CREATE TABLE a (x TEXT, b TEXT);", {3}}}) {
        std::filesystem::remove(file);
        ran.clear();
        {
            // The inner scope closes this connection before the file is read back and before the
            // next case deletes it.
            SqliteConnection c(file);
            c.Execute(k.setUp +
                      "INSERT INTO a (x) VALUES ('kept'); PRAGMA user_version = " + std::to_string(k.version) + ";");
            EXPECT_EQ(Schema().Apply(c), k.version);
        }
        EXPECT_EQ(ran, k.steps) << k.version;
        EXPECT_EQ(Shape(), "a,c;x,b;3") << k.version;
        EXPECT_EQ(Query("SELECT x FROM a"), "kept") << k.version;
    }
}

TEST_F(SqliteSchemaTest, AFailingStepAGapOrANewerFileLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string setUp;
        SqliteSchema schema;
        std::string shape;
    };
    auto gap = Schema();
    // Index 1 is step 2, so steps 1 and 3 remain and a version 1 file has no way forward.
    gap.Upgrades.erase(gap.Upgrades.begin() + 1);
    for (auto& k :
         std::vector<Case>{{"step 3 fails", "CREATE TABLE a (x TEXT); PRAGMA user_version = 1;", Schema(3), "a;x;1"},
                           {"no step 2", "CREATE TABLE a (x TEXT); PRAGMA user_version = 1;", gap, "a;x;1"},
                           {"newer file", "CREATE TABLE a (x TEXT); PRAGMA user_version = 4;", Schema(), "a;x;4"}}) {
        std::filesystem::remove(file);
        SqliteConnection c(file);
        c.Execute(k.setUp);
        // In the first case step 2 adds column b and step 3 then throws; the shape "a;x;1" shows
        // that the work of both steps and the version were undone together.
        EXPECT_THROW(k.schema.Apply(c), SqliteError) << k.name;
        EXPECT_FALSE(c.InTransaction()) << k.name;
        EXPECT_EQ(Shape(), k.shape) << k.name;
    }
    // The list is not cleared between cases, so it also shows that the gap and the newer file were
    // refused before any step ran.
    EXPECT_EQ(ran, (std::vector<int>{2, 3})); // the failing case ran both steps, then rolled back
}

TEST_F(SqliteSchemaTest, HasColumnIgnoresCaseAndAMissingTableHasNone) {
    SqliteConnection c(file);
    c.Execute("CREATE TABLE t (Name TEXT);");
    EXPECT_TRUE(SqliteHasColumn(c, "t", "name"));
    EXPECT_FALSE(SqliteHasColumn(c, "t", "other"));
    // A missing table gives a plain false, not an SqliteError.
    EXPECT_FALSE(SqliteHasColumn(c, "missing", "name"));
}
