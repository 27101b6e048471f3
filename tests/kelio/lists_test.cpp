// Forms, pick lists and the record list window.
#include <gtest/gtest.h>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelio/form.h"
#include "kelio/keys.h"
#include "kelio/listwin.h"
#include "kelio/picklist.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"
#include "tests/kelio/kelio_fixture.h"

using testing_support::ScratchDir;

// RunForm builds a fresh form on each call over the fixture strings a, b and c, so edits made in
// one call carry into the next.
class FormTest : public KelioTest {
protected:
    // Three text fields; returns the form's result.
    int RunForm(std::vector<int> script, InputField::Validator validator = nullptr)
    {
        Form form;
        // Labels sit at column 2 on rows 2 to 4, each 5-wide input area after its label.
        form.AddField(std::make_unique<StringField>(a, 5), "First", 2, 2);
        auto& second = form.AddField(std::make_unique<StringField>(b, 5), "Second", 2, 3);
        form.AddField(std::make_unique<StringField>(c, 5), "Third", 2, 4);
        // Only the second field is given the validator.
        if (validator) second.Field().SetValidator(validator);
        for (int key : script) keys->Feed(key);
        return form.Run();
    }
    std::string a = "a", b = "b", c = "c";
};

TEST_F(FormTest, NavigationWrapsAndEnterOnTheLastEnds)
{
    // Up on the first field goes to the third.
    EXPECT_EQ(RunForm({kKeyUp, 'Z', kKeyEnter}), kKeyEnter);
    // 'Z' replaces "c" as the first key, and Enter on the last field ends the form.
    EXPECT_EQ(c, "Z");
    // Down goes to the second field, two more Downs wrap round to the first, and the values typed
    // are kept although Esc ends the form.
    EXPECT_EQ(RunForm({kKeyDown, 'Y', kKeyDown, kKeyDown, 'X', kKeyEsc}), kKeyEsc);
    EXPECT_EQ(b, "Y");
    EXPECT_EQ(a, "X");
    // Enter moves to the next field, and the third Enter, on the last field, ends the form.
    EXPECT_EQ(RunForm({kKeyEnter, kKeyEnter, kKeyEnter}), kKeyEnter);
    // The form's extra exit keys are gone afterwards.
    EXPECT_EQ(theKeyboard->ExitKeys().size(), 1u);
}

TEST_F(FormTest, LabelsAndInputAreas)
{
    RunForm({kKeyEsc});
    // Row 3 holds "Second", a blank, then the input area from column 9 with "b" padded to 5 cells,
    // drawn in attribute 0x74.
    EXPECT_EQ(screen->Text(3, 2, 13), "Second b    ");
    EXPECT_EQ(screen->AttrAt(9, 3), 0x74);
}

TEST_F(FormTest, RejectedValueKeepsTheField)
{
    int calls = 0;
    // calls counts every check the form asks for.
    auto reject = [&](InputField& field) {
        ++calls;
        return field.Text()[0] == 'q' ? Validity::Reject : Validity::Accept;
    };
    // Enter, Down and Up are all refused while the second field holds q.
    EXPECT_EQ(RunForm({kKeyDown, 'q', kKeyEnter, kKeyDown, kKeyUp, 'o', kKeyEnter, kKeyEnter}, reject), kKeyEnter);
    // 'q' makes Enter, Down and Up fail their checks, 3 calls; 'o' replaces it, Enter passes on
    // the 4th call and moves on, and the last Enter leaves c untouched.
    EXPECT_EQ(b, "o");
    EXPECT_EQ(c, "c");
    EXPECT_EQ(calls, 4);
}

TEST_F(FormTest, EmptyFormAndExitKeysRemovedOnErrors)
{
    Form empty;
    // A form with no fields returns 0 without reading a key.
    EXPECT_EQ(empty.Run(), 0);
    // The script runs out inside the form: the exit keys still go.
    EXPECT_THROW(RunForm({kKeyDown}), ErrorMessage);
    // The exit keys are back to the single one present before the form ran.
    EXPECT_EQ(theKeyboard->ExitKeys().size(), 1u);
}

class PickListTest : public KelioTest {
protected:
    // The entries are "Entry 1" up to "Entry count".
    int Pick(int count, int start, std::vector<int> script, int rows = 15)
    {
        std::vector<std::string> entries;
        for (int i = 1; i <= count; ++i) entries.push_back("Entry " + std::to_string(i));
        return PickFrom(entries, start, script, rows);
    }
    int PickFrom(std::vector<std::string> entries, int start, std::vector<int> script, int rows = 15)
    {
        int count = static_cast<int>(entries.size());
        // The list's entries are read back from inside its frame, rows 5 onward, columns 16 to 26.
        list = std::make_unique<PickList>(std::make_unique<VectorEntrySource>(std::move(entries)), 15, 4, 11, rows);
        list->SetColours(kWhite, kRed);
        list->SetTitle("AREAS");
        for (int key : script) keys->Feed(key);
        // Look at the screen before the list goes: the last key is Esc.
        keys->Feed(kKeyF10);
        // An ErrorMessage from Run, such as the one a refused range throws, is caught so the
        // screen can still be read and Current checked.
        try {
            list->Run(1, count, start);
        } catch (const ErrorMessage&) {
        }
        shown.clear();
        for (int i = 0; i < rows; ++i) shown.push_back(screen->Text(5 + i, 16, 26));
        for (int i = 0; i < rows; ++i)
            if (screen->AttrAt(16, 5 + i) == 0x7E) highlighted = i;
        return list->Current();
    }
    std::unique_ptr<PickList> list;
    std::vector<std::string> shown;
    int highlighted = -1;
};

TEST_F(PickListTest, OpeningPage)
{
    // Starting on entry 20 of 20 with 15 rows shows a full last page, entries 6 to 20, with the
    // highlight on index 14.
    EXPECT_EQ(Pick(20, 20, {}), 20);   // the last page is shown full
    EXPECT_EQ(shown.front(), "Entry 6    ");
    EXPECT_EQ(highlighted, 14);
    // Entry 3 fits on the first page, so it starts at Entry 1 and highlights index 2.
    EXPECT_EQ(Pick(20, 3, {}), 3);
    EXPECT_EQ(shown.front(), "Entry 1    ");
    EXPECT_EQ(highlighted, 2);
}

TEST_F(PickListTest, MovingAtTheEndsAndPaging)
{
    // Up on the first entry and Down on the last stay where they are.
    EXPECT_EQ(Pick(20, 1, {kKeyUp}), 1);
    EXPECT_EQ(Pick(20, 20, {kKeyDown}), 20);
    EXPECT_EQ(Pick(3, 1, {kKeyPgDn}), 3);
    // PgDn moves 15 entries, from 1 to 16; 16 lands on the bottom row, with Entry 2 at the top.
    EXPECT_EQ(Pick(40, 1, {kKeyPgDn}), 16);
    EXPECT_EQ(shown.front(), "Entry 2    ");
    EXPECT_EQ(highlighted, 14);
    // PgDn then PgUp comes back to entry 16.
    EXPECT_EQ(Pick(40, 16, {kKeyPgDn, kKeyPgUp}), 16);
    EXPECT_EQ(Pick(40, 16, {kKeyEnd}), 40);
    EXPECT_EQ(Pick(40, 30, {kKeyHome}), 1);
    EXPECT_EQ(highlighted, 0);
}

TEST_F(PickListTest, FirstLetterSearchWraps)
{
    std::vector<std::string> fruit = {"Apple", "Banana", "Berry", "Cherry"};
    // 'b' moves from Apple to Banana, entry 2; started on Banana, it stays; 'z' matches nothing
    // and stays; 'a' from the last entry wraps to Apple.
    EXPECT_EQ(PickFrom(fruit, 1, {'b'}), 2);
    EXPECT_EQ(PickFrom(fruit, 2, {'b'}), 2);   // the current entry already matches
    EXPECT_EQ(PickFrom(fruit, 1, {'z'}), 1);   // once round, back where it started
    EXPECT_EQ(PickFrom(fruit, 4, {'a'}), 1);   // on past the last entry
    EXPECT_EQ(highlighted, 0);
}

TEST_F(PickListTest, EnterAndEscRestoreTheScreen)
{
    // The screen is filled and photographed first, so every cell and the attribute can be compared
    // after the list goes.
    Fill('x', 0x17);
    CellBuffer before = Snapshot();
    ScreenState state;
    theScreen->SaveState(state);
    auto pick = [&](int key) {
        PickList two(std::make_unique<VectorEntrySource>(std::vector<std::string>{"One", "Two"}), 15, 4, 11, 15);
        keys->Feed({kKeyDown, key});
        return two.Run(1, 2, 1);
    };
    // Esc returns 0; Enter returns the current entry, 2 after one Down from 1.
    EXPECT_EQ(pick(kKeyEsc), 0);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(pick(kKeyEnter), 2);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(theScreen->Attribute(), state.attribute);
}

// The mouse: a click highlights an entry and a click on the highlighted
// one picks it; the wheel moves three entries; a click beside the list or
// below its last entry does nothing. A paste picks nothing.
TEST_F(PickListTest, MouseClicksWheelAndPastes)
{
    // Each case is a fresh 12-entry list whose first entry is on row 5, so row 9 is entry 5 and
    // row 18 lies below entry 12; column 20 is inside the list. The wheel moves three entries a
    // notch: down twice goes 1, 4, 7 and up once comes back to 4. A case that picks nothing ends
    // with Esc and returns 0.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> clicks;   // button, screen row (column 20)
        int current;
        bool picked;
    } const cases[] = {
        {"a click highlights", {{0, 9}}, 5, false},
        {"a second click picks", {{0, 9}, {0, 9}}, 5, true},
        {"a click on the highlighted entry picks it", {{0, 5}}, 1, true},
        {"wheel down, then up", {{65, 9}, {65, 9}, {64, 9}}, 4, false},
        {"below the last entry", {{0, 18}}, 1, false},
        {"another button", {{2, 9}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PickList picker(std::make_unique<VectorEntrySource>(std::vector<std::string>(12, "Entry")), 15, 4, 11, 15);
        for (const auto& [button, row] : c.clicks) keys->Click(button, 20, row);
        if (!c.picked) keys->Feed(kKeyEsc);
        EXPECT_EQ(picker.Run(1, 12, 1), c.picked ? c.current : 0);
        EXPECT_EQ(picker.Current(), c.current);
        // Every queued click and key has been read.
        EXPECT_EQ(keys->Pending(), 0u);
    }
    // A click beside the list.
    PickList beside(std::make_unique<VectorEntrySource>(std::vector<std::string>(12, "Entry")), 15, 4, 11, 15);
    // Column 40 lies outside the list's columns 16 to 26.
    keys->Click(0, 40, 9);
    keys->Feed(kKeyEsc);
    EXPECT_EQ(beside.Run(1, 12, 1), 0);
    EXPECT_EQ(beside.Current(), 1);

    // A paste: a box says it is ignored, and its letters jump nowhere.
    PickList pasted(std::make_unique<VectorEntrySource>(std::vector<std::string>{"Apple", "Berry", "Cherry"}), 15, 4, 11,
                    15);
    // A box reports that the paste is ignored, F10 closes it, and Enter picks entry 1, still
    // current: "cherry" moved nothing.
    keys->Paste("cherry");
    keys->Feed(kKeyF10);   // the box's key
    keys->Feed(kKeyEnter);
    EXPECT_EQ(pasted.Run(1, 3, 1), 1);
}

TEST_F(PickListTest, BrokenPreconditionAndLongEntries)
{
    PickList one(std::make_unique<VectorEntrySource>(std::vector<std::string>{"One"}), 15, 4, 11, 15);
    // Both ranges are refused: a last entry below the first, and a start outside 1 to 1.
    EXPECT_THROW(one.Run(1, 0, 0), ErrorMessage);
    EXPECT_THROW(one.Run(1, 1, 5), ErrorMessage);
    Pick(0, 0, {});   // no entries: refused, nothing drawn
    // The 200-character entry is cut to the list's width, so column 27 keeps its frame character.
    PickFrom({std::string(200, 'L')}, 1, {});
    EXPECT_EQ(screen->CharAt(27, 5), 186);   // the frame is intact
}

// Tables for the record-bound pieces.
class TableTest : public KelioTest {
protected:
    // LIST.DBF gets four fields, character, numeric, numeric with 2 decimals and logical; record i
    // holds "Name i", i, i + 0.5 and Y for odd i.
    void MakeTable(int records)
    {
        Database db(dir / "LIST.DBF");
        testing_support::CreateTable(db, {{"NAME", 'C', 12},
                                          {"COUNT", 'N', 5},
                                          {"PRICE", 'N', 7, 2},
                                          {"SHOWN", 'L', 1}});
        for (int i = 1; i <= records; ++i) {
            db.AppendBlank();
            db.Field("NAME").Assign("Name " + std::to_string(i));
            db.Field("COUNT").AssignLong(i);
            db.Field("PRICE").AssignDouble(i + 0.5);
            db.Field("SHOWN").Assign(i % 2 ? "Y" : "N");
        }
        // Closed here so the tests can open the file again through a Database of their own.
        db.Close();
    }
    ScratchDir dir{false};
};

TEST_F(TableTest, TableEntrySourceReadsFieldsAsStored)
{
    MakeTable(3);
    Database db(dir / "LIST.DBF");
    db.Open();
    TableEntrySource source(db, "NAME");
    EXPECT_EQ(source.Count(), 3);
    // An entry is the field as stored, padded to its width of 12; a number past the last record
    // gives an empty string.
    EXPECT_EQ(source.GetEntry(2), "Name 2      ");
    EXPECT_EQ(source.GetEntry(4), "");
}

TEST_F(TableTest, RecordFormLoadsAndStoresByType)
{
    MakeTable(2);
    Database db(dir / "LIST.DBF");
    RecordForm closed(db);
    // A form over a table that is not open refuses fields with TableError.
    EXPECT_THROW(closed.AddField("NAME", "Name", 1, 1), TableError);
    db.Open();
    db.Go(1);
    RecordForm form(db);
    try {
        form.AddField("NOSUCH", "x", 1, 1);
        FAIL();
    } catch (const TableError& e) {
        // The message names the field first: "NOSUCH: Invalid Field.".
        EXPECT_EQ(e.Message(), "NOSUCH: Invalid Field.");
    }
    form.AddField("NAME", "Name", 1, 1);
    form.AddField("COUNT", "Count", 1, 2);
    form.AddField("PRICE", "Price", 1, 3);
    form.AddField("SHOWN", "Shown", 1, 4);
    // Keys go to the four fields in order; each first key replaces the loaded value, and 'n' sets
    // the logical field false.
    keys->Type("Renamed");
    keys->Feed(kKeyEnter);
    keys->Type("42");
    keys->Feed(kKeyEnter);
    keys->Type("7.25");
    keys->Feed(kKeyEnter);
    keys->Feed({'n', kKeyEnter});
    EXPECT_EQ(form.Run(), kKeyEnter);
    EXPECT_EQ(screen->Text(3, 1, 14), "Price 7.25    ");
    // The values reach the record through StoreValues; closing and reopening reads them back from
    // the file.
    form.StoreValues();
    db.Close();
    db.Open();
    db.Go(1);
    EXPECT_EQ(db.Field("NAME").AsString(), "Renamed");
    EXPECT_EQ(db.Field("COUNT").AsLong(), 42);
    EXPECT_DOUBLE_EQ(db.Field("PRICE").AsDouble(), 7.25);
    EXPECT_EQ(db.Field("SHOWN").AsString(), "N");
}

class NameList : public ListWindow {
public:
    using ListWindow::ListWindow;
    // Returns true only for Esc, the key these tests leave the list with.
    int HandleKey(int key) override { return key == kKeyEsc; }
    // kStripNone keeps trailing blanks, so each name fills its 12 characters.
    void DrawLine() override { theScreen->Write("   " + database_->Field("NAME").AsString(kStripNone)); }
};

class ListWindowTest : public TableTest {
protected:
    // Runs the list over `records` records with the keys, then reads the
    // screen before Esc ends it.
    void Show(int records, std::vector<int> script, int rows = 20)
    {
        // The list holds a reference to *db_, so it is destroyed first, and both go before the
        // table file is made again.
        list_.reset();
        db_.reset();
        MakeTable(records);
        db_ = std::make_unique<Database>(dir / "LIST.DBF");
        list_ = std::make_unique<NameList>(*db_, 0, 0, 78, rows);
        for (int key : script) keys->Feed(key);
        // Running out of keys leaves the list on the screen to be read.
        try {
            // Without Esc in the script, Run ends only when the keys run out, and the message is
            // checked.
            list_->Run();
        } catch (const ErrorMessage& e) {
            EXPECT_STREQ(e.what(), "Scripted keyboard: no key left");
        }
        // Row counts from 0 at the first list line, screen row 3, as the marker check below shows.
        record = list_->Record();
        row = list_->Row();
        first = screen->Text(3, 4, 15);
        // The position text is read from the top border, row 0, columns 72 to 77.
        position = screen->Text(0, 72, 77);
    }
    void TearDown() override
    {
        // Same order as in Show: the list before the database, both before the base fixture's
        // teardown.
        list_.reset();
        db_.reset();
        TableTest::TearDown();
    }
    std::unique_ptr<Database> db_;
    std::unique_ptr<NameList> list_;
    long record = 0;
    int row = 0;
    std::string first, position;
};

TEST_F(ListWindowTest, LayoutAndMarker)
{
    Show(5, {});
    // With width 78 and 20 rows the frame spans columns 0 to 79 and rows 0 to 23; row 2 is a
    // divider and row 3 holds the first record, marked at column 2 in attribute 0x1E.
    EXPECT_EQ(screen->CharAt(0, 0), 201);
    EXPECT_EQ(screen->CharAt(79, 23), 188);
    EXPECT_EQ(screen->Text(2, 0, 2), "\xC7\xC4\xC4");
    EXPECT_EQ(screen->CharAt(79, 2), 0xB6);
    EXPECT_EQ(screen->CharAt(2, 3), 0xAF);
    EXPECT_EQ(screen->AttrAt(2, 3), 0x1E);
    EXPECT_EQ(first, "Name 1      ");
    // Five records fill rows 3 to 7, so row 8 is blank.
    EXPECT_EQ(screen->Text(8, 1, 10), std::string(10, ' '));
}

TEST_F(ListWindowTest, PagingAndEnds)
{
    struct Case { int records; std::vector<int> keys; long record; int row; const char* first; };
    // Each case builds a fresh table and a 20-row list. PgDn and PgUp move twenty records and keep
    // the row while a full page fits; near an end the page is pinned. With 30 records, Down four
    // times then PgDn goes from 5 on row 4 to 25 on row 14 with 11 to 30 shown, and End then PgUp
    // goes from 30 on row 19 to 10 on row 9.
    const std::vector<Case> cases = {
        {5, {kKeyPgDn}, 5, 4, "Name 1      "},
        {5, {kKeyPgDn, kKeyPgUp}, 1, 0, "Name 1      "},
        {5, {kKeyUp}, 1, 0, "Name 1      "},
        {5, {kKeyEnd, kKeyDown}, 5, 4, "Name 1      "},
        {100, {kKeyEnd}, 100, 19, "Name 81     "},
        {100, {kKeyEnd, kKeyHome}, 1, 0, "Name 1      "},
        {100, {kKeyPgDn, kKeyPgDn, kKeyDown, kKeyDown}, 43, 2, "Name 41     "},
        {30, {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyPgDn}, 25, 14, "Name 11     "},
        {30, {kKeyEnd, kKeyPgUp}, 10, 9, "Name 1      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records, " << c.keys.size() << " keys");
        Show(c.records, c.keys);
        EXPECT_EQ(record, c.record);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(screen->CharAt(2, 3 + row), 0xAF);
    }
}

TEST_F(ListWindowTest, PageDownFromTheMiddle)
{
    // Record 50 on row 10 (records 41-60 shown): PgDn makes record 70
    // current on row 10 (records 60-79); End makes 100 current on row 19.
    std::vector<int> script(58, kKeyDown);
    // 58 Downs go to record 59, and 9 Ups come back to record 50 on row 10.
    script.insert(script.end(), 9, kKeyUp);
    Show(100, script);
    ASSERT_EQ(record, 50);
    ASSERT_EQ(row, 10);
    script.push_back(kKeyPgDn);
    Show(100, script);
    EXPECT_EQ(record, 70);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(first, "Name 60     ");
    script.push_back(kKeyEnd);
    Show(100, script);
    EXPECT_EQ(record, 100);
    EXPECT_EQ(row, 19);
    EXPECT_EQ(first, "Name 81     ");
}

TEST_F(ListWindowTest, PositionText)
{
    Show(200, {});
    // With 200 records, record 1 shows 0 and record 101, after 100 Downs, shows 50; after the
    // shorter "[% 0]" the next cell is border again.
    EXPECT_EQ(position, "[% 0]\xCD");
    std::vector<int> script(100, kKeyDown);
    Show(200, script);
    EXPECT_EQ(position, "[% 50]");
    // Back to a one-digit figure: the border follows it, not the old "]".
    script.push_back(kKeyHome);
    Show(200, script);
    EXPECT_EQ(position, "[% 0]\xCD");
}

TEST_F(ListWindowTest, EmptyTableIsRefused)
{
    // A table with no records makes Run throw TableError and leaves the database closed.
    MakeTable(0);
    Database db(dir / "LIST.DBF");
    NameList list(db, 0, 0, 78, 20);
    try {
        list.Run();
        FAIL();
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "No records in database.");
    }
    EXPECT_FALSE(db.IsOpen());
}
