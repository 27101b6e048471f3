// The static web catalogue: an index of the areas and their directories, a
// page per directory, a style sheet and a search script. Plain HTML and
// CSS that work from file:// as well as from a web server; the search runs
// in the browser on data the script itself carries, so it needs no server.
#pragma once

#include <string>
#include <vector>

#include "library/export.h"

// The link of a file for a base URL: {area}, {dir} and {name} in it are
// replaced; without any of them the link is URL/{area}/{dir}/{name}. Each
// value is percent-encoded. The name is the file's: a listed "README." links
// "README". Empty for an empty base URL.
std::string FileLink(const std::string& baseUrl, const std::string& area, long dir, const std::string& listedName);

// The page name of a directory: "GAMES-3.html" (characters other than
// letters, digits, '-' and '_' in the area name written as _XX).
std::string DirectoryPageName(const LibraryDirectory& directory);

// The names of the files WriteWebCatalogue writes, in the order it writes them.
std::vector<std::string> WebCatalogueFileNames(const std::vector<ExportDirectory>& directories);

// Writes index.html, style.css, search.js and a page per directory into
// `folder` (a host path, made when missing). Only what the board's callers
// see is shown: invisible and unlisted entries are left out.
void WriteWebCatalogue(const std::vector<ExportDirectory>& directories, const std::string& folder,
                       const std::string& baseUrl);
