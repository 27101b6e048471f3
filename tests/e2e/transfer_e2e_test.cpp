// Exam on an archive and the M command in a real terminal: a detached tmux
// session of 80 x 25 on the demo library; every wait is bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/tmux.h"

namespace {

using e2e::Tmux;
namespace fs = std::filesystem;

class TransferInTerminal : public e2e::CorvaneInTerminal {};

TEST_F(TransferInTerminal, ExamImportThenMoveToAnotherArea)
{
    Tmux tmux(Command(""));
    ASSERT_NO_FATAL_FAILURE(e2e::OpenFirstDirectory(tmux));
    ASSERT_TRUE(tmux.WaitFor("DOOMSDAY.ZIP")) << tmux.Capture();

    // Exam on DOOMSDAY.ZIP (record 4), Import of file 2, its FILE_ID.DIZ.
    tmux.Keys("Down Down Down e");
    ASSERT_TRUE(tmux.WaitFor("Contents of DOOMSDAY.ZIP")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("END: <CR>continue <V>iew <I>mport to Desc <Q>uit")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("FILE_ID.DIZ"), std::string::npos);
    tmux.Keys("i");
    ASSERT_TRUE(tmux.WaitFor("Enter file #:")) << tmux.Capture();
    tmux.Keys("2 Enter");
    ASSERT_TRUE(tmux.WaitFor("done.")) << tmux.Capture();
    tmux.Keys("Space q");
    ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
    EXPECT_TRUE(fs::is_empty(root + "/TEMP"));

    // M: tag the entry, pick UTILS and its first directory, move.
    tmux.Keys("m");
    ASSERT_TRUE(tmux.WaitFor("Tag All Entries")) << tmux.Capture();
    tmux.Keys("Space Enter");
    ASSERT_TRUE(tmux.WaitFor("UTILS")) << tmux.Capture();
    tmux.Keys("Down Enter");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Delete original files (Y/N)?")) << tmux.Capture();
    tmux.Keys("y");
    ASSERT_TRUE(tmux.WaitFor("<CR> Edit")) << tmux.Capture();
    const std::string editor = tmux.Capture();
    EXPECT_NE(editor.find("║D"), std::string::npos) << editor;   // the deletion mark
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("Save Changes:")) << tmux.Capture();
    tmux.Keys("y");
    ASSERT_TRUE(tmux.WaitFor("File Directories")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("AREAS")) << tmux.Capture();
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor("done")) << tmux.Capture();

    EXPECT_FALSE(fs::exists(root + "/FILES/GAMES/ARCADE/DOOMSDAY.ZIP"));
    EXPECT_TRUE(fs::exists(root + "/FILES/UTILS/ARCHIVE/DOOMSDAY.ZIP"));
    const std::string source = testing_support::OracleDump("dbfread", root + "/DIRFILES/1/GAME0001.DBF");
    const std::string target = testing_support::OracleDump("dbfread", root + "/DIRFILES/1/UTIL0001.DBF");
    EXPECT_EQ(source.find("DOOMSDAY.ZIP"), std::string::npos) << source;
    EXPECT_NE(target.find("DOOMSDAY.ZIP"), std::string::npos) << target;
    // The imported FILE_ID.DIZ travelled with the entry, owner kept.
    EXPECT_NE(target.find("Alan Smithee"), std::string::npos) << target;
}

}  // namespace
