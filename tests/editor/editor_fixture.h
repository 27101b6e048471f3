// The listing editor on the memory screen: a scratch library whose
// directory 1 of GAMES holds the listing under test, a keyboard that can
// take a picture of the screen between two keys, and readers for rows and
// cell attributes of those pictures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelio/keys.h"
#include "kelio/memscreen.h"
#include "library/filedir.h"
#include "tests/library/library_fixture.h"

namespace editor_test {

using library_test::Row;

// A key code no key produces: the keyboard takes a picture when it comes
// to it in the script, and goes on with the next key.
inline constexpr int kSnap = 0x7E00;

class SnapKeyboard : public ScriptedKeyboard {
public:
    int GetKey(int mode = 0) override
    {
        while (PeekKey() == kSnap) {
            ScriptedKeyboard::GetKey(0);
            CellBuffer cells;
            theScreen->ReadCells(0, 0, kScreenColumns - 1, kScreenRows - 1, cells);
            shots.push_back(cells);
        }
        return ScriptedKeyboard::GetKey(mode);
    }
    std::vector<CellBuffer> shots;
};

inline std::string RowOf(const CellBuffer& cells, int y, int x1 = 0, int x2 = kScreenColumns - 1)
{
    std::string text;
    for (int x = x1; x <= x2; ++x) text += static_cast<char>(cells[static_cast<std::size_t>(y * kScreenColumns + x) * 2]);
    return text;
}

inline int AttrOf(const CellBuffer& cells, int x, int y)
{
    return cells[static_cast<std::size_t>(y * kScreenColumns + x) * 2 + 1];
}

// Box-drawing bytes written the way the expected rows spell them: the
// double and single lines of the frame as = and - etc. keep the rows of a
// test readable.
inline std::string Readable(std::string text)
{
    for (char& c : text) {
        switch (static_cast<unsigned char>(c)) {
        case 0xC9: case 0xBB: case 0xC8: case 0xBC: c = '+'; break;
        case 0xCD: c = '='; break;
        case 0xBA: c = '|'; break;
        case 0xC7: case 0xB6: c = '+'; break;
        case 0xC4: c = '-'; break;
        case 0xB5: c = '['; break;
        case 0xC6: c = ']'; break;
        case 0xAF: c = '>'; break;
        case 0xFB: c = 'v'; break;
        case 0xDA: case 0xBF: case 0xC0: case 0xD9: c = '+'; break;
        case 0xB3: c = '|'; break;
        default: break;
        }
    }
    return text;
}

// The rows y1..y2 of a picture, readable, with trailing blanks removed.
inline std::vector<std::string> Rows(const CellBuffer& cells, int y1, int y2, int x1 = 0, int x2 = 79)
{
    std::vector<std::string> rows;
    for (int y = y1; y <= y2; ++y) {
        std::string row = Readable(RowOf(cells, y, x1, x2));
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

class EditorTest : public library_test::LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        snap = &console.UseKeyboard(std::make_unique<SnapKeyboard>());
        keys = snap;
        listingPath = library_test::PreparedListingPath("DIR00001.DBF");
    }
    void TearDown() override
    {
        theDirectory.DiscardWorkingCopy();
        LibraryTest::TearDown();
    }

    // Directory 1 of GAMES gets these records; sizes go to file entries in
    // order of `sizes`.
    void MakeListing(const std::vector<Row>& rows, const std::vector<int>& sizes = {})
    {
        library_test::MakeListing(listingPath, rows);
        Database db(listingPath);
        db.Open();
        std::size_t next = 0;
        for (db.Top(); !db.Eof() && next < sizes.size(); db.Skip(1)) {
            if (!db.Field("DOSNAME").AsString().empty()) db.Field("SIZE").AssignLong(sizes[next++]);
        }
    }
    void Open()
    {
        theDirectory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(theDirectory.IsOpen());
    }
    // Opens directory 1 and runs the editor over the scripted keys; the
    // check, the archive viewer and the transfers need `services`.
    void RunEditor(std::initializer_list<int> script, EditorServices* services = nullptr)
    {
        Open();
        keys->Feed(script);
        ListingEditor editor(theDirectory, services);
        editor.Run();
        EXPECT_EQ(keys->Pending(), 0u);
    }
    std::vector<std::string> SavedLabels() { return library_test::Labels(listingPath); }
    std::vector<std::string> OracleLabels(const std::string& oracle)
    {
        return library_test::OracleLabels(oracle, library_test::HostOf(listingPath));
    }
    // The labels of the open working copy.
    std::vector<std::string> WorkingLabels()
    {
        std::vector<std::string> labels;
        for (theDirectory.Top(); !theDirectory.Eof(); theDirectory.Skip(1)) {
            labels.push_back((theDirectory.IsDeleted() ? "*" : "") +
                             theDirectory.Field("DESCRIPTIO").AsString());
        }
        return labels;
    }
    bool WorkingCopyExists() const { return std::filesystem::exists("DIRFILES/1/DIR00001.$$$"); }

    SnapKeyboard* snap = nullptr;
    std::string listingPath;
};

using Labels = std::vector<std::string>;

}  // namespace editor_test
