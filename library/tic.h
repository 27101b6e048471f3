// TIC files: the control file a file echo sends with each file (the
// FidoNet form: one "Keyword value" per line, keywords in any case, CP437
// text, CR LF or LF line ends). This reads one, checks a file's CRC-32,
// and makes the 8.3 name a long file name is listed under.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A TIC file larger than this is no TIC file: refused unread.
inline constexpr std::size_t kLargestTic = 64 * 1024;

struct TicFile {
    std::string area;
    std::string file;        // File: the name as sent (normally 8.3)
    std::string longName;    // Lfile or Fullname
    std::optional<long long> size;
    std::optional<std::uint32_t> crc;
    std::vector<std::string> desc;    // Desc lines
    std::vector<std::string> ldesc;   // Ldesc lines
    std::string replaces;
    std::string origin;
    std::string from;
    std::string password;    // Pw
    std::vector<std::string> path;
    std::vector<std::string> seenby;
};

// Reads the text of a TIC. Throws ErrorMessage naming the line when a Size
// or Crc is not a number, or when no File line is there.
TicFile ParseTic(const std::string& text);

// The CRC-32 of a file (the zip/FidoNet CRC); nothing when it cannot be read.
std::optional<std::uint32_t> FileCrc32(const std::string& hostPath);

// True when a name a TIC gives is one plain file name: not empty, no
// folder separator, no drive, not "." or "..", no control characters.
bool IsPlainTicName(const std::string& name);

// The DOS name a received file is listed under: `name` in upper case when
// it is an 8.3 name, else one made from it (the first characters of its
// name and extension that DOS allows, "~N" added to make it unique) for
// which `taken` (given upper-case names) is false.
std::string ShortNameFor(const std::string& name, const std::function<bool(const std::string&)>& taken);
