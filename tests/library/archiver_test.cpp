// Archiver commands: filling the templates, the real archivers of the
// default table, and the temporary folder's clean-up.
#include <iterator>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "library/archiver.h"
#include "library/workfolder.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Reads the stream from its current position to its end into one string. The empty braces build
// the end-of-stream iterator, so every remaining byte is kept as it is, control characters
// included.
std::string Slurp(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// FillCommand replaces only the first occurrence of each upper-case placeholder and leaves
// lower-case or repeated ones as plain text. It wraps each value in single quotes, even when the
// placeholder is joined to other text such as -w=.
TEST(FillCommand, FirstPlaceholdersOnlyEachValueQuoted)
{
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"UNPACK -x %SOURCE% %DESTPATH% %DESTFILE%", "UNPACK -x '/f/A.ZIP' '/t/' 'FILE_ID.DIZ'"},
        {"X %SOURCE% %SOURCE%", "X '/f/A.ZIP' %SOURCE%"},
        {"X %source% %DESTPATH%", "X %source% '/t/'"},
        {"X -w=%DESTPATH% %SOURCE%", "X -w='/t/' '/f/A.ZIP'"},
        {"NOTHING", "NOTHING"},
    };
    // Every pattern is filled with the same three values, so the expected strings differ only in
    // which placeholders were recognised.
    for (const Case& c : cases) EXPECT_EQ(FillCommand(c.pattern, "/f/A.ZIP", "/t/", "FILE_ID.DIZ"), c.expected);
    // A value is never searched for placeholders, and no value reaches the
    // shell unquoted.
    EXPECT_EQ(FillCommand("X %SOURCE% %DESTPATH%", "/f/%DESTPATH%'$(RM)", "/t/", ""),
              "X '/f/%DESTPATH%'\\''$(RM)' '/t/'");
}

// The fixture builds archives with the system's zip, arj and jlha programs, so these tests run
// ExtractDescriptionFile on archives made by those tools and need them installed.
class ArchiverTest : public MaintTest {
protected:
    // An archive in FILES made by the real archiver from the members given.
    void MakeArchive(const std::string& kind, const std::string& archive,
                     const std::vector<std::pair<std::string, std::string>>& members)
    {
        // The staging folder is wiped and made again on each call, so members of an earlier
        // archive never end up in the next one.
        const std::string work = root + "work/";
        fs::remove_all(work);
        fs::create_directories(work);
        std::string names;
        for (const auto& [name, text] : members) {
            WriteFile(work + name, text);
            // Each name is quoted on its own and joined with a leading blank, so the archiver gets
            // the names as separate arguments, in the order given.
            names += " " + Quote(name);
        }
        const std::string target = Quote(files + archive);
        // Any kind other than "zip" or "arj" falls through to jlha, which is how the "lzh" cases
        // get their archives.
        const std::string command = kind == "zip"   ? "zip -q -X -D " + target + names
                                    : kind == "arj" ? "arj a -y -i -e " + target + names
                                                    : "jlha c " + target + names;
        // Running from inside the work folder stores the member names without the staging path.
        // Standard error is merged in, so a failing archiver's message shows in the assertion.
        const auto made = testing_support::Run("cd " + Quote(work) + " && " + command + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        // The exit status alone is not enough: the archive must also exist where the tests look
        // for it.
        ASSERT_TRUE(fs::exists(files + archive)) << made.output;
    }
};

// The description holds CR LF line ends, escape sequences and a control byte, and it must come
// back unchanged. Each of the three formats is tried with upper- and lower-case member names.
TEST_F(ArchiverTest, DefaultTemplatesTakeTheDescriptionOutOfRealArchives)
{
    const std::string diz = "Line one\r\n\x1b[1mBold\x1b[0m \x01\r\n";
    struct Case {
        const char* kind;
        const char* archive;
        const char* member;
    } cases[] = {
        {"zip", "UP.ZIP", "FILE_ID.DIZ"}, {"zip", "LOW.ZIP", "file_id.diz"},
        {"arj", "UP.ARJ", "FILE_ID.DIZ"}, {"arj", "LOW.ARJ", "file_id.diz"},
        {"lzh", "UP.LZH", "FILE_ID.DIZ"}, {"lzh", "LOW.LZH", "file_id.diz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // README.TXT lies beside the description, so the extraction has to pick FILE_ID.DIZ out of
        // two members.
        MakeArchive(c.kind, c.archive, {{c.member, diz}, {"README.TXT", "other"}});
        std::unique_ptr<std::istream> stream = ExtractDescriptionFile(files, c.archive, StandardOutput());
        ASSERT_TRUE(stream);
        EXPECT_EQ(Slurp(*stream), diz);
        // TEMPDIR must be empty after each call, so the work folder is already gone by the time
        // the stream is returned.
        EXPECT_TRUE(fs::is_empty(theConfig.TempDir())) << "the work folder is gone";
    }
}

// Archives without a description, files that are not valid archives of their type, and names with
// no archiver (.TXT, or no extension) must all give a null stream.
TEST_F(ArchiverTest, NoDescriptionFromBrokenOrPlainArchivesOrUnknownTypes)
{
    MakeArchive("zip", "PLAIN.ZIP", {{"README.TXT", "no description"}});
    MakeArchive("arj", "PLAIN.ARJ", {{"README.TXT", "no description"}});
    // The file starts with the zip local-header signature but holds no valid archive behind it.
    WriteFile(files + "BROKEN.ZIP", "PK\x03\x04 this is not really a zip");
    WriteFile(files + "BROKEN.LZH", "garbage");
    WriteFile(files + "NOTES.TXT", "text");
    WriteFile(files + "README", "text");
    // A description someone left in TEMPDIR is neither taken nor deleted:
    // Corvane unpacks into a folder of its own.
    WriteFile(theConfig.TempDir() + "FILE_ID.DIZ", "stale");
    WriteFile(theConfig.TempDir() + "file_id.diz", "stale");
    // The stale copies are checked after every name, so no attempt, failed or not, may read or
    // remove files lying directly in TEMPDIR.
    for (const char* name : {"PLAIN.ZIP", "PLAIN.ARJ", "BROKEN.ZIP", "BROKEN.LZH", "NOTES.TXT", "README"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ExtractDescriptionFile(files, name, StandardOutput()));
        EXPECT_EQ(ReadFile(theConfig.TempDir() + "FILE_ID.DIZ"), "stale");
        EXPECT_EQ(ReadFile(theConfig.TempDir() + "file_id.diz"), "stale");
    }
}

TEST_F(ArchiverTest, ExtensionsMatchIgnoringCaseAndBlanks)
{
    {
        Database table(kArchiverTable);
        table.Open();
        table.AppendBlank();
        // The leading blank in the stored extension must not stop X.AB from matching this row.
        table.Field("EXTENSION").Assign(" ab");
        table.Field("COMMAND").Assign("echo ab");
        table.AppendBlank();
        // The row with an empty extension is the one a name without a dot finds, as the README
        // case shows.
        table.Field("EXTENSION").Assign("");
        table.Field("COMMAND").Assign("echo bare");
    }
    Database table(kArchiverTable);
    table.Open();
    struct Case {
        const char* name;
        const char* command;   // "" = no archiver
    } cases[] = {{"FOO.zip", "unzip"}, {"FOO.ZIP", "unzip"}, {"X.AB", "echo ab"},
                 {"README", "echo bare"}, {"A.TXT", ""}, {"A.B.ZIP", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool found = FindArchiver(table, c.name);
        // A case with an empty command expects no match. When a row is found, the table is left on
        // it, so its COMMAND can be read.
        EXPECT_EQ(found, *c.command != '\0');
        if (found) {
            // rfind at position 0 is a starts-with test: only the start of the stored COMMAND has
            // to equal the expected text.
            EXPECT_EQ(table.Field("COMMAND").AsString().rfind(c.command, 0), 0u);
        }
    }
}

// An archive that keeps folders, members in the order given.
void MakeArchiveWithFolders(const std::string& kind, const std::string& work, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& members)
{
    // Unlike MakeArchive, the caller picks the staging folder and the full archive path. The old
    // archive is removed first so the tool builds a new file instead of adding to the old one.
    fs::remove_all(work);
    std::string names;
    for (const auto& [name, text] : members) {
        // Each member's parent folders are created, so names such as SUB/FILE_ID.DIZ are stored
        // with their folder.
        fs::create_directories(fs::path(work + name).parent_path());
        WriteFile(work + name, text);
        names += " " + Quote(name);
    }
    fs::remove(target);
    const std::string command = kind == "zip"   ? "zip -q -X -D " + Quote(target) + names
                                : kind == "arj" ? "arj a -y -i " + Quote(target) + names
                                                : "jlha c " + Quote(target) + names;
    const auto made = testing_support::Run("cd " + Quote(work) + " && " + command + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
}

// Only a FILE_ID.DIZ at the top of an archive is its description: one in a
// folder is never taken, whichever comes first in the archive, with every
// shipped template and with the templates earlier libraries were made with.
// The text ends at a DOS end-of-file byte.
TEST_F(ArchiverTest, DescriptionOnlyFromTheTopOfTheArchiveAndUpToItsEnd)
{
    // A null description means the extraction must return no stream.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
        const char* description;   // nullptr: none
    };
    const Case cases[] = {
        {"only in a folder", {{"SUB/FILE_ID.DIZ", "folder\r\n"}, {"README.TXT", "r"}}, nullptr},
        {"lower case, only in a folder", {{"docs/file_id.diz", "folder\r\n"}}, nullptr},
        {"in a folder first, then at the top", {{"SUB/FILE_ID.DIZ", "folder\r\n"}, {"FILE_ID.DIZ", "top\r\n"}},
         "top\r\n"},
        {"at the top first, then in a folder", {{"FILE_ID.DIZ", "top\r\n"}, {"SUB/FILE_ID.DIZ", "folder\r\n"}},
         "top\r\n"},
        {"ends with the end-of-file byte", {{"FILE_ID.DIZ", "Line one\r\nLine two\r\n\x1a"}},
         "Line one\r\nLine two\r\n"},
        {"end-of-file byte in the middle", {{"FILE_ID.DIZ", "Kept\r\n\x1aNot text\r\n"}}, "Kept\r\n"},
    };
    // These commands are written into the ZIP, ARJ and LZH rows in the second pass, and every case
    // must still give the same result with them.
    const std::string oldTemplates[][2] = {
        {"ZIP", "unzip -o -j -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%"},
        {"ARJ", "arj e -y -i %SOURCE% %DESTPATH%"},
        {"LZH", "lhasa -xfiqw=%DESTPATH% %SOURCE%"},
    };
    // The first pass uses the table as shipped; the second one first overwrites the three default
    // rows.
    for (const bool earlier : {false, true}) {
        if (earlier) {
            Database table(kArchiverTable);
            table.Open();
            for (const auto& [extension, command] : oldTemplates) {
                // FindArchiver leaves the table on the row for that extension, so the Assign below
                // changes that row's COMMAND.
                ASSERT_TRUE(FindArchiver(table, "A." + extension));
                table.Field("COMMAND").Assign(command);
            }
        }
        for (const char* kind : {"zip", "arj", "lzh"}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(earlier ? "earlier template, " : "") + kind + ": " + c.what);
                const std::string archive = std::string("A.") + kind;
                // The same archive name is rebuilt for every case, and MakeArchiveWithFolders
                // removes the previous archive first.
                MakeArchiveWithFolders(kind, root + "work/", files + archive, c.members);
                std::unique_ptr<std::istream> stream = ExtractDescriptionFile(files, archive, StandardOutput());
                if (c.description == nullptr) {
                    // The streamed message is evaluated only when the check fails, that is, only
                    // when a stream came back, so dereferencing it here is guarded.
                    EXPECT_FALSE(stream) << Slurp(*stream);
                } else {
                    ASSERT_TRUE(stream);
                    EXPECT_EQ(Slurp(*stream), c.description);
                }
                // TEMPDIR must be empty even when no description was taken.
                EXPECT_TRUE(fs::is_empty(theConfig.TempDir()));
            }
        }
    }
}

// ArchiverTemplate changes only the exact commands listed first. It drops -j from unzip, turns arj
// e into arj x, and removes the i from lhasa's switches. Any other text, such as the operator's
// own arj line or the current unzip default, comes back unchanged.
TEST(ArchiverTemplate, EarlierDefaultsKeepFoldersOthersRunAsStored)
{
    struct Case {
        const char* stored;
        const char* run;
    } cases[] = {
        {"unzip -o -j -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%", "unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%"},
        {"arj e -y -i %SOURCE% %DESTPATH%", "arj x -y -i %SOURCE% %DESTPATH%"},
        {"lhasa -xfiqw=%DESTPATH% %SOURCE%", "lhasa -xfqw=%DESTPATH% %SOURCE%"},
        {"arj e -y %SOURCE% %DESTPATH%", "arj e -y %SOURCE% %DESTPATH%"},   // the operator's own
        {"unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%", "unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%"},
    };
    for (const Case& c : cases) EXPECT_EQ(ArchiverTemplate(c.stored), c.run) << c.stored;
}

// A description is read up to 100 lines or 16 KB; a longer one is cut, the
// cut is reported, and nothing of the upload stays behind. A 16 MB
// FILE_ID.DIZ packed small is no more work than a short one.
TEST_F(ArchiverTest, LongDescriptionsAreCutAndReported)
{
    // Each line is 46 bytes (44 x plus CR LF), so 100 lines are 4600 bytes, and the line limit is
    // what cuts the 150-line and 16 MB texts.
    const std::string line = std::string(44, 'x') + "\r\n";
    std::string lines150;
    for (int i = 0; i < 150; ++i) lines150 += line;
    std::string huge;
    // 16u << 20 is 16 MiB. Reserving it first avoids repeated reallocation while the string grows.
    huge.reserve(16u << 20);
    while (huge.size() < (16u << 20)) huge += line;
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;   // bytes of the description
        bool reported;
    };
    // Exactly 100 lines, or exactly kDescriptionBytes bytes, are kept whole and not reported. Only
    // text past a limit is cut and reported: 20000 bytes become kDescriptionBytes, and 150 lines
    // become 100.
    const Case cases[] = {
        {"exactly 100 lines", lines150.substr(0, 100 * line.size()), 100 * line.size(), false},
        {"150 lines", lines150, 100 * line.size(), true},
        {"16 KB without a line end", std::string(kDescriptionBytes, 'y'), kDescriptionBytes, false},
        {"20000 bytes without a line end", std::string(20000, 'y'), kDescriptionBytes, true},
        {"16 MB", huge, 100 * line.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeArchive("zip", "BIG.ZIP", {{"FILE_ID.DIZ", c.text}});
        // The repeated text packs small, so even the 16 MB member must give an archive under
        // 200000 bytes.
        EXPECT_LT(fs::file_size(files + "BIG.ZIP"), 200000u);
        // Standard output is captured around the call, since the report of a cut is written
        // through StandardOutput().
        testing::internal::CaptureStdout();
        std::unique_ptr<std::istream> stream = ExtractDescriptionFile(files, "BIG.ZIP", StandardOutput());
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stream);
        const std::string text = Slurp(*stream);
        EXPECT_EQ(text.size(), c.kept);
        EXPECT_EQ(text, c.text.substr(0, c.kept));
        // Whether the report is present must equal c.reported, so a report where nothing was cut
        // fails as well.
        EXPECT_EQ(output.find("The FILE_ID.DIZ of BIG.ZIP is longer than 100 lines or 16384 bytes") !=
                      std::string::npos,
                  c.reported)
            << output;
        EXPECT_TRUE(fs::is_empty(theConfig.TempDir()));
    }
}

// A legal DOS name may hold shell syntax; it must reach the archiver as a
// name and run nothing.
TEST_F(ArchiverTest, ShellSyntaxInANameRunsNothing)
{
    // The names hold command substitution, backticks, a command separator, and a single quote that
    // must survive FillCommand's quoting.
    for (const char* name : {"$(RM).ZIP", "`touch PWNED`.ZIP", "a;touch PWNED.ZIP", "it's.ZIP"}) {
        SCOPED_TRACE(name);
        MakeArchive("zip", "SAFE.ZIP", {{"FILE_ID.DIZ", "safe"}});
        // The same valid archive is reused under each of these names.
        fs::rename(files + "SAFE.ZIP", files + name);
        std::unique_ptr<std::istream> stream = ExtractDescriptionFile(files, name, StandardOutput());
        ASSERT_TRUE(stream);
        EXPECT_EQ(Slurp(*stream), "safe");
        // A PWNED file in either folder would mean part of the name ran as a command.
        EXPECT_FALSE(fs::exists(root + "PWNED"));
        EXPECT_FALSE(fs::exists(files + "PWNED"));
    }
}

// ExtractAll unpacks every member into the given WorkFolder. The folder must lie under the checked
// TEMPDIR with a corvane- prefix, be emptied before unpacking, and vanish with its owner.
TEST_F(ArchiverTest, ExtractAllUnpacksIntoAnEmptiedWorkFolder)
{
    MakeArchive("arj", "ALL.ARJ", {{"ONE.TXT", "1"}, {"TWO.TXT", "2"}});
    WriteFile(theConfig.TempDir() + "OTHER.TXT", "not Corvane's");
    Database table(kArchiverTable);
    table.Open();
    // ExtractAll takes the table already on the archiver row, so FindArchiver has to succeed
    // first.
    ASSERT_TRUE(FindArchiver(table, "ALL.ARJ"));
    std::string folder;
    {
        const WorkFolder work(theConfig.TempDir());
        folder = work.Path();
        EXPECT_EQ(folder.rfind(CheckedTemporaryFolder(theConfig.TempDir()) + "corvane-", 0), 0u) << folder;
        WriteFile(folder + "OLD.TXT", "old");
        ExtractAll(table, work, files, "ALL.ARJ");
        // OLD.TXT was written before ExtractAll ran, so its absence shows the folder is cleared
        // before unpacking.
        EXPECT_FALSE(fs::exists(folder + "OLD.TXT"));
        EXPECT_EQ(ReadFile(folder + "TWO.TXT"), "2");
    }
    EXPECT_FALSE(fs::exists(folder)) << "the work folder goes with its owner";
    EXPECT_EQ(ReadFile(theConfig.TempDir() + "OTHER.TXT"), "not Corvane's");
}

// The work folder is emptied of whatever an archive can leave: folders
// restored without write permission, links to files and folders outside
// (removed, never followed); what lies next to it in TEMPDIR stays.
TEST_F(ArchiverTest, WorkFolderRemovesOnlyWhatItHolds)
{
    // The same contents are made twice: Clear removes round 0, and the WorkFolder's destructor
    // removes round 1 when the block ends.
    const std::string temp = theConfig.TempDir();
    WriteFile(temp + "NEIGHBOUR.TXT", "stays");
    WriteFile(root + "OUTSIDE.TXT", "outside");
    WriteFile(files + "KEEP.TXT", "keep");
    std::string folder;
    {
        const WorkFolder work(temp);
        folder = work.Path();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "Clear" : "end of the folder");
            WriteFile(folder + "A.TXT", "a");
            WriteFile(folder + "long name.text", "b");
            WriteFile(folder + ".hidden", "c");
            fs::create_directories(folder + "SUB/DEEP");
            WriteFile(folder + "SUB/DEEP/INNER.TXT", "inner");
            // SUB and SUB/DEEP are left with read and execute only, so their entries cannot be
            // removed until write permission is given back.
            fs::permissions(folder + "SUB/DEEP", fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(folder + "SUB", fs::perms::owner_read | fs::perms::owner_exec);
            // A file link and a folder link point outside the work folder; the checks after the
            // block confirm that their targets survive.
            fs::create_symlink(root + "OUTSIDE.TXT", folder + "LINK.TXT");
            fs::create_directory_symlink(files, folder + "DIRLINK");
            if (round == 0) {
                work.Clear();
                EXPECT_TRUE(fs::is_empty(folder));
            }
        }
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(ReadFile(root + "OUTSIDE.TXT"), "outside");
    EXPECT_EQ(ReadFile(files + "KEEP.TXT"), "keep");
    EXPECT_EQ(ReadFile(temp + "NEIGHBOUR.TXT"), "stays");
    // TEMPDIR must end with exactly one entry, NEIGHBOUR.TXT.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 1);
}

TEST_F(ArchiverTest, EmptyTemporaryFolderSettingIsRefused)
{
    MakeArchive("zip", "A.ZIP", {{"FILE_ID.DIZ", "a"}});
    // A decoy in the library root: its unchanged text at the end shows nothing was unpacked over
    // it.
    WriteFile(root + "FILE_ID.DIZ", "must stay");
    SetSetting("CTL\\_TEMPDIR.DBF", "TEMPDIR", "");
    try {
        ExtractDescriptionFile(files, "A.ZIP", StandardOutput());
        // Reaching this line means the call returned instead of throwing.
        FAIL() << "an empty TEMPDIR was used";
    } catch (const ErrorMessage& error) {
        EXPECT_NE(std::string(error.Message()).find("TEMPDIR"), std::string::npos) << error.Message();
    }
    Database table(kArchiverTable);
    table.Open();
    // The archiver row is still found, so the refusal comes from the temporary folder setting, not
    // from a missing archiver.
    ASSERT_TRUE(FindArchiver(table, "A.ZIP"));
    // WorkFolder itself refuses an empty path and one made only of blanks.
    EXPECT_THROW(WorkFolder(""), ErrorMessage);
    EXPECT_THROW(WorkFolder("  "), ErrorMessage);
    EXPECT_EQ(ReadFile(root + "FILE_ID.DIZ"), "must stay");
}

}  // namespace
}  // namespace maint_test
