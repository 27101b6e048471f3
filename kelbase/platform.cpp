#include "kelbase/platform.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kelbase/errors.h"
#include "kelbase/text.h"

namespace {

using DriveMap = std::array<std::optional<std::string>, 26>;

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDriveLetter(char c)
{
    const char u = UpperAscii(c);
    return u >= 'A' && u <= 'Z';
}

DriveMap ParseDriveMap(const std::string& spec)
{
    DriveMap map;
    std::size_t start = 0;
    while (start <= spec.size()) {
        std::size_t end = spec.find(';', start);
        if (end == std::string::npos) end = spec.size();
        const std::string entry = Trimmed(spec.substr(start, end - start), " \t");
        start = end + 1;
        if (entry.empty()) continue;   // "C=/a;;E=/b" and a trailing ';' are harmless
        // A malformed entry is refused rather than guessed at: a wrong root
        // would send every path of that drive somewhere else.
        const auto equals = entry.find('=');
        const std::string letter = Trimmed(entry.substr(0, equals), " \t");
        const std::string root = equals == std::string::npos ? "" : Trimmed(entry.substr(equals + 1), " \t");
        if (letter.size() != 1 || !IsDriveLetter(letter[0]) || root.empty())
            throw ErrorMessage("Invalid entry \"" + entry + "\" in the drive map CORVANE_DRIVES");
        map[static_cast<std::size_t>(UpperAscii(letter[0]) - 'A')] = root;
    }
    return map;
}

// Read once from the environment the first time a drive letter is used.
std::optional<DriveMap>& CurrentDriveMap()
{
    static std::optional<DriveMap> map;
    return map;
}

const DriveMap& Drives()
{
    auto& map = CurrentDriveMap();
    if (!map) {
        const char* env = std::getenv("CORVANE_DRIVES");
        map = ParseDriveMap(env ? env : "");
    }
    return *map;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry of `directory` whose name equals `name` ignoring case; the
// smallest such name when several differ only in case, so that the choice
// does not depend on directory order.
std::optional<std::string> FindIgnoringCase(const std::string& directory, const std::string& name)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string candidate = entry->d_name;
        if (EqualIgnoringCase(candidate, name) && (!best || candidate < *best)) best = candidate;
    }
    return best;
}

// Rebuilds `path` component by component, replacing each component that
// does not exist as written by the entry that matches it ignoring case.
// Once a component matches nothing, the rest is kept as written: a new
// file or folder then gets the name the caller gave it.
std::string MatchCase(const std::string& path)
{
    const bool absolute = !path.empty() && path.front() == '/';
    const bool trailingSlash = path.size() > 1 && path.back() == '/';
    std::string result = absolute ? "/" : "";
    bool searching = true;
    bool first = true;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;

        const std::string parent = result;
        if (!first && result.back() != '/') result += '/';
        first = false;
        if (searching && component != "." && component != ".." && !Exists(result + component)) {
            const std::string directory = parent.empty() ? "." : parent;
            if (auto match = FindIgnoringCase(directory, component))
                component = *match;
            else
                searching = false;
        }
        result += component;
    }
    if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
    return result;
}

} // namespace

void SetDriveMap(const std::string& spec)
{
    CurrentDriveMap() = ParseDriveMap(spec);
}

std::string HostPath(const std::string& dosPath)
{
    std::string path = dosPath;
    for (char& c : path)
        if (c == '\\') c = '/';

    if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
        const char letter = UpperAscii(path[0]);
        const auto& root = Drives()[static_cast<std::size_t>(letter - 'A')];
        if (!root) throw ErrorMessage(std::string("Drive ") + letter + ": is not mapped");
        std::string rest = path.substr(2);
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        std::string joined = *root;
        if (!rest.empty()) {
            if (joined.empty() || joined.back() != '/') joined += '/';
            joined += rest;
        } else if (path.size() > 2 && (joined.empty() || joined.back() != '/')) {
            joined += '/';   // "C:\" names the drive's root folder
        }
        path = std::move(joined);
    }

    if (path.empty() || Exists(path)) return path;   // the usual case: one lstat
    return MatchCase(path);
}

bool IsDosName(const std::string& name)
{
    static constexpr char refused[] = "\"*+,./:;<=>?[\\]|";
    const auto valid = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F && std::strchr(refused, c) == nullptr;
    };
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (extension.empty() || extension.size() > 3)) return false;
    for (char c : base)
        if (!valid(c)) return false;
    for (char c : extension)
        if (!valid(c)) return false;
    return true;
}

std::string ShellQuote(const std::string& value)
{
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
