// Messages about files name each file once, in the form the program was
// given it (the library's DOS form "DIRFILES\1\..."), never mixed with the
// host form of the same path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kelbase/database.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Returns the message of an ErrorMessage thrown by the action, or "(no error)" when the action
// returns. A missing failure then shows up as a plain mismatch in the EXPECT_EQ below, while
// exceptions of any other type still escape the test.
std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ErrorMessage& e) {
        return e.Message();
    }
    return "(no error)";
}

// Creates a one-field table under the given name and appends one blank record, leaving the file on
// disk for the cases to use.
void MakeTable(const std::string& name)
{
    Database db(name);
    CreateTable(db, {{"NAME", 'C', 8}});
    db.AppendBlank();
}

TEST(FileMessages, EachPathOnceAndInOneForm)
{
    ScratchDir dir;
    // A directory named DIR00001.SRT makes creating a table of that name fail with "Is a
    // directory". KEEP.DBF is a non-empty directory, so renaming a file onto it must fail.
    fs::create_directories("DIRFILES/1/DIR00001.SRT");
    fs::create_directories("DIRFILES/1/KEEP.DBF/inside");
    // The .$$$ table is the source of the failed replace, and it must still exist after that
    // replace.
    MakeTable("DIRFILES\\1\\DIR00001.$$$");
    {
        // A table that says it has a production index, without the index.
        MakeTable("DIRFILES\\1\\INDEXED.DBF");
        std::string bytes = ReadFile("DIRFILES/1/INDEXED.DBF");
        // Byte 28 set to 0x01 flags a production index, but no INDEXED.CDX is ever made, so
        // opening must report it missing.
        bytes[28] = 0x01;
        WriteFile("DIRFILES/1/INDEXED.DBF", bytes);
    }
    // An empty drive map leaves Q: unmapped for the second case.
    SetDriveMap("");

    const struct {
        const char* what;
        std::function<void()> action;
        std::string message;
    } cases[] = {
        {"table over a folder",
         [] {
             Database keys("DIRFILES\\1\\DIR00001.SRT");
             CreateTable(keys, {{"RECNUM", 'N', 10}});
         },
         "DIRFILES\\1\\DIR00001.SRT cannot be created: Is a directory"},
        {"table on an unmapped drive",
         [] {
             Database keys("Q:\\LISTS\\DIR00001.SRT");
             CreateTable(keys, {{"RECNUM", 'N', 10}});
         },
         "Q:\\LISTS\\DIR00001.SRT cannot be created: Drive Q: is not mapped"},
        {"field that is not valid",
         [] {
             Database keys("DIRFILES\\1\\EMPTY.DBF");
             keys.AddField("X", 'C', 0, 0);
             keys.Create();
         },
         "DIRFILES\\1\\EMPTY.DBF cannot be created: field X is not valid."},
        {"index missing",
         [] {
             Database db("DIRFILES\\1\\INDEXED.DBF");
             db.Open();
         },
         "DIRFILES\\1\\INDEXED.DBF cannot be opened: its index DIRFILES\\1\\INDEXED.CDX is missing."},
        {"replace over a folder",
         [] { ReplaceFile("DIRFILES\\1\\DIR00001.$$$", "DIRFILES\\1\\KEEP.DBF"); },
         "Cannot rename DIRFILES\\1\\DIR00001.$$$ to DIRFILES\\1\\KEEP.DBF: Is a directory"},
    };
    // Each message is compared in full, so a path that appears twice, or in host form such as
    // DIRFILES/1/..., fails the case.
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.action), c.message) << c.what;
    EXPECT_TRUE(PathExists("DIRFILES/1/DIR00001.$$$")) << "a failed replace keeps the new file";
    // Restores the drive map from the environment so later tests see the usual mapping.
    const char* drives = std::getenv("CORVANE_DRIVES");
    SetDriveMap(drives ? drives : "");
}

}  // namespace
