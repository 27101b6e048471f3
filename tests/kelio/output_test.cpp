// Output windows, message boxes, the text viewer and the line screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kelbase/errors.h"
#include "kelio/linescreen.h"
#include "kelio/outwin.h"
#include "kelio/viewer.h"
#include "tests/support/testdir.h"
#include "tests/kelio/kelio_fixture.h"

using testing_support::ScratchDir;

class OutputTest : public KelioTest {
protected:
    // Reads the whole file in binary mode, so any carriage return in it stays visible to the
    // checks; a file that cannot be opened gives an empty string.
    std::string ReadFile(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ScratchDir dir{false};
};

TEST_F(OutputTest, WritingWrapsAtTheRightEdge)
{
    // The window spans columns 0 to 39, so it is 40 cells wide: 50 characters fill row 5, put the
    // other 10 on row 6 and leave the window column at 10.
    OutputWindow out(0, 5, 39, 9);
    out << std::string(50, 'a');
    EXPECT_EQ(screen->Text(5, 0, 39), std::string(40, 'a'));
    EXPECT_EQ(screen->Text(6, 0, 10), std::string(10, 'a') + " ");
    EXPECT_EQ(out.Column(), 10);

    OutputWindow exact(0, 15, 39, 19);
    exact << std::string(40, 'b');   // a full line ends with a line break
    EXPECT_EQ(exact.Row(), 1);
    EXPECT_EQ(exact.Column(), 0);
}

// Text breaks after the last blank that fits, the blanks at the break
// dropped; a word longer than the line is split at its edge, and a word
// that does not fit after text already on the line starts the next one.
TEST_F(OutputTest, WordsAreNotSplitAtTheRightEdge)
{
    // Each case writes into a 20-column window; for example "The quick brown fox" is 19
    // characters, so the blank after it is the last place to break before "jumps".
    struct Case {
        const char* what;
        int column;                       // where writing starts
        std::string text;
        std::vector<std::string> rows;    // the window's first rows, trimmed
    } const cases[] = {
        {"break at a blank", 0, "The quick brown fox jumps", {"The quick brown fox", "jumps"}},
        {"a line filled to a word's end", 0, "aaaaaaaaaa bbbbbbbbb cc", {"aaaaaaaaaa bbbbbbbbb", "cc"}},
        {"blanks at the break dropped", 0, "one two three    four", {"one two three", "four"}},
        {"a word longer than the line", 0, "abcdefghijklmnopqrstuvwxyz end", {"abcdefghijklmnopqrst", "uvwxyz end"}},
        {"a word after earlier text", 14, "Directory", {"", "Directory"}},
        {"a long word after earlier text", 14, "abcdefghijklmnopqrstuvwxyz", {"abcdef", "ghijklmnopqrstuvwxyz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case draws into the same rows, so the screen is reset first.
        Fill(' ', 0x07);
        OutputWindow out(0, 5, 19, 9);
        // Dots stand for text already on the line. With 14 dots only 6 cells remain, so
        // "Directory" (9 letters) moves to the next row, while the 26-letter word fills those 6
        // cells and goes on below.
        out << std::string(static_cast<std::size_t>(c.column), '.');
        out << c.text;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::string row = screen->Text(5 + static_cast<int>(i), 0, 19);
            if (i == 0) row.erase(0, std::min(row.size(), static_cast<std::size_t>(c.column)));
            // When a row is all blanks, find_last_not_of gives npos and npos + 1 wraps to 0, so
            // the whole row is erased; this gives the empty first row expected after the dots are
            // removed.
            row.erase(row.find_last_not_of(' ') + 1);
            EXPECT_EQ(row, c.rows[i]) << "row " << i;
        }
    }
}

TEST_F(OutputTest, NewLineOnTheLastRowScrollsOnlyTheArea)
{
    Fill('x', 0x07);
    // The area is two rows at columns 10 to 19, so three lines scroll "one" out; the checks left
    // of, right of and below the area show that the surrounding 'x' cells are untouched.
    OutputWindow out(10, 10, 19, 11);
    out.Clear();
    out << "one" << NewLine << "two" << NewLine << "three";
    EXPECT_EQ(screen->Text(10, 10, 19), "two       ");
    EXPECT_EQ(screen->Text(11, 10, 19), "three     ");
    // Blank cells of the row brought in by the scroll carry attribute 0x1E.
    EXPECT_EQ(screen->AttrAt(15, 11), 0x1E);
    EXPECT_EQ(screen->CharAt(9, 10), 'x');
    EXPECT_EQ(screen->CharAt(20, 11), 'x');
    EXPECT_EQ(screen->CharAt(10, 12), 'x');
}

TEST_F(OutputTest, InsertionsOfValues)
{
    OutputWindow out(0, 0, 79, 10);
    // The tab moves to column 8, the next multiple of 8 after "abc".
    out << "abc\tX";
    EXPECT_EQ(screen->Text(0, 0, 8), "abc     X");
    // Doubles drop trailing zeros but keep the point (12.0 becomes "12."), true is written as "Y",
    // and a long is written as plain digits.
    out << NewLine << 12.0 << " " << 0.25 << " " << -7 << " " << true << " " << 123456789L;
    EXPECT_EQ(screen->Text(1, 0, 26), "12. 0.25 -7 Y 123456789    ");
    // Dates are written as month/day/two-digit year, and times as 24-hour hh:mm:ss with leading
    // zeros.
    out << NewLine << CalendarDate{2024, 3, 9} << " " << LocalDateTime{{1999, 12, 31}, 23, 5, 7};
    EXPECT_EQ(screen->Text(2, 0, 26), "03/09/24 12/31/99 23:05:07 ");
    // A carriage return followed by a line feed makes one line break, not two.
    out << NewLine << "a\r\nb";
    EXPECT_EQ(screen->Text(3, 0, 1), "a ");
    EXPECT_EQ(screen->Text(4, 0, 1), "b ");
}

TEST_F(OutputTest, LogFileGetsTheShownTextWithoutCarriageReturns)
{
    std::string log = dir / "DIRCLEAN.LOG";
    {
        // The window is 20 columns wide, so the 22-character "second line that wraps" wraps once.
        OutputWindow out(0, 0, 19, 4);
        out.SetLogFile(log);
        out << "first\r\nsecond line that wraps" << NewLine;
        // 300 lines are enough that part of the log is written while the window is still alive,
        // which the next check requires.
        for (int i = 0; i < 300; ++i) out << "line " << i << NewLine;   // more than one flush
        EXPECT_FALSE(ReadFile(log).empty());
    }
    // The file is read after the window is gone, so the rest of the buffered text must have been
    // written by then.
    std::string text = ReadFile(log);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The text as written, then a line end for every new line of the window
    // (the wrap of the long line included).
    EXPECT_EQ(text.substr(0, 44), "first\nsecond line that wraps\n\nline 0\nline 1\n");
    EXPECT_EQ(text.substr(text.size() - 9), "line 299\n");
}

TEST_F(OutputTest, LogFailureIsShownOnceAndOutputGoesOn)
{
    // The directory in this path does not exist, so the log file cannot be created.
    std::string log = dir / "missing/DIRCLEAN.LOG";
    OutputWindow out(0, 0, 79, 24);
    out.SetLogFile(log);
    // The checks after this loop expect these 2000 characters to have led to a failed log write,
    // while writing to the window went on.
    for (int i = 0; i < 200; ++i) out << "0123456789";
    bool found = false;
    for (int y = 0; y < 25; ++y)
        if (screen->Text(y).find("Failed to log output to: " + log) == 0) found = true;
    EXPECT_TRUE(found);
    // After the failure the log file name is cleared, so later output is not logged.
    EXPECT_TRUE(out.LogFile().empty());
    // An explicit FlushLog on a fresh window reports the same failure as a SystemError.
    EXPECT_THROW(
        {
            OutputWindow other;
            other.SetLogFile(log);
            other << "x";
            other.FlushLog();
        },
        SystemError);
}

TEST_F(OutputTest, InputLeavesTheAnswerVisible)
{
    BoxWindow box;
    box.Open();
    box << "Delete? ";
    // Esc is not among the accepted keys "YyNn", so Input skips it and returns the 'y' that
    // follows.
    keys->Feed({kKeyEsc, 'y'});
    EXPECT_EQ(box.Input(KeyPrompt("YyNn")), 'y');
    // The answer is echoed right after the prompt, yet the window column stays at 8, the length of
    // "Delete? ".
    EXPECT_EQ(screen->Text(7, 20, 28), "Delete? y");
    EXPECT_EQ(box.Column(), 8);
}

TEST_F(OutputTest, BoxWindowAndShowErrorRestoreTheScreen)
{
    Fill('x', 0x17);
    CellBuffer before = Snapshot();
    {
        BoxWindow box;
        box.SetTitle("Please Wait");
        box.SetColours(kWhite, kGreen);
        box.Open();
        // The default box has its frame corner at column 19, row 6 and its text from column 20,
        // row 7; white on green gives 0x2F, with background 2 in the high nibble and foreground
        // 0xF in the low.
        EXPECT_EQ(screen->CharAt(19, 6), 201);
        EXPECT_EQ(screen->AttrAt(20, 7), 0x2F);
        box << "Working";
    }
    // Leaving the block destroys the box, which puts back every cell it covered.
    EXPECT_EQ(Snapshot(), before);

    // ShowError waits for a key before it closes, so one is queued first.
    keys->Feed('x');
    ShowError("Something failed\nsecond line");
    EXPECT_EQ(Snapshot(), before);
}

// A keyboard that photographs the screen when it runs out of keys.
class PhotoKeyboard : public ScriptedKeyboard {
public:
    explicit PhotoKeyboard(MemoryScreen& screen) : screen_(screen) {}
    // When no key is queued, the method records all 25 rows before asking the base class, so rows
    // hold the screen at the last wait of a script; the base call then throws.
    int GetKey(int mode) override
    {
        if (Pending() == 0) {
            rows.clear();
            for (int y = 0; y < 25; ++y) rows.push_back(screen_.Text(y));
        }
        return ScriptedKeyboard::GetKey(mode);
    }
    std::vector<std::string> rows;

private:
    MemoryScreen& screen_;
};

class TextViewerTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        // The keyboard is handed over to InstallKeyboard; photo is a plain pointer to it and stays
        // usable only while that keyboard remains installed.
        auto k = std::make_unique<PhotoKeyboard>(*screen);
        photo = k.get();
        InstallKeyboard(std::move(k));
    }
    // Writes content to a file, queues the keys and runs the viewer until the script runs out,
    // then returns the rows from that last wait; an empty script shows the first page.
    std::vector<std::string> View(const std::string& content, std::vector<int> script)
    {
        std::string name = dir.Write("TEXT.TXT", content);
        for (int key : script) photo->Feed(key);
        try {
            ViewFile(name);
        } catch (const ErrorMessage& e) {
            EXPECT_STREQ(e.what(), "Scripted keyboard: no key left");
        }
        return photo->rows;
    }
    static std::string Numbered(int count)
    {
        std::string text;
        // Lines end in CR LF, yet the viewer rows are expected without the carriage return.
        for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + "\r\n";
        return text;
    }
    // Pads the text with blanks to the 80 columns of a screen row; the text must be at most 80
    // characters.
    static std::string Row(const std::string& text) { return text + std::string(80 - text.size(), ' '); }
    PhotoKeyboard* photo = nullptr;
};

TEST_F(TextViewerTest, ShortFileEndsWithTheEndPrompt)
{
    // Ten lines fit on one page: rows 0 to 9 hold them, row 10 is blank and row 11 has the end
    // prompt.
    auto rows = View(Numbered(10), {});
    EXPECT_EQ(rows[0], Row("Line 1"));
    EXPECT_EQ(rows[9], Row("Line 10"));
    EXPECT_EQ(rows[10], Row(""));
    EXPECT_EQ(rows[11], Row("END: <CR>continue <Q>uit"));
}

TEST_F(TextViewerTest, PagingForwardAndBack)
{
    auto rows = View(Numbered(50), {});
    EXPECT_EQ(rows[22], Row("Line 23"));
    EXPECT_EQ(rows[23], Row("<CR>continue <Q>uit"));
    rows = View(Numbered(50), {kKeyPgDn});
    EXPECT_EQ(rows[0], Row("Line 24"));
    EXPECT_EQ(rows[23], Row("<CR>continue <T>op <P>ageUp <Q>uit"));
    rows = View(Numbered(50), {kKeyEnter, kKeyDown, kKeyDown});   // Down at the end is ignored
    EXPECT_EQ(rows[0], Row("Line 47"));
    EXPECT_EQ(rows[5], Row("END: <CR>continue <T>op <P>ageUp <Q>uit"));
    rows = View(Numbered(50), {kKeyEnter, kKeyEnter, 'p'});
    EXPECT_EQ(rows[0], Row("Line 24"));
    rows = View(Numbered(50), {kKeyEnter, kKeyEnter, kKeyHome});
    EXPECT_EQ(rows[0], Row("Line 1"));
    rows = View(Numbered(50), {kKeyPgUp, 't'});   // nothing before the first page
    EXPECT_EQ(rows[0], Row("Line 1"));
}

TEST_F(TextViewerTest, QuitRestoresTheScreen)
{
    Fill('x', 0x17);
    CellBuffer before = Snapshot();
    // Esc and 'q' quit; Enter at the end prompt of a one-line file also ends the viewer. Each way,
    // the covered cells come back.
    for (int key : {int{kKeyEsc}, int{'q'}, int{kKeyEnter}}) {
        std::string name = dir.Write("T.TXT", "short\n");
        photo->Feed(key);
        ViewFile(name);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(TextViewerTest, UnreadableFilesAndBinaryContent)
{
    Fill('x', 0x17);
    CellBuffer before = Snapshot();
    // A missing file and the directory itself both fail to be read; the error carries the name,
    // and the screen is left as it was.
    for (const std::string& name : {dir / "NOFILE.TXT", dir.Path()}) {
        try {
            ViewFile(name);
            FAIL();
        } catch (const ErrorMessage& e) {
            EXPECT_EQ(e.Message(), "Cannot read:\n " + name);
        }
        EXPECT_EQ(Snapshot(), before);
    }
    std::string binary;
    // Since 7 and 256 share no factor, i * 7 % 256 runs through every byte value; 100000 zero
    // bytes follow.
    for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
    binary += std::string(100000, '\0');
    auto rows = View(binary, {kKeyPgDn, kKeyPgDn});
    EXPECT_EQ(rows.size(), 25u);
}

namespace {

// Everything written to a temporary stream, which is closed.
std::string ReadAndClose(std::FILE* out)
{
    // After the writes, the stream position is at the end, so it is rewound before reading.
    std::rewind(out);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    std::fclose(out);
    return text;
}

}  // namespace

TEST(LineScreenTest, TextBecomesLinesAndDrawingIsSilent)
{
    std::FILE* out = std::tmpfile();
    {
        // The true argument is passed to LineScreen as it stands; the screen installed before is
        // kept so it can be put back afterwards.
        auto previous = InstallScreen(std::make_unique<LineScreen>(out, true));
        auto previousKeys = InstallKeyboard(std::make_unique<NoKeyboard>());
        {
            BoxWindow box;
            box.SetTitle("Checking Files");
            box.Open();
            // The frame and title produce no output, and byte 0xB0 appears in the file as the
            // UTF-8 character U+2591.
            box << "Checking GAMES" << NewLine << "\xB0 done";
            box << NewLine << "Delete File: X.ZIP ";
            // With no keyboard, Input takes the default answer 'N' and writes it with a note on
            // the same line.
            EXPECT_EQ(box.Input(KeyPrompt("YyNn", 'N')), 'N');
            box << NewLine;
            ShowError("No records in database.");
        }
        InstallKeyboard(std::move(previousKeys));
        InstallScreen(std::move(previous));
    }
    const std::string text = ReadAndClose(out);
    EXPECT_EQ(text,
              "Checking GAMES\n"
              "\u2591 done\n"
              "Delete File: X.ZIP N (no keyboard: answered N, nothing is lost)\n"
              " No records in database.\n");
}

// A batch run's output is read as lines (cron mail, logs): a line longer
// than its window is kept whole, also when it is written in pieces.
TEST(LineScreenTest, LongLinesAreNotWrappedAtTheWindowEdge)
{
    std::FILE* out = std::tmpfile();
    {
        auto previous = InstallScreen(std::make_unique<LineScreen>(out, true));
        {
            // The window spans columns 20 to 59, 40 wide, so on a drawn screen the first two lines
            // would wrap.
            OutputWindow window(20, 5, 59, 10);
            window << "Directory: GAMES - GAME0001.$$$ - Arcade and action games" << NewLine;
            window << "Disk: " << "MAIN, with a name long enough to pass the edge" << " and more" << NewLine;
            // This line has no NewLine, yet it still ends with a line break in the file by the
            // time the file is read.
            window << "short";
        }
        InstallScreen(std::move(previous));
    }
    const std::string text = ReadAndClose(out);
    EXPECT_EQ(text,
              "Directory: GAMES - GAME0001.$$$ - Arcade and action games\n"
              "Disk: MAIN, with a name long enough to pass the edge and more\n"
              "short\n");
}
