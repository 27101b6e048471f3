#include "library/webcatalogue.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "kelbase/cp437.h"

namespace {

// Text as HTML: code page 437 turned into its characters, markup escaped.
std::string Html(const std::string& cp437)
{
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

std::string PercentEncoded(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

bool Replace(std::string& text, const std::string& key, const std::string& value)
{
    bool any = false;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
        any = true;
    }
    return any;
}

std::string ShownDate(const std::string& digits)
{
    if (digits.size() != 8) return "";
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::string ShownSize(long kilobytes)
{
    if (kilobytes < 1000) return std::to_string(kilobytes) + "k";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(kilobytes) / 1024.0);
    return text;
}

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
// directory page. The data is in the same file, so that nothing is fetched.
const char* kSearchCode = R"(
function corvaneSearch(input, list) {
  var words = input.value.toUpperCase().split(/\s+/).filter(function (w) { return w.length > 0; });
  list.innerHTML = "";
  if (words.length === 0) return;
  var shown = 0;
  for (var i = 0; i < CATALOGUE.length && shown < 200; ++i) {
    var item = CATALOGUE[i], text = (item[0] + " " + item[3]).toUpperCase();
    if (!words.every(function (w) { return text.indexOf(w) >= 0; })) continue;
    var li = document.createElement("li"), a = document.createElement("a");
    a.href = item[1] + "#" + encodeURIComponent(item[0]);
    a.textContent = item[0];
    li.appendChild(a);
    li.appendChild(document.createTextNode(" (" + item[2] + ") " + item[3]));
    list.appendChild(li);
    ++shown;
  }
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

std::string DirectoryPage(const ExportDirectory& item, const std::string& baseUrl)
{
    const LibraryDirectory& d = item.directory;
    const std::string title = Html(d.Label() + ": " + d.description);
    std::string page = PageStart(title);
    page += "<nav><a href=\"index.html\">All areas</a></nav>\n<h1>" + title + "</h1>\n";
    if (!item.problem.empty()) page += "<p class=\"problem\">" + Html(item.problem) + "</p>\n";
    const DirectorySummary summary = Summary(item);
    page += "<p class=\"summary\">" + std::to_string(summary.files) + " files, " + ShownSize(summary.kilobytes) +
            "</p>\n";
    page += "<p class=\"search\"><input type=\"search\" id=\"filter\" placeholder=\"Filter this directory\" "
            "aria-label=\"Filter this directory\" oninput=\"corvaneFilter(this)\"></p>\n";
    page += "<table class=\"listing\">\n<thead><tr><th>File</th><th class=\"size\">Size</th><th>Date</th>"
            "<th>Description</th></tr></thead>\n<tbody>\n";
    for (const ExportEntry& entry : item.entries) {
        if (!Shown(entry)) continue;
        if (entry.kind == ExportEntry::Kind::kComment) {
            page += "<tr class=\"comment\"><td colspan=\"4\"><pre>" + Html(entry.lines.front()) + "</pre></td></tr>\n";
            continue;
        }
        const std::string link = FileLink(baseUrl, d.area, d.number, entry.name);
        std::string name = Html(entry.name);
        if (!link.empty()) name = "<a href=\"" + Html(link) + "\">" + name + "</a>";
        page += "<tr class=\"file\" id=\"" + Html(PercentEncoded(entry.name)) + "\"><td class=\"name\">" + name +
                "</td><td class=\"size\">" + ShownSize(entry.kilobytes) + "</td><td class=\"date\">" +
                ShownDate(entry.date) + "</td><td><pre>" + HtmlLines(entry.lines) + "</pre></td></tr>\n";
    }
    page += "</tbody>\n</table>\n<script src=\"search.js\"></script>\n</body>\n</html>\n";
    return page;
}

std::string IndexPage(const std::vector<ExportDirectory>& directories)
{
    std::string page = PageStart("File catalogue");
    page += "<h1>File catalogue</h1>\n";
    page += "<p class=\"search\"><input type=\"search\" id=\"search\" placeholder=\"Search all files\" "
            "aria-label=\"Search all files\" oninput=\"corvaneSearch(this, document.getElementById('results'))\">"
            "</p>\n<ul id=\"results\"></ul>\n";
    std::string area;
    int files = 0;
    long kilobytes = 0;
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

std::string SearchScript(const std::vector<ExportDirectory>& directories)
{
    nlohmann::json data = nlohmann::json::array();
    for (const ExportDirectory& item : directories) {
        for (const ExportEntry& entry : item.entries) {
            if (entry.kind != ExportEntry::Kind::kFile) continue;
            std::string text;
            for (const std::string& line : entry.lines) text += (text.empty() ? "" : " ") + line;
            data.push_back({Cp437TextToUtf8(entry.name), DirectoryPageName(item.directory),
                            Cp437TextToUtf8(item.directory.Label()), Cp437TextToUtf8(text)});
        }
    }
    // "</" would end an inline script; the file is loaded by src, but
    // the data stays safe to inline all the same.
    std::string json = data.dump();
    Replace(json, "</", "<\\/");
    return "var CATALOGUE = " + json + ";\n" + kSearchCode;
}

}  // namespace

std::string FileLink(const std::string& baseUrl, const std::string& area, long dir, const std::string& listedName)
{
    if (baseUrl.empty()) return {};
    // A listing spells a name without extension "README."; the file is "README".
    std::string name = listedName;
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
    std::string link = baseUrl;
    bool any = Replace(link, "{area}", PercentEncoded(area));
    any = Replace(link, "{dir}", std::to_string(dir)) || any;
    any = Replace(link, "{name}", PercentEncoded(name)) || any;
    if (any) return link;
    if (link.back() != '/') link += '/';
    return link + PercentEncoded(area) + "/" + std::to_string(dir) + "/" + PercentEncoded(name);
}

std::string DirectoryPageName(const LibraryDirectory& directory)
{
    std::string name;
    for (char c : directory.area) {
        const auto u = static_cast<unsigned char>(c);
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
    std::vector<std::string> names{"style.css", "search.js"};
    for (const ExportDirectory& item : directories) names.push_back(DirectoryPageName(item.directory));
    names.push_back("index.html");
    return names;
}

void WriteWebCatalogue(const std::vector<ExportDirectory>& directories, const std::string& folder,
                       const std::string& baseUrl)
{
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    WriteWholeFile(base + "style.css", kStyle);
    WriteWholeFile(base + "search.js", SearchScript(directories));
    for (const ExportDirectory& item : directories)
        WriteWholeFile(base + DirectoryPageName(item.directory), DirectoryPage(item, baseUrl));
    WriteWholeFile(base + "index.html", IndexPage(directories));
}
