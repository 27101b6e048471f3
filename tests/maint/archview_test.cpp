// The archive viewer with the real archivers: pages of 20, the command line,
// View and Import by number, the import limit, broken and hostile archives,
// and the temporary folder emptied afterwards.
#include <sstream>

#include "kelbase/database.h"
#include "kelio/keys.h"
#include "library/archiver.h"
#include "maint/archview.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::Quote;
using testing_support::WriteFile;

// Keeps what the screen showed after every page and every command line.
class RecordingViewer : public ArchiveViewer {
public:
    using ArchiveViewer::ArchiveViewer;
    void DrawPage() override
    {
        ArchiveViewer::DrawPage();
        pages.push_back(Text());
    }
    static std::string Text()
    {
        std::string text;
        theScreen->ReadChars(0, 0, 79, 24, text);
        return text;
    }
    std::vector<std::string> pages;
};

// Row r (0-based) of a screen text.
std::string Row(const std::string& screen, int r) { return screen.substr(static_cast<std::size_t>(r) * 80, 80); }

// Numbered list lines of a page.
int ListedFiles(const std::string& screen)
{
    int n = 0;
    for (int r = 1; r <= 20; ++r) {
        const std::string row = Row(screen, r);
        if (row.size() > 4 && row[1] == ' ' && (std::isdigit(static_cast<unsigned char>(row[3])) ||
                                                std::isdigit(static_cast<unsigned char>(row[2]))))
            ++n;
    }
    return n;
}

// Keeps the screen as it was at every key read.
class SnapshotKeyboard : public ScriptedKeyboard {
public:
    int GetKey(int mode = 0) override
    {
        shots.push_back(RecordingViewer::Text());
        return ScriptedKeyboard::GetKey(mode);
    }
    bool Showed(const std::string& text) const
    {
        for (const std::string& s : shots)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> shots;
};

class ArchiveViewerTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                     {" 1", "PACK.ZIP", "Old first line", 3, "19950314"},
                                     {" 2", "", "old second"},
                                     {" 0", "", "after"}});
        temp = CheckedTemporaryFolder(theConfig.TempDir());
    }

    // An archive of the members given, folders kept ("DOCS/A.TXT").
    void MakeArchive(const std::string& kind, const std::string& archive,
                     const std::vector<std::pair<std::string, std::string>>& members)
    {
        const std::string work = root + "work/";
        fs::remove_all(work);
        fs::create_directories(work);
        std::string names;
        for (const auto& [name, text] : members) {
            fs::create_directories(fs::path(work + name).parent_path());
            WriteFile(work + name, text);
            names += " " + Quote(name);
        }
        const std::string target = Quote(files + archive);
        const std::string command = kind == "zip"   ? "zip -q -X -D -y " + target + names
                                    : kind == "arj" ? "arj a -y -i " + target + names
                                                    : "jlha c " + target + names;
        const auto made = testing_support::Run("cd " + Quote(work) + " && " + command + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static std::vector<std::pair<std::string, std::string>> Numbered(int count)
    {
        std::vector<std::pair<std::string, std::string>> members;
        char name[16];
        for (int i = 1; i <= count; ++i) {
            std::snprintf(name, sizeof name, "F%04d.TXT", i);
            members.emplace_back(name, "text " + std::to_string(i) + "\n");
        }
        return members;
    }

    // Runs the viewer on the archive with the keys given; the listing stands
    // on the PACK.ZIP entry (record 2).
    std::vector<std::string> View(const std::string& archive, std::initializer_list<int> keys)
    {
        auto owned = std::make_unique<SnapshotKeyboard>();
        SnapshotKeyboard& keyboard = *owned;
        keys_ = &keyboard;
        UseKeyboard(std::move(owned));
        keyboard.Feed(keys);
        Database listing(ListingPath("DIR00001.DBF"));
        listing.Open();
        listing.Go(2);
        Database archivers(kArchiverTable);
        archivers.Open();
        EXPECT_TRUE(FindArchiver(archivers, archive));
        RecordingViewer viewer(theConfig.TempDir(), files, archive, listing);
        viewer.Run(archivers);
        EXPECT_EQ(keyboard.Pending(), 0u);
        last = RecordingViewer::Text();
        return viewer.pages;
    }

    bool TempEmpty() const { return fs::is_empty(temp); }

    std::string temp;
    std::string last;
    SnapshotKeyboard* keys_ = nullptr;
};

TEST_F(ArchiveViewerTest, PagesOfTwentyWithRealArchives)
{
    struct Case {
        const char* kind;
        const char* archive;
        int count;
        std::vector<int> pages;
    } cases[] = {
        {"zip", "ONE.ZIP", 1, {1}},     {"arj", "ONE.ARJ", 1, {1}},     {"lzh", "ONE.LZH", 1, {1}},
        {"zip", "TWENTY.ZIP", 20, {20}}, {"arj", "TWENTY.ARJ", 20, {20}}, {"lzh", "TWENTY.LZH", 20, {20}},
        {"zip", "MANY.ZIP", 45, {20, 20, 5}}, {"arj", "MANY.ARJ", 45, {20, 20, 5}},
        {"lzh", "MANY.LZH", 45, {20, 20, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        MakeArchive(c.kind, c.archive, Numbered(c.count));
        // Enter pages on; Enter on the last page leaves. A key without a
        // meaning does nothing.
        std::vector<int> keys{'x'};
        for (std::size_t i = 0; i < c.pages.size(); ++i) keys.push_back(kKeyEnter);
        ScriptedKeyboard& keyboard = Scripted();
        for (int k : keys) keyboard.Feed(k);
        Database listing(ListingPath("DIR00001.DBF"));
        listing.Open();
        listing.Go(2);
        Database archivers(kArchiverTable);
        archivers.Open();
        ASSERT_TRUE(FindArchiver(archivers, c.archive));
        std::vector<std::string> pages;
        {
            RecordingViewer viewer(theConfig.TempDir(), files, c.archive, listing);
            viewer.Run(archivers);
            pages = viewer.pages;
        }
        EXPECT_EQ(keyboard.Pending(), 0u);
        ASSERT_EQ(pages.size(), c.pages.size());
        for (std::size_t p = 0; p < c.pages.size(); ++p) {
            const std::string& page = pages[p];
            EXPECT_EQ(ListedFiles(page), c.pages[p]) << page;
            const std::string command = Row(page, c.pages[p] + 2);
            const bool lastPage = p + 1 == c.pages.size();
            EXPECT_EQ(command.find("END: ") == 1, lastPage) << command;
            EXPECT_EQ(command.find("<T>op <P>ageUp") != std::string::npos, p > 0) << command;
        }
        EXPECT_EQ(Row(pages[0], 0).find("Contents of " + std::string(c.archive)) != std::string::npos, true);
        if (c.count == 1) {
            EXPECT_EQ(Row(pages[0], c.pages[0] + 2).substr(1, 52),
                      "END: <CR>continue <V>iew <I>mport to Desc <Q>uit    ");
            // Number, name, then the size so that name and size fill 23.
            const std::string line = Row(pages[0], 1);
            EXPECT_TRUE(line.substr(1, 28) == "  1 F0001.TXT             7 " ||
                        line.substr(1, 28) == "  1 f0001.txt             7 ")
                << line;
        }
        EXPECT_TRUE(TempEmpty());
    }
}

TEST_F(ArchiveViewerTest, PagingBackAndToTheTop)
{
    MakeArchive("zip", "MANY.ZIP", Numbered(45));
    // Page 1; PgUp there does nothing; Down to 2; PgUp back to 1; Down, Down
    // to 3; Top to 1; Enter to 2; P to 1; Q.
    const auto pages = View("MANY.ZIP", {kKeyPgUp, kKeyDown, kKeyPgUp, kKeyPgDn, kKeyDown, 't', kKeyEnter,
                                         'p', 'q'});
    ASSERT_EQ(pages.size(), 8u);
    const char* firstLines[] = {"F0001", "F0021", "F0001", "F0021", "F0041", "F0001", "F0021", "F0001"};
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_NE(Row(pages[i], 1).find(firstLines[i]), std::string::npos) << i << Row(pages[i], 1);
    EXPECT_EQ(ListedFiles(pages[4]), 5);

    // Esc goes back to the listing as Q does, from any page.
    EXPECT_EQ(View("MANY.ZIP", {kKeyDown, kKeyEsc}).size(), 2u);
    EXPECT_EQ(Scripted().Pending(), 0u);
}

TEST_F(ArchiveViewerTest, ImportByNumberWithTheSizeLimit)
{
    const std::string line = std::string(40, 'a') + "\r\n";   // 42 bytes a line
    std::string fits;
    while (fits.size() + line.size() <= 1999) fits += line;
    fits += std::string(1999 - fits.size(), 'b');
    ASSERT_EQ(fits.size(), 1999u);
    const std::string tooLarge = fits + "c";
    MakeArchive("zip", "PACK.ZIP", {{"BIG.TXT", tooLarge}, {"FILE_ID.DIZ", "New first\r\nNew second\r\nThird\r\n"},
                                    {"FITS.TXT", fits}});

    // 0 and 9 are no files; 1 is BIG.TXT (refused); 2 the FILE_ID.DIZ.
    View("PACK.ZIP", {'i', '0', kKeyEnter, 'I', '9', kKeyEnter, 'i', '1', kKeyEnter, ' ', 'i', '2', kKeyEnter, ' ',
                      kKeyEnter});
    EXPECT_TRUE(TempEmpty());
    std::string records = OracleRecords("DIR00001.DBF");
    EXPECT_NE(records.find("New first"), std::string::npos) << records;
    EXPECT_NE(records.find("Third"), std::string::npos) << records;
    EXPECT_EQ(records.find("old second"), std::string::npos) << records;
    EXPECT_NE(records.find("after"), std::string::npos) << records;

    // The 1999-byte file is imported.
    View("PACK.ZIP", {'i', '3', kKeyEnter, ' ', 'q'});
    records = OracleRecords("DIR00001.DBF");
    EXPECT_NE(records.find(std::string(40, 'a')), std::string::npos);
    EXPECT_EQ(records.find("New first"), std::string::npos);
}

// Files in folders of the archive are listed after the top ones, with their
// folder, and can be viewed and imported; the operator's files in TEMPDIR
// are never touched: the archive is unpacked into a folder of its own.
TEST_F(ArchiveViewerTest, FoldersAreListedAndTempDirNeighboursStay)
{
    WriteFile(temp + "OTHER.TXT", "the operator's");
    WriteFile(temp + "FILE_ID.DIZ", "the operator's description");
    for (const char* kind : {"zip", "arj", "lzh"}) {
        SCOPED_TRACE(kind);
        const std::string archive = std::string("PACK.") + kind;
        MakeArchive(kind, archive, {{"README.TXT", "read me\r\n"}, {"DOCS/FILE_ID.DIZ", "From a folder\r\n"},
                                    {"DOCS/MANUAL.TXT", "manual\r\n"}});
        const auto pages = View(archive, {'v', '3', kKeyEnter, kKeyEsc, 'i', '2', kKeyEnter, ' ', 'q'});
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(ListedFiles(pages[0]), 3) << pages[0];
        const std::string first = Row(pages[0], 1);
        const std::string second = Row(pages[0], 2);
        EXPECT_TRUE(first.find("README.TXT") != std::string::npos || first.find("readme.txt") != std::string::npos)
            << first;
        EXPECT_TRUE(second.find("DOCS\\FILE_ID.DIZ") != std::string::npos ||
                    second.find("docs\\file_id.diz") != std::string::npos)
            << second;
        EXPECT_NE(OracleRecords("DIR00001.DBF").find("From a folder"), std::string::npos);
        EXPECT_EQ(testing_support::ReadFile(temp + "OTHER.TXT"), "the operator's");
        EXPECT_EQ(testing_support::ReadFile(temp + "FILE_ID.DIZ"), "the operator's description");
        EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 2) << "no work folder left";
        MakeListing("DIR00001.DBF", {{" 0", "", "header"},
                                     {" 1", "PACK.ZIP", "Old first line", 3, "19950314"},
                                     {" 2", "", "old second"},
                                     {" 0", "", "after"}});
    }
}

TEST_F(ArchiveViewerTest, RefusedImportSaysSo)
{
    MakeArchive("zip", "PACK.ZIP", {{"BIG.TXT", std::string(2000, 'x')}});
    View("PACK.ZIP", {'i', '1', kKeyEnter, ' ', 'q'});
    EXPECT_TRUE(keys_->Showed("Enter file #:"));
    EXPECT_TRUE(keys_->Showed("BIG.TXT is to large to import."));
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("Old first line"), std::string::npos);
}

TEST_F(ArchiveViewerTest, ViewByNumber)
{
    MakeArchive("lzh", "PACK.LZH", Numbered(3));
    // 0 and 4 show nothing; 2 is shown and Esc leaves the text viewer;
    // the page is not drawn again, and Enter then leaves.
    const auto pages = View("PACK.LZH", {'v', '0', kKeyEnter, 'v', '4', kKeyEnter, 'v', '2', kKeyEnter, kKeyEsc,
                                         kKeyEnter});
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_TRUE(TempEmpty());
}

TEST_F(ArchiveViewerTest, CorruptArchiveExtractsNothing)
{
    WriteFile(files + "BAD.ZIP", "this is no zip archive");
    View("BAD.ZIP", {' '});
    EXPECT_NE(last.find("No files extracted from BAD.ZIP"), std::string::npos) << last;
    EXPECT_TRUE(TempEmpty());
}

TEST_F(ArchiveViewerTest, HostileArchiveStaysInsideTheFolder)
{
    // A zip made by hand: names that climb out, an absolute name, a link to
    // a file outside, a name that is not 8.3, and many files.
    const std::string outside = root + "outside/";
    fs::create_directories(outside);
    WriteFile(outside + "SECRET.TXT", "secret\n");
    const std::string script =
        "import zipfile, stat, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr('../CLIMB.TXT', 'x')\n"
        "z.writestr('../../CLIMB2.TXT', 'x')\n"
        "z.writestr('/tmp/corvane-abs-test.txt', 'x')\n"
        "z.writestr('A Long Name.text', 'x')\n"
        "z.writestr('sub/dir/DEEP.TXT', 'x')\n"
        "i = zipfile.ZipInfo('A.DIZ')\n"
        "i.create_system = 3\n"
        "i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
        "z.writestr(i, sys.argv[2])\n"
        "for n in range(1500): z.writestr('M%05d.TXT' % n, 'm')\n"
        "z.close()\n";
    WriteFile(root + "make.py", script);
    const auto made = testing_support::Run("python3 " + Quote(root + "make.py") + " " + Quote(files + "EVIL.ZIP") +
                                           " " + Quote(outside + "SECRET.TXT") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;

    // Import and View of the link (file 1) are refused; paging still works.
    const auto pages = View("EVIL.ZIP", {'i', '1', kKeyEnter, ' ', 'v', '1', kKeyEnter, ' ', kKeyPgDn, 'T', 'q'});
    EXPECT_TRUE(keys_->Showed("A.DIZ is not a plain file."));
    EXPECT_EQ(pages.size(), 3u);
    EXPECT_EQ(OracleRecords("DIR00001.DBF").find("secret"), std::string::npos);
    EXPECT_NE(OracleRecords("DIR00001.DBF").find("Old first line"), std::string::npos);
    EXPECT_TRUE(TempEmpty());
    EXPECT_FALSE(fs::exists(root + "CLIMB.TXT"));
    EXPECT_FALSE(fs::exists(fs::path(temp).parent_path().parent_path() / "CLIMB.TXT"));
    EXPECT_FALSE(fs::exists("/tmp/corvane-abs-test.txt"));
    EXPECT_TRUE(fs::exists(outside + "SECRET.TXT"));
}

}  // namespace
}  // namespace maint_test
