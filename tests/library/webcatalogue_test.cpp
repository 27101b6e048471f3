// The web catalogue of a large directory: pages of a few hundred entries
// that together hold every entry once, linked to each other, and a search
// that loads only the data of its words and its results and finds the
// files on the pages that hold them (run in headless Chromium).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "library/webcatalogue.h"
#include "tests/support/testdir.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;
using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::Shell;

// One directory of `files` entries F0000.ZIP... with a comment line after
// every 100th; every entry says "common", every third "third", and entry
// 777 alone "zephyr".
ExportDirectory BigDirectory(int files)
{
    ExportDirectory item;
    item.directory.area = "BIG";
    item.directory.number = 1;
    item.directory.description = "Many files";
    char name[16];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "F%04d.ZIP", i);
        ExportEntry entry;
        entry.kind = ExportEntry::Kind::kFile;
        entry.name = name;
        entry.kilobytes = 10;
        entry.date = "19950101";
        entry.lines = {std::string("common file") + (i % 3 == 0 ? " third" : "") + (i == 777 ? " zephyr" : "")};
        item.entries.push_back(entry);
        if (i % 100 == 99) {
            ExportEntry comment;
            comment.lines = {"---- comment ----"};
            item.entries.push_back(comment);
        }
    }
    ExportEntry hidden;
    hidden.kind = ExportEntry::Kind::kInvisible;
    hidden.name = "HIDDEN.ZIP";
    hidden.lines = {"common zephyr"};
    item.entries.push_back(hidden);
    return item;
}

TEST(WebCataloguePages, EveryEntryOnExactlyOnePageOfAFewHundredWithLinksBetweenThem)
{
    ScratchDir scratch;
    const std::string out = scratch / "web/";
    const std::vector<ExportDirectory> scope = {BigDirectory(1000)};
    const std::vector<std::string> written = WriteWebCatalogue(scope, out, "");
    EXPECT_EQ(written, WebCatalogueFileNames(scope));
    for (const std::string& name : written) EXPECT_TRUE(fs::exists(out + name)) << name;

    // 1000 files and 10 comments: 5 pages.
    const std::vector<std::string> pages = {"BIG-1.html", "BIG-1.p2.html", "BIG-1.p3.html", "BIG-1.p4.html",
                                            "BIG-1.p5.html"};
    EXPECT_FALSE(fs::exists(out + "BIG-1.p6.html"));
    std::map<std::string, int> seen;
    const std::regex row("<tr class=\"file\" id=\"([^\"]+)\"");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(pages[p]);
        const std::string page = ReadFile(out + pages[p]);
        int rows = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it) {
            ++seen[(*it)[1]];
            ++rows;
        }
        EXPECT_LE(rows, 250);
        EXPECT_NE(page.find("Page " + std::to_string(p + 1) + " of 5"), std::string::npos);
        if (p > 0) {
            EXPECT_NE(page.find("href=\"" + pages[p - 1] + "\" rel=\"prev\""), std::string::npos);
        }
        if (p + 1 < pages.size()) {
            EXPECT_NE(page.find("href=\"" + pages[p + 1] + "\" rel=\"next\""), std::string::npos);
        }
        EXPECT_EQ(page.find("HIDDEN.ZIP"), std::string::npos);
        // A page carries no search data: only the small script.
        EXPECT_NE(page.find("<script src=\"search.js\"></script>"), std::string::npos);
    }
    EXPECT_EQ(seen.size(), 1000u);
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    EXPECT_LT(fs::file_size(out + "search.js"), 10000u);
    for (const std::string& name : written) {
        if (name.rfind("search/", 0) == 0) {
            EXPECT_EQ(ReadFile(out + name).find("HIDDEN.ZIP"), std::string::npos) << name;
        }
    }
}

// Chromium's DOM of a page after its scripts ran (the virtual time lets the
// search data load).
std::string Dom(const std::string& page)
{
    return Shell("chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
                 "--disable-component-update --disable-sync --virtual-time-budget=10000 --dump-dom " +
                 Quote("file://" + page) + " 2>/dev/null")
        .output;
}

TEST(WebCataloguePages, SearchLoadsOnlyItsWordsAndFindsTheFilesOnTheirPages)
{
    if (Shell("command -v chromium >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "chromium is not installed (Debian package chromium); the search is not run";
    ScratchDir scratch;
    const std::string out = scratch / "web/";
    WriteWebCatalogue({BigDirectory(1000)}, out, "");
    // A page that runs queries the way the index page's search box does and
    // writes what they gave, and which files were loaded, into its body.
    testing_support::WriteFile(out + "probe.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<pre id="out"></pre><script src="search.js"></script><script>
(async () => {
  const lines = [];
  for (const q of ["zephyr", "ZEP", "third common", "common", "nothing", "f0500"]) {
    const r = await corvaneQuery(q);
    lines.push(q + "|" + r.count + "|" + r.items.length + "|" + (r.items.length ? r.items[0][0] + "|" + r.items[0][1] : ""));
  }
  const scripts = Array.from(document.querySelectorAll("script[src^='search/']")).map(s => s.getAttribute("src")).sort();
  lines.push("loaded|" + scripts.join(","));
  document.getElementById("out").textContent = lines.join("\n");
})();
</script></body></html>
)");
    const std::string dom = Dom(out + "probe.html");
    // Entry 777 is the 778th file; with the 7 comments before it, the 785th
    // shown entry: on page 4.
    for (const char* line : {"zephyr|1|1|F0777.ZIP|BIG-1.p4.html#F0777.ZIP", "ZEP|1|1|F0777.ZIP",
                             "third common|334|100|F0000.ZIP|BIG-1.html#F0000.ZIP", "common|1000|100|F0000.ZIP",
                             "nothing|0|0|", "f0500|1|1|F0500.ZIP|BIG-1.p3.html#F0500.ZIP"})
        EXPECT_NE(dom.find(line), std::string::npos) << line << "\n" << dom;
    // The word files of ZE, TH, CO, NO and F0, and the groups of the results
    // shown: 0 and 1 (files 0-399: every third up to 297, the first 100),
    // 2 (500) and 3 (777).
    EXPECT_NE(dom.find("loaded|search/e-0.js,search/e-1.js,search/e-2.js,search/e-3.js,search/w-CO.js,search/w-F0.js,"
                       "search/w-NO.js,search/w-TH.js,search/w-ZE.js"),
              std::string::npos)
        << dom;
}

}  // namespace
}  // namespace library_test
