/*
 * Checks the library read-only and reports what it finds. VerifyLibrary builds a Verifier whose
 * Run reads the control tables first, collecting the area and disk names that later checks rely
 * on. It then checks each area's directory table and every listing the table names, and the
 * download queue against the listings read. When every area is checked, it also looks for work
 * files left in DIRFILES. Findings are gathered per section as problems or notes, and
 * VerifyReportLines turns the report into lines with a closing summary. The area checks fill
 * listingOwner_, listings_ and workFilesSeen_, which the queue and leftover checks then read, so
 * the order of Run matters.
 */
#include "library/verify.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kelbase/listguard.h"
#include "kelbase/cdxcheck.h"
#include "kelbase/database.h"
#include "kelbase/engine.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/entryrules.h"
#include "library/layout.h"
#include "library/listedname.h"
#include "library/paths.h"
#include "library/leftovers.h"
#include "library/recovery.h"
#include "library/undo.h"
#include "library/tables.h"

namespace {

// Paths as the operator reads them on this system: '/' between folders.
std::string Shown(std::string path)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Plural(1, "table", "tables") gives "1 table"; 0 and 2 take the plural, as in "0 tables".
std::string Plural(long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Stored text for a message: bytes outside printable ASCII as \xNN, so a
// damaged field cannot garble the report.
std::string Printable(const std::string& text)
{
    // Each byte outside 0x20–0x7E becomes four characters, for example a byte of value 7 becomes
    // \x07, so the length of the report grows but stays readable.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

// Only spaces are trimmed, not tabs; a field of nothing but spaces gives an empty string.
std::string Trimmed(const char* bytes, std::size_t length)
{
    std::string text(bytes, length);
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// The raw bytes of a field of the current record, blanks trimmed.
std::string RawField(Table& table, const FieldDesc* field)
{
    // The bytes are read straight from the record buffer, so the text is exactly as stored, with
    // no conversion. A field the table lacks reads as blank.
    if (field == nullptr) return {};
    return Trimmed(reinterpret_cast<const char*>(table.RecordBuffer()) + field->offset,
                   static_cast<std::size_t>(field->length));
}

// Expects exactly eight digits in the form YYYYMMDD. Year 0, month 0 or 13 and day 0 are refused.
// February allows a 29th day only in a leap year: one divisible by 4, except a century year that
// is not divisible by 400.
bool IsDate(const std::string& digits)
{
    if (digits.size() != 8) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const int year = std::stoi(digits.substr(0, 4));
    const int month = std::stoi(digits.substr(4, 2));
    const int day = std::stoi(digits.substr(6, 2));
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The fields of each table that Corvane reads.
const std::vector<const char*>& SettingsFields()
{
    // OpenTable reports a table that lacks any field in its list and does not read it further;
    // each list is built once and kept.
    static const std::vector<const char*> fields {kServerFlagField, kCatalogRootField};
    return fields;
}
const std::vector<const char*>& TempDirFields()
{
    static const std::vector<const char*> fields {kTempDirField};
    return fields;
}
const std::vector<const char*>& AreaNameFields()
{
    static const std::vector<const char*> fields {kAreaNameField};
    return fields;
}
const std::vector<const char*>& DiskFields()
{
    static const std::vector<const char*> fields {kDiskNameField, kDriveLetterField, kOnlineField, kCdRomField,
                                                  kDiskNumberField};
    return fields;
}
const std::vector<const char*>& ArchiverFields()
{
    static const std::vector<const char*> fields {kExtensionField, kCommandField};
    return fields;
}
const std::vector<const char*>& QueueFields()
{
    static const std::vector<const char*> fields {kQueueListingField, kDosNameField};
    return fields;
}
const std::vector<const char*>& AreaFields()
{
    static const std::vector<const char*> fields {kDirFileField, kDirPathField, kDirDescriptionField, kDiskNameField};
    return fields;
}
const std::vector<const char*>& ListingFields()
{
    static const std::vector<const char*> fields {kEntryTypeField, kDosNameField, kDescriptionField,
                                                  kSizeField,      kDateField,    kDownloadCountField};
    return fields;
}

// The extensions of the work files beside a listing: the working copy and
// a preview's copy with their structural indexes, the sorted listing and
// the sort's key table.
constexpr const char* kWorkingIndexExtension = "$$X";
constexpr const char* kPreviewIndexExtension = "P$X";
// The extensions are looked for beside each listing and in every DIRFILES folder; an extension
// starting with 'P' counts as belonging to the preview's copy.
const std::vector<const char*>& WorkExtensions()
{
    static const std::vector<const char*> extensions {kWorkingExtension,     kWorkingIndexExtension,
                                                      kPreviewCopyExtension, kPreviewIndexExtension,
                                                      kSortedExtension,      kSortKeysExtension};
    return extensions;
}

// Whether a running copy of Corvane holds the copy at `path` locked as a
// whole while it works on it; the lock is only looked at, never taken.
bool CopyHeldElsewhere(const std::string& path)
{
    // A missing copy is not held. The copy is opened without its production index, so only the
    // lock is looked at, even when the index is damaged.
    if (!FileExists(path)) return false;
    TableEngine probe;
    probe.openProductionIndex = false;
    try {
        const auto table = probe.OpenReadOnly(path);
        return table && table->WholeFileLockedElsewhere();
    } catch (const ErrorMessage&) {
        return false;   // a damaged copy is nobody's work in progress
    }
}

// What is known of a listing once read: the names of its file entries as
// stored (for the queue), or why it could not be read.
struct ListingNames {
    // Set only when every record was read without error; the queue check counts against the names
    // only when this is true.
    bool readable = false;
    std::string problem;
    std::set<std::string> names;   // DOSNAME of the file entries, trimmed
};

class Verifier {
public:
    // An empty list of areas means every area named in the area names table.
    explicit Verifier(const std::vector<std::string>& areas) : requested_(areas) {}

    VerifyReport Run();

private:
    // Opens a table read-only; null with a problem reported when it is
    // missing, refused, or lacks one of `fields`.
    std::unique_ptr<Database> OpenTable(VerifySection& section, const std::string& where, const std::string& path,
                                        const std::vector<const char*>& fields, bool wholeRecordsOnly = false);
    void ControlTables(VerifySection& section);
    void ReadControlTable(VerifySection& section, const char* name, const std::string& path, Database& table);
    void Area(const std::string& area);
    // Checks one listing; returns its record count.
    long Listing(VerifySection& section, const std::string& label, const std::string& path);
    void Records(VerifySection& section, const std::string& where, Database& listing, ListingNames& names);
    // Whole records after the ones the header counts: no reader sees them.
    void UncountedRecords(VerifySection& section, const std::string& where, const std::string& path,
                          Database& listing);
    void WorkFiles(VerifySection& section, const std::string& label, const std::string& dirfile);
    void LeftoverWorkFiles(VerifySection& section);
    void Queue(VerifySection& section);
    void QueueRecords(VerifySection& section, const std::string& path, Database& queue, long& pending);
    const ListingNames& NamesOf(const std::string& path);

    // One engine serves every table the check opens.
    TableEngine engine_;
    std::vector<std::string> requested_;
    bool everyArea_ = false;
    // Stays false when the disk names table cannot be read, and disk names are then not checked.
    bool disksKnown_ = false;
    std::set<std::string> disks_;
    std::set<std::string> areaNames_;
    // The areas to check: those named in the area names table, in table order, when every area is
    // checked, else the requested ones as given.
    std::vector<std::string> areas_;
    // Listing path (upper case) -> the directory that names it first.
    std::map<std::string, std::string> listingOwner_;
    // Listing path (upper case) -> what it holds.
    std::map<std::string, ListingNames> listings_;
    // Work files (upper case paths) that belong to a checked listing.
    std::set<std::string> workFilesSeen_;
    VerifyReport report_;
};

// A missing table is reported as missing when `where` is its path, or names the path otherwise.
// All lacking fields are gathered into one finding, and the table is not returned then.
std::unique_ptr<Database> Verifier::OpenTable(VerifySection& section, const std::string& where,
                                              const std::string& path, const std::vector<const char*>& fields,
                                              bool wholeRecordsOnly)
{
    if (!FileExists(path)) {
        section.Problem(where, where == path ? "the table is missing" : "the table " + path + " is missing");
        return nullptr;
    }
    auto table = std::make_unique<Database>(path, engine_);
    try {
        table->OpenReadOnly(wholeRecordsOnly);
    } catch (const ErrorMessage& e) {
        section.Problem(where, "refused: " + e.Message());
        return nullptr;
    }
    std::string missing;
    for (const char* field : fields) {
        if (table->Handle()->FieldByName(field) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(field);
    }
    if (!missing.empty()) {
        section.Problem(where, "the table lacks the field(s) " + missing);
        return nullptr;
    }
    return table;
}

// Each control table is opened and read on its own, so one that is missing or fails does not stop
// the others.
void Verifier::ControlTables(VerifySection& section)
{
    section.name = "Control tables";
    const struct {
        const char* path;
        const std::vector<const char*>& fields;
    } tables[] = {
        {kSettingsTable, SettingsFields()},   {kTempDirTable, TempDirFields()},
        {kAreaNamesTable, AreaNameFields()},  {kDiskNamesTable, DiskFields()},
        {kArchiverTable, ArchiverFields()},
    };
    int read = 0;
    for (const auto& t : tables) {
        const std::string path = Shown(t.path);
        const auto table = OpenTable(section, path, path, t.fields);
        if (!table) continue;
        // The count covers tables that opened with all their fields, even when reading their
        // records then failed.
        ++read;
        try {
            ReadControlTable(section, t.path, path, *table);
        } catch (const ErrorMessage& e) {
            section.Problem(path, e.Message());
        }
        table->Close();
    }
    section.counts = Plural(read, "table", "tables") + " read";
}

// Only the area names and disk names tables are read record by record; the others are only opened,
// to check their fields.
void Verifier::ReadControlTable(VerifySection& section, const char* name, const std::string& path, Database& table)
{
    if (std::strcmp(name, kAreaNamesTable) == 0) {
        for (table.Top(); !table.Eof(); table.Skip(1)) {
            if (table.IsDeleted()) continue;
            const std::string area = table.Field(kAreaNameField).AsString();
            if (area.empty()) continue;
            // A second record with the same area name is reported with its record number. Only a
            // name's first occurrence is added to the areas to check.
            if (areaNames_.insert(area).second) {
                if (everyArea_) areas_.push_back(area);
            } else {
                section.Problem(path + " record " + std::to_string(table.RecNo()), "the area " + area + " is named twice");
            }
        }
    } else if (std::strcmp(name, kDiskNamesTable) == 0) {
        // Every disk record is taken, deleted ones included. disksKnown_ is set only after the
        // loop, so a read that throws leaves disk names unchecked.
        for (table.Top(); !table.Eof(); table.Skip(1)) disks_.insert(table.Field(kDiskNameField).AsString());
        disksKnown_ = true;
    }
}

void Verifier::Area(const std::string& area)
{
    VerifySection section;
    section.name = "Area " + area;
    // An area not named in the area names table is still checked, and its absence from that table
    // is reported.
    const std::string areaTable = Shown(AreaTableOf(area)) + ".DBF";
    if (!areaNames_.count(area)) section.Problem(area, "the area is not named in " + Shown(kAreaNamesTable));

    long directories = 0, listings = 0, records = 0;
    std::vector<std::pair<std::string, std::string>> dirfiles;   // label, DIRFILE
    // DIRFILE values are gathered first and the area table is closed before any listing is opened.
    if (const auto table = OpenTable(section, areaTable, areaTable, AreaFields())) {
        try {
            for (table->Top(); !table->Eof(); table->Skip(1)) {
                ++directories;
                // The label is the area and the record number, for example "GAMES 3", as the other
                // findings name directories.
                const std::string label = area + " " + std::to_string(table->RecNo());
                const std::string dirfile = table->Field(kDirFileField).AsString();
                const std::string disk = table->Field(kDiskNameField).AsString();
                if (table->Field(kDirPathField).AsString(kStripBoth).empty())
                    section.Problem(label, "DIRPATH is blank: the directory names no folder, and no job works on "
                                           "it until it does");
                if (disksKnown_ && !disks_.count(disk))
                    section.Problem(label,
                                    "the disk \"" + Printable(disk) + "\" is not named in " + Shown(kDiskNamesTable));
                dirfiles.emplace_back(label, dirfile);
            }
        } catch (const ErrorMessage& e) {
            section.Problem(areaTable, e.Message());
        }
        table->Close();
    }
    for (const auto& [label, dirfile] : dirfiles) {
        // A DIRFILE that is not a valid listing name is reported, and neither its listing nor its
        // work files are checked.
        if (!IsListingName(dirfile) || !IsDosName(dirfile)) {
            section.Problem(label, "DIRFILE \"" + Printable(dirfile) +
                                       "\" is not a listing name (an 8.3 name with 8 characters before the dot)");
            continue;
        }
        const std::string path = Shown(ListingPathOf(dirfile));
        // Keys are upper case, so two directories naming the same listing in different case still
        // collide. The later directory is reported and its work files are checked, but the listing
        // is read and counted only once.
        const auto [owner, first] = listingOwner_.emplace(UpperAscii(path), label);
        if (!first) section.Problem(label, "the listing " + path + " is the listing of " + owner->second + " too");
        WorkFiles(section, label, dirfile);
        if (!first) continue;
        ++listings;
        records += Listing(section, label, path);
    }
    section.counts = Plural(directories, "directory", "directories") + ", " + Plural(listings, "listing", "listings") +
                     ", " + Plural(records, "record", "records");
    report_.sections.push_back(std::move(section));
}

long Verifier::Listing(VerifySection& section, const std::string& label, const std::string& path)
{
    const std::string where = label + " (" + path + ")";
    // The entry is made even for a missing or refused listing, so the queue check finds the
    // problem recorded and does not try the listing again.
    ListingNames& names = listings_[UpperAscii(path)];
    if (!FileExists(path)) {
        names.problem = "the listing " + path + " is missing";
        section.Problem(label, names.problem);
        return 0;
    }
    auto listing = std::make_unique<Database>(path, engine_);
    try {
        listing->OpenReadOnly();
    } catch (const ErrorMessage& e) {
        names.problem = "the listing is refused: " + e.Message();
        section.Problem(where, names.problem);
        return 0;
    }
    std::string missing;
    for (const char* field : ListingFields())
        if (listing->Handle()->FieldByName(field) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(field);
    // Lacking fields are reported, but the records are still read with the fields that exist.
    if (!missing.empty()) section.Problem(where, "the listing lacks the field(s) " + missing);
    // The count is the header's record count, so records past it are not included;
    // UncountedRecords reports those.
    const long count = listing->RecCount();
    UncountedRecords(section, where, path, *listing);
    try {
        Records(section, where, *listing, names);
        names.readable = true;
    } catch (const ErrorMessage& e) {
        names.problem = e.Message();
        section.Problem(where, names.problem);
    }
    const bool indexed = listing->Handle()->HasProductionIndex();
    listing->Close();
    // The structural index is checked only after the table is closed, and only when the listing
    // has a production index.
    if (indexed) {
        const CdxCheckReport index = CheckStructuralIndex(path);
        for (const std::string& fault : index.faults) section.Problem(where, "structural index: " + fault);
    }
    return count;
}

// The table header stores its length little-endian at bytes 8 and 9, and the whole records after
// it are counted from the file size. For example, a header of 545 bytes, a width of 100 and a file
// of 1845 bytes give (1845 − 545) / 100 = 13 whole records; if the header counts 11, the last 2
// are reported. A partial trailing record is not counted. A file that cannot be stat'ed or opened
// is silently skipped.
void Verifier::UncountedRecords(VerifySection& section, const std::string& where, const std::string& path,
                                Database& listing)
{
    const std::string host = HostPath(path);
    struct stat info {};
    if (::stat(host.c_str(), &info) != 0) return;
    std::FILE* file = std::fopen(host.c_str(), "rb");
    if (file == nullptr) return;
    unsigned char head[12] = {};
    const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
    const long width = listing.RecordWidth();
    const long headerLength = head[8] | (head[9] << 8);
    const long whole = width > 0 && info.st_size > headerLength ? (info.st_size - headerLength) / width : 0;
    const long counted = listing.Handle()->HeaderCount();
    if (!read || whole <= counted) {
        std::fclose(file);
        return;
    }
    // Name the entries there, so the operator knows what the board lost.
    std::string named;
    const FieldDesc* name = listing.Handle()->FieldByName(kDosNameField);
    std::vector<char> record(static_cast<std::size_t>(width));
    // Names of the uncounted entries are gathered until the list passes 200 characters or a record
    // cannot be read; blank names are left out.
    for (long r = counted; r < whole && name != nullptr && named.size() < 200; ++r) {
        if (std::fseek(file, headerLength + r * width, SEEK_SET) != 0 ||
            std::fread(record.data(), 1, record.size(), file) != record.size())
            break;
        const std::string text = Trimmed(record.data() + name->offset, static_cast<std::size_t>(name->length));
        if (!text.empty()) named += (named.empty() ? "" : ", ") + Printable(text);
    }
    std::fclose(file);
    section.Problem(where, "the header counts " + Plural(counted, "record", "records") + " but the file holds " +
                               std::to_string(whole) + "; the last " + std::to_string(whole - counted) +
                               " are seen by no reader" + (named.empty() ? "" : " (" + named + ")"));
}

// Kind "2" is a continuation line, "1", "-1" and "4" are file entries and "0" is a comment. head
// follows the last record that is not a continuation, deleted ones included. A continuation under
// a deleted entry is therefore reported, while the deleted records themselves are skipped after
// head is updated.
void Verifier::Records(VerifySection& section, const std::string& where, Database& listing, ListingNames& names)
{
    Table& table = *listing.Handle();
    const FieldDesc* kind = table.FieldByName(kEntryTypeField);
    const FieldDesc* name = table.FieldByName(kDosNameField);
    const FieldDesc* date = table.FieldByName(kDateField);
    if (kind == nullptr) return;   // reported: without kinds there are no entries
    std::map<std::string, long> firstRecord;   // upper-case name -> record
    // The head record above the current one: its kind text, or nothing
    // above (or a continuation at the top, which heads nothing).
    std::optional<std::string> head;
    bool headDeleted = false;
    std::string headName;   // DOSNAME of the head record, trimmed
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) {
        const long n = listing.RecNo();
        const std::string kindText = RawField(table, kind);
        const bool deleted = listing.IsDeleted();
        // Kinds are compared as raw stored text, so a kind written with different spacing inside
        // the field does not match.
        const bool continuation = kindText == "2";
        if (!continuation) {
            head = kindText;
            headDeleted = deleted;
            headName = RawField(table, name);
        }
        // A finding names the entry, not only the record: record numbers
        // change with every save.
        const std::string at = where + " record " + std::to_string(n) +
                               (headName.empty() || !head || headDeleted ? ""
                                : continuation                       ? " (a line of " + Printable(headName) + ")"
                                                                     : " (" + Printable(headName) + ")");
        // A record marked deleted goes at the next save: only its place in
        // the entries counts.
        if (deleted) continue;
        const bool fileEntry = kindText == "1" || kindText == "-1" || kindText == "4";
        if (continuation) {
            if (!head || headDeleted || !(*head == "1" || *head == "-1" || *head == "4")) {
                std::string why = !head        ? "at the top of the listing"
                                  : headDeleted ? "below an entry marked deleted"
                                  : *head == "0" ? "below a comment line"
                                                 : "below a record of unknown kind";
                section.Problem(at, "continuation line with no entry above it (" + why + ")");
            }
        } else if (kindText.empty()) {
            section.Problem(at, "no entry kind (ENTRYTYPE is blank)");
        } else if (!fileEntry && kindText != "0") {
            section.Problem(at, "entry kind \"" + Printable(kindText) + "\" is not one of 0, 1, -1, 2, 4");
        }
        if (fileEntry && name != nullptr) {
            const std::string dosName = RawField(table, name);
            if (dosName.empty()) {
                section.Problem(at, "file entry without a file name");
            } else if (!IsDosName(DiskName(dosName))) {
                section.Problem(at, "\"" + Printable(dosName) + "\" is not a valid 8.3 file name");
            } else if (ListedName(dosName) != dosName && ListedName(dosName) == UpperAscii(dosName) + ".") {
                section.Problem(at, "\"" + Printable(dosName) + "\" has no extension and no dot after it: the check "
                                    "finds its file only as " + ListedName(dosName));
            }
            if (!dosName.empty()) {
                // Names are kept exactly as stored, because the queue check matches them exactly;
                // duplicates are found through NameKey, and the first record is kept for the
                // finding.
                names.names.insert(dosName);
                const auto [first, added] = firstRecord.emplace(NameKey(dosName), n);
                if (!added) {
                    section.Problem(at, "\"" + Printable(dosName) + "\" is listed twice (first at record " +
                                            std::to_string(first->second) + ")");
                }
            }
        }
        // Any non-deleted record with a non-blank date is checked, whatever its kind.
        if (date != nullptr) {
            const std::string digits = RawField(table, date);
            if (!digits.empty() && !IsDate(digits))
                section.Problem(at, "the date \"" + Printable(digits) + "\" is not a date");
        }
    }
}

// Every work file path is recorded in workFilesSeen_ even when the file is absent, so the scan of
// the DIRFILES folders does not report a checked listing's files a second time. A held copy gets a
// note for the copy itself only; its index and sort files pass silently while held.
void Verifier::WorkFiles(VerifySection& section, const std::string& label, const std::string& dirfile)
{
    const std::string folder = Shown(ListingFolderOf(dirfile));
    // The sort's files belong to the working copy's run; an index to its copy.
    const bool held = CopyHeldElsewhere(folder + WithExtension(dirfile, kWorkingExtension));
    const bool previewHeld = CopyHeldElsewhere(folder + WithExtension(dirfile, kPreviewCopyExtension));
    for (const char* extension : WorkExtensions()) {
        const std::string path = folder + WithExtension(dirfile, extension);
        workFilesSeen_.insert(UpperAscii(path));
        if (!FileExists(path)) continue;
        const bool ofPreview = extension[0] == 'P';
        if (ofPreview ? previewHeld : held) {
            if (std::strcmp(extension, kWorkingExtension) == 0)
                section.Note(label, "the working copy " + path + " is in use by a running copy of Corvane");
            else if (std::strcmp(extension, kPreviewCopyExtension) == 0)
                section.Note(label, "the copy " + path + " is in use by a running preview of Corvane");
        } else {
            section.Problem(label, "working file " + path + " left behind (no running copy of Corvane holds it)");
        }
    }
}

// If the DIRFILES folder cannot be mapped to a host path, this section returns with no findings
// and no counts.
void Verifier::LeftoverWorkFiles(VerifySection& section)
{
    section.name = "Working files";
    int looked = 0;
    std::string root;
    try {
        root = HostPath("DIRFILES");
    } catch (const ErrorMessage&) {
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> top(::opendir(root.c_str()), ::closedir);
    if (!top) {
        section.Problem("DIRFILES", "the folder of the listings is missing");
        section.counts = "no folders read";
        return;
    }
    std::vector<std::string> folders;
    // Only subfolders are taken; plain files directly in DIRFILES are ignored.
    while (const dirent* entry = ::readdir(top.get())) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name == "." || name == ".." || ::stat((root + "/" + name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        folders.push_back(name);
    }
    for (const std::string& folder : folders) {
        ++looked;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((root + "/" + folder).c_str()), ::closedir);
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos) continue;
            const std::string extension = UpperAscii(name.substr(dot + 1));
            bool work = false;
            for (const char* e : WorkExtensions()) work = work || extension == e;
            if (!work) continue;
            const std::string path = "DIRFILES/" + folder + "/" + name;
            // Paths are compared in upper case, since WorkFiles records them that way.
            if (workFilesSeen_.count(UpperAscii(path))) continue;
            section.Problem(path, "working file of no listing of the library left behind");
        }
        for (const std::string& name : StaleCopies("DIRFILES/" + folder))
            section.Problem("DIRFILES/" + folder + "/" + name, "unfinished copy left behind by a run that was stopped");
    }
    if (const std::string undo = UnfinishedUndo(); !undo.empty()) section.Problem(kUndoPending, undo);
    for (const Leftover& leftover : FindLeftovers()) {
        section.Note(leftover.path, leftover.what + (leftover.removable ? "; the next run removes it"
                                                                            : "; its run may still be alive, so it is left"));
    }
    for (const RecoveryCopy& copy : AllRecoveryCopies()) {
        // A kept copy that matches its listing byte for byte is only a note, because the next run
        // removes it. Any difference, or a listing that no longer exists, is reported as unsaved
        // changes.
        if (FileExists(copy.listing) && TakeSnapshot(copy.path) == TakeSnapshot(copy.listing))
            section.Note(copy.path, "a kept working copy of " + copy.listing + " without edits; the next run removes it");
        else
            section.Problem(copy.path, "unsaved changes of " + copy.listing +
                                           " kept for the operator; open the directory in the editor to resume or discard them");
    }
    section.counts = Plural(looked, "folder", "folders") + " of DIRFILES/ read";
}

// Results are cached by upper-case path, so a listing already read by an area check is reused as
// it is. Otherwise only the names of non-deleted entries are read. A listing without the DOSNAME
// field reads as readable with no names.
const ListingNames& Verifier::NamesOf(const std::string& path)
{
    const std::string key = UpperAscii(path);
    if (const auto known = listings_.find(key); known != listings_.end()) return known->second;
    ListingNames& names = listings_[key];
    if (!FileExists(path)) {
        names.problem = "the listing " + path + " is missing";
        return names;
    }
    try {
        Database listing(path, engine_);
        listing.OpenReadOnly();
        const FieldDesc* name = listing.Handle()->FieldByName(kDosNameField);
        for (listing.Top(); name != nullptr && !listing.Eof(); listing.Skip(1)) {
            const std::string dosName = RawField(*listing.Handle(), name);
            if (!listing.IsDeleted() && !dosName.empty()) names.names.insert(dosName);
        }
        listing.Close();
        names.readable = true;
    } catch (const ErrorMessage& e) {
        names.problem = "the listing is refused: " + e.Message();
    }
    return names;
}

void Verifier::Queue(VerifySection& section)
{
    section.name = "Download queue";
    const std::string path = Shown(kDownloadQueue);
    // The board appends while this runs: a record it has not finished is
    // not there yet rather than a fault.
    const auto queue = OpenTable(section, path, path, QueueFields(), true);
    if (!queue) {
        section.counts = "not read";
        return;
    }
    long pending = 0;
    try {
        QueueRecords(section, path, *queue, pending);
    } catch (const ErrorMessage& e) {
        section.Problem(path, e.Message());
    }
    queue->Close();
    section.counts = Plural(pending, "download", "downloads") + " waiting";
}

void Verifier::QueueRecords(VerifySection& section, const std::string& path, Database& queue, long& pending)
{
    Table& table = *queue.Handle();
    const FieldDesc* dfile = table.FieldByName(kQueueListingField);
    const FieldDesc* dosname = table.FieldByName(kDosNameField);
    // The keys of listingOwner_ are already upper case, so they can be compared directly with the
    // upper-cased listing path below.
    std::set<std::string> inScope;
    for (const auto& [listing, owner] : listingOwner_) inScope.insert(listing);
    for (queue.Top(); !queue.Eof(); queue.Skip(1)) {
        // Counted already, or still being written by the board.
        if (queue.IsDeleted()) continue;
        const std::string dirfile = RawField(table, dfile);
        const std::string file = RawField(table, dosname);
        // A record blank in both fields is skipped without being counted.
        if (dirfile.empty() && file.empty()) continue;
        const std::string at = path + " record " + std::to_string(queue.RecNo());
        if (!IsListingName(dirfile)) {
            // A record naming something that is not a listing belongs to no area, so it is counted
            // and reported only when every area is checked.
            if (everyArea_) {
                ++pending;
                section.Problem(at, "the download of \"" + Printable(file) + "\" names \"" + Printable(dirfile) +
                                        "\", which is not a listing name");
            }
            continue;
        }
        const std::string listing = Shown(ListingPathOf(dirfile));
        // When only some areas are checked, downloads for listings outside them are neither
        // counted nor checked.
        if (!everyArea_ && !inScope.count(UpperAscii(listing))) continue;
        ++pending;
        const ListingNames& names = NamesOf(listing);
        if (!names.readable) {
            section.Problem(at, "the download of \"" + Printable(file) + "\" cannot be counted: " + names.problem);
            continue;
        }
        // The name must match exactly as stored. When it matches only if case is ignored, the note
        // shows the listed spelling.
        if (names.names.count(file)) continue;
        std::string spelled;
        for (const std::string& listed : names.names)
            if (spelled.empty() && UpperAscii(listed) == UpperAscii(file)) spelled = listed;
        section.Note(at, "\"" + Printable(file) + "\" is not listed in " + listing +
                             (spelled.empty() ? "" : " (listed as " + Printable(spelled) + ")") +
                             "; /R will drop this download without counting it");
    }
}

// The control tables come first, so the areas to check and the disk names are known before any
// area is read. Leftover work files are looked for only when every area is checked, since
// workFilesSeen_ covers only the listings checked.
VerifyReport Verifier::Run()
{
    everyArea_ = requested_.empty();
    VerifySection control;
    ControlTables(control);
    report_.sections.push_back(std::move(control));
    if (!everyArea_) areas_ = requested_;
    for (const std::string& area : areas_) Area(area);
    VerifySection queue;
    Queue(queue);
    report_.sections.push_back(std::move(queue));
    if (everyArea_) {
        VerifySection work;
        LeftoverWorkFiles(work);
        report_.sections.push_back(std::move(work));
    }
    return std::move(report_);
}

}  // namespace

std::string VerifyFinding::Text() const { return where + ": " + what; }

// Counts the problems only; Notes takes the rest of the findings as notes.
int VerifySection::Problems() const
{
    int n = 0;
    for (const VerifyFinding& finding : findings) n += finding.severity == VerifyFinding::Severity::kProblem ? 1 : 0;
    return n;
}

int VerifySection::Notes() const { return static_cast<int>(findings.size()) - Problems(); }

void VerifySection::Problem(std::string where, std::string what)
{
    findings.push_back({VerifyFinding::Severity::kProblem, std::move(where), std::move(what)});
}

void VerifySection::Note(std::string where, std::string what)
{
    findings.push_back({VerifyFinding::Severity::kNote, std::move(where), std::move(what)});
}

int VerifyReport::Problems() const
{
    int n = 0;
    for (const VerifySection& section : sections) n += section.Problems();
    return n;
}

VerifyReport VerifyLibrary(const std::vector<std::string>& areas) { return Verifier(areas).Run(); }

// One line per section with its counts, then its findings, problems before notes. Without
// `verbose`, the shown counter spans both kinds, so kFindingsShown caps their total. Were the cap
// 5, a section with 3 problems and 4 notes would show all 3 problems and 2 notes, then "... and 2
// more".
std::vector<std::string> VerifyReportLines(const VerifyReport& report, bool verbose)
{
    std::vector<std::string> lines;
    int sectionsWithProblems = 0;
    int notes = 0;
    for (const VerifySection& section : report.sections) {
        const int problems = section.Problems();
        notes += section.Notes();
        if (problems > 0) ++sectionsWithProblems;
        std::string line = section.name + ": " + section.counts + ": ";
        line += problems == 0 ? "ok" : Plural(problems, "problem", "problems");
        if (section.Notes() > 0) line += ", " + Plural(section.Notes(), "note", "notes");
        lines.push_back(line);
        // Problems first, then notes; without `verbose` only the first few.
        std::size_t shown = 0;
        for (const auto severity : {VerifyFinding::Severity::kProblem, VerifyFinding::Severity::kNote}) {
            for (const VerifyFinding& finding : section.findings) {
                if (finding.severity != severity) continue;
                if (verbose || shown < kFindingsShown) {
                    lines.push_back(std::string("  ") +
                                    (severity == VerifyFinding::Severity::kNote ? "note: " : "") + finding.Text());
                }
                ++shown;
            }
        }
        if (!verbose && shown > kFindingsShown)
            lines.push_back("  ... and " + std::to_string(shown - kFindingsShown) +
                            " more (--verbose shows every one)");
    }
    const int problems = report.Problems();
    // The closing line counts the problems and the sections holding them, adds the notes, and
    // always ends by saying nothing was changed.
    std::string last = problems == 0 ? std::string("No problems found")
                                     : Plural(problems, "problem", "problems") + " found in " +
                                           Plural(sectionsWithProblems, "part", "parts") + " of the library";
    if (notes > 0) last += ", " + Plural(notes, "note", "notes");
    lines.push_back(last + "; nothing was changed.");
    return lines;
}
