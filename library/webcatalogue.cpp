/*
 * Builds a static HTML catalogue from export directories. Catalogue writes style.css and
 * search.js, then for each directory writes its listing pages and passes the directory to
 * SearchData. SearchData numbers file entries in catalogue order, gathers word postings and writes
 * a group file of result details after every kEntriesPerGroup files; its Finish writes the word
 * files, and the index page comes last. With write false the same steps only collect names, so
 * WebCatalogueFileNames and WriteWebCatalogue list the same files in the same order.
 * WriteDirectoryPages and SearchData::Add must split entries into pages the same way, because
 * search results link to a page and to a row id built from the file name.
 */
#include "library/webcatalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "kelbase/cp437.h"
#include "library/wholefile.h"

namespace {

// Text as HTML: code page 437 turned into its characters, markup escaped.
std::string Html(const std::string& cp437)
{
    // The whole text is converted to UTF-8 first and escaped after, so the multi-byte sequences
    // pass through the default case untouched; "<A&B>" becomes "&lt;A&amp;B&gt;".
    std::string out;
    for (char c : Cp437TextToUtf8(cp437)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Keeps ASCII letters, digits and "-_.~" and writes every other byte as %XX, one per byte, so a
// space gives "%20" and each byte of a multi-byte character is encoded on its own.
std::string PercentEncoded(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Taken as unsigned so a byte of 0x80 or more prints as two hex digits; a negative char
        // would print as a longer sign-extended number.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(c);
        } else {
            // Room for '%', two hex digits and the terminating NUL.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

// Returns whether the key was found at least once, which FileLink uses to tell a template URL from
// a plain one.
bool Replace(std::string& text, const std::string& key, const std::string& value)
{
    bool any = false;
    // The next search starts after the inserted value, so a value that itself contains the key is
    // not replaced again.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
        any = true;
    }
    return any;
}

// Turns "19940315" into "1994-03-15"; a date of any other length is shown empty, and the
// characters are not checked to be digits.
std::string ShownDate(const std::string& digits)
{
    if (digits.size() != 8) return "";
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

// Below 1000 the size is shown in kilobytes ("999k"); from 1000 up it is divided by 1024 with one
// decimal, so 1000 gives "1.0M" and 2560 gives "2.5M".
std::string ShownSize(long kilobytes)
{
    if (kilobytes < 1000) return std::to_string(kilobytes) + "k";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(kilobytes) / 1024.0);
    return text;
}

// Only files and comment lines appear on the pages and count towards paging; entries of any other
// kind are skipped both here and in the search data.
bool Shown(const ExportEntry& entry)
{
    return entry.kind == ExportEntry::Kind::kFile || entry.kind == ExportEntry::Kind::kComment;
}

// Lines as the text of one <pre>: each converted on its own, since a line
// break byte is a character of code page 437 (a glyph) like any other.
std::string HtmlLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + Html(lines[i]);
    return text;
}

// The title is put in as given, so callers pass text that is already escaped; style.css is linked
// relatively, so the pages and the style sheet must sit in the same folder.
std::string PageStart(const std::string& title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"generator\" content=\"Corvane\">\n<title>" +
           title + "</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n";
}

const char* kStyle = R"(/* Corvane file catalogue */
body { font-family: "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; margin: 0 auto; max-width: 64em;
       padding: 1em; color: #1b1b1b; background: #fdfdfb; }
a { color: #0b4f9c; }
h1 { font-size: 1.5em; margin: 0.5em 0; }
h2 { font-size: 1.2em; margin: 1.5em 0 0.3em; border-bottom: 1px solid #bbb; }
nav { font-size: 0.9em; }
pre, .name, .size, .date { font-family: "DejaVu Sans Mono", "Cascadia Mono", Consolas, "Liberation Mono", monospace; }
pre { margin: 0; line-height: 1.2; white-space: pre; }
table { border-collapse: collapse; width: 100%; }
th { text-align: left; font-weight: normal; color: #555; border-bottom: 1px solid #bbb; padding: 0.2em 0.6em; }
td { vertical-align: top; padding: 0.25em 0.6em; }
tr.file td { border-top: 1px solid #e4e4e4; }
tr.comment td { padding-top: 0.1em; padding-bottom: 0.1em; color: #444; }
td.size, th.size { text-align: right; white-space: nowrap; }
td.date, td.name { white-space: nowrap; }
table.areas td:first-child, table.areas th:first-child { width: 3em; }
table.areas .size { width: 6em; }
.search { margin: 0.8em 0; }
.search input { font-size: 1em; padding: 0.25em 0.4em; width: 20em; max-width: 90%; }
.summary { color: #555; }
#results li { margin: 0.2em 0; }
.problem { color: #a00000; }
)";

// The search over the whole catalogue (index page) and the filter of one
// directory page. The search data is split into small files under
// search/, loaded as scripts when a query needs them (a page opened from
// file:// may load scripts, not fetch data): one file per two-letter
// start of a word, naming the files that hold each word, and the details
// of the files in numbered groups. A query loads the word files of its
// words and the groups of the results it shows.
const char* kSearchCode = R"(
var corvaneWordFiles = {}, corvaneGroups = {}, corvaneRequests = {}, corvaneLatest = 0;
function corvaneTokens(key, words) { corvaneWordFiles[key] = words; }
function corvaneEntries(n, entries) { corvaneGroups[n] = entries; }
function corvaneLoad(file) {
  if (!corvaneRequests[file]) {
    corvaneRequests[file] = new Promise(function (resolve) {
      var script = document.createElement("script");
      script.src = file;
      script.onload = function () { resolve(true); };
      script.onerror = function () { resolve(false); };
      document.head.appendChild(script);
    });
  }
  return corvaneRequests[file];
}
function corvaneWords(text) {
  return text.toUpperCase().split(/[^A-Z0-9]+/).filter(function (w) { return w.length > 0; });
}
// The numbers of the files with a word that starts with `word` (a word of
// one letter: that word itself), ascending.
function corvaneMatches(word) {
  var words = corvaneWordFiles[word.substr(0, 2)] || {}, ids = [];
  for (var token in words) {
    if (token.lastIndexOf(word, 0) !== 0 || (word.length === 1 && token !== word)) continue;
    var list = words[token], id = 0;
    for (var i = 0; i < list.length; ++i) { id += list[i]; ids.push(id); }
  }
  ids.sort(function (a, b) { return a - b; });
  return ids.filter(function (id, i) { return i === 0 || ids[i - 1] !== id; });
}
function corvaneIntersect(a, b) {
  var out = [], i = 0, j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) { out.push(a[i]); ++i; ++j; } else if (a[i] < b[j]) ++i; else ++j;
  }
  return out;
}
// A query's results: {count, items: [[name, link, directory, text], ...]}.
function corvaneQuery(text) {
  var words = corvaneWords(text);
  var longer = words.filter(function (w) { return w.length > 1; });
  if (longer.length > 0) words = longer;
  if (words.length === 0) return Promise.resolve({count: 0, items: []});
  var keys = words.map(function (w) { return w.substr(0, 2); });
  return Promise.all(keys.map(function (k) { return corvaneLoad("search/w-" + k + ".js"); })).then(function () {
    var lists = words.map(corvaneMatches).sort(function (a, b) { return a.length - b.length; });
    var ids = lists[0];
    for (var i = 1; i < lists.length && ids.length > 0; ++i) ids = corvaneIntersect(ids, lists[i]);
    var shown = ids.slice(0, CORVANE_SHOWN), groups = {};
    shown.forEach(function (id) { groups[Math.floor(id / CORVANE_GROUP)] = true; });
    return Promise.all(Object.keys(groups).map(function (g) { return corvaneLoad("search/e-" + g + ".js"); }))
      .then(function () {
        return {count: ids.length, items: shown.map(function (id) {
          var group = corvaneGroups[Math.floor(id / CORVANE_GROUP)];
          return group ? group[id % CORVANE_GROUP] : ["?", "#", "", ""];
        })};
      });
  });
}
function corvaneSearch(input, list) {
  var query = ++corvaneLatest;
  return corvaneQuery(input.value).then(function (result) {
    if (query !== corvaneLatest) return result;   // a later query is under way
    list.innerHTML = "";
    result.items.forEach(function (item) {
      var li = document.createElement("li"), a = document.createElement("a");
      a.href = item[1];
      a.textContent = item[0];
      li.appendChild(a);
      li.appendChild(document.createTextNode(" (" + item[2] + ") " + item[3]));
      list.appendChild(li);
    });
    var summary = document.getElementById("found");
    if (summary) summary.textContent = input.value.trim() === "" ? "" : result.count === 0 ? "No file found." :
      result.count + (result.count === 1 ? " file" : " files") +
      (result.count > result.items.length ? ", the first " + result.items.length + " shown." : ".");
    return result;
  });
}
function corvaneFilter(input) {
  var words = input.value.toUpperCase().split(/\s+/).filter(function (w) { return w.length > 0; });
  var rows = document.querySelectorAll("tr.file");
  for (var i = 0; i < rows.length; ++i) {
    var text = rows[i].textContent.toUpperCase();
    rows[i].style.display = words.every(function (w) { return text.indexOf(w) >= 0; }) ? "" : "none";
  }
  var comments = document.querySelectorAll("tr.comment");
  for (var j = 0; j < comments.length; ++j) comments[j].style.display = words.length ? "none" : "";
}
)";

// Shown entries (files and comment lines) per directory page, files whose
// details share one search file, and search results shown at most.
constexpr std::size_t kEntriesPerPage = 250;
// A file's group is its number divided by 200 and its place in the group is the remainder: file
// 450 is entry 50 of search/e-2.js.
constexpr std::size_t kEntriesPerGroup = 200;
// Results past this many are counted for the summary, but their groups are not loaded.
constexpr std::size_t kResultsShown = 100;

// Text as a JSON string (UTF-8 in, "</" kept from ending a script).
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", u);
            out += hex;
        } else if (c == '/' && i > 0 && text[i - 1] == '<') {
            out += "\\/";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// The words of a text as the search splits them: runs of ASCII letters
// and digits, upper-cased.
void AddWords(const std::string& utf8, std::vector<std::string>& words)
{
    // Any byte other than an ASCII letter or digit ends a word, as the split in the search script
    // does: "Doom II, v1.9" gives DOOM, II, V1 and 9.
    std::string word;
    for (const char c : utf8) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // The last word has no separator after it, so it is added here.
    if (!word.empty()) words.push_back(word);
}

// Totals of one directory; only entries of kind kFile are counted, so comment lines add nothing.
struct DirectorySummary {
    int files = 0;
    long kilobytes = 0;
};

DirectorySummary Summary(const ExportDirectory& item)
{
    DirectorySummary summary;
    for (const ExportEntry& entry : item.entries) {
        if (entry.kind != ExportEntry::Kind::kFile) continue;
        ++summary.files;
        summary.kilobytes += entry.kilobytes;
    }
    return summary;
}

// The page names of a directory: the first is DirectoryPageName, the
// others add ".pN" (a name DirectoryPageName never gives).
std::string PageName(const LibraryDirectory& d, std::size_t page)
{
    const std::string first = DirectoryPageName(d);
    if (page == 0) return first;
    // Removes the five characters of ".html" and numbers pages from 1, so page index 1 of
    // "GAMES-3.html" is "GAMES-3.p2.html".
    return first.substr(0, first.size() - 5) + ".p" + std::to_string(page + 1) + ".html";
}

std::size_t PageCount(std::size_t shownEntries)
{
    // Ceiling division with a floor of one page, so an empty directory still gets a page: 0 or 250
    // entries give 1 page and 251 give 2.
    return std::max<std::size_t>(1, (shownEntries + kEntriesPerPage - 1) / kEntriesPerPage);
}

std::size_t ShownCount(const ExportDirectory& item)
{
    return static_cast<std::size_t>(std::count_if(item.entries.begin(), item.entries.end(), Shown));
}

// First, previous, the pages around this one, next and last.
std::string PageLinks(const LibraryDirectory& d, std::size_t page, std::size_t pages)
{
    // A directory that fits on one page gets no page navigation.
    if (pages <= 1) return {};
    // The rel values mark the previous and next pages for browsers; the first and last links carry
    // none.
    const auto link = [&](std::size_t p, const std::string& text, const char* rel) {
        return std::string(" <a href=\"") + Html(PageName(d, p)) + "\"" + (rel ? std::string(" rel=\"") + rel + "\"" : "") +
               ">" + text + "</a>";
    };
    std::string nav = "<nav class=\"pages\">Page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ":";
    if (page > 0) nav += link(0, "&laquo; first", nullptr) + link(page - 1, "&lsaquo; previous", "prev");
    // The window runs from five pages before to five after, clipped at both ends: page index 7 of
    // 20 shows the pages labelled 3 to 13.
    const std::size_t from = page > 5 ? page - 5 : 0;
    const std::size_t to = std::min(pages, page + 6);
    for (std::size_t p = from; p < to; ++p)
        nav += p == page ? " <strong>" + std::to_string(p + 1) + "</strong>" : link(p, std::to_string(p + 1), nullptr);
    if (page + 1 < pages) nav += link(page + 1, "next &rsaquo;", "next") + link(pages - 1, "last &raquo;", nullptr);
    return nav + "</nav>\n";
}

// Writes the pages of a directory, kEntriesPerPage shown entries each,
// into `base`; their names are added to `names`.
void WriteDirectoryPages(const ExportDirectory& item, const std::string& baseUrl, const std::string& base,
                         std::vector<std::string>& names)
{
    const LibraryDirectory& d = item.directory;
    const std::string title = Html(d.Label() + ": " + d.description);
    const DirectorySummary summary = Summary(item);
    const std::size_t pages = PageCount(ShownCount(item));
    // The iterator lives outside the page loop, so each page resumes where the previous one
    // stopped; entries that are not shown are passed over without using up a place.
    auto entry = item.entries.begin();
    for (std::size_t page = 0; page < pages; ++page) {
        const std::string nav = PageLinks(d, page, pages);
        std::string text = PageStart(title + (pages > 1 ? " (page " + std::to_string(page + 1) + ")" : ""));
        text += "<nav><a href=\"index.html\">All areas</a></nav>\n<h1>" + title + "</h1>\n";
        // The problem note and the totals of the whole directory are repeated on every page.
        if (!item.problem.empty()) text += "<p class=\"problem\">" + Html(item.problem) + "</p>\n";
        text += "<p class=\"summary\">" + std::to_string(summary.files) + " files, " + ShownSize(summary.kilobytes) +
                "</p>\n" + nav;
        const char* scope = pages > 1 ? "Filter this page" : "Filter this directory";
        text += std::string("<p class=\"search\"><input type=\"search\" id=\"filter\" placeholder=\"") + scope +
                "\" aria-label=\"" + scope + "\" oninput=\"corvaneFilter(this)\"></p>\n";
        text += "<table class=\"listing\">\n<thead><tr><th>File</th><th class=\"size\">Size</th><th>Date</th>"
                "<th>Description</th></tr></thead>\n<tbody>\n";
        // Stops after kEntriesPerPage shown entries, the same split that SearchData::Add uses when
        // it builds links.
        for (std::size_t shown = 0; entry != item.entries.end() && shown < kEntriesPerPage; ++entry) {
            if (!Shown(*entry)) continue;
            ++shown;
            if (entry->kind == ExportEntry::Kind::kComment) {
                // Only the first line of a comment entry is shown, so a comment entry must have at
                // least one line.
                text += "<tr class=\"comment\"><td colspan=\"4\"><pre>" + Html(entry->lines.front()) +
                        "</pre></td></tr>\n";
                continue;
            }
            // FileLink is empty when there is no base URL, and the name is then left without a
            // link.
            const std::string link = FileLink(baseUrl, d.area, d.number, entry->name);
            std::string name = Html(entry->name);
            if (!link.empty()) name = "<a href=\"" + Html(link) + "\">" + name + "</a>";
            // The row id is the percent-encoded name, which is the fragment SearchData puts after
            // the page name, so a search result jumps to this row.
            text += "<tr class=\"file\" id=\"" + Html(PercentEncoded(entry->name)) + "\"><td class=\"name\">" + name +
                    "</td><td class=\"size\">" + ShownSize(entry->kilobytes) + "</td><td class=\"date\">" +
                    ShownDate(entry->date) + "</td><td><pre>" + HtmlLines(entry->lines) + "</pre></td></tr>\n";
        }
        text += "</tbody>\n</table>\n" + nav + "<script src=\"search.js\"></script>\n</body>\n</html>\n";
        // The name is recorded first, so the list grows in the same order as the pages are
        // written.
        names.push_back(PageName(d, page));
        WriteWholeFile(base + names.back(), text);
    }
}

// A new heading and table start whenever the area differs from the previous directory's area, so
// directories must arrive grouped by area, or an area is shown under more than one heading.
std::string IndexPage(const std::vector<ExportDirectory>& directories)
{
    std::string page = PageStart("File catalogue");
    page += "<h1>File catalogue</h1>\n";
    page += "<p class=\"search\"><input type=\"search\" id=\"search\" placeholder=\"Search all files\" "
            "aria-label=\"Search all files\" oninput=\"corvaneSearch(this, document.getElementById('results'))\">"
            "</p>\n<p class=\"summary\" id=\"found\"></p>\n<ul id=\"results\"></ul>\n";
    std::string area;
    int files = 0;
    long kilobytes = 0;
    // Tells the first directory apart from a change of area; with no directories at all no table
    // is opened and none is closed.
    bool open = false;
    for (const ExportDirectory& item : directories) {
        const LibraryDirectory& d = item.directory;
        if (!open || d.area != area) {
            if (open) page += "</tbody></table>\n";
            area = d.area;
            page += "<h2>" + Html(area) + "</h2>\n<table class=\"areas\">\n<thead><tr><th>Dir</th><th>Directory</th>"
                    "<th class=\"size\">Files</th><th class=\"size\">Size</th></tr></thead><tbody>\n";
            open = true;
        }
        const DirectorySummary summary = Summary(item);
        files += summary.files;
        kilobytes += summary.kilobytes;
        // A directory without a description is listed under its label instead.
        page += "<tr><td>" + std::to_string(d.number) + "</td><td><a href=\"" + Html(DirectoryPageName(d)) + "\">" +
                Html(d.description.empty() ? d.Label() : d.description) + "</a></td><td class=\"size\">" +
                std::to_string(summary.files) + "</td><td class=\"size\">" + ShownSize(summary.kilobytes) +
                "</td></tr>\n";
    }
    if (open) page += "</tbody></table>\n";
    page += "<p class=\"summary\">" + std::to_string(files) + " files, " + ShownSize(kilobytes) + "</p>\n";
    page += "<script src=\"search.js\"></script>\n</body>\n</html>\n";
    return page;
}

// Puts the group size and the result limit in front of the script, so the browser splits file
// numbers and limits results exactly as the C++ side does.
std::string SearchScript()
{
    return "var CORVANE_GROUP = " + std::to_string(kEntriesPerGroup) + ", CORVANE_SHOWN = " +
           std::to_string(kResultsShown) + ";\n" + kSearchCode;
}

// The search data: the files are numbered in catalogue order; each word
// file lists, per word, the numbers of the files that have it (as
// differences, ascending); each group file the details of kEntriesPerGroup
// files. With `write` false only the names are made.
class SearchData {
public:
    // With write false every file name is still built, so the list of names matches what a real
    // run writes.
    SearchData(const std::string& base, bool write) : base_(base), write_(write) {}

    void Add(const ExportDirectory& item)
    {
        // Comment lines are counted before the kind check so that a file's page is found exactly
        // as WriteDirectoryPages found it: the entry at shown index 299 falls on page 1,
        // "…p2.html".
        std::size_t shown = 0;
        for (const ExportEntry& entry : item.entries) {
            if (!Shown(entry)) continue;
            const std::size_t page = shown++ / kEntriesPerPage;
            if (entry.kind != ExportEntry::Kind::kFile) continue;
            std::string text;
            // The description lines are joined with spaces for the word index and the result text.
            for (const std::string& line : entry.lines) text += (text.empty() ? "" : " ") + line;
            const std::string name = Cp437TextToUtf8(entry.name);
            const std::string utf8 = Cp437TextToUtf8(text);
            // One buffer is reused for every file to spare reallocations; it holds only the words
            // of the current file.
            words_.clear();
            AddWords(name, words_);
            AddWords(utf8, words_);
            for (const std::string& word : words_) {
                std::vector<std::uint32_t>& files = postings_[word];
                // A word that appears twice in one file is recorded once, because the last number
                // is already count_; the lists stay ascending because count_ only grows.
                if (files.empty() || files.back() != count_) files.push_back(count_);
            }
            if (write_) {
                // Each item is [name, page link with row fragment, directory label, description],
                // the order the search script reads as item[0] to item[3].
                group_ += (group_.empty() ? "[" : ",\n") + std::string("[") + JsonString(name) + "," +
                          JsonString(PageName(item.directory, page) + "#" + PercentEncoded(entry.name)) + "," +
                          JsonString(Cp437TextToUtf8(item.directory.Label())) + "," + JsonString(utf8) + "]";
            }
            // Writes the group once it holds the 200th file, that is when count_ reaches a
            // multiple of kEntriesPerGroup.
            if (++count_ % kEntriesPerGroup == 0) FlushGroup();
        }
    }

    // Writes what is left; the names of all the files, in writing order.
    std::vector<std::string> Finish()
    {
        // Writes the last, partial group; when no file was added count_ is 0 and no group file is
        // made.
        if (count_ % kEntriesPerGroup != 0) FlushGroup();
        // The words in order, so that the same library gives the same files.
        std::vector<const std::pair<const std::string, std::vector<std::uint32_t>>*> sorted;
        sorted.reserve(postings_.size());
        for (const auto& posting : postings_) sorted.push_back(&posting);
        // Iteration order of an unordered_map is not fixed, so the words are sorted to make the
        // output repeatable.
        std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        std::map<std::string, std::string> files;   // by the first two letters of the words
        for (const auto* posting : sorted) {
            const std::string& word = posting->first;
            const std::vector<std::uint32_t>& numbers = posting->second;
            // The key is the first two characters, or the only one of a one-letter word, matching
            // substr(0, 2) in the search script; "A" lands in search/w-A.js.
            std::string& text = files[word.substr(0, 2)];
            text += (text.empty() ? "" : ",\n") + JsonString(word) + ":[";
            // Stores differences from the previous number, which the script adds back up: files 3,
            // 10 and 12 are written as [3,7,2].
            std::uint32_t last = 0;
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                text += (i ? "," : "") + std::to_string(numbers[i] - last);
                last = numbers[i];
            }
            text += "]";
        }
        // The std::map gives the word files in key order; their names follow the group names
        // already in names_.
        for (const auto& [key, text] : files) {
            names_.push_back("search/w-" + key + ".js");
            if (write_) WriteWholeFile(base_ + names_.back(), "corvaneTokens(\"" + key + "\", {" + text + "});\n");
        }
        return names_;
    }

private:
    void FlushGroup()
    {
        // count_ has already moved past the last file, hence the minus one: at count_ 200 this is
        // group 0, and a final flush at 450 gives group 2.
        const std::uint32_t group = static_cast<std::uint32_t>((count_ - 1) / kEntriesPerGroup);
        names_.push_back("search/e-" + std::to_string(group) + ".js");
        // group_ opens with "[" at its first item; the closing "]" is added here.
        if (write_) WriteWholeFile(base_ + names_.back(), "corvaneEntries(" + std::to_string(group) + ", " + group_ + "]);\n");
        group_.clear();
    }

    std::string base_;
    bool write_;
    // The number the next file will get, equal to the number of files added so far.
    std::uint32_t count_ = 0;
    std::string group_;
    std::vector<std::string> words_;
    // For each word, the ascending numbers of the files that contain it.
    std::unordered_map<std::string, std::vector<std::uint32_t>> postings_;
    // Group file names in flush order, then the word file names added by Finish.
    std::vector<std::string> names_;
};

std::vector<std::string> Catalogue(const std::vector<ExportDirectory>& directories, const std::string& folder,
                                   const std::string& baseUrl, bool write)
{
    // Adds the slash a path needs unless the folder is empty, in which case names stay relative.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> names{"style.css", "search.js"};
    if (write) {
        WriteWholeFile(base + "style.css", kStyle);
        WriteWholeFile(base + "search.js", SearchScript());
    }
    SearchData search(base, write);
    for (const ExportDirectory& item : directories) {
        if (write) {
            WriteDirectoryPages(item, baseUrl, base, names);
        } else {
            // Without writing, the page names are worked out from the same page count that
            // WriteDirectoryPages uses.
            for (std::size_t page = 0; page < PageCount(ShownCount(item)); ++page)
                names.push_back(PageName(item.directory, page));
        }
        // Called in both modes, so the search file names match those of a real run.
        search.Add(item);
    }
    for (std::string& name : search.Finish()) names.push_back(std::move(name));
    names.push_back("index.html");
    if (write) WriteWholeFile(base + "index.html", IndexPage(directories));
    return names;
}

}  // namespace

std::string FileLink(const std::string& baseUrl, const std::string& area, long dir, const std::string& listedName)
{
    if (baseUrl.empty()) return {};
    // A listing spells a name without extension "README."; the file is "README".
    std::string name = listedName;
    // Drops a trailing dot only when it is the sole dot: "README." becomes "README", while "A.B."
    // and a lone "." are kept.
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
    std::string link = baseUrl;
    bool any = Replace(link, "{area}", PercentEncoded(area));
    // "|| any" comes second so that Replace always runs; putting any first would skip the later
    // replacements once one had matched.
    any = Replace(link, "{dir}", std::to_string(dir)) || any;
    any = Replace(link, "{name}", PercentEncoded(name)) || any;
    if (any) return link;
    // Without placeholders the parts are appended as path segments: area "GAMES", directory 3 and
    // "DOOM.ZIP" give the base plus "/GAMES/3/DOOM.ZIP".
    if (link.back() != '/') link += '/';
    return link + PercentEncoded(area) + "/" + std::to_string(dir) + "/" + PercentEncoded(name);
}

std::string DirectoryPageName(const LibraryDirectory& directory)
{
    std::string name;
    for (char c : directory.area) {
        const auto u = static_cast<unsigned char>(c);
        // '.' is not kept, so an area name cannot produce the ".pN" of later pages; "PC GAMES"
        // with number 3 gives "PC_20GAMES-3.html".
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '_') {
            name.push_back(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02X", u);
            name += hex;
        }
    }
    return name + "-" + std::to_string(directory.number) + ".html";
}

std::vector<std::string> WebCatalogueFileNames(const std::vector<ExportDirectory>& directories)
{
    // No folder and no base URL are needed, since nothing is written and no links are built.
    return Catalogue(directories, std::string(), std::string(), false);
}

std::vector<std::string> WriteWebCatalogue(const std::vector<ExportDirectory>& directories, const std::string& folder,
                                           const std::string& baseUrl)
{
    return Catalogue(directories, folder, baseUrl, true);
}
