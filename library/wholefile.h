// Writing a file whole: under a temporary name in its folder, renamed into
// place, so that a reader (a web server, another run) never sees half of it.
#pragma once

#include <string>

// Writes `content` to `hostPath`, making the folders it needs. Throws
// ErrorMessage (SystemError with the reason) when it cannot.
void WriteWholeFile(const std::string& hostPath, const std::string& content);
