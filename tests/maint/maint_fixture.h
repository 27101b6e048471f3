// A scratch library for the maintenance tests: made by corvane-setup (so the
// settings, the temporary folder and the archiver table are the real ones),
// with an area, disks and listings added through the table layer, the files
// of the directories on disk, and test backends for screen and keyboard.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "editor/savebox.h"
#include "kelbase/database.h"
#include "kelio/keyboard.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"
#include "library/config.h"
#include "library/dialogue.h"
#include "tests/support/console.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

namespace maint_test {

// The questions of saving as the screen asks them (the scripted keys answer).
inline SaveQuestions& ScreenQuestions()
{
    static SaveBox box;
    return box;
}

// Reported lines on the standard output, as a batch run shows them.
inline MessageSink& StandardOutput()
{
    static StreamSink sink(std::cout);
    return sink;
}

// Reported lines on the screen, each on a new line, as the /R job shows them.
class ScreenLines : public MessageSink {
public:
    void Line(const std::string& text) override
    {
        theScreen->NewLine();
        theScreen->Write(text);
    }
};

inline MessageSink& ScreenOutput()
{
    static ScreenLines sink;
    return sink;
}

namespace fs = std::filesystem;

// One listing record; `date` as YYYYMMDD ("" leaves it blank).
struct Entry {
    Entry(std::string type_, std::string name_, std::string text_, long size_ = 0, std::string date_ = "",
          long downloads_ = 0, bool deleted_ = false)
        : type(std::move(type_)), name(std::move(name_)), text(std::move(text_)), size(size_),
          date(std::move(date_)), downloads(downloads_), deleted(deleted_)
    {
    }
    std::string type;
    std::string name;
    std::string text;   // DESCRIPTIO as stored
    long size = 0;
    std::string date;
    long downloads = 0;
    bool deleted = false;
};

using Dir = testing_support::AreaDirectory;

inline std::string ListingPath(const std::string& dirfile)
{
    fs::create_directories(std::string("DIRFILES/") + dirfile[7]);
    return "DIRFILES\\" + std::string(1, dirfile[7]) + "\\" + dirfile;
}

inline std::string ListingHost(const std::string& dirfile)
{
    return (fs::current_path() / "DIRFILES" / std::string(1, dirfile[7]) / dirfile).string();
}

inline void MakeListing(const std::string& dirfile, const std::vector<Entry>& entries)
{
    std::vector<testing_support::ListingRecord> records;
    for (const Entry& e : entries) {
        const bool counted = e.type == " 1" || e.type == "-1" || e.type == " 4";
        records.push_back({e.type, e.name, e.text, e.date, e.deleted, counted ? std::optional(e.size) : std::nullopt,
                           counted ? std::optional(e.downloads) : std::nullopt});
    }
    testing_support::MakeListingTable(ListingPath(dirfile), records, 6);
}

// The listing as the three oracles read it must agree; returns python3-dbf's
// records without the header line.
inline std::string OracleRecords(const std::string& dirfile)
{
    using testing_support::OracleDump;
    const std::string host = ListingHost(dirfile);
    const std::string dbf = OracleDump("dbf", host);
    EXPECT_EQ(OracleDump("xbase", host), dbf) << "Perl XBase disagrees";
    EXPECT_EQ(OracleDump("dbfread", host), testing_support::LiveThenDeleted(dbf)) << "dbfread disagrees";
    return dbf.substr(dbf.find('\n') + 1);
}

using testing_support::SetLocalModificationTime;

// A file with `bytes` bytes (sparse when large) and the given local date.
inline void MakeFile(const std::string& path, long long bytes, int year = 1995, int month = 3, int day = 14)
{
    {
        std::ofstream out(path, std::ios::binary);
    }
    fs::resize_file(path, static_cast<std::uintmax_t>(bytes));
    SetLocalModificationTime(path, year, month, day);   // at noon
}

class MaintTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = testing_support::Run(std::string(CORVANE_SETUP_BINARY) + " " +
                                               testing_support::Quote(dir.Path()) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        root = dir.Path() + "/";
        files = root + "FILES/";
        fs::create_directories(files);
        theConfig.Load();
    }

    void UseKeyboard(std::unique_ptr<Keyboard> keyboard) { console_.UseKeyboard(std::move(keyboard)); }
    ScriptedKeyboard& Scripted() { return console_.UseKeyboard(std::make_unique<ScriptedKeyboard>()); }

    // The area GAMES with the given directories, and the disks they use.
    void MakeArea(const std::vector<Dir>& directories, const std::string& area = "GAMES")
    {
        {
            Database names("CTL\\_ANAMES.DBF");
            names.Open();
            names.AppendBlank();
            names.Field("FILEAREA").Assign(area);
        }
        testing_support::MakeAreaTable("AREAS\\" + area + ".DBF", directories, 120);
    }
    void AddDisk(const std::string& name, const std::string& drive = "", bool cdrom = false, long number = 1)
    {
        Database disks("CTL\\_DNAMES.DBF");
        disks.Open();
        disks.AppendBlank();
        disks.Field("DISKNAME").Assign(name);
        disks.Field("DRIVELETTE").Assign(drive);
        disks.Field("ONLINE").AssignLong(1);
        disks.Field("CDROM").AssignLong(cdrom ? 1 : 0);
        disks.Field("DISKNUMBER").AssignLong(number);
    }
    // Changes one setting and reads the configuration again.
    void SetSetting(const char* table, const char* field, const std::string& value)
    {
        {
            Database settings(table);
            settings.Open();
            settings.Field(field).Assign(value);
        }
        theConfig.Load();
    }

    std::string ScreenText() { return console_.Text(); }

    testing_support::ScratchDir dir;
    std::string root;
    std::string files;

private:
    testing_support::MemoryConsole console_{std::make_unique<NoKeyboard>()};

protected:
    MemoryScreen* screen = &console_.Screen();
};

}  // namespace maint_test
