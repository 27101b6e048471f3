// Reading FILES.BBS and DESCRIPT.ION: the forms boards write, and lines a
// hostile list may hold.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "library/listfile.h"

namespace {

using Kind = ListItem::Kind;

std::vector<ListItem> Read(const std::string& text, ListFormat format = ListFormat::kFilesBbs,
                           std::set<std::string> onDisk = {})
{
    std::istringstream in(text);
    return ReadListFile(in, format, [&](const std::string& name) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return onDisk.count(upper) > 0;
    });
}

// "E NAME|size|date|count|line/line" for entries, "C text", "R NAME: reason".
std::string Show(const std::vector<ListItem>& items)
{
    std::string out;
    for (const ListItem& item : items) {
        if (item.kind == Kind::kComment) {
            out += "C " + item.text.front() + "\n";
        } else if (item.kind == Kind::kRejected) {
            out += "R " + item.name + ": " + item.reason + "\n";
        } else {
            out += "E " + item.name + "|" + (item.kilobytes ? std::to_string(*item.kilobytes) : "") + "|" + item.date +
                   "|" + (item.downloads ? std::to_string(*item.downloads) : "") + "|";
            for (std::size_t i = 0; i < item.text.size(); ++i) out += (i ? "/" : "") + item.text[i];
            out += "\n";
        }
    }
    return out;
}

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
        EXPECT_EQ(date.value_or(""), c.digits) << c.text;
    }
}

TEST(ListFile, FilesBbsForms)
{
    const struct {
        const char* what;
        std::string text;
        std::string items;
    } cases[] = {
        {"name and description", "DOOM.ZIP Doom shareware\r\nquake.zip  Quake test\r\n",
         "E DOOM.ZIP||||Doom shareware\nE quake.zip||||Quake test\n"},
        {"size, date and download count columns",
         "DOOM.ZIP     48123  03-12-94  Doom\nQUAKE.ZIP 47k [12] 1996-06-22 Quake\nA.ZIP 5K Small\n",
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
    for (const auto& c : cases) EXPECT_EQ(Show(Read(c.text, ListFormat::kFilesBbs, {"README", "NEWS"})), c.items)
                                    << c.what;
}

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
    EXPECT_EQ(ListFormatOf("/x/y/descript.ion"), ListFormat::kDescriptIon);
    EXPECT_EQ(ListFormatOf("FILES.BBS"), ListFormat::kFilesBbs);
}

TEST(ListFile, VeryLongLinesAreCut)
{
    const std::string text = "A.ZIP " + std::string(100000, 'x') + "\nB.ZIP b\n";
    const std::vector<ListItem> items = Read(text);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].cut);
    EXPECT_EQ(items[0].text.front().size(), kLongestListLine - 6);
    EXPECT_FALSE(items[1].cut);
}

}  // namespace
