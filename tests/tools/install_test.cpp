// The install step and the manual pages: cmake --install of this build into
// a DESTDIR puts the programs, the man pages and the documentation where a
// prefix's conventions want them, and the pages render without warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// These pages are checked twice: rendered from the source tree, and compared byte for byte after
// installation.
const char* const kPages[] = {"corvane.1", "corvane-setup.1"};

// `command -v` exits 0 only when the shell finds the program. A test can therefore skip, rather
// than fail, on a machine without the tool.
bool Installed(const std::string& program) { return Shell("command -v " + program + " >/dev/null").status == 0; }

TEST(ManualPages, RenderWithoutWarnings)
{
    if (!Installed("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    for (const char* page : kPages) {
        const std::string path = std::string(CORVANE_SOURCE_DIR) + "/docs/man/" + page;
        // -z throws the formatted output away and -ww turns on every warning class. Any text in
        // the merged stream is therefore a warning, and the expected output is empty.
        const CommandResult warnings = Shell("groff -man -Tutf8 -ww -z " + Quote(path) + " 2>&1");
        EXPECT_EQ(warnings.status, 0) << page;
        EXPECT_EQ(warnings.output, "") << page;
        // The page is rendered again as plain terminal text, with stderr dropped, so that section
        // headings can be found as bare lines.
        const CommandResult text = Shell("groff -man -Tutf8 -P-cbou " + Quote(path) + " 2>/dev/null");
        // Each heading must stand alone on its own line, with a newline before and after it.
        for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(text.output.find("\n" + std::string(section) + "\n"), std::string::npos) << page << " " << section;
        EXPECT_NE(text.output.find("--version"), std::string::npos) << page;
    }
}

TEST(Install, DestDirGetsProgramsManualPagesAndDocumentation)
{
    if (!Installed("cmake")) GTEST_SKIP() << "cmake is not in PATH";
    // The stage is not entered; it only serves as the DESTDIR root.
    ScratchDir stage(false);
    // The build tree to install from is taken as the folder that holds the corvane-setup binary.
    const std::string build = fs::path(CORVANE_SETUP_BINARY).parent_path().string();
    // DESTDIR is prepended to every install path. With --prefix /opt/corvane, everything lands
    // under stage/opt/corvane rather than the real /opt.
    const CommandResult r = Shell("DESTDIR=" + Quote(stage.Path()) + " cmake --install " + Quote(build) +
                                  " --prefix /opt/corvane 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string root = stage / "opt/corvane";
    for (const char* program : {"bin/corvane", "bin/corvane-setup"}) {
        struct stat info {};
        // ASSERT stops the test at the first missing program and shows the install log, so the
        // mode bit is never read from an unfilled stat.
        ASSERT_EQ(::stat((root + "/" + program).c_str(), &info), 0) << program << "\n" << r.output;
        EXPECT_TRUE(info.st_mode & S_IXUSR) << program;
    }
    for (const char* page : kPages) {
        const std::string installed = root + "/share/man/man1/" + page;
        // An installed page must be an exact copy of its source.
        EXPECT_EQ(ReadFile(installed), ReadFile(std::string(CORVANE_SOURCE_DIR) + "/docs/man/" + page)) << page;
    }
    for (const char* doc : {"README.md", "tables.md"})
        EXPECT_TRUE(fs::is_regular_file(root + "/share/doc/corvane/" + doc)) << doc << "\n" << r.output;
    // The pages may be installed only under man1, not also among the documents.
    EXPECT_FALSE(fs::exists(root + "/share/doc/corvane/man")) << "the pages go to man1 only";

    // The installed programs run: --version answers, and the installed
    // corvane-setup makes a library the installed corvane accepts.
    EXPECT_EQ(Shell(Quote(root + "/bin/corvane") + " --version").output, std::string("corvane ") + CORVANE_VERSION + "\n");
    EXPECT_EQ(Shell(Quote(root + "/bin/corvane-setup") + " --version").output,
              std::string("corvane-setup ") + CORVANE_VERSION + "\n");
    // The library is made inside the stage, so it is removed together with the stage.
    const std::string library = stage / "lib";
    ASSERT_EQ(Shell(Quote(root + "/bin/corvane-setup") + " " + Quote(library) + " >/dev/null 2>&1").status, 0);
    // Standard input comes from /dev/null so that the run cannot wait on a terminal; only its exit
    // status is checked.
    const CommandResult run = Shell(Quote(root + "/bin/corvane") + " --home " + Quote(library) + " /R </dev/null 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
