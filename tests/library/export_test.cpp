// --export: FILES.BBS that imports back to the same entries, JSON that
// carries the code page 437 text unchanged, and the web catalogue of the
// demo library as headless Chromium shows it.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "kelbase/cp437.h"
#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "library/export.h"
#include "library/webcatalogue.h"
#include "tests/library/demo_fixture.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Shell;
using testing_support::Quote;

// Removes every record of a listing.
void EmptyListing(const std::string& path)
{
    Database listing(path);
    listing.Open();
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) listing.DeleteRecord();
    listing.Pack();
    listing.Close();
}

// What FILES.BBS carries of a directory: the visible entries and comments.
std::vector<ExportEntry> Published(const std::vector<ExportEntry>& entries)
{
    std::vector<ExportEntry> shown;
    for (const ExportEntry& entry : entries)
        if (entry.kind == ExportEntry::Kind::kFile || entry.kind == ExportEntry::Kind::kComment) shown.push_back(entry);
    return shown;
}

class ExportTest : public DemoLibraryTest {};

TEST_F(ExportTest, FilesBbsImportsBackToTheSameEntries)
{
    const std::string out = root + "out/";
    ASSERT_TRUE(Corvane({"--export", "files.bbs", "--output", out}));
    const std::vector<ExportDirectory> before = ReadExportScope("", 0);
    ASSERT_EQ(before.size(), 12u);

    const std::string games1 = ReadFile(out + "GAMES/1/FILES.BBS");
    EXPECT_NE(games1.find("DOOMSDAY.ZIP    48k  03-12-94  Doomsday Invaders 2.1 - shoot the aliens\r\n"
                          "                             | before they reach the city. 256 colour VGA,\r\n"),
              std::string::npos)
        << games1;
    EXPECT_EQ(games1.find("SECRET.ZIP"), std::string::npos) << "invisible entries are not published";
    EXPECT_NE(games1.find("\xC4\xC4\xC4\xC4\r\n"), std::string::npos) << "code page 437 as stored";

    for (const ExportDirectory& item : before) {
        const LibraryDirectory& d = item.directory;
        EmptyListing(d.ListingPath());
        ASSERT_TRUE(Corvane({"/A:" + d.area, "/D:" + std::to_string(d.number), "--import-list",
                             out + d.area + "/" + std::to_string(d.number) + "/FILES.BBS"}));
    }
    const std::vector<ExportDirectory> after = ReadExportScope("", 0);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::vector<ExportEntry> was = Published(before[i].entries);
        const std::vector<ExportEntry> is = after[i].entries;   // all of kind 1 or comments now
        ASSERT_EQ(is.size(), was.size()) << before[i].directory.Label();
        for (std::size_t e = 0; e < was.size(); ++e) {
            const std::string where = before[i].directory.Label() + " " + was[e].name;
            EXPECT_EQ(static_cast<int>(is[e].kind), static_cast<int>(was[e].kind)) << where;
            EXPECT_EQ(is[e].name, was[e].name) << where;
            EXPECT_EQ(is[e].lines, was[e].lines) << where;
            // The demo lists these two with an old size and date; the
            // import takes the file's.
            if (was[e].name == "GOLF18.ZIP" || was[e].name == "QEDIT3.ZIP") {
                EXPECT_NE(is[e].kilobytes, was[e].kilobytes) << where;
                continue;
            }
            EXPECT_EQ(is[e].kilobytes, was[e].kilobytes) << where;
            EXPECT_EQ(is[e].date, was[e].date) << where;
        }
    }
}

TEST_F(ExportTest, JsonParsesAndCarriesTheTextUnchanged)
{
    const std::string out = root + "json/";
    ASSERT_TRUE(Corvane({"/A:GAMES", "--export", "json", "--output", out}));
    const nlohmann::json document = nlohmann::json::parse(ReadFile(out + "catalogue.json"));
    const std::vector<ExportDirectory> scope = ReadExportScope("GAMES", 0);

    ASSERT_EQ(document["areas"].size(), 1u);
    EXPECT_EQ(document["areas"][0]["name"], "GAMES");
    const nlohmann::json& directories = document["areas"][0]["directories"];
    ASSERT_EQ(directories.size(), scope.size());
    const auto stored = [](const nlohmann::json& text) {
        const auto bytes = Utf8ToCp437Text(text.get<std::string>());
        EXPECT_TRUE(bytes.has_value()) << text;
        return bytes.value_or("");
    };
    int compared = 0;
    for (std::size_t d = 0; d < scope.size(); ++d) {
        const nlohmann::json& entries = directories[d]["entries"];
        ASSERT_EQ(entries.size(), scope[d].entries.size());
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const ExportEntry& entry = scope[d].entries[e];
            if (entry.kind == ExportEntry::Kind::kComment) {
                EXPECT_EQ(stored(entries[e]["text"]), entry.lines.front());
                ++compared;
                continue;
            }
            EXPECT_EQ(stored(entries[e]["name"]), entry.name);
            EXPECT_EQ(stored(entries[e]["owner"]), entry.owner);
            EXPECT_EQ(entries[e]["downloads"], entry.downloads);
            EXPECT_EQ(entries[e]["invisible"], entry.kind == ExportEntry::Kind::kInvisible);
            ASSERT_EQ(entries[e]["description"].size(), entry.lines.size());
            for (std::size_t l = 0; l < entry.lines.size(); ++l)
                EXPECT_EQ(stored(entries[e]["description"][l]), entry.lines[l]);
            ++compared;
        }
    }
    EXPECT_GT(compared, 15);

    // The box rule and the accented letters, as characters.
    const std::string text = ReadFile(out + "catalogue.json");
    EXPECT_NE(text.find("\u2500\u2500\u2500\u2500"), std::string::npos);
    EXPECT_NE(text.find("Fran\u00e7ais and Espa\u00f1ol"), std::string::npos);
    const nlohmann::json& secret = directories[0]["entries"][8];
    EXPECT_EQ(secret["name"], "SECRET.ZIP");
    EXPECT_EQ(secret["kind"], "invisible");
    EXPECT_EQ(secret["owner"], "Sysop");
    const nlohmann::json& doomsday = directories[0]["entries"][3];
    EXPECT_EQ(doomsday["name"], "DOOMSDAY.ZIP");
    EXPECT_EQ(doomsday["kind"], "file");
    EXPECT_EQ(doomsday["date"], "1994-03-12");
    EXPECT_EQ(doomsday["downloads"], 42);
    EXPECT_EQ(doomsday["owner"], "Alan Smithee");
}

TEST_F(ExportTest, ExportNeedsAFormatAndAFolder)
{
    EXPECT_THROW(Corvane({"--export", "pdf", "--output", root + "x"}), ErrorMessage);
    EXPECT_THROW(Corvane({"--export"}), ErrorMessage);
    EXPECT_THROW(Corvane({"/A:GAMES", "/D:9", "--export", "json", "--output", root + "x"}), ErrorMessage);
}

TEST(WebCatalogue, FileLinks)
{
    EXPECT_EQ(FileLink("", "GAMES", 1, "A.ZIP"), "");
    EXPECT_EQ(FileLink("https://x.org/files", "GAMES", 3, "A.ZIP"), "https://x.org/files/GAMES/3/A.ZIP");
    EXPECT_EQ(FileLink("https://x.org/{area}/{name}?d={dir}", "MY AREA", 3, "A&B#.ZIP"),
              "https://x.org/MY%20AREA/A%26B%23.ZIP?d=3");
    LibraryDirectory directory;
    directory.area = "MY AREA";
    directory.number = 2;
    EXPECT_EQ(DirectoryPageName(directory), "MY_20AREA-2.html");
}

// Chromium's view of a page: its DOM after the page ran, as text.
std::string Dom(const std::string& page)
{
    return Shell("chromium --headless --no-sandbox --disable-gpu --dump-dom " + Quote("file://" + page) +
                 " 2>/dev/null")
        .output;
}

TEST_F(ExportTest, WebCatalogueInHeadlessChromium)
{
    if (Shell("command -v chromium >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "chromium is not installed (Debian package chromium); the web catalogue is not rendered";
    const std::string out = root + "web/";
    ASSERT_TRUE(Corvane({"--export", "html", "--output", out, "--base-url", "https://bbs.example/files/"}));
    const std::vector<ExportDirectory> scope = ReadExportScope("", 0);

    const std::string index = Dom(out + "index.html");
    ASSERT_NE(index.find("File catalogue"), std::string::npos) << index;
    for (const ExportDirectory& item : scope)
        EXPECT_NE(index.find(DirectoryPageName(item.directory)), std::string::npos) << item.directory.Label();

    const std::set<std::string> invisible = {"SECRET.ZIP", "DUNGEON.LZH", "VIEWER.LZH"};
    std::map<std::string, std::string> pages;
    for (const ExportDirectory& item : scope) {
        const std::string page = DirectoryPageName(item.directory);
        const std::string dom = Dom(out + page);
        pages[page] = dom;
        for (const ExportEntry& entry : item.entries) {
            if (entry.kind == ExportEntry::Kind::kFile) {
                EXPECT_NE(dom.find(">" + entry.name + "</a>"), std::string::npos) << page << " " << entry.name;
                EXPECT_NE(dom.find("href=\"https://bbs.example/files/" + item.directory.area + "/" +
                                   std::to_string(item.directory.number) + "/" + entry.name + "\""),
                          std::string::npos)
                    << page << " " << entry.name;
            }
        }
        for (const std::string& name : invisible) EXPECT_EQ(dom.find(name), std::string::npos) << page << " " << name;
    }
    for (const std::string& name : invisible)
        EXPECT_EQ(ReadFile(out + "search.js").find(name), std::string::npos) << name;
    // Box drawing (0xC4) and accented letters (0x87, 0xA4) as their characters.
    EXPECT_NE(pages["GAMES-1.html"].find("<pre>\u2500\u2500\u2500\u2500\u2500\u2500"), std::string::npos);
    EXPECT_NE(pages["GAMES-3.html"].find("Menus in English, Fran\u00e7ais and Espa\u00f1ol."), std::string::npos);

    // A screenshot of a page, for a person to look at.
    const std::string shots = std::string(CORVANE_TEST_OUTPUT) + "/";
    fs::create_directories(shots);
    for (const char* page : {"GAMES-1.html", "GAMES-3.html"}) {
        const std::string png = shots + "catalogue-" + std::string(page).substr(0, 7) + ".png";
        fs::remove(png);
        Shell("chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,800 --screenshot=" +
              Quote(png) + " " + Quote("file://" + out + page) + " >/dev/null 2>&1");
        EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 10000) << png;
    }
}

}  // namespace
}  // namespace library_test
