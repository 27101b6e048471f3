// Archiver commands: filling the templates, the real archivers of the
// default table, and the temporary folder's clean-up.
#include <iterator>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "maint/archiver.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Reads the whole stream, byte for byte, into a string; the empty braces make the end iterator.
// Because istreambuf_iterator skips no whitespace, the CR, escape and control bytes of a
// description survive for the comparisons below.
std::string Slurp(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// The cases show each placeholder filled only at its first use, matched with its case (%source%
// stays), filled even inside a word (-w=%DESTPATH%), and every value wrapped in single quotes.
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
    // The arguments are pattern, source, destination folder and destination file; a pattern with
    // no placeholder comes back unchanged.
    for (const Case& c : cases) EXPECT_EQ(FillCommand(c.pattern, "/f/A.ZIP", "/t/", "FILE_ID.DIZ"), c.expected);
    // A value is never searched for placeholders, and no value reaches the
    // shell unquoted.
    EXPECT_EQ(FillCommand("X %SOURCE% %DESTPATH%", "/f/%DESTPATH%'$(RM)", "/t/", ""),
              "X '/f/%DESTPATH%'\\''$(RM)' '/t/'");
}

class ArchiverTest : public MaintTest {
protected:
    // An archive in FILES made by the real archiver from the members given.
    void MakeArchive(const std::string& kind, const std::string& archive,
                     const std::vector<std::pair<std::string, std::string>>& members)
    {
        // Each archive starts from an empty work folder under root.
        const std::string work = root + "work/";
        fs::remove_all(work);
        fs::create_directories(work);
        std::string names;
        for (const auto& [name, text] : members) {
            WriteFile(work + name, text);
            // Every member name is shell-quoted with a leading space, giving for example zip -q -X
            // -D 'target' 'FILE_ID.DIZ' 'README.TXT'.
            names += " " + Quote(name);
        }
        const std::string target = Quote(files + archive);
        // Any kind other than zip or arj falls through to jlha, which is how lzh archives are
        // made.
        const std::string command = kind == "zip"   ? "zip -q -X -D " + target + names
                                    : kind == "arj" ? "arj a -y -i -e " + target + names
                                                    : "jlha c " + target + names;
        // The command runs inside the work folder so the archive stores bare member names, not the
        // work path.
        const auto made = testing_support::Run("cd " + Quote(work) + " && " + command + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_TRUE(fs::exists(files + archive)) << made.output;
    }
};

TEST_F(ArchiverTest, DefaultTemplatesTakeTheDescriptionOutOfRealArchives)
{
    // CRLF line ends, an ANSI escape and a control byte must come out unchanged, so extraction
    // neither filters nor converts the description.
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
        MakeArchive(c.kind, c.archive, {{c.member, diz}, {"README.TXT", "other"}});
        // Takes the files folder and the archive name; a null stream means no description was
        // found.
        std::unique_ptr<std::istream> stream = ExtractDescriptionFile(files, c.archive);
        ASSERT_TRUE(stream);
        EXPECT_EQ(Slurp(*stream), diz);
        // Emptying TEMPDIR between cases keeps a description from one archive from answering for
        // the next.
        DeleteFiles(theConfig.TempDir(), "*.*");
    }
}

TEST_F(ArchiverTest, NoDescriptionFromBrokenOrPlainArchivesOrUnknownTypes)
{
    MakeArchive("zip", "PLAIN.ZIP", {{"README.TXT", "no description"}});
    MakeArchive("arj", "PLAIN.ARJ", {{"README.TXT", "no description"}});
    WriteFile(files + "BROKEN.ZIP", "PK\x03\x04 this is not really a zip");
    WriteFile(files + "BROKEN.LZH", "garbage");
    WriteFile(files + "NOTES.TXT", "text");
    WriteFile(files + "README", "text");
    for (const char* name : {"PLAIN.ZIP", "PLAIN.ARJ", "BROKEN.ZIP", "BROKEN.LZH", "NOTES.TXT", "README"}) {
        SCOPED_TRACE(name);
        // A description left from an earlier archive must not be taken.
        WriteFile(theConfig.TempDir() + "FILE_ID.DIZ", "stale");
        WriteFile(theConfig.TempDir() + "file_id.diz", "stale");
        EXPECT_FALSE(ExtractDescriptionFile(files, name));
        // NOTES.TXT and README match no archiver in the default table, so nothing runs and the
        // stale files stay; only the null result is checked for them.
        if (std::string(name) == "NOTES.TXT" || std::string(name) == "README") continue;
        // For real or broken archives the stale descriptions must be gone, so a failed or empty
        // unpack cannot return them.
        EXPECT_FALSE(fs::exists(theConfig.TempDir() + "FILE_ID.DIZ"));
        EXPECT_FALSE(fs::exists(theConfig.TempDir() + "file_id.diz"));
    }
}

TEST_F(ArchiverTest, ExtensionsMatchIgnoringCaseAndBlanks)
{
    {
        // The block closes the table, so the two new records are written before the table is
        // reopened below.
        Database table(kArchiverTable);
        table.Open();
        table.AppendBlank();
        // A leading blank in EXTENSION still matches X.AB, and the empty EXTENSION record matches
        // a name without a dot, such as README.
        table.Field("EXTENSION").Assign(" ab");
        table.Field("COMMAND").Assign("echo ab");
        table.AppendBlank();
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
        EXPECT_EQ(found, *c.command != '\0');
        if (found) {
            // rfind with position 0 is a starts-with test on the COMMAND of the record
            // FindArchiver left current.
            EXPECT_EQ(table.Field("COMMAND").AsString().rfind(c.command, 0), 0u);
        }
    }
}

// A legal DOS name may hold shell syntax; it must reach the archiver as a
// name and run nothing.
TEST_F(ArchiverTest, ShellSyntaxInANameRunsNothing)
{
    for (const char* name : {"$(RM).ZIP", "`touch PWNED`.ZIP", "a;touch PWNED.ZIP", "it's.ZIP"}) {
        SCOPED_TRACE(name);
        // SAFE.ZIP is rebuilt on every pass because the previous one was renamed away.
        MakeArchive("zip", "SAFE.ZIP", {{"FILE_ID.DIZ", "safe"}});
        fs::rename(files + "SAFE.ZIP", files + name);
        std::unique_ptr<std::istream> stream = ExtractDescriptionFile(files, name);
        ASSERT_TRUE(stream);
        EXPECT_EQ(Slurp(*stream), "safe");
        // A PWNED file in root or FILES would mean part of the name had run as a shell command.
        EXPECT_FALSE(fs::exists(root + "PWNED"));
        EXPECT_FALSE(fs::exists(files + "PWNED"));
    }
}

TEST_F(ArchiverTest, ExtractAllUnpacksIntoAnEmptiedFolder)
{
    MakeArchive("arj", "ALL.ARJ", {{"ONE.TXT", "1"}, {"TWO.TXT", "2"}});
    WriteFile(theConfig.TempDir() + "OLD.TXT", "old");
    Database table(kArchiverTable);
    table.Open();
    // FindArchiver leaves the table on the ARJ record that ExtractAll then uses.
    ASSERT_TRUE(FindArchiver(table, "ALL.ARJ"));
    ExtractAll(table, theConfig.TempDir(), files, "ALL.ARJ");
    // OLD.TXT disappearing shows the folder is emptied before unpacking.
    EXPECT_FALSE(fs::exists(theConfig.TempDir() + "OLD.TXT"));
    EXPECT_EQ(ReadFile(theConfig.TempDir() + "TWO.TXT"), "2");
}

TEST_F(ArchiverTest, CleaningTheFolderTouchesOnlyItsOwnFiles)
{
    const std::string temp = theConfig.TempDir();
    WriteFile(temp + "A.TXT", "a");
    WriteFile(temp + "long name.text", "b");
    WriteFile(temp + ".hidden", "c");
    fs::create_directories(temp + "SUB");
    WriteFile(temp + "SUB/INNER.TXT", "inner");
    WriteFile(root + "OUTSIDE.TXT", "outside");
    fs::create_symlink(root + "OUTSIDE.TXT", temp + "LINK.TXT");
    fs::create_directory_symlink(root + "FILES", temp + "DIRLINK");
    WriteFile(files + "KEEP.TXT", "keep");
    // A read-only file is still removed.
    fs::permissions(temp + "A.TXT", fs::perms::owner_read);

    DeleteFiles(temp, "*.*");
    EXPECT_FALSE(fs::exists(temp + "A.TXT"));
    EXPECT_FALSE(fs::exists(temp + "long name.text"));
    EXPECT_FALSE(fs::exists(temp + ".hidden"));
    // is_symlink is used because exists follows the link and would see OUTSIDE.TXT, which must
    // stay.
    EXPECT_FALSE(fs::is_symlink(temp + "LINK.TXT"));
    EXPECT_EQ(ReadFile(root + "OUTSIDE.TXT"), "outside");
    // Subfolders and their contents are left in place, and FILES stays untouched through DIRLINK.
    EXPECT_EQ(ReadFile(temp + "SUB/INNER.TXT"), "inner");
    EXPECT_EQ(ReadFile(files + "KEEP.TXT"), "keep");

    // A folder that is empty or all blanks is refused with ErrorMessage.
    EXPECT_THROW(DeleteFiles("", "*.*"), ErrorMessage);
    EXPECT_THROW(DeleteFiles("  ", "*.*"), ErrorMessage);
}

TEST_F(ArchiverTest, EmptyTemporaryFolderSettingIsRefused)
{
    MakeArchive("zip", "A.ZIP", {{"FILE_ID.DIZ", "a"}});
    // This file sits where a wrong target folder would overwrite it; it is checked again at the
    // end.
    WriteFile(root + "FILE_ID.DIZ", "must stay");
    SetSetting("CTL\\_TEMPDIR.DBF", "TEMPDIR", "");
    try {
        ExtractDescriptionFile(files, "A.ZIP");
        // Reached only if no ErrorMessage was thrown.
        FAIL() << "an empty TEMPDIR was used";
    } catch (const ErrorMessage& error) {
        EXPECT_NE(std::string(error.Message()).find("TEMPDIR"), std::string::npos) << error.Message();
    }
    Database table(kArchiverTable);
    table.Open();
    ASSERT_TRUE(FindArchiver(table, "A.ZIP"));
    // ExtractAll with an empty folder is refused the same way.
    EXPECT_THROW(ExtractAll(table, "", files, "A.ZIP"), ErrorMessage);
    EXPECT_EQ(ReadFile(root + "FILE_ID.DIZ"), "must stay");
}

}  // namespace
}  // namespace maint_test
