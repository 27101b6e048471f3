// The demo library: three areas with a dozen directories, their listings,
// the files on disk (real zip, arj and lzh archives among them), a CD-ROM
// with its catalogue and a download queue. Everything is fixed data, so
// every run makes the same library.
#pragma once

#include <string>

class Library;

// Fills a freshly built library (Library::Build done).
void BuildDemo(const Library& library);

// The drive map under which the demo's CD-ROM (drive E:) is found.
std::string DemoDriveMap(const Library& library);
