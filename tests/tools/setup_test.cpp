// corvane-setup: the empty library, the demo library read by independent
// DBF readers and by our own engine, and the archiver templates run on the
// demo's real archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/platform.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ReadFile;

// Each char is passed to toupper as unsigned char, because a negative char value is undefined
// behaviour for toupper.
std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A scratch folder that is not made current, as a path.
struct TempDir {
    // false leaves the current directory alone, since these tests work with absolute paths. `dir`
    // is declared before `path`, so it is built first and `path` can copy its name.
    testing_support::ScratchDir dir{false};
    const fs::path path = dir.Path();
};

// status stays -1 when the command did not exit normally.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line, capturing both output streams.
RunResult Shell(const std::string& command, const fs::path& scratch)
{
    // Both streams go to files in the scratch folder, so each is captured whole and separately.
    // The subshell makes the redirections cover the whole command line, and /dev/null as input
    // keeps any program from waiting for keys. The files are removed after reading, so the next
    // run starts without them.
    const fs::path out = scratch / "run.out", err = scratch / "run.err";
    const std::string line = "(" + command + ") >" + ShellQuote(out.string()) + " 2>" +
                             ShellQuote(err.string()) + " </dev/null";
    const int raw = std::system(line.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

RunResult RunSetup(const std::string& arguments, const fs::path& scratch)
{
    // Only the binary path is quoted here. Callers quote any paths inside `arguments` themselves.
    return Shell(ShellQuote(CORVANE_SETUP_BINARY) + " " + arguments, scratch);
}

std::vector<std::string> FieldNames(Database& table)
{
    std::vector<std::string> names;
    // Names come in the order of the table's field descriptors. That is the order the oracle line
    // joins them in.
    for (const FieldDesc& field : table.Handle()->Fields()) names.push_back(field.name);
    return names;
}

// Stripping on both sides is the default. Callers pass kStripNone where column positions inside a
// field matter, as with DESCRIPTIO.
std::string FieldText(Database& table, const char* field, int strip = kStripBoth)
{
    return table.Field(field).AsString(strip);
}

// Every .DBF under `root`, as paths relative to it.
std::vector<std::string> Tables(const fs::path& root)
{
    // The extension test is case-sensitive, so only upper-case .DBF names count. The sorted list
    // gives each caller the tables in a fixed order.
    std::vector<std::string> tables;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".DBF")
            tables.push_back(fs::relative(entry.path(), root).string());
    std::sort(tables.begin(), tables.end());
    return tables;
}

// The layouts a library's tables must have: field name, type, width.
struct Column {
    const char* name;
    char type;
    int length;
};
using Layout = std::vector<Column>;

// A listing as corvane-setup makes it, with DLCOUNT 6 wide. Its area tables carry a 120-wide
// DIRPATH.
const Layout kListing = {{"ENTRYTYPE", 'N', 2}, {"DOSNAME", 'C', 12}, {"DESCRIPTIO", 'C', 76},
                         {"SIZE", 'N', 4},      {"DATE", 'D', 8},     {"DLCOUNT", 'N', 6}};
const Layout kArea = {{"DIRFILE", 'C', 12}, {"DIRPATH", 'C', 120}, {"DIRDESC", 'C', 45}, {"DISKNAME", 'C', 10}};

// The record count each control table must hold in an empty library and in the demo. For example,
// _XARC has 4 rows in both, while _ANAMES has 0 in the empty library and 3 in the demo.
struct ControlTable {
    const char* path;
    Layout layout;
    long emptyRecords;   // in a new empty library
    long demoRecords;
};

const std::vector<ControlTable> kControlTables = {
    {"CTL/_GSET.DBF", {{"ZUVERVER", 'C', 1}, {"ZUVPATH", 'C', 120}, {"PROGPATH", 'C', 120}, {"TICKPATH", 'C', 120}}, 1, 1},
    {"CTL/_TEMPDIR.DBF", {{"TEMPDIR", 'C', 120}}, 1, 1},
    {"CTL/_ANAMES.DBF", {{"FILEAREA", 'C', 8}}, 0, 3},
    {"CTL/_DNAMES.DBF", {{"DISKNAME", 'C', 10}, {"DRIVELETTE", 'C', 1}, {"ONLINE", 'L', 1}, {"CDROM", 'L', 1},
                         {"DISKNUMBER", 'N', 5}}, 0, 3},
    {"CTL/_XARC.DBF", {{"EXTENSION", 'C', 3}, {"COMMAND", 'C', 120}}, 4, 4},
    {"CTL/DLCOUNT.DBF", {{"DFILE", 'C', 12}, {"DOSNAME", 'C', 12}}, 0, 6},
    {"ZUV/CTL/_MDC.DBF", {{"DRIVELTR", 'C', 1}, {"DISKNUM", 'N', 5}, {"NDXFILE", 'C', 12}}, 0, 1},
};

// Inside this void helper, ASSERT returns only from the helper. A count mismatch therefore skips
// the per-field loop, which would otherwise index past the shorter vector, and the test goes on.
void ExpectLayout(Database& table, const Layout& layout, const std::string& what)
{
    const std::vector<FieldDesc>& fields = table.Handle()->Fields();
    ASSERT_EQ(fields.size(), layout.size()) << what;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(fields[i].name, layout[i].name) << what;
        EXPECT_EQ(fields[i].type, layout[i].type) << what << " " << layout[i].name;
        EXPECT_EQ(fields[i].length, layout[i].length) << what << " " << layout[i].name;
    }
}

// ------------------------------------------------------- empty library ---

class EmptyLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `lib` does not exist yet, so every test gets a library that setup creates from nothing
        // in a fresh scratch folder.
        root = scratch.path / "lib";
        const RunResult run = RunSetup(ShellQuote(root.string()), scratch.path);
        ASSERT_EQ(run.status, 0) << run.err;
        // On success, setup reports the kind of library it made on standard output.
        EXPECT_NE(run.out.find("empty library"), std::string::npos) << run.out;
    }
    TempDir scratch;
    fs::path root;
};

TEST_F(EmptyLibrary, HasEveryControlTableWithItsLayout)
{
    for (const ControlTable& control : kControlTables) {
        Database table((root / control.path).string());
        // The layout and count checks run only on a table that opened; otherwise the test stops at
        // this control table.
        ASSERT_NO_THROW(table.Open()) << control.path;
        ExpectLayout(table, control.layout, control.path);
        EXPECT_EQ(table.RecCount(), control.emptyRecords) << control.path;
    }
}

TEST_F(EmptyLibrary, SettingsPointIntoTheLibrary)
{
    // canonical resolves any symbolic links in the scratch path, because the stored paths are
    // compared in resolved form with a trailing slash. An example is
    // /tmp/corvane-test-abc123/lib/.
    const std::string home = fs::canonical(root).string() + "/";
    Database settings((root / "CTL/_GSET.DBF").string());
    settings.Open();
    // ZUVERVER is "N" in an empty library and "Y" in the demo.
    EXPECT_EQ(FieldText(settings, "ZUVERVER"), "N");
    EXPECT_EQ(FieldText(settings, "ZUVPATH"), home + "ZUV/");
    EXPECT_EQ(FieldText(settings, "PROGPATH"), home);
    settings.Close();

    Database temp((root / "CTL/_TEMPDIR.DBF").string());
    temp.Open();
    const std::string folder = FieldText(temp, "TEMPDIR");
    EXPECT_EQ(folder, home + "TEMP/");
    EXPECT_TRUE(fs::is_directory(folder));
    // The temporary folder named in _TEMPDIR must exist and be empty.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(EmptyLibrary, HasEveryFolder)
{
    std::vector<std::string> folders = {"AREAS", "EXPORT", "HELP", "TEMP", "ZUV/DISKINFO"};
    // This adds the ten listing folders DIRFILES/0 to DIRFILES/9, one per last digit of a
    // listing's name.
    for (char digit = '0'; digit <= '9'; ++digit) folders.push_back(std::string("DIRFILES/") + digit);
    for (const std::string& folder : folders) EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    EXPECT_TRUE(fs::is_empty(root / "AREAS"));
}

TEST_F(EmptyLibrary, HelpIsADosTextNamingTheEditorKeys)
{
    const std::string help = ReadFile(root / "HELP/ZUV.HLP");
    ASSERT_FALSE(help.empty());
    // Because the file must end in CRLF, the search below finds a CRLF for every line; the ASSERT
    // only guards a file that breaks that rule.
    ASSERT_EQ(help.substr(help.size() - 2), "\r\n");
    std::size_t start = 0, lines = 0;
    while (start < help.size()) {
        const std::size_t end = help.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = help.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "bare LF in: " << line;
        // No line may be longer than 76 characters, not counting its CRLF.
        EXPECT_LE(line.size(), 76u) << line;
        start = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 40u);
    // Each editor key name must appear somewhere in the text. Each command letter must appear
    // right after a line break, as two spaces, the letter and a space.
    for (const char* key : {"Enter", "Del", "Esc", "PgUp", "PgDn", "Home", "End", "Left", "Right",
                            "F2", "F5", "F6", "Space", "Ctrl-Y", "Backspace"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    // Every command letter of both bars, as "  X  " at the start of a line.
    for (const char letter : std::string("DIMLSEHORCXQ"))
        EXPECT_NE(help.find(std::string("\r\n  ") + letter + " "), std::string::npos) << letter;
}

// ------------------------------------------------------- command line ---

TEST(SetupCommandLine, RefusesWhatItShouldAndHelps)
{
    // The setup runs are given a folder that already holds one file, and a plain file standing
    // where a folder is expected.
    TempDir scratch;
    fs::create_directory(scratch.path / "full");
    std::ofstream(scratch.path / "full/KEEP.ME") << "precious";
    std::ofstream(scratch.path / "plainfile") << "x";
    const std::string full = ShellQuote((scratch.path / "full").string());
    const std::string file = ShellQuote((scratch.path / "plainfile").string());

    struct Case {
        std::string arguments;
        int status;
        std::string message;   // in stderr, or stdout for status 0
    };
    // Status 2 marks a malformed command line and 1 a folder that cannot be used, while --help
    // exits 0.
    const Case cases[] = {
        {"", 2, "no folder given"},
        {"--bogus " + full, 2, "unknown option --bogus"},
        {full + " " + full, 2, "one folder only"},
        {full, 1, "is not empty"},
        {"--demo " + full, 1, "is not empty"},
        {file, 1, "is not a folder"},
        {"--help", 0, "Usage: corvane-setup [--demo] DIR"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunSetup(c.arguments, scratch.path);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        // For status 0 the message is searched for on standard output, otherwise on standard
        // error.
        const std::string& text = c.status == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << ": " << text;
    }
    // The refused folder is as it was.
    EXPECT_EQ(ReadFile(scratch.path / "full/KEEP.ME"), "precious");
    // After all the refused runs, the folder must still hold exactly its one original entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path / "full"), fs::directory_iterator()), 1);
}

TEST(SetupCommandLine, AnEmptyFolderIsUsedAndAFailureLeavesNothing)
{
    TempDir scratch;
    fs::create_directory(scratch.path / "empty");
    // An existing empty folder is accepted and filled like a new one.
    EXPECT_EQ(RunSetup(ShellQuote((scratch.path / "empty").string()), scratch.path).status, 0);
    EXPECT_TRUE(fs::exists(scratch.path / "empty/CTL/_GSET.DBF"));

    // A folder whose path does not fit the path fields is refused, and what
    // was made of it is gone again.
    const fs::path deep = scratch.path / std::string(130, 'd');
    // A 130-character last component alone is longer than the 120-wide path fields. Setup must
    // therefore exit 1 with "too long" and remove the folder it had started to make.
    const RunResult run = RunSetup(ShellQuote(deep.string()), scratch.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("too long"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(deep));
}

// -------------------------------------------------------- demo library ---

class DemoLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The demo library is built only once for the whole suite, on the heap, so that it lasts
        // from SetUpTestSuite to TearDownTestSuite. root_ is canonical and ends in '/', so
        // relative names can be appended to it directly.
        scratch_ = new TempDir;
        root_ = fs::canonical(scratch_->path).string() + "/demo/";
        const RunResult run = RunSetup("--demo " + ShellQuote(root_), scratch_->path);
        // A failed setup is not asserted here. Instead each test's SetUp fails with the saved
        // output, so every test in the suite reports it.
        status_ = run.status;
        output_ = run.out + run.err;
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(status_, 0) << output_; }

    static fs::path Root() { return root_; }

    // A stored directory path as a host path: host paths as they are, the
    // CD-ROM's drive E: under the folder the demo prints for the map.
    static std::string HostDirectory(const std::string& drive, const std::string& dirPath)
    {
        // An empty drive letter means the stored path is already a host path.
        if (drive.empty()) return dirPath;
        EXPECT_EQ(drive, "E");
        // Only drive E is mapped, to the demo's CDROM folder, and backslashes become slashes. For
        // example, "\PCSIG\GAMES\" becomes root_ + "CDROM/PCSIG/GAMES/".
        std::string path = root_ + "CDROM" + dirPath;
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    static inline TempDir* scratch_ = nullptr;
    static inline std::string root_;
    static inline int status_ = -1;
    static inline std::string output_;
};

TEST_F(DemoLibrary, PrintsTheDriveMapOfItsCdRom)
{
    // The drive map printed by setup must assign E to the CDROM folder inside the library.
    EXPECT_NE(output_.find("CORVANE_DRIVES='E=" + root_ + "CDROM'"), std::string::npos) << output_;
    EXPECT_TRUE(fs::is_directory(root_ + "CDROM/PCSIG/GAMES"));
}

// Independent readers (dbfread, python3-dbf) agree with our engine on every
// table: field names, record counts, and no deleted records.
TEST_F(DemoLibrary, OraclesReadEveryTable)
{
    // The script opens every .DBF under the root with both readers, in code page cp437 with strict
    // decoding. It touches every value, so any undecodable byte fails the run. It then prints
    // "relative path|live records|deleted records|dbf record count|field names".
    const fs::path script = scratch_->path / "oracle.py";
    std::ofstream(script) << R"(import sys, glob, os, dbfread, dbf
root = sys.argv[1]
for path in sorted(glob.glob(os.path.join(root, '**', '*.DBF'), recursive=True)):
    t = dbfread.DBF(path, encoding='cp437', char_decode_errors='strict')
    live = list(t)
    for record in live:
        for value in record.values():
            pass
    d = dbf.Table(path, codepage='cp437')
    d.open(dbf.READ_ONLY)
    print('%s|%d|%d|%d|%s' % (os.path.relpath(path, root), len(live), len(t.deleted), len(d),
                              ','.join(f.name for f in t.fields)))
    d.close()
)";
    const RunResult run = Shell("/usr/bin/python3 " + ShellQuote(script.string()) + " " + ShellQuote(root_),
                                scratch_->path);
    ASSERT_EQ(run.status, 0) << run.err;

    std::map<std::string, std::string> oracle;
    std::istringstream lines(run.out);
    // Lines are keyed by relative path, which is the text before the first '|'.
    for (std::string line; std::getline(lines, line);) oracle[line.substr(0, line.find('|'))] = line;

    const std::vector<std::string> tables = Tables(root_);
    // Both sides must find the same number of tables. Each line must then equal
    // name|count|0|count|fields, where count is our RecCount: both readers agree with the engine,
    // and no record is deleted.
    ASSERT_EQ(oracle.size(), tables.size()) << run.out;
    for (const std::string& name : tables) {
        Database table(root_ + name);
        table.Open();
        std::string names;
        for (const std::string& field : FieldNames(table)) names += (names.empty() ? "" : ",") + field;
        const std::string count = std::to_string(table.RecCount());
        EXPECT_EQ(oracle[name], name + "|" + count + "|0|" + count + "|" + names);
    }
    // This also pins each control table's demo record count, matched between '|' separators so
    // that, for example, 3 cannot match 30.
    for (const ControlTable& control : kControlTables)
        EXPECT_NE(oracle[control.path].find("|" + std::to_string(control.demoRecords) + "|0|"), std::string::npos)
            << oracle[control.path];
}

// Every field of every record of every table reads through Database and
// DataField, and the values keep the rules the program relies on.
TEST_F(DemoLibrary, EveryFieldOfEveryRecordReadsThroughDatabase)
{
    std::map<long, int> kinds;
    long owners = 0, downloads = 0, fields = 0;
    for (const std::string& name : Tables(root_)) {
        Database table(root_ + name);
        ASSERT_NO_THROW(table.Open()) << name;
        // rfind with position 0 only looks at the start of the string, so this is a prefix test.
        const bool listing = name.rfind("DIRFILES/", 0) == 0;
        if (listing) ExpectLayout(table, kListing, name);
        if (name.rfind("AREAS/", 0) == 0) ExpectLayout(table, kArea, name);
        const std::vector<std::string> names = FieldNames(table);
        // Every record is visited once, in order from Top until Eof.
        for (table.Top(); !table.Eof(); table.Skip()) {
            EXPECT_FALSE(table.IsDeleted()) << name << " " << table.RecNo();
            for (const std::string& field : names) {
                EXPECT_NO_THROW(table.Field(field).AsString()) << name << " " << field;
                ++fields;
            }
            if (!listing) continue;
            const long kind = table.Field("ENTRYTYPE").AsLong();
            ++kinds[kind];
            const std::string text = FieldText(table, "DESCRIPTIO", kStripNone);
            // Kind 2 is a continuation line. Its unstripped text is either at most 45 long or
            // holds only spaces from column 45 on.
            if (kind == 2) {
                // A continuation line never reaches past column 45.
                EXPECT_TRUE(text.size() <= 45 || text.find_first_not_of(' ', 45) == std::string::npos) << text;
            }
            // For file entries (kinds 1 and -1), column 45 of the unstripped description is blank.
            // Any text after it counts toward owners, and a positive DLCOUNT counts toward
            // downloads.
            if (kind == 1 || kind == -1) {
                EXPECT_EQ(text[45], ' ') << text;
                if (text.find_first_not_of(' ', 46) != std::string::npos) ++owners;
                if (table.Field("DLCOUNT").AsLong() > 0) ++downloads;
                // A stored DOSNAME is already upper case and passes IsDosName.
                EXPECT_EQ(Upper(FieldText(table, "DOSNAME")), FieldText(table, "DOSNAME"));
                EXPECT_TRUE(IsDosName(FieldText(table, "DOSNAME"))) << FieldText(table, "DOSNAME");
                EXPECT_EQ(table.Field("DATE").AsString().size(), 8u);
            }
        }
    }
    EXPECT_GT(fields, 500);
    for (const long kind : {0L, 1L, -1L, 2L}) EXPECT_GT(kinds[kind], 0) << "kind " << kind;
    // kinds is a map, so its size counts the distinct ENTRYTYPE values seen. It may be only 4, so
    // no fifth kind appears in any listing.
    EXPECT_EQ(kinds.size(), 4u) << "only kinds 0, 1, -1 and 2 are stored";
    EXPECT_GT(owners, 20);
    EXPECT_GT(downloads, 20);
}

// The area tables lead to listings in the right DIRFILES folder and to the
// files on disk; some listed files are missing and some files are unlisted.
TEST_F(DemoLibrary, AreasDisksListingsAndFilesFitTogether)
{
    // An empty drive letter here makes HostDirectory treat DIRPATH as a host path.
    std::map<std::string, std::string> drives;   // disk name -> drive letter
    Database disks(root_ + "CTL/_DNAMES.DBF");
    disks.Open();
    for (; !disks.Eof(); disks.Skip()) drives[FieldText(disks, "DISKNAME")] = FieldText(disks, "DRIVELETTE");
    disks.Close();

    Database areas(root_ + "CTL/_ANAMES.DBF");
    areas.Open();
    int directories = 0, missing = 0, unlisted = 0, stale = 0, checked = 0;
    std::set<std::string> listingFiles;
    for (; !areas.Eof(); areas.Skip()) {
        const std::string areaName = FieldText(areas, "FILEAREA");
        // Every area named in _ANAMES has its own EXPORT folder.
        EXPECT_TRUE(fs::is_directory(root_ + "EXPORT/" + areaName)) << areaName;
        Database area(root_ + "AREAS/" + areaName + ".DBF");
        area.Open();
        EXPECT_GT(area.RecCount(), 0) << areaName;
        for (; !area.Eof(); area.Skip()) {
            ++directories;
            const std::string dirFile = FieldText(area, "DIRFILE");
            // DIRFILE is a full 12-character name, and its character 7 picks the DIRFILES
            // subfolder. For example, "GAME0001.DBF" has '1' at index 7, giving
            // DIRFILES/1/GAME0001.DBF.
            ASSERT_EQ(dirFile.size(), 12u);
            // No two directories may share one listing table.
            EXPECT_TRUE(listingFiles.insert(dirFile).second) << "listing used twice: " << dirFile;
            const std::string dirPath = FieldText(area, "DIRPATH");
            // A host path starts and ends with '/'. A drive path ends with a backslash.
            ASSERT_EQ(dirPath.back(), dirPath[0] == '/' ? '/' : '\\') << dirPath;
            ASSERT_TRUE(drives.count(FieldText(area, "DISKNAME"))) << FieldText(area, "DISKNAME");
            const std::string folder = HostDirectory(drives[FieldText(area, "DISKNAME")], dirPath);
            ASSERT_TRUE(fs::is_directory(folder)) << folder;

            // Each listed name that is found is erased from onDisk. A failed erase counts the file
            // as missing, and whatever is left afterwards is unlisted.
            std::set<std::string> onDisk;
            for (const fs::directory_entry& file : fs::directory_iterator(folder))
                onDisk.insert(file.path().filename().string());

            Database listing(root_ + "DIRFILES/" + dirFile[7] + "/" + dirFile);
            ASSERT_NO_THROW(listing.Open()) << dirFile;
            // The table is checked right after Open, so its first record must be a header (kind
            // 0).
            EXPECT_EQ(listing.Field("ENTRYTYPE").AsLong(), 0) << dirFile << " starts with a header";
            for (; !listing.Eof(); listing.Skip()) {
                const long kind = listing.Field("ENTRYTYPE").AsLong();
                if (kind != 1 && kind != -1) continue;
                const std::string name = FieldText(listing, "DOSNAME");
                if (onDisk.erase(name) == 0) {
                    ++missing;
                    continue;
                }
                struct stat info {};
                ASSERT_EQ(stat((folder + name).c_str(), &info), 0);
                char date[9];
                // DATE is compared with the file's local modification date as MM/DD/YY. SIZE is
                // compared with the size rounded up to whole kilobytes: 1 byte gives 1, 1024 gives
                // 1, and 1025 gives 2. A mismatch in either counts the entry as stale.
                std::strftime(date, sizeof date, "%m/%d/%y", std::localtime(&info.st_mtime));
                const long kilobytes = static_cast<long>((info.st_size + 1023) / 1024);
                if (listing.Field("SIZE").AsLong() != kilobytes || listing.Field("DATE").AsString() != date)
                    ++stale;
                ++checked;
            }
            unlisted += static_cast<int>(onDisk.size());
        }
    }
    EXPECT_GE(directories, 10);
    EXPECT_GT(checked, 20);
    EXPECT_GE(missing, 3);
    EXPECT_GE(unlisted, 3);
    EXPECT_EQ(stale, 2) << "GOLF18.ZIP and QEDIT3.ZIP are listed out of date";
}

TEST_F(DemoLibrary, CdRomCatalogueDescribesTheDisc)
{
    Database settings(root_ + "CTL/_GSET.DBF");
    settings.Open();
    EXPECT_EQ(FieldText(settings, "ZUVERVER"), "Y");
    const std::string zuvPath = FieldText(settings, "ZUVPATH");
    settings.Close();

    // ZUVPATH is an absolute folder ending in '/', so the catalogue's control table is found under
    // it.
    Database index(zuvPath + "CTL/_MDC.DBF");
    index.Open();
    ASSERT_EQ(index.RecCount(), 1);
    EXPECT_EQ(FieldText(index, "DRIVELTR"), "E");
    Database disks(root_ + "CTL/_DNAMES.DBF");
    disks.Open();
    // The test reads a false result from Locate as a hit and then reads the fields of the disk it
    // found.
    EXPECT_FALSE(disks.Locate("DISKNAME", "CD001", false));
    EXPECT_TRUE(disks.Field("CDROM").AsLogical());
    EXPECT_EQ(disks.Field("DISKNUMBER").AsLong(), index.Field("DISKNUM").AsLong());

    // The catalogue table is named by NDXFILE inside DISKINFO.
    Database catalog(zuvPath + "DISKINFO/" + FieldText(index, "NDXFILE") + ".DBF");
    ASSERT_NO_THROW(catalog.Open());
    EXPECT_GT(catalog.RecCount(), 5);
    for (; !catalog.Eof(); catalog.Skip()) {
        const std::string path = FieldText(catalog, "PATH");
        // Catalogue paths are rooted on drive E, so they go through HostDirectory. SIZE must equal
        // the file's exact byte size.
        ASSERT_EQ(path.front(), '\\');
        const std::string file = HostDirectory("E", path) + FieldText(catalog, "FILENAME");
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(catalog.Field("SIZE").AsLong(), static_cast<long>(fs::file_size(file))) << file;
    }
}

TEST_F(DemoLibrary, DownloadQueueNamesListings)
{
    Database queue(root_ + "CTL/DLCOUNT.DBF");
    queue.Open();
    int found = 0;
    for (; !queue.Eof(); queue.Skip()) {
        const std::string dfile = FieldText(queue, "DFILE");
        // As in the area tables, character 7 of DFILE chooses the DIRFILES subfolder of the
        // listing.
        const std::string listingPath = root_ + "DIRFILES/" + dfile[7] + "/" + dfile;
        ASSERT_TRUE(fs::exists(listingPath)) << listingPath;
        Database listing(listingPath);
        listing.Open();
        // Counts the queue rows whose DOSNAME is found in the listing they name.
        if (!listing.Locate("DOSNAME", FieldText(queue, "DOSNAME"), false)) ++found;
    }
    EXPECT_EQ(found, 4) << "two for one file, one of another area, and two that do not count";
}

// ------------------------------------------------------ archiver table ---

// The command the import builds from a template: first occurrence of each
// placeholder, values quoted for the shell.
std::string FillTemplate(std::string command, const std::string& source, const std::string& destPath,
                         const std::string& destFile)
{
    // Placeholders are replaced in the order SOURCE, DESTPATH, DESTFILE, and only the first
    // occurrence of each. Each one is replaced by its value passed through ShellQuote; a template
    // without some placeholder keeps the rest unchanged.
    const std::pair<const char*, std::string> values[] = {
        {"%SOURCE%", source}, {"%DESTPATH%", destPath}, {"%DESTFILE%", destFile}};
    for (const auto& [placeholder, value] : values) {
        const std::size_t at = command.find(placeholder);
        if (at != std::string::npos) command.replace(at, std::string(placeholder).size(), ShellQuote(value));
    }
    return command;
}

std::map<std::string, std::string> Archivers(const std::string& table)
{
    // Maps each extension to its command. If an extension appears twice, the later row wins.
    std::map<std::string, std::string> commands;
    Database archivers(table);
    archivers.Open();
    for (; !archivers.Eof(); archivers.Skip())
        commands[FieldText(archivers, "EXTENSION")] = FieldText(archivers, "COMMAND");
    return commands;
}

// Files of `folder`, name -> contents.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    // Recursive, with folders left out. Nested files are keyed by their relative path, such as
    // "sub/NOTE.TXT", so two snapshots can be compared with ==.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    return files;
}

struct Extraction {
    std::map<std::string, std::string> temp;   // what landed in the temporary folder
    bool strayFiles = false;                   // anything written elsewhere
};

Extraction Extract(const std::string& command, const fs::path& archive, const std::string& destFile,
                   const fs::path& scratch)
{
    // The temporary folder's name holds a space, so it is only handled correctly when the template
    // is quoted. Both folders are emptied on every call, so nothing left by an earlier extraction
    // is counted. The archiver runs in `cwd`, so anything it writes relative to its working folder
    // lands there and is noticed.
    const fs::path temp = scratch / "temp dir", cwd = scratch / "cwd";
    fs::remove_all(temp);
    fs::remove_all(cwd);
    fs::create_directories(temp);
    fs::create_directories(cwd);
    // The archive's own folder is snapshotted before the run. Any change there, or any file in
    // cwd, makes strayFiles true.
    const auto before = Contents(archive.parent_path());
    const std::string line = "cd " + ShellQuote(cwd.string()) + " && " +
                             FillTemplate(command, archive.string(), temp.string() + "/", destFile) +
                             " > /dev/null";
    const RunResult run = Shell(line, scratch);
    Extraction result;
    result.temp = Contents(temp);
    result.strayFiles = !fs::is_empty(cwd) || Contents(archive.parent_path()) != before;
    return result;
}

std::string DizIn(const std::map<std::string, std::string>& files)
{
    // Returns the first file, in map order, whose name is FILE_ID.DIZ in any case. An empty DIZ
    // file and a missing one both give the empty string.
    for (const auto& [name, bytes] : files)
        if (Upper(name) == "FILE_ID.DIZ") return bytes;
    return {};
}

TEST_F(DemoLibrary, EveryTemplateTakesFileIdDizOutOfEveryDemoArchive)
{
    const auto archivers = Archivers(root_ + "CTL/_XARC.DBF");
    std::map<std::string, std::set<std::string>> dizNames;   // extension -> names seen inside
    int withDiz = 0, withoutDiz = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
        const std::string extension = Upper(entry.path().extension().string());
        // Upper-casing the extension lets lower-case archive names find their row. The leading dot
        // is dropped before the lookup, and files under a /TEMP/ folder are skipped.
        if (!entry.is_regular_file() || extension.empty()) continue;
        const auto archiver = archivers.find(extension.substr(1));
        if (archiver == archivers.end() || entry.path().string().find("/TEMP/") != std::string::npos) continue;

        // Only FILE_ID.DIZ is asked for, so DESTFILE limits the extraction to that member.
        const Extraction result = Extract(archiver->second, entry.path(), "FILE_ID.DIZ", scratch_->path);
        EXPECT_FALSE(result.strayFiles) << archiver->second << " on " << entry.path();
        const std::string diz = DizIn(result.temp);
        if (diz.empty()) {
            ++withoutDiz;
            continue;
        }
        ++withDiz;
        // A DIZ ends in a DOS line ending.
        EXPECT_EQ(diz.substr(diz.size() - 2), "\r\n") << entry.path();
        for (const auto& [name, bytes] : result.temp)
            if (Upper(name) == "FILE_ID.DIZ") dizNames[extension].insert(name);
    }
    EXPECT_GE(withDiz, 20);
    // Exactly one of the archives found may lack a DIZ.
    EXPECT_EQ(withoutDiz, 1) << "MINES.ZIP carries no FILE_ID.DIZ";
    for (const char* extension : {".ZIP", ".ARJ", ".LZH"}) {
        // Found in both spellings, whichever case the archiver shows them in.
        EXPECT_FALSE(dizNames[extension].empty()) << extension;
    }
}

// The archives with an upper-case and those with a lower-case FILE_ID.DIZ
// each give their description, exactly the listing's lines.
TEST_F(DemoLibrary, DescriptionsComeOutOfArchivesInBothCases)
{
    struct Case {
        const char* listing;
        const char* name;
    };
    const Case cases[] = {
        {"DIRFILES/1/GAME0001.DBF", "DOOMSDAY.ZIP"}, {"DIRFILES/1/GAME0001.DBF", "SECRET.ZIP"},   // zip: upper, lower
        {"DIRFILES/1/GAME0001.DBF", "PACMAN3.ARJ"},  {"DIRFILES/2/GAME0002.DBF", "QUEST2.ARJ"},   // arj
        {"DIRFILES/1/GAME0001.DBF", "TETRIS40.LZH"}, {"DIRFILES/2/GAME0002.DBF", "DUNGEON.LZH"},  // lzh
    };
    const auto archivers = Archivers(root_ + "CTL/_XARC.DBF");
    Database areaTable(root_ + "AREAS/GAMES.DBF");
    areaTable.Open();
    for (const Case& c : cases) {
        Database listing(root_ + c.listing);
        listing.Open();
        ASSERT_FALSE(listing.Locate("DOSNAME", c.name, false)) << c.name;
        // The expected DIZ is rebuilt from the listing. First come the first 45 columns of the
        // file's own line with trailing spaces cut, plus CRLF. Then comes each following kind-2
        // line, stripped, plus CRLF. A head made only of spaces gives npos + 1 == 0 here, so the
        // first line becomes just CRLF.
        std::string expected = FieldText(listing, "DESCRIPTIO", kStripNone).substr(0, 45);
        expected = expected.substr(0, expected.find_last_not_of(' ') + 1) + "\r\n";
        for (listing.Skip(); !listing.Eof() && listing.Field("ENTRYTYPE").AsLong() == 2; listing.Skip())
            expected += FieldText(listing, "DESCRIPTIO") + "\r\n";

        const std::string dirFile = fs::path(c.listing).filename().string();
        // The area row for this listing supplies DIRPATH. This is a host path ending in '/', so
        // the archive name is appended directly.
        ASSERT_FALSE(areaTable.Locate("DIRFILE", dirFile, false));
        const fs::path archive = FieldText(areaTable, "DIRPATH") + c.name;
        // The next case's search starts with the area table at its first record.
        areaTable.Top();
        // The stored case of the extension is used as the key. at() throws for an extension that
        // has no template.
        const std::string extension = archive.extension().string().substr(1);
        const Extraction result = Extract(archivers.at(extension), archive, "FILE_ID.DIZ", scratch_->path);
        EXPECT_EQ(DizIn(result.temp), expected) << c.name;
        EXPECT_FALSE(result.strayFiles) << c.name;
    }
}

TEST_F(DemoLibrary, WholeArchiveExtractionUnpacksEveryMember)
{
    const auto archivers = Archivers(root_ + "CTL/_XARC.DBF");
    for (const char* name : {"FILES/GAMES/ARCADE/DOOMSDAY.ZIP", "FILES/GAMES/ARCADE/PACMAN3.ARJ",
                             "FILES/GAMES/ARCADE/TETRIS40.LZH", "FILES/GAMES/PUZZLE/MINES.ZIP"}) {
        const fs::path archive = root_ + name;
        // "*.*" as DESTFILE asks for every member. Each of these archives holds exactly two
        // members.
        const Extraction result =
            Extract(archivers.at(Upper(archive.extension().string().substr(1))), archive, "*.*", scratch_->path);
        EXPECT_EQ(result.temp.size(), 2u) << name;
        EXPECT_FALSE(result.strayFiles) << name;
    }
}

// Stored paths in an uploaded archive never lead out of the temporary
// folder: the archivers drop ".." and a leading "/", and the archive's own
// folders stay folders inside it.
TEST_F(DemoLibrary, TemplatesKeepHostilePathsInTheTemporaryFolder)
{
    const fs::path work = scratch_->path / "hostile" / "inner";
    fs::create_directories(work / "sub");
    std::ofstream(work.parent_path() / "FILE_ID.DIZ") << "outside\r\n";
    std::ofstream(work / "sub/NOTE.TXT") << "deep\r\n";
    const fs::path zip = scratch_->path / "hostile" / "HOSTILE.ZIP";
    const fs::path arj = scratch_->path / "hostile" / "HOSTILE.ARJ";
    // Run from `inner`, the archives store "../FILE_ID.DIZ", a path that climbs out of the folder,
    // and the nested "sub/NOTE.TXT".
    ASSERT_EQ(Shell("cd " + ShellQuote(work.string()) + " && zip -q " + ShellQuote(zip.string()) +
                        " ../FILE_ID.DIZ sub/NOTE.TXT && arj a -y -jf " + ShellQuote(arj.string()) +
                        " ../FILE_ID.DIZ sub/NOTE.TXT",
                    scratch_->path)
                  .status,
              0);
    // The outside FILE_ID.DIZ is removed after archiving, so if it shows up later it can only have
    // come from an extraction.
    fs::remove(work.parent_path() / "FILE_ID.DIZ");

    const auto archivers = Archivers(root_ + "CTL/_XARC.DBF");
    struct Case {
        const char* extension;
        const fs::path* archive;
        const char* destFile;
    };
    // The cases are the single DIZ out of the zip, the whole zip, and the whole arj.
    for (const Case& c : {Case{"ZIP", &zip, "FILE_ID.DIZ"}, Case{"ZIP", &zip, "*.*"}, Case{"ARJ", &arj, "*.*"}}) {
        SCOPED_TRACE(std::string(c.extension) + " " + c.destFile);
        const Extraction result = Extract(archivers.at(c.extension), *c.archive, c.destFile, scratch_->path);
        EXPECT_FALSE(result.strayFiles);
        // The temporary folder and cwd both sit in the scratch root, so an archiver that honoured
        // ".." would drop FILE_ID.DIZ there.
        EXPECT_FALSE(fs::exists(scratch_->path / "FILE_ID.DIZ"));
        EXPECT_FALSE(fs::exists(scratch_->path / "hostile" / "FILE_ID.DIZ"));
        // No extracted name may keep a ".." part or start at the root.
        for (const auto& [name, bytes] : result.temp) {
            EXPECT_EQ(name.find(".."), std::string::npos) << name;
            EXPECT_NE(name.front(), '/') << name;
        }
        if (std::string(c.destFile) == "*.*") {
            // The nested member keeps its folder inside the temporary folder, with its contents
            // intact.
            EXPECT_EQ(result.temp.at("sub/NOTE.TXT"), "deep\r\n");
        }
    }
}

}  // namespace
