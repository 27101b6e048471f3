// Reading FILES.BBS and DESCRIPT.ION: the forms boards write, and lines a
// hostile list may hold.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "library/listfile.h"

namespace {

using Kind = ListItem::Kind;

// Reads a list for a directory holding the files `onDisk` and the
// sub-folders `folders` (upper case).
std::vector<ListItem> Read(const std::string& text, ListFormat format = ListFormat::kFilesBbs,
                           std::set<std::string> onDisk = {}, std::set<std::string> folders = {})
{
    // ReadListFile takes a stream, so the text is wrapped in one; the lambda answers, for each
    // name the reader asks about, whether it is a file, a sub-folder or absent in the pretend
    // directory.
    std::istringstream in(text);
    return ReadListFile(in, format, [&](const std::string& name) {
        std::string upper = name;
        // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F, which a
        // signed char holds as negative; upper-casing makes the lookup case-blind, so "readme"
        // finds "README".
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Folders are looked up first, so a name put in both sets counts as a folder.
        if (folders.count(upper) > 0) return NameOnDisk::kFolder;
        return onDisk.count(upper) > 0 ? NameOnDisk::kFile : NameOnDisk::kAbsent;
    });
}

// "E NAME|size|date|count|line/line" for entries, "C text", "R NAME: reason".
std::string Show(const std::vector<ListItem>& items)
{
    std::string out;
    for (const ListItem& item : items) {
        // Only the first text line of a comment is shown.
        if (item.kind == Kind::kComment) {
            out += "C " + item.text.front() + "\n";
        } else if (item.kind == Kind::kRejected) {
            out += "R " + item.name + ": " + item.reason + "\n";
        } else {
            // An absent size or count prints as an empty column, so "E A.ZIP|5|||Small" reads: 5
            // kilobytes, no date, no count, one line "Small".
            out += "E " + item.name + "|" + (item.kilobytes ? std::to_string(*item.kilobytes) : "") + "|" + item.date +
                   "|" + (item.downloads ? std::to_string(*item.downloads) : "") + "|";
            // Description lines are joined with "/", with none before the first, so
            // "first/second/third" means three lines.
            for (std::size_t i = 0; i < item.text.size(); ++i) out += (i ? "/" : "") + item.text[i];
            out += "\n";
        }
    }
    return out;
}

// ListDate gives the date as YYYYMMDD digits or nothing; the cases show that month-first forms
// take "-" or "/", dotted forms are day-first ("12.03.94" is 12 March), two-digit years land in
// 1994 for "94" and in 2005 for "05", and separators may not be mixed.
TEST(ListDate, ReadsTheCommonForms)
{
    const struct {
        const char* text;
        const char* digits;   // "" = not a date
    } cases[] = {
        {"03-12-94", "19940312"}, {"03/12/94", "19940312"}, {"3/1/94", "19940301"},   {"03-12-1994", "19940312"},
        {"1994-03-12", "19940312"}, {"12.03.94", "19940312"}, {"12.03.2004", "20040312"}, {"01-02-05", "20050102"},
        {"13-01-94", ""},  {"03-32-94", ""}, {"03-12", ""}, {"03-12/94", ""}, {"1.2.3", ""}, {"v1.2", ""},
        {"12345", ""},
    };
    for (const auto& c : cases) {
        const auto date = ListDate(c.text);
        // value_or("") lets a rejected text be compared with the "" that marks "not a date".
        EXPECT_EQ(date.value_or(""), c.digits) << c.text;
    }
}

TEST(ListFile, FilesBbsForms)
{
    // The text is a std::string so one case can carry a NUL, given with an explicit length; the
    // "\x1a" literal is closed before "C.ZIP" because C would otherwise continue the hex escape.
    const struct {
        const char* what;
        std::string text;
        std::string items;
    } cases[] = {
        {"name and description", "DOOM.ZIP Doom shareware\r\nquake.zip  Quake test\r\n",
         "E DOOM.ZIP||||Doom shareware\nE quake.zip||||Quake test\n"},
        {"size, date and download count columns",
         "DOOM.ZIP     48123  03-12-94  Doom\nQUAKE.ZIP [12] 47k 1996-06-22 Quake\nA.ZIP 5K Small\n",
         "E DOOM.ZIP|47|19940312||Doom\nE QUAKE.ZIP|47|19960622|12|Quake\nE A.ZIP|5|||Small\n"},
        {"a number without a date is description", "GAME.ZIP 1995 edition of the game\n",
         "E GAME.ZIP||||1995 edition of the game\n"},
        {"continuation by indentation", "A.ZIP first\n   second\n\tthird\nB.ZIP b\n",
         "E A.ZIP||||first/second/third\nE B.ZIP||||b\n"},
        {"continuation by a column", "A.ZIP    12k  03-12-94  first\n                         second\n",
         "E A.ZIP|12|19940312||first/second\n"},
        {"continuation marked by | and +",
         "A.ZIP first\n                              | second\n  +  third, indented\n| fourth\n",
         "E A.ZIP||||first/second/ third, indented/fourth\n"},
        {"with markers, an indented line is a comment",
         "A.ZIP first\n    | second\n  --- Registered ---\nB.ZIP b\n",
         "E A.ZIP||||first/second\nC   --- Registered ---\nE B.ZIP||||b\n"},
        {"header and comment lines in their place",
         "  GAMES AREA\n===========\nWelcome to the board!\nA.ZIP a\n\n--- new ---\nB.ZIP b\n",
         "C   GAMES AREA\nC ===========\nC Welcome to the board!\nE A.ZIP||||a\nC \nC --- new ---\nE B.ZIP||||b\n"},
        {"a box drawn with + and | is a comment", "+------+\n|GAMES |\n+------+\n",
         "C +------+\nC |GAMES |\nC +------+\n"},
        {"a name without a dot is a file only when it is one", "README the read-me\nWelcome here\nNEWS 5k news\n",
         "E README||||the read-me\nC Welcome here\nE NEWS|5|||news\n"},
        {"a name spelled with a dot for no extension", "README. the read-me\nNote. a sentence\n",
         "E README||||the read-me\nC Note. a sentence\n"},
        {"names that are not 8.3 are rejected with their lines",
         "LONGFILENAME.ZIP too long\n  its second line\nA.TOOLONG x\nfile.tar.gz y\nOK.ZIP fine\n",
         "R LONGFILENAME.ZIP: not a DOS 8.3 name\nR A.TOOLONG: not a DOS 8.3 name\n"
         "R file.tar.gz: not a DOS 8.3 name\nE OK.ZIP||||fine\n"},
        {"names with folders or .. are rejected",
         "../../etc/passwd x\n..\\AUTOEXEC.BAT y\nC:\\DOS\\X.COM z\n/etc/shadow w\nSUB/A.ZIP v\n.. u\n",
         "R ../../etc/passwd: a name with a folder or drive is not taken\n"
         "R ..\\AUTOEXEC.BAT: a name with a folder or drive is not taken\n"
         "R C:\\DOS\\X.COM: a name with a folder or drive is not taken\n"
         "R /etc/shadow: a name with a folder or drive is not taken\n"
         "R SUB/A.ZIP: a name with a folder or drive is not taken\n"
         "R ..: a name with a folder or drive is not taken\n"},
        {"code page 437 bytes stay bytes; NUL and tab become blanks, 0x1A ends the file",
         std::string("A.ZIP Caf\x82 \xC4\xC4 \x01\0x\tz\r\nB.ZIP b\x1a" "C.ZIP hidden\r\n", 39),
         "E A.ZIP||||Caf\x82 \xC4\xC4 \x01 x z\nE B.ZIP||||b\n"},
    };
    // Every case runs with README and NEWS on disk and no sub-folders, which is what lets "README
    // the read-me" be an entry while "Welcome here" is a comment; sizes are kilobytes, so 48123
    // bytes show as 47.
    for (const auto& c : cases) EXPECT_EQ(Show(Read(c.text, ListFormat::kFilesBbs, {"README", "NEWS"})), c.items)
                                    << c.what;
}

// Lists of other boards: the columns they write, descriptions below the
// name, headers that are no files, and each line judged on its own.
TEST(ListFile, OtherBoardsForms)
{
    // Sizes are kept in kilobytes rounded up: 11258 bytes gives 11, "1025b" gives 2, "1.5 MB"
    // gives 1536, "2.2M" gives 2253 (2252.8 up) and "0.5k" gives 1; "1.5 bytes" and a time with no
    // date stay description.
    const struct {
        const char* what;
        std::string text;
        std::string items;
    } cases[] = {
        // Date, time, AM/PM and a size with its unit.
        {"date, time, AM/PM and N Bytes, description below",
         "doom19s.zip  06/12/1995 06:34 PM  11258 Bytes\r\n    Doom shareware 1.9\r\n    id Software\r\n",
         "E doom19s.zip|11|19950612||Doom shareware 1.9/id Software\n"},
        {"24-hour time, seconds, a time with a/p written on",
         "A.ZIP 06/12/95 18:34:05 1,024 bytes a\nB.ZIP 12-01-1995 6:34p 47 KB b\nC.ZIP 1996-06-22 10:00am 2k c\n",
         "E A.ZIP|1|19950612||a\nE B.ZIP|47|19951201||b\nE C.ZIP|2|19960622||c\n"},
        {"sizes with units, before or after the date",
         "A.ZIP 1.5 MB 03-12-94 a\nB.ZIP 03-12-94 2.2M b\nC.ZIP 0 Bytes c\nD.ZIP 1025b d\nE.ZIP 12,345,678 Bytes e\n"
         "F.ZIP 1.25 MB f\nG.ZIP 0.5k g\n",
         "E A.ZIP|1536|19940312||a\nE B.ZIP|2253|19940312||b\nE C.ZIP|0|||c\nE D.ZIP|2|||d\nE E.ZIP|12057|||e\n"
         "E F.ZIP|1280|||f\nE G.ZIP|1|||g\n"},
        {"what only looks like a column stays text",
         "A.ZIP 2 b-sides\nB.ZIP 03-12-94 10:00 with 2 players\nC.ZIP 1.5 bytes\nD.ZIP 3:15 minutes of music\n",
         "E A.ZIP||||2 b-sides\nE B.ZIP||19940312||with 2 players\nE C.ZIP||||1.5 bytes\n"
         "E D.ZIP||||3:15 minutes of music\n"},
        // Header lines are no entries.
        {"headers with dates are comments",
         "Updated 01-15-96 by the SysOp\n--- 01/15/96 ---\n*** 01-15-96 ***\n==== 5k ====\nNew 01/15/96\n",
         "C Updated 01-15-96 by the SysOp\nC --- 01/15/96 ---\nC *** 01-15-96 ***\nC ==== 5k ====\nC New 01/15/96\n"},
        {"a name without a dot needs its file, a size or a count",
         "README 01-15-96 read me\nNEWS 01-15-96 on disk\nTODO 2k to do\nLOG [3] log\nNOTES. 01-15-96 spelled\n",
         "C README 01-15-96 read me\nE NEWS||19960115||on disk\nE TODO|2|||to do\nE LOG|||3|log\n"
         "E NOTES||19960115||spelled\n"},
        // Each line's continuation style on its own.
        {"one marked entry does not make the others' indented lines comments",
         "A.ZIP a\n  | a2\n  --- comment below a marked entry ---\nB.ZIP b\n   b2\n   b3\nC.ZIP\n    c1\n    | c2\n",
         "E A.ZIP||||a/a2\nC   --- comment below a marked entry ---\nE B.ZIP||||b/b2/b3\nE C.ZIP||||c1/c2\n"},
        {"|text loses its bar; | and one blank too; further blanks are the text's",
         "A.ZIP a\n                             |text\n |  indented\n|\n+ plus\n",
         "E A.ZIP||||a/text/ indented//plus\n"},
        // Counters.
        {"padded and zero-filled counters",
         "A.ZIP [ 3] a\nB.ZIP [03] b\nC.ZIP [3 ] c\nD.ZIP [  12] 03-12-94 d\nE.ZIP [x] e\nF.ZIP [] f\n",
         "E A.ZIP|||3|a\nE B.ZIP|||3|b\nE C.ZIP|||3|c\nE D.ZIP||19940312|12|d\nE E.ZIP||||[x] e\nE F.ZIP||||[] f\n"},
        {"a count after a size or date ends the columns",
         "A.ZIP 5k 03-12-94 [2] [1] top seller\nB.ZIP 5k [0] 03-12-94 release\nC.ZIP 5k 03-12-94 [7] 48k left\n",
         "E A.ZIP|5|19940312|2|[1] top seller\nE B.ZIP|5||0|03-12-94 release\nE C.ZIP|5|19940312|7|48k left\n"},
        // Folders.
        {"a sub-folder is no entry",
         "GAMES Games of the month\nUTILS.OLD old tools\nA.ZIP a\n",
         "R GAMES: a sub-folder, not a file\nR UTILS.OLD: a sub-folder, not a file\nE A.ZIP||||a\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(Read(c.text, ListFormat::kFilesBbs, {"NEWS"}, {"GAMES", "UTILS.OLD"})), c.items) << c.what;
}

// The lower-case "games" is still found as a folder because the lookup upper-cases it; the quoted
// name with a blank fails the 8.3 rule.
TEST(ListFile, DescriptIonNamesNoSubFolder)
{
    EXPECT_EQ(Show(Read("games Games of the month\r\n\"Old Stuff\" long folder\r\ndoom.zip Doom\r\n",
                        ListFormat::kDescriptIon, {}, {"GAMES"})),
              "R games: a sub-folder, not a file\n"
              "R Old Stuff: not a DOS 8.3 name\n"
              "E doom.zip||||Doom\n");
}

// In DESCRIPT.ION a quoted name may hold blanks, a written "\n" splits the description into lines,
// the bytes after "third" are dropped, and a blank line gives no item, where FILES.BBS turns it
// into an empty comment.
TEST(ListFile, DescriptIon)
{
    const std::string text = "doom.zip Doom shareware\r\n"
                             "\"My Long Name.txt\" a long name\r\n"
                             "QUAKE.ZIP\r\n"
                             "MULTI.TXT first\\nsecond\\nthird\x04\xC2\r\n"
                             "\r\n"
                             "..\\UP.TXT up\r\n";
    EXPECT_EQ(Show(Read(text, ListFormat::kDescriptIon)),
              "E doom.zip||||Doom shareware\n"
              "R My Long Name.txt: not a DOS 8.3 name\n"
              "E QUAKE.ZIP||||\n"
              "E MULTI.TXT||||first/second/third\n"
              "R ..\\UP.TXT: a name with a folder or drive is not taken\n");
    // The format is chosen from the file name alone, whatever its folder or letter case.
    EXPECT_EQ(ListFormatOf("/x/y/descript.ion"), ListFormat::kDescriptIon);
    EXPECT_EQ(ListFormatOf("FILES.BBS"), ListFormat::kFilesBbs);
}

TEST(ListFile, VeryLongLinesAreCut)
{
    const std::string text = "A.ZIP " + std::string(100000, 'x') + "\nB.ZIP b\n";
    const std::vector<ListItem> items = Read(text);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].cut);
    // Six of the longest line's characters go to "A.ZIP " before the description begins.
    EXPECT_EQ(items[0].text.front().size(), kLongestListLine - 6);
    EXPECT_FALSE(items[1].cut);
}

}  // namespace
