// The settings of the inflow: which tests a file that arrives (an upload
// that /I finds, a file a TIC brings) must pass before it is listed, where
// a file that fails is held, and how the areas of file echoes map to the
// library's directories. Two text files under CTL/, made by corvane-setup
// and described in docs/tables.md: CTL/INFLOW.CFG ("KEY = value" lines)
// and CTL/TICAREAS.CFG (AREA and NODE lines). A library without them has
// the defaults: the archive test on, every other test off.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kInflowSettingsFile = "CTL\\INFLOW.CFG";
inline constexpr const char* kTicAreasFile = "CTL\\TICAREAS.CFG";

// Where files that fail wait for the operator, relative to the home.
inline constexpr const char* kDefaultHoldFolder = "CTL\\HOLD";
inline constexpr const char* kDefaultBadFolder = "CTL\\BAD";
// The line per held or refused file, inside the hold and bad folders.
inline constexpr const char* kHoldLogName = "HOLD.LOG";

// The scan command "auto" stands for: clamdscan when the daemon's socket
// is there, else clamscan.
inline constexpr const char* kAutoScanCommand = "auto";

// The archive tests of a new library, and of one whose settings name none.
std::map<std::string, std::string> DefaultArchiveTests();

struct InflowSettings {
    bool archiveTest = true;
    // Test command per archive extension (upper case), with %SOURCE%. A
    // command whose program is not installed is passed over.
    std::map<std::string, std::string> archiveTests = DefaultArchiveTests();
    bool scan = false;
    std::string scanCommand = kAutoScanCommand;
    bool duplicates = false;
    long long largest = 0;                  // bytes; 0: no limit
    std::vector<std::string> refusedNames;  // patterns, '*' and '?', case-blind
    // What a file that passed is given before it is listed (all off by
    // default): an archive of another kind packed again as a zip, a banner
    // file added to a zip, a zip's comment set from a text file. The files
    // are named relative to the home or absolute.
    bool repack = false;
    std::string banner;
    std::string zipComment;
    std::string holdFolder = kDefaultHoldFolder;
    std::string badFolder = kDefaultBadFolder;
    // Where the settings came from, for messages.
    std::string source = "defaults";
};

// Reads CTL/INFLOW.CFG; the defaults when it is missing. A line that
// cannot be read throws ErrorMessage naming the file, the line and why.
InflowSettings LoadInflowSettings();
// The same from text (tests, corvane-setup's check of what it writes).
InflowSettings ParseInflowSettings(const std::string& text, const std::string& source);

// The commented settings file corvane-setup writes for a new library.
std::string DefaultInflowSettingsText();

// "auto" resolved: clamdscan when its daemon's socket exists, else clamscan.
std::string ScanCommandLine(const std::string& setting);

// One area of file echoes: the tag of the TIC's Area line and the
// directory its files go to.
struct TicArea {
    std::string tag;    // upper case
    std::string area;   // the library's area name
    long directory = 0;
};

struct TicAreaTable {
    std::map<std::string, TicArea> areas;          // by upper-case tag
    std::map<std::string, std::string> passwords;  // by node address (as written, upper case) -> password
    // The area of a tag (any case); null when not mapped.
    const TicArea* Find(const std::string& tag) const;
    // The password of a node, when one is set.
    std::optional<std::string> PasswordOf(const std::string& node) const;
};

// Reads CTL/TICAREAS.CFG; an empty table when it is missing. A malformed
// line throws ErrorMessage naming it.
TicAreaTable LoadTicAreas();
TicAreaTable ParseTicAreas(const std::string& text, const std::string& source);
std::string DefaultTicAreasText();

// '*' and '?' matched against `name`, ignoring the case of ASCII letters.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// The host folder of a hold or bad folder setting (relative to the home
// or absolute), without a trailing '/'.
std::string InflowFolderHost(const std::string& setting);
