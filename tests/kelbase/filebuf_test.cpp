/*
 * Tests the DOS-style directory search. FindFirst takes a DOS pattern, maps its drive and folder
 * to a host directory and returns Search::Found or Search::Exhausted; FindNext continues from
 * there. Only ordinary files with 8.3 names are returned, in case-blind name order, with their
 * size, attributes and packed date and time; other plain names are counted as skipped. Accessors
 * throw once the buffer holds no entry. The DiskFile test checks the time and date texts kept for
 * a listing entry.
 */
#include "kelbase/filebuf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/platform.h"
#include "tests/support/testdir.h"

using testing_support::ScratchDir;
using testing_support::SetLocalModificationTime;

namespace {

// Every name a search for `pattern` returns, in order.
std::vector<std::string> Scan(const std::string& pattern, int* skipped = nullptr)
{
    // SkippedNames is read after the loop, when the search has gone through every entry.
    std::vector<std::string> names;
    FileBuffer buffer;
    for (Search step = buffer.FindFirst(pattern); step == Search::Found; step = buffer.FindNext())
        names.push_back(buffer.Name());
    if (skipped) *skipped = buffer.SkippedNames();
    return names;
}

using Names = std::vector<std::string>;

TEST(FileBuffer, DateAndTimeOfTheLastSecondOf1999)
{
    ScratchDir dir{false};
    const std::string file = dir.Write("Y2K.TXT", "12345");
    SetLocalModificationTime(file, 1999, 12, 31, 23, 59, 58);

    FileBuffer buffer;
    ASSERT_EQ(buffer.FindFirst(dir.Path() + "/*.*"), Search::Found);
    EXPECT_EQ(buffer.Name(), "Y2K.TXT");
    EXPECT_EQ(buffer.Size(), 5u);
    // The packed date holds years since 1980 from bit 9, the month from bit 5 and the day in the
    // low bits, so 1999 gives 19. The packed time holds seconds in two-second units, so 58 gives
    // 29, and Time rebuilds 58 from that.
    EXPECT_EQ(buffer.PackedDate(), (19 << 9) | (12 << 5) | 31);
    EXPECT_EQ(buffer.PackedTime(), (23 << 11) | (59 << 5) | 29);
    EXPECT_EQ(buffer.Date(), (CalendarDate{1999, 12, 31}));
    EXPECT_EQ(buffer.Time(), (LocalDateTime{{1999, 12, 31}, 23, 59, 58}));
    EXPECT_EQ(buffer.FindNext(), Search::Exhausted);
}

TEST(FileBuffer, PackedDatesAtTheEdgesOfTheDosRange)
{
    struct Case {
        int year, month, day, hour, minute, second;
        LocalDateTime shown;
    };
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0, {{1980, 1, 1}, 0, 0, 0}},
        {2024, 2, 29, 12, 34, 57, {{2024, 2, 29}, 12, 34, 56}},   // odd seconds round down
        {1975, 6, 15, 10, 0, 0, {{1980, 1, 1}, 0, 0, 0}},         // before 1980: its first moment
        {1970, 1, 2, 0, 0, 0, {{1980, 1, 1}, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ScratchDir dir{false};
        const std::string file = dir.Write("A.TXT", "");
        SetLocalModificationTime(file, c.year, c.month, c.day, c.hour, c.minute, c.second);
        FileBuffer buffer;
        ASSERT_EQ(buffer.FindFirst(dir.Path() + "/*.*"), Search::Found);
        EXPECT_EQ(buffer.Time(), c.shown) << c.year << '-' << c.month << '-' << c.day;
        EXPECT_EQ(buffer.Date(), c.shown.date);
    }
}

TEST(FileBuffer, FindsNothingWhereThereAreNoOrdinaryFiles)
{
    ScratchDir dir{false};
    EXPECT_TRUE(Scan(dir.Path() + "/*.*").empty()) << "empty directory";

    dir.Write(".hidden", "x");
    dir.Write(".HIDE.TXT", "x");
    ::mkdir((dir / "SUBDIR").c_str(), 0755);
    ::mkfifo((dir / "PIPE").c_str(), 0644);
    ::symlink("SUBDIR", (dir / "LINKDIR").c_str());
    ::symlink("NOWHERE", (dir / "DANGLING").c_str());
    int skipped = -1;
    // Names starting with '.', folders, pipes and symbolic links to folders or to nothing are left
    // out without being counted as skipped.
    EXPECT_TRUE(Scan(dir.Path() + "/*.*", &skipped).empty()) << "hidden files, folders and special files";
    EXPECT_EQ(skipped, 0);

    // A missing folder and a pattern with no name both give an empty result rather than an error.
    EXPECT_TRUE(Scan(dir.Path() + "/NOSUCH/*.*").empty()) << "missing directory";
    EXPECT_TRUE(Scan(dir.Path() + "/").empty()) << "no name at all";
}

TEST(FileBuffer, ReturnsEightThreeNamesAsFoundInNameOrderAndCountsTheRest)
{
    ScratchDir dir{false};
    for (const char* name : {"zeta.zip", "ALPHA.ZIP", "Mixed.Txt", "README", "a long name.zip",
                             "archive.tar.gz", "TOOLONGNAME.ZIP"})
        dir.Write(name, "x");
    ::symlink("ALPHA.ZIP", (dir / "LINK.ZIP").c_str());

    int skipped = 0;
    // "a long name.zip" has a blank, "archive.tar.gz" has two dots and "TOOLONGNAME.ZIP" has an
    // 11-character base, so those three are skipped. A symbolic link to a file counts as a file,
    // and names keep their own case while sorting ignores it.
    EXPECT_EQ(Scan(dir.Path() + "/*.*", &skipped), (Names{"ALPHA.ZIP", "LINK.ZIP", "Mixed.Txt", "README", "zeta.zip"}));
    EXPECT_EQ(skipped, 3);
}

TEST(FileBuffer, WildcardsAreCaseBlindAndFollowDosRules)
{
    ScratchDir dir{false};
    for (const char* name : {"file_id.diz", "FOO.ZIP", "foo2.zip", "Bar.Arj", "NOEXT", "F.Z"}) dir.Write(name, "x");
    const std::string d = dir.Path() + "/";
    struct Case {
        std::string pattern;
        Names found;
    };
    const Case cases[] = {
        {"*.*", {"Bar.Arj", "F.Z", "file_id.diz", "FOO.ZIP", "foo2.zip", "NOEXT"}},
        {"FILE_ID.DIZ", {"file_id.diz"}},
        {"*.zip", {"FOO.ZIP", "foo2.zip"}},
        {"F*.Z*", {"F.Z", "FOO.ZIP", "foo2.zip"}},
        {"FOO?.ZIP", {"FOO.ZIP", "foo2.zip"}},   // '?' also matches nothing at the end
        {"F??.ZIP", {"FOO.ZIP"}},
        {"*", {"NOEXT"}},                      // no extension in the pattern: names without one
        {"*.", {"NOEXT"}},
        {"bar.*", {"Bar.Arj"}},
        {"NOSUCH.*", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Scan(d + c.pattern), c.found) << c.pattern;
}

TEST(FileBuffer, TranslatesTheFolderOfTheDosPattern)
{
    ScratchDir dir{false};
    ::mkdir((dir / "Files").c_str(), 0755);
    dir.Write("Files/GAME.ZIP", "x");
    // Drive D is mapped to the scratch folder, and the pattern's "FILES" finds the host folder
    // "Files" regardless of case. Q has no mapping, so the search throws; the drive map from the
    // environment is put back afterwards.
    SetDriveMap("D=" + dir.Path());
    EXPECT_EQ(Scan("D:\\FILES\\*.*"), (Names{"GAME.ZIP"}));
    EXPECT_EQ(Scan(dir.Path() + "\\FILES\\game.zip"), (Names{"GAME.ZIP"}));
    EXPECT_THROW(Scan("Q:\\FILES\\*.*"), ErrorMessage);
    const char* env = std::getenv("CORVANE_DRIVES");
    SetDriveMap(env ? env : "");
}

TEST(FileBuffer, ReadOnlyMeansNoWritePermission)
{
    ScratchDir dir{false};
    ::chmod(dir.Write("RO.TXT", "x").c_str(), 0444);
    ::chmod(dir.Write("RW.TXT", "x").c_str(), 0644);
    ::chmod(dir.Write("GW.TXT", "x").c_str(), 0464);
    FileBuffer buffer;
    ASSERT_EQ(buffer.FindFirst(dir.Path() + "/*.*"), Search::Found);
    EXPECT_EQ(buffer.Name(), "GW.TXT");
    // 0x21 adds bit 0x01 only for RO.TXT (0444). GW.TXT (0464) lacks the owner's write bit but has
    // the group's, and it still gets 0x20.
    EXPECT_EQ(buffer.Attributes(), 0x20);
    ASSERT_EQ(buffer.FindNext(), Search::Found);
    EXPECT_EQ(buffer.Attributes(), 0x21);
    EXPECT_FALSE(buffer.IsDirectory());
    ASSERT_EQ(buffer.FindNext(), Search::Found);
    EXPECT_EQ(buffer.Attributes(), 0x20);
}

TEST(FileBuffer, DeletingFilesWhileScanningIsSafe)
{
    ScratchDir dir{false};
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) dir.Write(name, "x");
    FileBuffer buffer;
    Names seen;
    for (Search step = buffer.FindFirst(dir.Path() + "/*.*"); step == Search::Found; step = buffer.FindNext()) {
        seen.push_back(buffer.Name());
        ::unlink((dir / buffer.Name()).c_str());
    }
    // Removing each file right after it is found does not stop the search from returning all three
    // names in order.
    EXPECT_EQ(seen, (Names{"A.TXT", "B.TXT", "C.TXT"}));
}

TEST(FileBuffer, AccessorsOfAnInvalidBufferThrow)
{
    ScratchDir dir{false};
    dir.Write("ONLY.TXT", "x");
    FileBuffer fresh;
    FileBuffer exhausted;
    ASSERT_EQ(exhausted.FindFirst(dir.Path() + "/*.*"), Search::Found);
    ASSERT_EQ(exhausted.FindNext(), Search::Exhausted);
    FileBuffer failed;
    ASSERT_EQ(failed.FindFirst(dir.Path() + "/NONE.*"), Search::Exhausted);

    struct Case {
        const char* accessor;
        std::function<void(const FileBuffer&)> read;
        const char* message;
    };
    const Case cases[] = {
        {"Name", [](const FileBuffer& b) { b.Name(); }, "Attempt to read name from invalid file buffer."},
        {"Size", [](const FileBuffer& b) { b.Size(); }, "Attempt to read size from invalid file buffer."},
        {"Attributes", [](const FileBuffer& b) { b.Attributes(); }, "Attempt to read attribute from invalid file buffer."},
        {"IsDirectory", [](const FileBuffer& b) { b.IsDirectory(); }, "Attempt to read attribute from invalid file buffer."},
        {"Time", [](const FileBuffer& b) { b.Time(); }, "Attempt to read time from invalid file buffer."},
        {"Date", [](const FileBuffer& b) { b.Date(); }, "Attempt to read date from invalid file buffer."},
    };
    // A buffer that never searched, one that ran out and one whose FindFirst found nothing all
    // throw the same message for each accessor, and IsDirectory shares the one for attributes.
    for (const FileBuffer* buffer : {&fresh, &exhausted, &failed}) {
        for (const Case& c : cases) {
            try {
                c.read(*buffer);
                ADD_FAILURE() << c.accessor << " did not throw";
            } catch (const FileBufferError& e) {
                EXPECT_EQ(e.Message(), c.message) << c.accessor;
            }
        }
    }
}

TEST(DiskFile, TimeAndDateTexts)
{
    const DiskFile made("", "FOO.ZIP", 1234, LocalDateTime{{1995, 3, 4}, 9, 5, 7}, CalendarDate{1995, 3, 4});
    EXPECT_EQ(made.secondName, "FOO.ZIP");
    EXPECT_EQ(made.size, 1234);
    // The time text is HH:MM with seconds dropped, and the date text is MM/DD/YY from the
    // CalendarDate argument. That is why "later" shows 11/30/07 though its time falls in 2024. The
    // constructor that takes texts stores them as given, empty included.
    EXPECT_EQ(made.timeText, "09:05");
    EXPECT_EQ(made.dateText, "03/04/95");

    const DiskFile later("", "BAR.ZIP", 0, LocalDateTime{{2024, 12, 25}, 23, 59, 0}, CalendarDate{2007, 11, 30});
    EXPECT_EQ(later.timeText, "23:59");
    EXPECT_EQ(later.dateText, "11/30/07");

    const DiskFile stored("N", "S", 7, "", "01/02/03");
    EXPECT_EQ(stored.name, "N");
    EXPECT_EQ(stored.timeText, "");
    EXPECT_EQ(stored.dateText, "01/02/03");
}

} // namespace
