/*
 * Builds a fixed demonstration library: it writes plain files and archives to disk, then the
 * tables that describe them (disks, areas, one listing per directory, the CD-ROM catalogue and the
 * download queue). The data are constexpr arrays linked by position and by name: entries point
 * into kDirectories by index, directories point into kDisks, and kStale and kDownloads match by
 * file and listing name. DemoBuilder::Build checks the data first and then writes the files,
 * recording each real size in sizes_. Only after that does it write the tables, whose sizes come
 * from sizes_. Entries marked kMissing or kUnlisted make listings and files disagree. BuildDemo
 * stops early when archivers are missing, and DemoDriveMap maps the CD-ROM's drive letter to the
 * host folder that holds its files.
 */
#include "tools/setup/demo.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "library/tables.h"
#include "tools/setup/library.h"
#include "tools/setup/tools.h"

namespace {

// ---------------------------------------------------------------- data ---

struct DemoDisk {
    const char* name;
    const char* drive;    // "" = no drive letter: directories use host paths
    // Written to the disk table as "T" or "F".
    bool online;
    // Decides where a directory's files go on this machine and whether its DIRPATH is a host path
    // or a DOS path (see HostFolder and DirPath).
    bool cdrom;
    // Written to the disk table; the CD-ROM's number also goes into the catalogue index row.
    int number;
};

// The order is fixed: kMain, kCd and kOld below are positions in this array, and
// DemoDirectory::disk holds one of them.
constexpr DemoDisk kDisks[] = {
    {"MAIN", "", true, false, 1},
    {"CD001", "E", true, true, 101},
    {"OLDDISK", "", false, false, 2},
};
constexpr int kMain = 0, kCd = 1, kOld = 2;
constexpr const char* kCdCatalog = "CD000101";   // DISKINFO table of CD001

// Each name gets a row in the area-name table, a table AREAS/<name>.DBF and a folder
// EXPORT/<name>.
constexpr const char* kAreas[] = {"GAMES", "UTILS", "CDROM"};

struct DemoDirectory {
    // Must equal one of kAreas exactly: WriteAreas matches by string, so a directory with any
    // other area appears in no area table.
    const char* area;
    // Name of the directory's listing table; kDownloads refers to directories by this name.
    const char* dirFile;
    int disk;
    // Under FILES/ for the hard disks; on the CD the DOS path without drive.
    const char* folder;
    const char* description;
    const char* header;   // comment lines, '\n' between them
};

// A comment line of box-drawing characters (code page 437), as boards use.
#define RULE "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
             "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"

// DemoEntry::directory holds positions in this array, so inserting or reordering directories moves
// entries into other listings.
constexpr DemoDirectory kDirectories[] = {
    {"GAMES", "GAME0001.DBF", kMain, "GAMES/ARCADE/", "Arcade and action games",
     "  ARCADE AND ACTION GAMES\n  Every upload is checked before it is listed.\n" RULE},
    {"GAMES", "GAME0002.DBF", kMain, "GAMES/ADVENT/", "Adventure and role-playing games",
     "  ADVENTURES - text, graphics and role-playing\n" RULE},
    {"GAMES", "GAME0003.DBF", kMain, "GAMES/PUZZLE/", "Puzzles, cards and board games",
     "  PUZZLES, CARD AND BOARD GAMES"},
    {"GAMES", "GAME0004.DBF", kMain, "GAMES/SPORTS/", "Sports and simulation",
     "  SPORTS AND SIMULATION\n  Flight simulators are in the CD-ROM area."},
    {"UTILS", "UTIL0001.DBF", kMain, "UTILS/ARCHIVE/", "Archivers and compression tools",
     "  ARCHIVERS - you need one of these to unpack the files of this board\n" RULE},
    {"UTILS", "UTIL0002.DBF", kMain, "UTILS/DISK/", "Disk and file utilities",
     "  DISK AND FILE UTILITIES"},
    {"UTILS", "UTIL0003.DBF", kMain, "UTILS/EDITORS/", "Text editors and viewers",
     "  TEXT EDITORS AND VIEWERS"},
    {"UTILS", "UTIL0004.DBF", kMain, "UTILS/COMMS/", "Communications and BBS doors",
     "  COMMUNICATIONS, TERMINALS AND BBS DOORS\n  Doors run under the board's DOOR.SYS."},
    {"UTILS", "UTIL0005.DBF", kOld, "OLD/", "Old uploads (off-line disk)",
     "  OLD UPLOADS - ask the sysop to mount this disk"},
    {"CDROM", "CDRM0001.DBF", kCd, "\\PCSIG\\GAMES\\", "PC-SIG CD-ROM: games",
     "  PC-SIG LIBRARY ON CD-ROM - GAMES"},
    {"CDROM", "CDRM0002.DBF", kCd, "\\PCSIG\\UTILS\\", "PC-SIG CD-ROM: utilities",
     "  PC-SIG LIBRARY ON CD-ROM - UTILITIES"},
    {"CDROM", "CDRM0003.DBF", kCd, "\\PCSIG\\DOCS\\", "PC-SIG CD-ROM: documents",
     "  PC-SIG LIBRARY ON CD-ROM - DOCUMENTS"},
};

// Besides choosing between a plain file and an archive, the form picks the archiver (KindOf) and
// the description member. That member is upper-case FILE_ID.DIZ or lower-case file_id.diz, and for
// kZipNone it is a README.TXT instead.
enum class Form {
    kPlain,     // an ordinary file of `bytes` bytes
    kZip, kZipLow, kZipNone,   // archives with FILE_ID.DIZ, file_id.diz, or none
    kArj, kArjLow,
    kLzh, kLzhLow,
};
// kMissing entries get a listing row but no file; kUnlisted entries get a file but no listing row,
// though on the CD they still go into the catalogue.
enum class Where { kListed, kMissing, kUnlisted };   // listed without file / file not listed
// These values are stored as the entry type of a listing row; continuation lines of a description
// use 2 (see WriteListing).
constexpr int kComment = 0, kShown = 1, kHidden = -1;

struct DemoEntry {
    int directory;        // index into kDirectories
    int kind;             // kShown, kHidden, or kComment (text = the comment)
    // Null only for comments; otherwise it is both the file's name in its folder and the key that
    // kStale matches.
    const char* name;
    const char* date;     // YYYYMMDD
    int bytes;            // plain files; the payload of an archive
    Form form;
    Where where;
    // Null for comments and unlisted entries. Every listed file entry needs one, because
    // WriteListing appends it to the first description line; at most kOwnerWidth characters.
    const char* owner;
    int downloads;
    const char* text;     // description lines of at most 45 characters
};

// Within a directory, this order is the listing order, and comment entries sit between files at
// their place here.
constexpr DemoEntry kEntries[] = {
    // GAMES / arcade
    {0, kShown, "DOOMSDAY.ZIP", "19940312", 48000, Form::kZip, Where::kListed, "Alan Smithee", 42,
     "Doomsday Invaders 2.1 - shoot the aliens\nbefore they reach the city. 256 colour VGA,\n"
     "Sound Blaster music. Shareware, $15."},
    {0, kShown, "PACMAN3.ARJ", "19930705", 30000, Form::kArj, Where::kListed, "Betty Boop", 17,
     "Pac-Man III: the classic maze game with new\nlevels and a level editor."},
    {0, kComment, nullptr, nullptr, 0, Form::kPlain, Where::kListed, nullptr, 0,
     "  --- Registered versions below this line ---"},
    {0, kShown, "TETRIS40.LZH", "19920211", 20000, Form::kLzh, Where::kListed, "Carl Carlsson", 88,
     "Tetris 4.0 for EGA and VGA. Falling blocks,\nhigh score table, two-player mode."},
    {0, kShown, "ROCKET.EXE", "19911120", 30000, Form::kPlain, Where::kMissing, "Dora Explorer", 3,
     "Rocket Lander - land on the moon without\ncrashing. Joystick or keyboard."},
    {0, kHidden, "SECRET.ZIP", "19950101", 9000, Form::kZipLow, Where::kListed, "Sysop", 0,
     "Beta of the next Doomsday episode.\nHidden until its release."},
    {0, kShown, "ASTEROID.ZIP", "19950214", 25000, Form::kZip, Where::kUnlisted, nullptr, 0,
     "Asteroid Miner 1.0 - mine the belt, dodge\nthe rocks. Needs a 386 and VGA."},
    // GAMES / adventure
    {1, kShown, "ZORKDEMO.ZIP", "19940801", 15000, Form::kZipLow, Where::kListed, "Eve Online", 5,
     "Text adventure demo: explore the great\nunderground empire. Three rooms only."},
    {1, kShown, "QUEST2.ARJ", "19930315", 60000, Form::kArjLow, Where::kListed, "Frank Zappa", 12,
     "Quest for the Lost Crown part 2. Point and\nclick adventure, 640x480, mouse required.\n"
     "Saved games from part 1 carry over."},
    {1, kHidden, "DUNGEON.LZH", "19920909", 35000, Form::kLzhLow, Where::kListed, "Gina Lollo", 31,
     "Dungeon of Doom: a rogue-like game with 26\nlevels, random maps, save anywhere."},
    {1, kShown, "HINTS.TXT", "19940101", 2048, Form::kPlain, Where::kListed, "Frank Zappa", 9,
     "Hints for Quest for the Lost Crown 1 and 2."},
    {1, kShown, "MAPS.TXT", "19940105", 4096, Form::kPlain, Where::kUnlisted, nullptr, 0, ""},
    // GAMES / puzzles
    {2, kShown, "CHESS21.ZIP", "19940420", 40000, Form::kZip, Where::kListed, "Hans Gruber", 64,
     "Chess 2.1 - plays a decent game at ten\nlevels, reads PGN files, prints boards.\n"
     "Menus in English, Fran\x87" "ais and Espa\xA4ol."},
    {2, kShown, "SOLITR.EXE", "19930630", 23000, Form::kPlain, Where::kListed, "Ida Lupino", 20,
     "Klondike solitaire with mouse support."},
    {2, kShown, "MINES.ZIP", "19931010", 12000, Form::kZipNone, Where::kListed, "Jack Reacher", 7,
     "Minesweeper clone (no FILE_ID.DIZ inside)."},
    {2, kShown, "SUDOKU.ARJ", "19950301", 18000, Form::kArj, Where::kUnlisted, nullptr, 0,
     "Number puzzles: 500 grids in four levels,\npencil marks and undo."},
    // GAMES / sports
    {3, kShown, "GOLF18.ZIP", "19940615", 52000, Form::kZip, Where::kListed, "Kim Basinger", 11,
     "Eighteen holes of VGA golf with wind, slope\nand a course designer."},
    {3, kShown, "PINBALL.LZH", "19930202", 26000, Form::kLzh, Where::kListed, "Lara Croft", 25,
     "Pinball: four tables, tilt and multi-ball."},
    {3, kShown, "FOOTBALL.EXE", "19920101", 40000, Form::kPlain, Where::kMissing, "Mike Tyson", 2,
     "American football manager, season 1991."},
    // UTILS / archivers
    {4, kShown, "PKZ204G.EXE", "19930201", 202574, Form::kPlain, Where::kListed, "PKWARE Inc", 512,
     "PKZIP 2.04g - the standard ZIP archiver.\nSelf-extracting: run it in an empty folder."},
    {4, kShown, "ARJ241A.EXE", "19940312", 95000, Form::kPlain, Where::kListed, "Robert Jung", 230,
     "ARJ 2.41a archiver. Multi-volume archives,\nstrong compression, self-extracting\n"
     "archives and a built-in file manager."},
    {4, kComment, nullptr, nullptr, 0, Form::kPlain, Where::kListed, nullptr, 0,
     "  Freeware:"},
    {4, kShown, "LHA255.EXE", "19921219", 40000, Form::kPlain, Where::kListed, "Haruyasu Yoshizaki", 99,
     "LHA 2.55 - LZH archiver. Freeware."},
    // UTILS / disk
    {5, kShown, "DISKED.ZIP", "19940909", 33000, Form::kZip, Where::kListed, "Norton Fan", 14,
     "Disk sector editor: view and patch any\nsector, FAT and directory views."},
    {5, kShown, "UNDEL.EXE", "19920404", 14000, Form::kPlain, Where::kMissing, "Oscar Wilde", 1,
     "Undelete for FAT disks."},
    {5, kShown, "FDFORMAT.ZIP", "19930808", 21000, Form::kZipLow, Where::kUnlisted, nullptr, 0,
     "FDFORMAT 1.8 - format floppies to 1.72 MB\nand more."},
    // UTILS / editors
    {6, kShown, "QEDIT3.ZIP", "19940202", 70000, Form::kZip, Where::kListed, "Paula Abdul", 77,
     "QEdit 3.0 - fast programmer's editor with\nmacros, windows and column blocks."},
    {6, kHidden, "VIEWER.LZH", "19930303", 16000, Form::kLzh, Where::kListed, "Quentin Blake", 4,
     "List-style file viewer with search."},
    {6, kShown, "TEXTED.EXE", "19911111", 9000, Form::kPlain, Where::kListed, "Rita Hayworth", 6,
     "Tiny text editor, 9 KB, for boot floppies."},
    // UTILS / comms
    {7, kShown, "TELIX351.ZIP", "19940101", 110000, Form::kZip, Where::kListed, "Sam Spade", 301,
     "Telix 3.51 terminal: Zmodem, scripts,\ndialing directory, ANSI and VT102."},
    {7, kShown, "DOORKIT.ARJ", "19930606", 27000, Form::kArj, Where::kListed, "Tina Turner", 8,
     "Door kit: write BBS doors in C, DOOR.SYS\nand DORINFO1.DEF drop files."},
    {7, kShown, "BBSLIST.TXT", "19950305", 6000, Form::kPlain, Where::kListed, "Sysop", 150,
     "List of boards in the 555 area code."},
    {7, kShown, "ZMODEM.LZH", "19920707", 19000, Form::kLzhLow, Where::kUnlisted, nullptr, 0,
     "DSZ Zmodem file transfer protocol driver."},
    // UTILS / old uploads (off-line disk)
    {8, kShown, "OLDSTUFF.ZIP", "19900101", 8000, Form::kZip, Where::kListed, "Uma Thurman", 0,
     "Assorted old programs from 1989."},
    {8, kShown, "README.TXT", "19900102", 1000, Form::kPlain, Where::kListed, "Sysop", 0,
     "What is on this disk."},
    // CD-ROM / games
    {9, kShown, "CDGAME1.ZIP", "19920310", 24000, Form::kZip, Where::kListed, "PC-SIG", 13,
     "Space Trader - buy low, sell high between\nfifty star systems."},
    {9, kShown, "CDGAME2.ZIP", "19920311", 22000, Form::kZipLow, Where::kListed, "PC-SIG", 9,
     "Word Hunt: find words in a 15 by 15 grid."},
    {9, kShown, "CDGONE.ZIP", "19920312", 10000, Form::kZip, Where::kMissing, "PC-SIG", 0,
     "Listed, but not on this CD-ROM."},
    {9, kShown, "CDEXTRA.ZIP", "19920313", 11000, Form::kZip, Where::kUnlisted, nullptr, 0,
     "Backgammon for two players or against the\ncomputer."},
    // CD-ROM / utilities
    {10, kShown, "CDUTIL1.ARJ", "19920401", 30000, Form::kArj, Where::kListed, "PC-SIG", 21,
     "Batch file tools: menus, prompts and beeps\nfor your AUTOEXEC.BAT."},
    {10, kShown, "CDUTIL2.LZH", "19920402", 17000, Form::kLzh, Where::kListed, "PC-SIG", 6,
     "Directory sorter and tree printer."},
    // CD-ROM / documents
    {11, kShown, "MANUAL.TXT", "19920501", 30000, Form::kPlain, Where::kListed, "PC-SIG", 40,
     "How to use the PC-SIG library CD-ROM."},
    {11, kShown, "FAQ.TXT", "19920502", 5000, Form::kPlain, Where::kUnlisted, nullptr, 0, ""},
};

// Entries whose listed size and date are out of date, for the check to fix.
struct StaleEntry {
    const char* name;
    // Replaces the kilobytes WriteListing would compute from the real file.
    int listedKb;
    const char* listedDate;
};
// Matched by exact file name across all directories. The file itself keeps its real size and date;
// only the listing row differs, so GOLF18.ZIP is listed as 1 kB dated 19940101.
constexpr StaleEntry kStale[] = {
    {"GOLF18.ZIP", 1, "19940101"},
    {"QEDIT3.ZIP", 68, "19940202"},
};

// The board's download queue: listing file and downloaded file.
struct QueuedDownload {
    const char* dirFile;
    const char* name;
};
// Written to the queue table row for row as they stand, with the duplicate and the unlisted name
// included.
constexpr QueuedDownload kDownloads[] = {
    {"GAME0001.DBF", "DOOMSDAY.ZIP"},
    {"GAME0001.DBF", "DOOMSDAY.ZIP"},
    {"UTIL0001.DBF", "PKZ204G.EXE"},
    {"UTIL0001.DBF", "pkz204g.exe"},   // differs in case: not counted
    {"GAME0002.DBF", "NOSUCH.ZIP"},    // not listed: dropped
    {"CDRM0001.DBF", "CDGAME1.ZIP"},
};

// Longest description line of a file entry; the first line is padded to this width before the
// owner is added.
constexpr std::size_t kLineWidth = 45;
constexpr std::size_t kOwnerWidth = 30;
// Longest comment or header line; it equals the first row's 45 + 1 + 30 characters.
constexpr std::size_t kCommentWidth = 76;

// -------------------------------------------------------------- helpers ---

std::vector<std::string> Lines(const char* text)
{
    std::vector<std::string> lines;
    std::string_view rest(text);
    // The '\n' itself is dropped. An empty text gives no lines and a trailing '\n' adds no empty
    // line, so "a\nb\n" gives {"a", "b"}.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

std::string Padded(std::string text, std::size_t width)
{
    // Only ever lengthens: text longer than width comes back whole, and "AB" padded to 4 gives "AB
    // ".
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

// Deterministic filler: printable text, so a viewer shows something.
std::string Filler(const std::string& name, std::size_t bytes)
{
    // One CRLF-ended line is repeated and the result cut to exactly bytes, so the last line may
    // end part-way; zero bytes gives an empty file.
    const std::string line = "This is " + name + ", a file of the Corvane demo library.\r\n";
    std::string content;
    content.reserve(bytes);
    while (content.size() < bytes) content += line;
    content.resize(bytes);
    return content;
}

// Pseudo-random bytes: an archive payload that does not shrink, so an
// archive's size is close to the program it carries.
std::string Payload(const std::string& name, std::size_t bytes)
{
    std::uint32_t state = 2166136261u;
    // The name's bytes are folded into the seed by xor and multiply, so each name gets its own
    // stream and every build produces the same bytes.
    for (const char c : name) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string content(bytes, '\0');
    for (char& c : content) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top eight bits of the next state of a linear congruential step.
        c = static_cast<char>(state >> 24);
    }
    return content;
}

std::string DizText(const DemoEntry& entry)
{
    std::string text;
    // CRLF after every line; an empty text gives an empty description member.
    for (const std::string& line : Lines(entry.text)) text += line + "\r\n";
    return text;
}

bool IsArchive(Form form) { return form != Form::kPlain; }

ArchiveKind KindOf(Form form)
{
    // Forms not named below (kZip, kZipLow, kZipNone, and kPlain too) become ZIP; WriteFiles only
    // calls this for archives.
    switch (form) {
    case Form::kArj:
    case Form::kArjLow: return ArchiveKind::kArj;
    case Form::kLzh:
    case Form::kLzhLow: return ArchiveKind::kLzh;
    default: return ArchiveKind::kZip;
    }
}

std::vector<ArchiveMember> MembersOf(const DemoEntry& entry)
{
    const std::string name(entry.name);
    // The base stops at the first dot, so "PACMAN3.ARJ" carries PACMAN3.EXE; a name without a dot
    // is used whole.
    const std::string base = name.substr(0, name.find('.'));
    std::vector<ArchiveMember> members;
    switch (entry.form) {
    case Form::kZip:
    case Form::kArj:
    case Form::kLzh:
        members.push_back({"FILE_ID.DIZ", DizText(entry)});
        break;
    case Form::kZipLow:
    case Form::kArjLow:
    case Form::kLzhLow:
        members.push_back({"file_id.diz", DizText(entry)});
        break;
    // kZipNone gets a 600-byte README.TXT in place of a description member.
    default:
        members.push_back({"README.TXT", Filler("README.TXT", 600)});
        break;
    }
    // The program member is entry.bytes of bytes that do not compress, so the archive ends up a
    // little larger than entry.bytes.
    members.push_back({base + ".EXE", Payload(base + ".EXE", static_cast<std::size_t>(entry.bytes))});
    return members;
}

// Rounds up to whole kilobytes and caps at 9999: 202574 bytes gives (202574 + 1023) / 1024 = 198,
// and 0 gives 0.
long Kilobytes(long long bytes) { return static_cast<long>(std::min<long long>((bytes + 1023) / 1024, 9999)); }

const DemoDirectory& DirectoryOf(const DemoEntry& entry) { return kDirectories[entry.directory]; }

std::string DosFolderToHost(const char* dosFolder)
{
    // Assumes a leading backslash: "\A\B\" becomes "A/B/".
    std::string host(dosFolder + 1);   // drop the leading backslash
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

// Where a directory's files are on this machine, and what its DIRPATH says.
std::string HostFolder(const Library& library, const DemoDirectory& directory)
{
    // CD directories live under CDROM/ in the library root, at their DOS path turned into a host
    // path; other directories live under FILES/ plus their folder.
    if (kDisks[directory.disk].cdrom) return library.Root() + "CDROM/" + DosFolderToHost(directory.folder);
    return library.Root() + "FILES/" + directory.folder;
}

std::string DirPath(const Library& library, const DemoDirectory& directory)
{
    if (kDisks[directory.disk].cdrom) return directory.folder;   // with drive E: from the disk table
    // Hard-disk directories have no drive letter, so their DIRPATH is the full host folder.
    return HostFolder(library, directory);
}

// ------------------------------------------------------------- building ---

class DemoBuilder {
public:
    // Keeps a reference, so the library must outlive the builder.
    explicit DemoBuilder(const Library& library) : library_(library) {}

    void Build()
    {
        // The order matters: the data are checked before anything is written, and the files come
        // before the tables because listing and catalogue sizes are read from sizes_, which
        // WriteFiles fills.
        CheckData();
        WriteFiles();
        WriteDisks();
        WriteAreas();
        // One listing per directory; the index is what entries compare their directory field with.
        for (std::size_t d = 0; d < std::size(kDirectories); ++d) WriteListing(d);
        WriteCatalog();
        WriteDownloads();
    }

private:
    // Catches mistakes in the tables above before anything is written.
    void CheckData() const
    {
        for (const DemoEntry& entry : kEntries) {
            for (const std::string& line : Lines(entry.text)) {
                // Comment entries may be as wide as a whole row; file descriptions only as wide as
                // their first-line column.
                const std::size_t width = entry.kind == kComment ? kCommentWidth : kLineWidth;
                if (line.size() > width) throw ErrorMessage("Demo line too long: " + line);
            }
            // Owners are null for comments and unlisted entries, so those are skipped.
            if (entry.owner != nullptr && std::string_view(entry.owner).size() > kOwnerWidth)
                throw ErrorMessage(std::string("Demo owner too long: ") + entry.owner);
        }
        // Headers become comment rows, so they share the comment width.
        for (const DemoDirectory& directory : kDirectories)
            for (const std::string& line : Lines(directory.header))
                if (line.size() > kCommentWidth) throw ErrorMessage("Demo header too long: " + line);
    }

    void WriteFiles()
    {
        // Every folder is made first, including OLD/ on the off-line disk, before any file is put
        // in one.
        for (const DemoDirectory& directory : kDirectories) MakeFolder(HostFolder(library_, directory));
        for (const DemoEntry& entry : kEntries) {
            // Comments have no file, and kMissing entries get none, so their listing rows point at
            // nothing.
            if (entry.kind == kComment || entry.where == Where::kMissing) continue;
            const std::string path = HostFolder(library_, DirectoryOf(entry)) + entry.name;
            if (IsArchive(entry.form))
                MakeArchive(KindOf(entry.form), path, MembersOf(entry), library_.TempFolder(), entry.date);
            else
                WriteDatedFile(path, Filler(entry.name, static_cast<std::size_t>(entry.bytes)), entry.date);
            // Records the size on disk, since an archive differs from its payload size; SizeOf
            // looks it up by the same path.
            sizes_[path] = FileSize(path);
        }
        // The folders a board's export needs, one per area.
        for (const char* area : kAreas) MakeFolder(std::string("EXPORT/") + area);
    }

    long long SizeOf(const DemoEntry& entry) const
    {
        // Keyed by the same host path WriteFiles used. kMissing entries have no file and fall back
        // to entry.bytes, so ROCKET.EXE's 30000 bytes are listed as (30000 + 1023) / 1024 = 30 kB.
        const auto found = sizes_.find(HostFolder(library_, DirectoryOf(entry)) + entry.name);
        return found != sizes_.end() ? found->second : entry.bytes;
    }

    void WriteDisks() const
    {
        // The disk table is opened rather than made with CreateTable, and gets one row per disk in
        // kDisks order.
        Database table(Library::kDiskNames);
        table.Open();
        for (const DemoDisk& disk : kDisks) {
            table.AppendBlank();
            Put(table, kDiskNameField, disk.name);
            Put(table, kDriveLetterField, disk.drive);
            Put(table, kOnlineField, disk.online ? "T" : "F");
            Put(table, kCdRomField, disk.cdrom ? "T" : "F");
            PutNumber(table, kDiskNumberField, disk.number);
        }
        table.Close();
    }

    void WriteAreas() const
    {
        Database names(Library::kAreaNames);
        names.Open();
        // One Database object is reused: each area's table is created into it, filled and closed
        // before the next area.
        Database area;
        for (const char* areaName : kAreas) {
            names.AppendBlank();
            Put(names, kAreaNameField, areaName);
            CreateTable(area, std::string("AREAS/") + areaName + ".DBF", AreaLayout());
            for (const DemoDirectory& directory : kDirectories) {
                // Directories keep their kDirectories order within an area.
                if (std::string_view(directory.area) != areaName) continue;
                area.AppendBlank();
                Put(area, kDirFileField, directory.dirFile);
                // The disk is named by name, which is also the key the disk table holds.
                Put(area, kDirPathField, DirPath(library_, directory));
                Put(area, kDirDescriptionField, directory.description);
                Put(area, kDiskNameField, kDisks[directory.disk].name);
            }
            area.Close();
        }
        names.Close();
    }

    void WriteListing(std::size_t index) const
    {
        const DemoDirectory& directory = kDirectories[index];
        Database listing;
        // Header lines come first as comment rows, then this directory's entries in kEntries
        // order.
        CreateTable(listing, ListingFolder(directory.dirFile) + directory.dirFile, ListingLayout());
        for (const std::string& line : Lines(directory.header)) AppendComment(listing, line);
        for (const DemoEntry& entry : kEntries) {
            // Unlisted entries get no row at all; kMissing ones are listed like any other.
            if (entry.directory != static_cast<int>(index) || entry.where == Where::kUnlisted) continue;
            if (entry.kind == kComment) {
                AppendComment(listing, entry.text);
                continue;
            }
            const std::vector<std::string> lines = Lines(entry.text);
            // The measured size in kilobytes is used unless kStale names the file. The loop does
            // not stop at a match, so a later duplicate in kStale would win.
            long kilobytes = Kilobytes(SizeOf(entry));
            std::string date = entry.date;
            for (const StaleEntry& stale : kStale) {
                if (std::string_view(stale.name) != entry.name) continue;
                kilobytes = stale.listedKb;
                date = stale.listedDate;
            }
            // An empty first line is padded all the same, so the owner keeps its columns.
            listing.AppendBlank();
            // entry.kind is the row type as it stands, so hidden files are stored as -1.
            PutNumber(listing, kEntryTypeField, entry.kind);
            Put(listing, kDosNameField, entry.name);
            PutNumber(listing, kSizeField, kilobytes);
            Put(listing, kDateField, date);
            PutNumber(listing, kDownloadCountField, entry.downloads);
            // First line in 1-45, a blank, the owner in 47-76.
            Put(listing, kDescriptionField,
                Padded(lines.empty() ? "" : lines.front(), kLineWidth) + " " + entry.owner);
            // Each further description line is a row of its own, with type 2 and only a
            // description: DOOMSDAY.ZIP's three lines give one file row and two such rows.
            for (std::size_t i = 1; i < lines.size(); ++i) {
                listing.AppendBlank();
                PutNumber(listing, kEntryTypeField, 2);
                Put(listing, kDescriptionField, lines[i]);
            }
        }
        listing.Close();
    }

    // Comment rows carry type kComment (0) and only a description; the text is not measured here,
    // since CheckData already did that.
    static void AppendComment(Database& listing, const std::string& text)
    {
        listing.AppendBlank();
        PutNumber(listing, kEntryTypeField, kComment);
        Put(listing, kDescriptionField, text);
    }

    // The board's catalogue of the CD-ROM: every file that is on the disc.
    void WriteCatalog() const
    {
        // One index row says where the CD-ROM's catalogue is: drive letter and disk number from
        // kDisks, table name kCdCatalog.
        Database index(Library::kCatalogIndex);
        index.Open();
        index.AppendBlank();
        Put(index, kCatalogDriveField, kDisks[kCd].drive);
        PutNumber(index, kCatalogDiskField, kDisks[kCd].number);
        Put(index, kCatalogTableField, kCdCatalog);
        index.Close();

        Database catalog;
        CreateTable(catalog, std::string(Library::kCatalogFolder) + kCdCatalog + ".DBF", CatalogLayout());
        for (const DemoEntry& entry : kEntries) {
            const DemoDirectory& directory = DirectoryOf(entry);
            // Every CD entry that has a file goes in, unlisted ones included; kMissing ones stay
            // out because they are not on the disc.
            if (entry.kind == kComment || entry.where == Where::kMissing || directory.disk != kCd) continue;
            catalog.AppendBlank();
            Put(catalog, kCatalogPathField, directory.folder);
            Put(catalog, kCatalogFileField, entry.name);
            // Sizes here are in bytes, not the kilobytes of a listing, and the date is the real
            // one; kStale does not apply.
            PutNumber(catalog, kSizeField, static_cast<long>(SizeOf(entry)));
            Put(catalog, kDateField, entry.date);
        }
        catalog.Close();
    }

    static void WriteDownloads()
    {
        Database queue(Library::kDownloads);
        queue.Open();
        for (const QueuedDownload& download : kDownloads) {
            queue.AppendBlank();
            Put(queue, kQueueListingField, download.dirFile);
            Put(queue, kDosNameField, download.name);
        }
        queue.Close();
    }

    const Library& library_;
    // Host path to size on disk. WriteFiles fills it and SizeOf reads it, and it stays empty until
    // WriteFiles has run.
    std::map<std::string, long long> sizes_;
};

}  // namespace

void BuildDemo(const Library& library)
{
    // A non-empty result is thrown as the error text, before any folder or table is written.
    const std::string missing = MissingArchivers();
    if (!missing.empty()) throw ErrorMessage(missing);
    DemoBuilder(library).Build();
}

std::string DemoDriveMap(const Library& library)
{
    // Maps the CD-ROM's drive letter to the folder HostFolder puts CD files in. With a root of
    // "/lib/" this gives "E=/lib/CDROM", so "\A\" on drive E is /lib/CDROM/A/.
    return std::string(kDisks[kCd].drive) + "=" + library.Root() + "CDROM";
}
