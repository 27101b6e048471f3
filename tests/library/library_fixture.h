// A small file library in a scratch directory: the area and disk tables,
// area tables and listings, built with the table layer, plus a memory
// screen and scripted keyboard so questions can be answered.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editor/savebox.h"
#include "kelbase/database.h"
#include "kelio/keyboard.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"
#include "tests/support/console.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

namespace library_test {

// The questions of saving as the screen asks them (the scripted keys answer).
inline SaveQuestions& ScreenQuestions()
{
    static SaveBox box;
    return box;
}

// One listing record. `date` is stored as YYYYMMDD ("" blank); `text` is
// the DESCRIPTIO and serves as the record's label in the tests.
struct Row {
    std::string type;
    std::string name;
    std::string date;
    std::string text;
    bool deleted = false;
};

inline void MakeListing(const std::string& path, const std::vector<Row>& rows)
{
    std::vector<testing_support::ListingRecord> records;
    for (const Row& r : rows) records.push_back({r.type, r.name, r.text, r.date, r.deleted, {}, {}});
    testing_support::MakeListingTable(path, records, 5);
}

// The DESCRIPTIO labels of a table as Database reads them, deleted ones
// with a leading '*'.
inline std::vector<std::string> Labels(const std::string& path)
{
    Database db(path);
    db.Open();
    std::vector<std::string> labels;
    for (db.Top(); !db.Eof(); db.Skip(1)) {
        labels.push_back((db.IsDeleted() ? "*" : "") + db.Field("DESCRIPTIO").AsString());
    }
    return labels;
}

// The same labels as an oracle's dump shows them.
inline std::vector<std::string> OracleLabels(const std::string& oracle, const std::string& hostPath)
{
    const std::string dump = testing_support::OracleDump(oracle, hostPath);
    std::istringstream in(dump);
    std::string line;
    std::getline(in, line);
    if (line.rfind("count=", 0) != 0) return {"BAD DUMP: " + dump};
    // Field position of DESCRIPTIO in the header's field list.
    const std::string fields = line.substr(line.find("fields=") + 7);
    std::size_t index = 0;
    {
        std::istringstream f(fields);
        std::string item;
        while (std::getline(f, item, ',') && item.rfind("DESCRIPTIO:", 0) != 0) ++index;
    }
    std::vector<std::string> labels;
    while (std::getline(in, line)) {
        std::vector<std::string> values;
        std::istringstream v(line.substr(1));
        std::string value;
        while (std::getline(v, value, '|')) values.push_back(value);
        const std::string label = index < values.size() ? values[index] : "";
        labels.push_back((line[0] == '*' ? "*" : "") + label);
    }
    return labels;
}

// Another program appends a comment line to a table (through an engine of
// its own, so it shares no locks with this one).
inline void AppendElsewhere(const std::string& path, const std::string& label)
{
    TableEngine other;
    Database db(path, other);
    db.Open();
    db.AppendBlank();
    db.Field("ENTRYTYPE").Assign(" 0");
    db.Field("DESCRIPTIO").Assign(label);
    db.Close();
}

using Directory = testing_support::AreaDirectory;

struct Disk {
    std::string name;
    std::string drive;
    bool online = true;
    bool cdrom = false;
    int number = 1;
};

inline void MakeAreaNames(const std::vector<std::string>& areas)
{
    std::filesystem::create_directories("CTL");
    Database db("CTL\\_ANAMES.DBF");
    testing_support::CreateTable(db, {{"FILEAREA", 'C', 11}});
    for (const std::string& a : areas) {
        db.AppendBlank();
        db.Field("FILEAREA").Assign(a);
    }
}

inline void MakeDisks(const std::vector<Disk>& disks)
{
    std::filesystem::create_directories("CTL");
    Database db("CTL\\_DNAMES.DBF");
    testing_support::CreateTable(db, {{"DISKNAME", 'C', 10},
                                      {"DRIVELETTE", 'C', 1},
                                      {"ONLINE", 'L', 1},
                                      {"CDROM", 'L', 1},
                                      {"DISKNUMBER", 'N', 3}});
    for (const Disk& d : disks) {
        db.AppendBlank();
        db.Field("DISKNAME").Assign(d.name);
        db.Field("DRIVELETTE").Assign(d.drive);
        db.Field("ONLINE").AssignLong(d.online);
        db.Field("CDROM").AssignLong(d.cdrom);
        db.Field("DISKNUMBER").AssignLong(d.number);
    }
}

inline void MakeArea(const std::string& fileName, const std::vector<Directory>& directories)
{
    std::filesystem::create_directories("AREAS");
    testing_support::MakeAreaTable("AREAS\\" + fileName, directories, 60);
}

// "DIRFILES\3\DIR00003.DBF" for "DIR00003.DBF", with its folder made.
inline std::string PreparedListingPath(const std::string& dirfile)
{
    const std::string folder = std::string("DIRFILES/") + dirfile[7];
    std::filesystem::create_directories(folder);
    return "DIRFILES\\" + std::string(1, dirfile[7]) + "\\" + dirfile;
}

// GAMES with directory 1 "Source" in the folder `src` and directory 2
// "Target" in `dst` (both made): the two sides of a transfer. Gives the
// target's listing path.
inline std::string MakeSourceAndTarget(const std::string& src, const std::string& dst)
{
    std::filesystem::create_directories(src);
    std::filesystem::create_directories(dst);
    MakeArea("GAMES.DBF", {{"DIR00001.DBF", src, "Source", "FILES"}, {"DIR00002.DBF", dst, "Target", "FILES"}});
    return PreparedListingPath("DIR00002.DBF");
}

inline std::string HostOf(const std::string& dosPath)
{
    std::string p = dosPath;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return (std::filesystem::current_path() / p).string();
}

// A scratch library with the area GAMES of three directories on the disk
// FILES (no drive letter, DIRPATH = the scratch folder "files/"), each with
// a listing; the screen and keyboard are test backends.
class LibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories("files");
        filesPath = (dir / "files") + "/";
        MakeAreaNames({"GAMES", "MY AREA"});
        MakeDisks({{"FILES", "", true, false, 1}, {"CDROM1", "E", false, true, 7}});
        MakeArea("GAMES.DBF", {{"DIR00001.DBF", filesPath, "Games one", "FILES"},
                               {"DIR00002.DBF", filesPath, "Games two", "FILES"},
                               {"DIR00003.DBF", "\\FILES\\GAMES\\", "On CD", "CDROM1"}});
        for (const char* f : {"DIR00001.DBF", "DIR00002.DBF", "DIR00003.DBF"}) {
            MakeListing(PreparedListingPath(f), {{" 0", "", "", "header"}, {" 1", "A.ZIP", "19940312", "A"}});
        }
    }
    void MakeFile(const std::string& name) { testing_support::WriteFile(filesPath + name, "data"); }
    bool HasFile(const std::string& name) const { return std::filesystem::exists(filesPath + name); }
    std::string ScreenText() { return console.Text(); }

    testing_support::ScratchDir dir;
    std::string filesPath;
    testing_support::MemoryConsole console;
    MemoryScreen* screen = &console.Screen();
    ScriptedKeyboard* keys = &console.Scripted();
};

}  // namespace library_test
