// A file renamed on disk: the check finds its content under the new name
// through the hash cache and renames the entry, keeping what the operator
// wrote; two candidates leave the check as it always was.
#include <filesystem>

#include "library/dupes.h"
#include "library/hashcache.h"
#include "maint/checkwindow.h"
#include "library/filedir.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

const std::string kOwner = std::string(46, ' ') + "Uploader Name";

class RenamedFile : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        AddDisk("MAIN");
        MakeArea({{"DIR00001.DBF", files, "Uploads"}});
        WriteFile(files + "OLD.ZIP", std::string(3000, 'o'));
        WriteFile(files + "OTHER.ZIP", std::string(3000, 'x'));   // same size, other content
        SetLocalModificationTime(files + "OLD.ZIP", 1995, 3, 14);
        SetLocalModificationTime(files + "OTHER.ZIP", 1995, 3, 14);
        MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                     {" 1", "OLD.ZIP", "The old name" + kOwner.substr(12), 3, "19950314", 42},
                                     {" 2", "", "second line"},
                                     {" 1", "OTHER.ZIP", "other", 3, "19950314", 1}});
    }

    // The library keeps content hashes once --dupes has run; the first
    // check records the hashes of the listed files.
    void KeepHashes()
    {
        HashCache hashes;
        FindDuplicates("", hashes);
        hashes.Save();
        ASSERT_TRUE(fs::exists(root + "CTL/HASHES.JSON"));
        FileDirectory directory;
        CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    }

    std::string LogSection()
    {
        const std::string log = ReadFile(root + "DIRCLEAN.LOG");
        return log.substr(log.rfind("Scanning directory..."));
    }
};

TEST_F(RenamedFile, BatchCheckRenamesTheEntryAndKeepsItsDescription)
{
    KeepHashes();
    fs::rename(files + "OLD.ZIP", files + "new.zip");
    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"),
              " 0||header|||\n"
              " 1|NEW.ZIP|The old name" + std::string(34, ' ') + "Uploader Name|3|19950314|42\n"
              " 2||second line|||\n"
              " 1|OTHER.ZIP|other|3|19950314|1\n");
    EXPECT_EQ(LogSection(), "Scanning directory...\r\n"
                            " OLD.ZIP not found.\r\n"
                            " OLD.ZIP renamed to NEW.ZIP (same content); entry kept.");
}

// --dupes never ran: the first check starts the cache itself, so a file
// renamed before the next check keeps its entry, whatever its size.
TEST_F(RenamedFile, TheFirstCheckStartsTheCacheWithoutDupes)
{
    ASSERT_FALSE(fs::exists(root + "CTL/HASHES.JSON"));
    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_TRUE(fs::exists(root + "CTL/HASHES.JSON"));
    fs::rename(files + "OLD.ZIP", files + "NEW.ZIP");
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"),
              " 0||header|||\n"
              " 1|NEW.ZIP|The old name" + std::string(34, ' ') + "Uploader Name|3|19950314|42\n"
              " 2||second line|||\n"
              " 1|OTHER.ZIP|other|3|19950314|1\n");
}

// Without any cache (a file renamed before the first check ever ran)
// nothing is known of the missing file's content.
TEST_F(RenamedFile, WithoutAnyRecordTheEntryGoes)
{
    fs::rename(files + "OLD.ZIP", files + "NEW.ZIP");
    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                             " 1|OTHER.ZIP|other|3|19950314|1\n");
}

TEST_F(RenamedFile, TwoIdenticalCandidatesAreNoGuess)
{
    KeepHashes();
    fs::copy_file(files + "OLD.ZIP", files + "COPY1.ZIP");
    fs::rename(files + "OLD.ZIP", files + "COPY2.ZIP");
    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_EQ(OracleRecords("DIR00001.DBF"), " 0||header|||\n"
                                             " 1|OTHER.ZIP|other|3|19950314|1\n");
    EXPECT_EQ(LogSection(), "Scanning directory...\r\n OLD.ZIP not found.");
}

TEST_F(RenamedFile, OnlyTheSameContentCounts)
{
    KeepHashes();
    fs::remove(files + "OLD.ZIP");
    WriteFile(files + "NEAR.ZIP", std::string(2999, 'o') + "!");   // same size, one byte differs
    FileDirectory directory;
    CheckDirectories(directory, "GAMES", 1, ScreenQuestions(), ScreenOutput());
    EXPECT_EQ(LogSection(), "Scanning directory...\r\n OLD.ZIP not found.");
}

TEST_F(RenamedFile, InteractiveCheckAsks)
{
    for (const char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        KeepHashes();
        if (fs::exists(files + "OLD.ZIP")) fs::rename(files + "OLD.ZIP", files + "NEW.ZIP");
        ScriptedKeyboard& keys = Scripted();
        keys.Feed(answer);
        FileDirectory directory;
        directory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(directory.IsOpen());
        CheckDirectory(directory, false);
        EXPECT_EQ(keys.Pending(), 0u);
        directory.Go(2);
        if (answer == 'y') {
            EXPECT_EQ(directory.Field("DOSNAME").AsString(), "NEW.ZIP");
            EXPECT_FALSE(directory.IsDeleted());
            EXPECT_EQ(directory.Field("DLCOUNT").AsLong(), 42);
            EXPECT_EQ(directory.RecCount(), 4) << "the file is not added again as an unlisted one";
        } else {
            EXPECT_EQ(directory.Field("DOSNAME").AsString(), "OLD.ZIP");
            EXPECT_TRUE(directory.IsDeleted());
            directory.Go(directory.RecCount());
            EXPECT_EQ(directory.Field("DOSNAME").AsString(), "NEW.ZIP");
            EXPECT_EQ(directory.Field("ENTRYTYPE").AsLong(), 4);
        }
        directory.DiscardWorkingCopy();
        fs::rename(files + "NEW.ZIP", files + "OLD.ZIP");
    }
}

}  // namespace
}  // namespace maint_test
