// The static web catalogue: an index of the areas and their directories,
// pages of a few hundred entries per directory, a style sheet and a search
// script. Plain HTML and CSS that work from file:// as well as from a web
// server; the search runs in the browser on data split into small script
// files, of which a query loads only those of its words and its results,
// so it needs no server and stays quick in a library of a million files.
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

// Writes index.html, style.css, search.js, the pages of each directory and
// the search data (search/) into `folder` (a host path, made when missing);
// returns the names of the files written, as WebCatalogueFileNames gives
// them. Only what the board's callers see is shown: invisible and unlisted
// entries are left out.
std::vector<std::string> WriteWebCatalogue(const std::vector<ExportDirectory>& directories, const std::string& folder,
                       const std::string& baseUrl);
