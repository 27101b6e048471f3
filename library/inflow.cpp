/*
 * Reads, checks and parses two small settings files: the inflow tests as "KEY = value" lines, and
 * the file-echo areas as AREA and NODE lines. ReadSettingsFile loads a file by its DOS path and
 * tells a missing file from an empty one. SettingLines drops comments and blank lines but keeps
 * each line's number, and the two parsers turn what remains into InflowSettings or TicAreaTable.
 * Any malformed line stops parsing with an ErrorMessage that gives the source and the line number.
 * The file also holds the default texts, the "auto" scan-command lookup, a case-blind wildcard
 * match and the hold-folder path helper.
 */
#include "library/inflow.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <fstream>
#include <sstream>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/entryrules.h"

namespace {

// The settings files are a few lines; anything far larger is no settings file.
constexpr std::streamoff kLargestSettingsFile = 1 << 20;

// Splits on runs of whitespace, so no word is ever empty. Blank text gives an empty vector.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The lines of a settings file without comments (';' or '#' at the start
// of a line) and blank lines, each with its line number.
std::vector<std::pair<int, std::string>> SettingLines(const std::string& text)
{
    std::vector<std::pair<int, std::string>> lines;
    std::istringstream in(text);
    int number = 0;
    // Every line is counted, skipped ones too, so the reported numbers match the lines of the
    // file. Trimming '\r' lets files with CRLF endings parse the same way.
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string trimmed = Trimmed(line, " \t\r");
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
        lines.emplace_back(number, trimmed);
    }
    return lines;
}

// Being noreturn lets YesNo and ByteCount end on this call without a return statement.
[[noreturn]] void Malformed(const std::string& source, int line, const std::string& why)
{
    throw ErrorMessage(source + " line " + std::to_string(line) + ": " + why);
}

bool YesNo(const std::string& value, const std::string& source, int line)
{
    // Matching ignores case, so "On" and "true" both count as yes. Any other value, such as "2" or
    // an empty string, throws.
    const std::string upper = UpperAscii(value);
    if (upper == "YES" || upper == "ON" || upper == "TRUE" || upper == "1") return true;
    if (upper == "NO" || upper == "OFF" || upper == "FALSE" || upper == "0") return false;
    Malformed(source, line, "\"" + value + "\" is neither yes nor no");
}

// "0", "5000000", "20M", "640K".
long long ByteCount(const std::string& value, const std::string& source, int line)
{
    std::size_t used = 0;
    long long number = 0;
    try {
        // stoll skips leading blanks and sets `used` to the first character after the digits.
        // Empty text or a number out of range throws, and that becomes "not a size". For "640K"
        // the number is 640, `used` is 3, the unit is "K" and the result is 640 << 10 = 655360.
        number = std::stoll(value, &used);
    } catch (const std::exception&) {
        Malformed(source, line, "\"" + value + "\" is not a size");
    }
    // Only what follows the digits is the unit, so "20 M" gives " M", which matches no unit and is
    // refused.
    const std::string unit = UpperAscii(value.substr(used));
    if (number < 0) Malformed(source, line, "a size cannot be negative");
    if (unit.empty()) return number;
    if (unit == "K" || unit == "KB") return number << 10;
    if (unit == "M" || unit == "MB") return number << 20;
    if (unit == "G" || unit == "GB") return number << 30;
    Malformed(source, line, "\"" + value + "\" is not a size (a number, K, M or G after it)");
}

std::string ReadSettingsFile(const std::string& dosPath, bool& present)
{
    // `present` stays false for a missing file, so the callers fall back to the defaults instead
    // of parsing empty text.
    present = false;
    const std::string host = HostPath(dosPath);
    if (!FileExists(host)) return {};
    std::ifstream in(host, std::ios::binary);
    if (!in) throw ErrorMessage("Cannot read " + dosPath);
    in.seekg(0, std::ios::end);
    // The size is taken by seeking to the end: 1 << 20 is 1048576 bytes. The read then starts
    // again from the beginning.
    if (in.tellg() > kLargestSettingsFile) throw ErrorMessage(dosPath + " is larger than 1 MB; not read.");
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    present = true;
    return text.str();
}

}  // namespace

// Keys are upper case because TEST keys are upper-cased when parsed. LHA has its own entry
// alongside LZH.
std::map<std::string, std::string> DefaultArchiveTests()
{
    return {
        {"ZIP", "unzip -tqq %SOURCE%"},
        {"ARJ", "arj t -y %SOURCE%"},
        {"LZH", "lhasa -t %SOURCE%"},
        {"LHA", "lhasa -t %SOURCE%"},
        {"7Z", "7z t -bd %SOURCE%"},
        {"RAR", "unrar t -idq %SOURCE%"},
    };
}

InflowSettings ParseInflowSettings(const std::string& text, const std::string& source)
{
    InflowSettings settings;
    settings.source = source;
    // Settings are applied in file order, so a later line overrides an earlier one for the same
    // key.
    for (const auto& [number, line] : SettingLines(text)) {
        // Only the first '=' splits the line, so a command or path in the value may itself hold
        // '='.
        const auto equals = line.find('=');
        if (equals == std::string::npos) Malformed(source, number, "no \"=\" in \"" + line + "\"");
        // The key is upper-cased and split into words, so "test  zip" reads as the two words TEST
        // and ZIP.
        const std::vector<std::string> key = Words(UpperAscii(line.substr(0, equals)));
        const std::string value = Trimmed(line.substr(equals + 1), " \t\r");
        if (key.empty()) Malformed(source, number, "no setting before \"=\"");
        // Starting from the default map, a TEST line adds or replaces one extension's command.
        // Emptying a command only drops that extension; the ARCHIVE-TEST switch stays as it is.
        if (key.size() == 2 && key[0] == "TEST") {
            // "TEST ZIP = command"; an empty command turns that test off.
            if (value.empty())
                settings.archiveTests.erase(key[1]);
            else
                settings.archiveTests[key[1]] = value;
            continue;
        }
        if (key.size() != 1) Malformed(source, number, "unknown setting \"" + Trimmed(line.substr(0, equals), " \t\r") + "\"");
        const std::string& name = key[0];
        if (name == "ARCHIVE-TEST") {
            settings.archiveTest = YesNo(value, source, number);
        } else if (name == "SCAN") {
            settings.scan = YesNo(value, source, number);
        } else if (name == "SCAN-COMMAND") {
            if (value.empty()) Malformed(source, number, "SCAN-COMMAND needs a command (or auto)");
            settings.scanCommand = value;
        } else if (name == "DUPLICATES") {
            settings.duplicates = YesNo(value, source, number);
        } else if (name == "LARGEST") {
            settings.largest = ByteCount(value, source, number);
        } else if (name == "REFUSE") {
            // The patterns are separated by blanks. An empty value clears the list, and a later
            // REFUSE line replaces the earlier one instead of adding to it.
            settings.refusedNames = Words(value);
        } else if (name == "REPACK") {
            settings.repack = YesNo(value, source, number);
        } else if (name == "BANNER") {
            settings.banner = value;
        } else if (name == "ZIP-COMMENT") {
            settings.zipComment = value;
        } else if (name == "HOLD") {
            if (value.empty()) Malformed(source, number, "HOLD needs a folder");
            settings.holdFolder = value;
        } else if (name == "BAD") {
            if (value.empty()) Malformed(source, number, "BAD needs a folder");
            settings.badFolder = value;
        } else {
            Malformed(source, number, "unknown setting \"" + name + "\"");
        }
    }
    return settings;
}

// Without the file, every field keeps its default and `source` reads "defaults". Keys a present
// file leaves out keep their defaults as well.
InflowSettings LoadInflowSettings()
{
    bool present = false;
    const std::string text = ReadSettingsFile(kInflowSettingsFile, present);
    if (!present) return InflowSettings{};
    return ParseInflowSettings(text, kInflowSettingsFile);
}

// Parsed, this text gives the same values as the InflowSettings defaults: the TEST lines in it are
// comments.
std::string DefaultInflowSettingsText()
{
    return "; What every file that arrives must pass before it is listed (/I, --tic).\n"
           "; A file that fails goes to the HOLD folder (TIC files to BAD) with a line\n"
           "; in its HOLD.LOG: the time, the file, the test and the reason.\n"
           ";\n"
           "; Archive test: each archiver's own test command, by extension.\n"
           "ARCHIVE-TEST = yes\n"
           "; TEST ZIP = unzip -tqq %SOURCE%\n"
           "; TEST ARJ = arj t -y %SOURCE%\n"
           "; TEST LZH = lhasa -t %SOURCE%\n"
           "; TEST 7Z  = 7z t -bd %SOURCE%\n"
           "; TEST RAR = unrar t -idq %SOURCE%\n"
           ";\n"
           "; Virus scan: exit status 0 clean, 1 infected, anything else a scanner\n"
           "; error (the file is held). auto: clamdscan when its daemon runs, else\n"
           "; clamscan. Any command with %SOURCE% will do.\n"
           "SCAN = no\n"
           "SCAN-COMMAND = auto\n"
           ";\n"
           "; Files whose content is already in the library (CTL/HASHES.JSON).\n"
           "DUPLICATES = no\n"
           ";\n"
           "; Largest file (0: no limit; K, M, G allowed) and refused names.\n"
           "LARGEST = 0\n"
           "REFUSE =\n"
           ";\n"
           "; What a file that passed is given before it is listed; the original goes\n"
           "; into the trash (undo brings it back). REPACK: an archive of another kind\n"
           "; (ARJ, LZH, ...) is packed again as NAME.ZIP. BANNER: a file added to\n"
           "; each zip. ZIP-COMMENT: a text file that becomes each zip's comment.\n"
           "REPACK = no\n"
           "BANNER =\n"
           "ZIP-COMMENT =\n"
           ";\n"
           "HOLD = CTL\\HOLD\n"
           "BAD = CTL\\BAD\n";
}

std::string ScanCommandLine(const std::string& setting)
{
    // A command other than auto is returned as written, untrimmed. The comparison with auto trims
    // and ignores case.
    if (UpperAscii(Trimmed(setting, " \t\r")) != "AUTO") return setting;
    struct stat info {};
    for (const char* socket : {"/run/clamav/clamd.ctl", "/var/run/clamav/clamd.ctl"}) {
        // S_ISSOCK requires an actual socket at one of the two paths; an ordinary file there does
        // not count.
        if (::stat(socket, &info) == 0 && S_ISSOCK(info.st_mode)) return "clamdscan --no-summary --fdpass %SOURCE%";
    }
    return "clamscan --no-summary %SOURCE%";
}

const TicArea* TicAreaTable::Find(const std::string& tag) const
{
    // Tags are stored upper-cased, so a tag in any case finds its area. The pointer refers into
    // `areas` and is valid only while the table is unchanged.
    const auto found = areas.find(UpperAscii(tag));
    return found == areas.end() ? nullptr : &found->second;
}

std::optional<std::string> TicAreaTable::PasswordOf(const std::string& node) const
{
    // The address is looked up upper-cased, and the password comes back exactly as written, case
    // kept.
    const auto found = passwords.find(UpperAscii(node));
    if (found == passwords.end()) return std::nullopt;
    return found->second;
}

TicAreaTable ParseTicAreas(const std::string& text, const std::string& source)
{
    TicAreaTable table;
    for (const auto& [number, line] : SettingLines(text)) {
        const std::vector<std::string> words = Words(line);
        // words[0] always exists because SettingLines never passes on a blank line.
        const std::string kind = UpperAscii(words[0]);
        if (kind == "AREA") {
            // AREA TAG N AREA NAME (the area name may hold blanks).
            if (words.size() < 4) Malformed(source, number, "AREA needs a tag, a directory number and an area");
            TicArea area;
            area.tag = UpperAscii(words[1]);
            try {
                std::size_t used = 0;
                area.directory = std::stol(words[2], &used);
                // Requiring `used` to cover the whole word rejects text such as "2x". A number of
                // zero or less is thrown here so that it gets the same message.
                if (used != words[2].size() || area.directory <= 0) throw std::invalid_argument("");
            } catch (const std::exception&) {
                Malformed(source, number, "\"" + words[2] + "\" is not a directory number");
            }
            // Cuts off the first three words (AREA, the tag, the number) by trimming and then
            // dropping up to the next blank; when no blank is left, the min of npos and the size
            // leaves the text empty. "AREA NEWS 3 FIDO NET" leaves "FIDO NET", inner blanks kept.
            std::string rest = line;
            for (int skip = 0; skip < 3; ++skip) {
                rest = Trimmed(rest, " \t\r");
                rest = rest.substr(std::min(rest.size(), rest.find_first_of(" \t")));
            }
            area.area = UpperAscii(Trimmed(rest, " \t\r"));
            // A second AREA line for the same tag is an error. A repeated NODE line, by contrast,
            // replaces the earlier password.
            if (!table.areas.emplace(area.tag, area).second)
                Malformed(source, number, "the area tag " + area.tag + " is mapped twice");
        } else if (kind == "NODE") {
            if (words.size() != 3) Malformed(source, number, "NODE needs an address and a password");
            table.passwords[UpperAscii(words[1])] = words[2];
        } else {
            Malformed(source, number, "a line begins with AREA or NODE, not \"" + words[0] + "\"");
        }
    }
    return table;
}

TicAreaTable LoadTicAreas()
{
    bool present = false;
    const std::string text = ReadSettingsFile(kTicAreasFile, present);
    return present ? ParseTicAreas(text, kTicAreasFile) : TicAreaTable{};
}

// Every line is a comment, so parsing this text gives an empty table.
std::string DefaultTicAreasText()
{
    return "; File echoes (corvane --tic INBOUND): where the files of each area go,\n"
           "; and the password each sending node must give in its TIC files.\n"
           ";\n"
           "; AREA <tag> <directory number> <area of the library>\n"
           ";   AREA NODEDIFF 2 FIDONET\n"
           "; NODE <address> <password>\n"
           ";   NODE 2:123/456 SECRET\n"
           "; A TIC whose area has no AREA line, or whose node has a NODE line and\n"
           "; gives another password or none, goes with its file to the BAD folder\n"
           "; of CTL/INFLOW.CFG.\n";
}

bool MatchesPattern(const std::string& pattern, const std::string& name)
{
    // Iterative wildcard match with one back-track point for '*'.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    // A '*' records its position and the name index at that point. On a later mismatch the match
    // restarts just after the last '*', which then takes one more name character. "*.ZIP" against
    // "a.zip": the '*' is saved, 'a' fails against '.', the match resumes at name index 1, and the
    // rest matches ignoring case.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string InflowFolderHost(const std::string& setting)
{
    std::string host = HostPath(setting);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    return host;
}
