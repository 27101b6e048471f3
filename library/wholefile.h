// Writing a file whole: under a temporary name in its folder, renamed into
// place, so that a reader (a web server, another run) never sees half of it.
#pragma once

#include <string>

// Writes `content` to `hostPath`, making the folders it needs. Throws
// ErrorMessage (SystemError with the reason) when it cannot.
void WriteWholeFile(const std::string& hostPath, const std::string& content);

// Reads a regular file whole (a link to one is followed), at most `limit`
// bytes. A pipe, device or folder is refused before anything is read, so
// that /dev/zero or a FIFO cannot keep the run reading; so is a file that
// holds, or grows to, more than `limit` bytes. Throws ErrorMessage naming
// the file as `shownName` ("the list FILES.BBS").
std::string ReadWholeFile(const std::string& hostPath, std::size_t limit, const std::string& shownName);
