// --export: FILES.BBS that imports back to the same entries, JSON that
// carries the code page 437 text unchanged, and the web catalogue of the
// demo library as headless Chromium shows it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <nlohmann/json.hpp>

#include "kelbase/cp437.h"
#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "library/export.h"
#include "library/layout.h"
#include "library/listing.h"
#include "library/webcatalogue.h"
#include "tests/library/demo_fixture.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Shell;
using testing_support::Quote;

// Removes every record of a listing.
void EmptyListing(const std::string& path)
{
    Database listing(path);
    listing.Open();
    // Each record is deleted during one walk from Top to Eof. Pack runs once, after the walk, and
    // takes out every deleted record, so the listing that Close leaves holds no records at all.
    for (listing.Top(); !listing.Eof(); listing.Skip(1)) listing.DeleteRecord();
    listing.Pack();
    listing.Close();
}

// What FILES.BBS carries of a directory: the visible entries and comments.
std::vector<ExportEntry> Published(const std::vector<ExportEntry>& entries)
{
    // Keeps only file entries and comments, in their stored order. Invisible and other kinds drop
    // out, so the result can be compared entry by entry with a listing rebuilt from FILES.BBS.
    std::vector<ExportEntry> shown;
    for (const ExportEntry& entry : entries)
        if (entry.kind == ExportEntry::Kind::kFile || entry.kind == ExportEntry::Kind::kComment) shown.push_back(entry);
    return shown;
}

// Adds nothing to DemoLibraryTest. The tests use its root folder, its Corvane runner and
// ReadExportScope over the demo library.
class ExportTest : public DemoLibraryTest {};

TEST_F(ExportTest, FilesBbsImportsBackToTheSameEntries)
{
    const std::string out = root + "out/";
    // With no /A: or /D:, the export covers the whole library, so ReadExportScope("", 0) reads
    // every directory. The demo has 12 of them.
    ASSERT_TRUE(Corvane({"--export", "files.bbs", "--output", out}));
    const std::vector<ExportDirectory> before = ReadExportScope("", 0);
    ASSERT_EQ(before.size(), 12u);

    const std::string games1 = ReadFile(out + "GAMES/1/FILES.BBS");
    // The layout of one entry: the name padded to a column, the size in k, the date as MM-DD-YY,
    // the download count in brackets, then the first line. Each further description line is
    // indented and marked with "| ". Both lines end in CR LF.
    EXPECT_NE(games1.find("DOOMSDAY.ZIP    48k  03-12-94  [42] Doomsday Invaders 2.1 - shoot the aliens\r\n"
                          "                             | before they reach the city. 256 colour VGA,\r\n"),
              std::string::npos)
        << games1;
    EXPECT_EQ(games1.find("SECRET.ZIP"), std::string::npos) << "invisible entries are not published";
    EXPECT_NE(games1.find("\xC4\xC4\xC4\xC4\r\n"), std::string::npos) << "code page 437 as stored";

    for (const ExportDirectory& item : before) {
        const LibraryDirectory& d = item.directory;
        // The listing is emptied first, so that after the import it holds only what the import
        // read from that directory's FILES.BBS.
        EmptyListing(d.ListingPath());
        // The list is found as out + area + "/" + number + "/FILES.BBS", for example
        // out/GAMES/1/FILES.BBS, the same layout the export wrote.
        ASSERT_TRUE(Corvane({"/A:" + d.area, "/D:" + std::to_string(d.number), "--import-list",
                             out + d.area + "/" + std::to_string(d.number) + "/FILES.BBS"}));
    }
    const std::vector<ExportDirectory> after = ReadExportScope("", 0);
    // Index i pairs a directory before the import with the same directory after it. This relies on
    // ReadExportScope giving the directories in the same order both times.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::vector<ExportEntry> was = Published(before[i].entries);
        const std::vector<ExportEntry> is = after[i].entries;   // all of kind 1 or comments now
        ASSERT_EQ(is.size(), was.size()) << before[i].directory.Label();
        for (std::size_t e = 0; e < was.size(); ++e) {
            const std::string where = before[i].directory.Label() + " " + was[e].name;
            EXPECT_EQ(static_cast<int>(is[e].kind), static_cast<int>(was[e].kind)) << where;
            EXPECT_EQ(is[e].name, was[e].name) << where;
            EXPECT_EQ(is[e].lines, was[e].lines) << where;
            EXPECT_EQ(is[e].downloads, was[e].downloads) << where;
            // The demo lists these two with an old size and date; the
            // import takes the file's.
            if (was[e].name == "GOLF18.ZIP" || was[e].name == "QEDIT3.ZIP") {
                // For these two, the size must differ from the old value. The continue also skips
                // the date check, since the import takes the date from the file as well.
                EXPECT_NE(is[e].kilobytes, was[e].kilobytes) << where;
                continue;
            }
            EXPECT_EQ(is[e].kilobytes, was[e].kilobytes) << where;
            EXPECT_EQ(is[e].date, was[e].date) << where;
        }
    }
}

// One record of a listing to write: kind, name, description lines (the
// first with the owner beside it), size, date, downloads.
struct Record {
    // Needed next to the full constructor so that the generated test can build a Record field by
    // field.
    Record() = default;
    Record(int kind_, std::string name_, std::vector<std::string> lines_, long kilobytes_ = 0, std::string date_ = "",
           long downloads_ = 0)
        : kind(kind_), name(std::move(name_)), lines(std::move(lines_)), kilobytes(kilobytes_), date(std::move(date_)),
          downloads(downloads_)
    {
    }
    // Defaults to a comment. A comment record must carry exactly one line, because WriteListing
    // reads only lines.front() for it.
    int kind = kEntryComment;
    std::string name;
    std::vector<std::string> lines;   // comments: the one line
    long kilobytes = 0;
    std::string date;
    long downloads = 0;
    // Not set by the constructor. WriteListing passes it to WriteOwner, but Shown never prints it,
    // so the round trips do not compare it.
    std::string owner;
};

// Replaces the records of a listing by these.
void WriteListing(const std::string& path, const std::vector<Record>& records)
{
    // The old records go first, so the listing ends up holding exactly these records in this
    // order.
    EmptyListing(path);
    Database listing(path);
    listing.Open();
    for (const Record& r : records) {
        listing.AppendBlank();
        SetEntryKind(listing, r.kind);
        if (r.kind == kEntryComment) {
            // A comment stores only its one line. It gets no name, size, date or count.
            listing.Field("DESCRIPTIO").Assign(r.lines.front());
            continue;
        }
        listing.Field("DOSNAME").Assign(r.name);
        listing.Field("SIZE").AssignLong(r.kilobytes);
        // An empty date leaves DATE unset, which is how an undated entry is stored.
        if (!r.date.empty()) listing.Field("DATE").Assign(r.date);
        listing.Field("DLCOUNT").AssignLong(r.downloads);
        // The first description line goes in through WriteFirstLine, together with the owner. An
        // entry without lines gets an empty first line.
        WriteFirstLine(listing, r.lines.empty() ? std::string() : r.lines.front());
        WriteOwner(listing, r.owner);
        // Every line after the first becomes its own continuation record, appended right after its
        // entry. So {"first", "second"} takes two records.
        for (std::size_t i = 1; i < r.lines.size(); ++i) {
            listing.AppendBlank();
            SetEntryKind(listing, kEntryContinuation);
            listing.Field("DESCRIPTIO").Assign(r.lines[i]);
        }
    }
    listing.Close();
}

// Export of GAMES 4 as FILES.BBS, then an import of it into the emptied
// listing: the directory's folder holds no files, so that sizes and dates
// come from the list.
class FilesBbsRoundTrip : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        // Stops here if the base setup failed, so no directory is looked up in a library that was
        // not built.
        if (HasFatalFailure()) return;
        directory = ReadExportScope("GAMES", 4).front().directory;
        // Only the contents of the folder are removed; the folder itself stays in place.
        for (const auto& file : fs::directory_iterator(HostPath(directory.path))) fs::remove_all(file.path());
    }

    // The listing's entries after the round trip, and the FILES.BBS text.
    std::vector<ExportEntry> RoundTrip(const std::vector<Record>& records, std::string& text)
    {
        // Writes the records, then reads them back as export entries. The FILES.BBS text is built
        // from what was stored, not from the Record values.
        WriteListing(directory.ListingPath(), records);
        Database listing(directory.ListingPath());
        listing.Open();
        const std::vector<ExportEntry> entries = ReadExportEntries(listing);
        listing.Close();
        text = FilesBbsText(entries);
        // A missing note (nullopt) and an empty one both count as success. Any other note means
        // the writer itself expects the text to read back differently.
        EXPECT_EQ(FilesBbsMisreading(entries, text).value_or(""), "") << "no note for what reads back\n" << text;
        testing_support::WriteFile(root + "FILES.BBS", text);
        // The listing is emptied before the import, so the entries read back come from the text
        // alone.
        EmptyListing(directory.ListingPath());
        EXPECT_TRUE(Corvane({"/A:GAMES", "/D:4", "--import-list", root + "FILES.BBS"}));
        return ReadExportScope("GAMES", 4).front().entries;
    }

    // What the round trip must give back: the published entries, each
    // written as the import writes it (kind 1).
    static std::vector<ExportEntry> Expected(const std::vector<Record>& records)
    {
        // Builds the entries the import should produce. Invisible and unlisted records are
        // skipped, and each line loses its trailing blanks.
        std::vector<ExportEntry> entries;
        for (const Record& r : records) {
            if (r.kind != kEntryComment && r.kind != kEntryFile) continue;
            ExportEntry e;
            e.kind = r.kind == kEntryComment ? ExportEntry::Kind::kComment : ExportEntry::Kind::kFile;
            e.name = r.name;
            e.kilobytes = r.kilobytes;
            e.date = r.date;
            e.downloads = r.downloads;
            e.lines = r.lines;
            for (std::string& line : e.lines)
                while (!line.empty() && line.back() == ' ') line.pop_back();
            // Only a file entry drops trailing empty lines, so {"x  ", ""} becomes {"x"}. A
            // comment keeps its single line even when it trims to "", as "   " does.
            if (e.kind == ExportEntry::Kind::kFile)
                while (!e.lines.empty() && e.lines.back().empty()) e.lines.pop_back();
            entries.push_back(std::move(e));
        }
        return entries;
    }

    // Renders entries one per line, so a failed comparison prints a readable difference. "C
    // [text]" stands for a comment. "E TOP.ZIP 12k 19950314 [7] /line/" stands for an entry, with
    // "-" for no date. The slashes show leading and trailing blanks.
    static std::string Shown(const std::vector<ExportEntry>& entries)
    {
        std::string out;
        for (const ExportEntry& e : entries) {
            if (e.kind == ExportEntry::Kind::kComment) {
                out += "C [" + e.lines.front() + "]\n";
                continue;
            }
            out += "E " + e.name + " " + std::to_string(e.kilobytes) + "k " + (e.date.empty() ? "-" : e.date) + " [" +
                   std::to_string(e.downloads) + "]";
            for (const std::string& line : e.lines) out += " /" + line + "/";
            out += "\n";
        }
        return out;
    }

    // Set in SetUp to GAMES 4; every round trip writes and imports that one listing.
    LibraryDirectory directory;
};

TEST_F(FilesBbsRoundTrip, WhatOtherFormsWouldLose)
{
    // Each case holds text that a looser reader of FILES.BBS could take for a count, date, size,
    // continuation marker or file name. Each must still come back as the same entries.
    const struct {
        const char* what;
        std::vector<Record> records;
    } cases[] = {
        {"a description that starts with a count",
         {{kEntryFile, "TOP.ZIP", {"[1] best seller of the week"}, 12, "19950314", 7}}},
        {"an undated entry whose text starts with a date",
         {{kEntryFile, "OLD.ZIP", {"03-12-94 release of the classic"}, 5, "", 3}}},
        {"an undated entry whose text starts with a size", {{kEntryFile, "OLD.ZIP", {"48k of fun", "more"}, 5, "", 0}}},
        {"an indented comment after a one-line entry",
         {{kEntryFile, "ONE.ZIP", {"one line"}, 9, "19960102", 0}, {kEntryComment, "", {"  --- indented ---"}}}},
        {"an indented comment after an entry without description",
         {{kEntryFile, "BARE.ZIP", {}, 9, "19960102", 0}, {kEntryComment, "", {"   indented"}}}},
        {"an indented comment after a longer entry",
         {{kEntryFile, "TWO.ZIP", {"first", "second"}, 9, "19960102", 1}, {kEntryComment, "", {"  indented"}}}},
        {"a first line that is empty or indented",
         {{kEntryFile, "GAP.ZIP", {"", "second"}, 1, "19960102", 0},
          {kEntryFile, "PAD.ZIP", {"   centred title", "text"}, 1, "19960102", 0}}},
        {"an empty line inside a description", {{kEntryFile, "GAP.ZIP", {"first", "", "third"}, 1, "19960102", 0}}},
        {"lines that start with markers or blanks",
         {{kEntryFile, "BAR.ZIP", {"|bar first", "| bar", "+ plus", "   three blanks", "[2] count"}, 1, "19960102",
           0}}},
        {"a name without extension and the largest figures",
         {{kEntryFile, "README.", {"read me"}, 9999, "20791231", 999999}}},
        {"header lines with dates",
         {{kEntryComment, "", {"Updated 01-15-96 by the SysOp"}}, {kEntryComment, "", {"--- 01/15/96 ---"}},
          {kEntryFile, "A.ZIP", {"a"}, 1, "19960115", 0}, {kEntryComment, "", {""}},
          {kEntryComment, "", {"| box side, after a comment"}}}},
        {"entries callers do not see are left out",
         {{kEntryFile, "SEEN.ZIP", {"seen"}, 1, "19960115", 0},
          {kEntryInvisible, "HIDDEN.ZIP", {"h"}, 1, "19960115", 0},
          {kEntryUnlisted, "NEW.ZIP", {}, 1, "19960115", 0}, {kEntryComment, "", {"  after them"}}}},
    };
    // The cases share one directory, and each round trip rewrites it. The oracle dump after the
    // loop therefore sees the listing of the last case: only SEEN.ZIP, as type 1, and the comment,
    // as type 0.
    for (const auto& c : cases) {
        std::string text;
        const std::vector<ExportEntry> after = RoundTrip(c.records, text);
        EXPECT_EQ(Shown(after), Shown(Expected(c.records))) << c.what << "\n" << text;
    }
    // The last listing as the oracles read it: records of kind 1 and 0 only.
    EXPECT_EQ(testing_support::OracleDump("dbf", HostPath(directory.ListingPath())),
              "count=2 fields=ENTRYTYPE:N:2:0,DOSNAME:C:12:0,DESCRIPTIO:C:76:0,SIZE:N:4:0,DATE:D:8:0,DLCOUNT:N:6:0\n"
              " 1|SEEN.ZIP|seen|1|19960115|0\n"
              " 0||  after them|||\n");

    // What FILES.BBS cannot carry is said when it is written.
    const struct {
        // Here only the note given at writing time is checked; nothing is imported. A bar or a
        // file name at the start of a comment is reported, while an indented comment below an
        // entry reads back unchanged.
        const char* what;
        std::vector<Record> records;
        const char* misread;   // "" = reads back the same
    } limits[] = {
        {"a bar comment below an entry",
         {{kEntryFile, "A.ZIP", {"a"}, 1, "19960115", 0}, {kEntryComment, "", {"| box side"}}},
         "the comment line \"| box side\" reads back as a file entry or as part of the entry above it"},
        {"a comment that names a file",
         {{kEntryComment, "", {"DOOM.ZIP is back"}}},
         "the comment line \"DOOM.ZIP is back\" reads back as a file entry or as part of the entry above it"},
        {"an indented comment below an entry",
         {{kEntryFile, "A.ZIP", {"a"}, 1, "19960115", 0}, {kEntryComment, "", {"  x"}}},
         ""},
    };
    for (const auto& c : limits) {
        WriteListing(directory.ListingPath(), c.records);
        Database listing(directory.ListingPath());
        listing.Open();
        const std::vector<ExportEntry> entries = ReadExportEntries(listing);
        listing.Close();
        EXPECT_EQ(FilesBbsMisreading(entries, FilesBbsText(entries)).value_or(""), c.misread) << c.what;
    }
}

// Generated listings, random but seeded (CORVANE_SEED repeats a run).
TEST_F(FilesBbsRoundTrip, GeneratedListingsComeBackTheSame)
{
    // CORVANE_SEED is read as a decimal number; without it, the seed comes from random_device.
    // Either way the seed is printed and recorded as a test property, so a failing run can be
    // repeated.
    const char* given = std::getenv("CORVANE_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : std::random_device{}();
    std::cout << "[ seed     ] CORVANE_SEED=" << seed << "\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Gives a value from 0 to n - 1, so n must be positive.
    const auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string nameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$!";
    std::string textCharacters = "abcdefghijklmnopqrstuvwxyz ABCXYZ 0123456789 []|+-/.:,()!? ";
    // Adds the bytes 0x80, 0x87 and so on in steps of 7 up to 0xFE, 19 bytes in all. Descriptions
    // then carry high code page 437 bytes.
    for (int c = 0x80; c <= 0xFE; c += 7) textCharacters.push_back(static_cast<char>(c));
    // Picks one element of a string or vector at random.
    const auto pick = [&below](const auto& from) {
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    };
    // Builds a line of 0 to longest characters; 0 gives an empty line.
    const auto text = [&](int longest) {
        std::string line;
        for (int n = below(longest + 1); n > 0; --n) line.push_back(pick(textCharacters));
        return line;
    };
    // Lines that other forms lose or misread, among random ones.
    const std::vector<std::string> tricky = {"[1] first", "[ 3] padded", "03-12-94 dated", "48k big", "  indented",
                                             "|bar", "+ plus", "", "06/12/1995 06:34 PM  11258 Bytes"};
    // Fixed comment lines. They include an empty line, a line of blanks, code page 437 box bytes
    // and an indented bar.
    const std::vector<std::string> comments = {"  GAMES AREA", "Updated 01-15-96 by the SysOp", "--- 01/15/96 ---",
                                               "", "\xC4\xC4\xC4\xC4 new \xC4\xC4\xC4\xC4", "   ",
                                               "*** Registered versions ***", "  | indented bar"};
    for (int round = 0; round < 30; ++round) {
        std::vector<Record> records;
        std::set<std::string> names;
        // Each round writes 0 to 8 records; a round with none tests an empty listing.
        const int count = below(9);
        for (int i = 0; i < count; ++i) {
            Record r;
            const int roll = below(20);
            // The roll runs from 0 to 19. Values 0 to 5 give a comment, 6 to 16 a file, 17 and 18
            // an invisible entry, and 19 an unlisted one.
            r.kind = roll < 6 ? kEntryComment : roll < 17 ? kEntryFile : roll < 19 ? kEntryInvisible : kEntryUnlisted;
            if (r.kind == kEntryComment) {
                std::string line =
                    below(2) ? pick(comments) : std::string(static_cast<std::size_t>(below(4)), ' ') + "-- " + text(60);
                // Directly below an entry, a line marked like a continuation
                // is one in every reader of FILES.BBS: none is made there.
                auto above = records.rbegin();
                while (above != records.rend() && above->kind != kEntryComment && above->kind != kEntryFile) ++above;
                // The walk skips invisible and unlisted records, since FILES.BBS leaves them out.
                // So a comment after a hidden entry still counts as directly below the visible
                // entry before it.
                const bool belowEntry = above != records.rend() && above->kind == kEntryFile;
                const auto first = line.find_first_not_of(' ');
                // The marker is dropped and the rest is indented by two blanks. "  | indented bar"
                // becomes "   indented bar", which the import reads back as a comment.
                if (belowEntry && first != std::string::npos && (line[first] == '|' || line[first] == '+'))
                    line = "  " + line.substr(first + 1);
                r.lines = {line};
                records.push_back(std::move(r));
                continue;
            }
            do {
                // The first character comes from the first 36, the letters and digits. The stem
                // then has 1 to 8 characters and the extension 0 to 3. An empty extension gives a
                // name like "README.".
                std::string stem(1, nameCharacters[static_cast<std::size_t>(below(36))]);
                for (int n = below(8); n > 0; --n) stem.push_back(pick(nameCharacters));
                std::string extension;
                for (int n = below(4); n > 0; --n) extension.push_back(pick(nameCharacters));
                r.name = stem + "." + extension;
            } while (!names.insert(r.name).second);
            // Two times in three, a size from 0 to 9999; otherwise 0.
            r.kilobytes = below(3) ? below(10000) : 0;
            if (below(4)) {
                char date[40];
                // Three records in four get a date. The year runs from 1980 to 2079, and days stop
                // at 28, so every month and day is valid.
                std::snprintf(date, sizeof date, "%04d%02d%02d", 1980 + below(100), 1 + below(12), 1 + below(28));
                r.date = date;
            }
            // Half the counts run up to 999999, the largest the tests use; the rest stay below 10.
            r.downloads = below(2) ? below(1000000) : below(10);
            r.owner = below(2) ? "Some Uploader" : "";
            // 0 to 4 description lines, each random text of up to 45 characters two times in
            // three, and otherwise one of the tricky lines.
            for (int n = below(5); n > 0; --n)
                r.lines.push_back(below(3) ? text(45) : pick(tricky));
            records.push_back(std::move(r));
        }
        std::string written;
        const std::vector<ExportEntry> after = RoundTrip(records, written);
        // ASSERT stops at the first round that differs. Its message carries the seed and the
        // round, so that run can be repeated.
        ASSERT_EQ(Shown(after), Shown(Expected(records))) << "seed " << seed << ", round " << round << "\n" << written;
    }
}

TEST_F(ExportTest, JsonParsesAndCarriesTheTextUnchanged)
{
    const std::string out = root + "json/";
    // /A:GAMES limits the export to one area, which is why exactly one area is expected.
    ASSERT_TRUE(Corvane({"/A:GAMES", "--export", "json", "--output", out}));
    const nlohmann::json document = nlohmann::json::parse(ReadFile(out + "catalogue.json"));
    const std::vector<ExportDirectory> scope = ReadExportScope("GAMES", 0);

    ASSERT_EQ(document["areas"].size(), 1u);
    EXPECT_EQ(document["areas"][0]["name"], "GAMES");
    const nlohmann::json& directories = document["areas"][0]["directories"];
    ASSERT_EQ(directories.size(), scope.size());
    // Turns a JSON string from UTF-8 back into code page 437 bytes. A string that cannot be
    // converted fails the check and compares as "".
    const auto stored = [](const nlohmann::json& text) {
        const auto bytes = Utf8ToCp437Text(text.get<std::string>());
        EXPECT_TRUE(bytes.has_value()) << text;
        return bytes.value_or("");
    };
    int compared = 0;
    for (std::size_t d = 0; d < scope.size(); ++d) {
        const nlohmann::json& entries = directories[d]["entries"];
        // The JSON keeps every entry, including invisible ones, so the counts must match the full
        // scope rather than the Published subset.
        ASSERT_EQ(entries.size(), scope[d].entries.size());
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const ExportEntry& entry = scope[d].entries[e];
            if (entry.kind == ExportEntry::Kind::kComment) {
                EXPECT_EQ(stored(entries[e]["text"]), entry.lines.front());
                ++compared;
                continue;
            }
            EXPECT_EQ(stored(entries[e]["name"]), entry.name);
            EXPECT_EQ(stored(entries[e]["owner"]), entry.owner);
            EXPECT_EQ(entries[e]["downloads"], entry.downloads);
            EXPECT_EQ(entries[e]["invisible"], entry.kind == ExportEntry::Kind::kInvisible);
            ASSERT_EQ(entries[e]["description"].size(), entry.lines.size());
            for (std::size_t l = 0; l < entry.lines.size(); ++l)
                EXPECT_EQ(stored(entries[e]["description"][l]), entry.lines[l]);
            ++compared;
        }
    }
    // Makes sure the loops really compared entries, rather than passing on an empty scope.
    EXPECT_GT(compared, 15);

    // The box rule and the accented letters, as characters.
    const std::string text = ReadFile(out + "catalogue.json");
    // The search is in the raw file text, so the characters must appear in it as characters, not
    // as JSON escape sequences.
    EXPECT_NE(text.find("\u2500\u2500\u2500\u2500"), std::string::npos);
    EXPECT_NE(text.find("Fran\u00e7ais and Espa\u00f1ol"), std::string::npos);
    // Entry 8 of the first GAMES directory is the invisible SECRET.ZIP. The JSON carries it with
    // its kind and owner, though FILES.BBS leaves it out.
    const nlohmann::json& secret = directories[0]["entries"][8];
    EXPECT_EQ(secret["name"], "SECRET.ZIP");
    EXPECT_EQ(secret["kind"], "invisible");
    EXPECT_EQ(secret["owner"], "Sysop");
    const nlohmann::json& doomsday = directories[0]["entries"][3];
    EXPECT_EQ(doomsday["name"], "DOOMSDAY.ZIP");
    EXPECT_EQ(doomsday["kind"], "file");
    // The same entry that FILES.BBS dated 03-12-94 is written here in year-month-day form.
    EXPECT_EQ(doomsday["date"], "1994-03-12");
    EXPECT_EQ(doomsday["downloads"], 42);
    EXPECT_EQ(doomsday["owner"], "Alan Smithee");
}

TEST_F(ExportTest, ExportNeedsAFormatAndAFolder)
{
    // An unknown format and a bare --export both fail. So does a valid JSON export whose /D:9
    // names a directory that cannot be selected.
    EXPECT_THROW(Corvane({"--export", "pdf", "--output", root + "x"}), ErrorMessage);
    EXPECT_THROW(Corvane({"--export"}), ErrorMessage);
    EXPECT_THROW(Corvane({"/A:GAMES", "/D:9", "--export", "json", "--output", root + "x"}), ErrorMessage);
}

TEST(WebCatalogue, FileLinks)
{
    // An empty base gives no link at all.
    EXPECT_EQ(FileLink("", "GAMES", 1, "A.ZIP"), "");
    // A plain base gets /area/directory/name appended.
    EXPECT_EQ(FileLink("https://x.org/files", "GAMES", 3, "A.ZIP"), "https://x.org/files/GAMES/3/A.ZIP");
    // A base with {area}, {name} and {dir} has them filled in place. A blank, & and # are
    // percent-encoded as %20, %26 and %23.
    EXPECT_EQ(FileLink("https://x.org/{area}/{name}?d={dir}", "MY AREA", 3, "A&B#.ZIP"),
              "https://x.org/MY%20AREA/A%26B%23.ZIP?d=3");
    // A listing writes a name without extension with a dot; the file has none.
    EXPECT_EQ(FileLink("https://x.org/files", "GAMES", 3, "README."), "https://x.org/files/GAMES/3/README");
    EXPECT_EQ(FileLink("https://x.org/f?n={name}", "GAMES", 3, "README."), "https://x.org/f?n=README");
    // Only a name whose single dot is its last character loses the dot. "A.B." has an extension
    // and is kept as it is.
    EXPECT_EQ(FileLink("https://x.org/files", "GAMES", 3, "A.B."), "https://x.org/files/GAMES/3/A.B.");
    LibraryDirectory directory;
    directory.area = "MY AREA";
    directory.number = 2;
    // The blank in the area name is written as _20, and the number follows a dash.
    EXPECT_EQ(DirectoryPageName(directory), "MY_20AREA-2.html");
}

// Chromium's view of a page: its DOM after the page ran, as text.
std::string Dom(const std::string& page)
{
    return Shell("chromium --headless --no-sandbox --disable-gpu --dump-dom " + Quote("file://" + page) +
                 " 2>/dev/null")
        .output;
}

TEST_F(ExportTest, WebCatalogueInHeadlessChromium)
{
    // Without a chromium command the test is skipped rather than failed.
    if (Shell("command -v chromium >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "chromium is not installed (Debian package chromium); the web catalogue is not rendered";
    const std::string out = root + "web/";
    // The base URL ends in a slash. The links expected below hold a single slash before the area,
    // so the join must not double it.
    ASSERT_TRUE(Corvane({"--export", "html", "--output", out, "--base-url", "https://bbs.example/files/"}));
    const std::vector<ExportDirectory> scope = ReadExportScope("", 0);

    const std::string index = Dom(out + "index.html");
    ASSERT_NE(index.find("File catalogue"), std::string::npos) << index;
    for (const ExportDirectory& item : scope)
        EXPECT_NE(index.find(DirectoryPageName(item.directory)), std::string::npos) << item.directory.Label();

    // These invisible entries must appear on no page and not in search.js either.
    const std::set<std::string> invisible = {"SECRET.ZIP", "DUNGEON.LZH", "VIEWER.LZH"};
    std::map<std::string, std::string> pages;
    for (const ExportDirectory& item : scope) {
        const std::string page = DirectoryPageName(item.directory);
        const std::string dom = Dom(out + page);
        pages[page] = dom;
        for (const ExportEntry& entry : item.entries) {
            if (entry.kind == ExportEntry::Kind::kFile) {
                // Each visible file appears as link text and also as a link under the base URL to
                // area/number/name.
                EXPECT_NE(dom.find(">" + entry.name + "</a>"), std::string::npos) << page << " " << entry.name;
                EXPECT_NE(dom.find("href=\"https://bbs.example/files/" + item.directory.area + "/" +
                                   std::to_string(item.directory.number) + "/" + entry.name + "\""),
                          std::string::npos)
                    << page << " " << entry.name;
            }
        }
        for (const std::string& name : invisible) EXPECT_EQ(dom.find(name), std::string::npos) << page << " " << name;
    }
    for (const std::string& name : invisible)
        EXPECT_EQ(ReadFile(out + "search.js").find(name), std::string::npos) << name;
    // Box drawing (0xC4) and accented letters (0x87, 0xA4) as their characters.
    EXPECT_NE(pages["GAMES-1.html"].find("<pre>\u2500\u2500\u2500\u2500\u2500\u2500"), std::string::npos);
    EXPECT_NE(pages["GAMES-3.html"].find("Menus in English, Fran\u00e7ais and Espa\u00f1ol."), std::string::npos);

    // A screenshot of a page, for a person to look at.
    const std::string shots = std::string(CORVANE_TEST_OUTPUT) + "/";
    // Screenshots go to the folder CORVANE_TEST_OUTPUT names, created if missing.
    fs::create_directories(shots);
    for (const char* page : {"GAMES-1.html", "GAMES-3.html"}) {
        // The first seven characters of the page name, as in GAMES-1, name the image:
        // catalogue-GAMES-1.png.
        const std::string png = shots + "catalogue-" + std::string(page).substr(0, 7) + ".png";
        // An old image is removed first, so only this run's screenshot can pass the size check.
        fs::remove(png);
        Shell("chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,800 --screenshot=" +
              Quote(png) + " " + Quote("file://" + out + page) + " >/dev/null 2>&1");
        // Anything over 10000 bytes counts as a rendered page.
        EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 10000) << png;
    }
}

}  // namespace
}  // namespace library_test
