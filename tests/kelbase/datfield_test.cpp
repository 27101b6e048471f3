/*
 * Tests how each field kind stores an assigned value and reads it back. The fixture makes a
 * one-record table with a text, date, logical, two whole-number, one decimal and one F field. Raw
 * shows the exact bytes in the record, so each case checks the stored form separately from the
 * converted value.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using testing_support::CreateTable;
using testing_support::ScratchDir;

namespace {

// One record with a field of each kind the program writes.
class DataFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // D is given length 0, yet it stores eight bytes, as the date cases show.
        CreateTable(db, {{"NAME", 'C', 12},
                         {"D", 'D', 0},
                         {"L", 'L', 1},
                         {"N4", 'N', 4},
                         {"N1", 'N', 1},
                         {"R", 'N', 8, 2},
                         {"F", 'F', 10, 3}});
        db.AppendBlank();
    }
    // Reads exactly Length bytes, because the field's text in the record is fixed width and may
    // hold NUL bytes.
    std::string Raw(const char* field) { return std::string(db.Field(field).RawText(), static_cast<std::size_t>(db.Field(field).Length())); }

    ScratchDir dir;
    Database db{"FIELDS"};
};

// MM/DD/YY or MM-DD-YY is stored as YYYYMMDD. Years 00 to 79 become 20xx and 80 to 99 become 19xx.
// Any other text is stored as given, padded. The shown form is cut from the stored bytes as
// MM/DD/YY: "1/2/95  " gives month "95" from bytes 4 and 5, day "  " from bytes 6 and 7, and year
// "2/" from bytes 2 and 3.
TEST_F(DataFieldTest, Dates)
{
    const struct {
        const char* assigned;
        const char* stored;
        const char* shown;
    } cases[] = {
        {"12/31/95", "19951231", "12/31/95"},
        {"12-31-95", "19951231", "12/31/95"},
        {"03/04/24", "20240304", "03/04/24"},   // century window: 00-79 are 20xx
        {"01/01/79", "20790101", "01/01/79"},
        {"01/01/80", "19800101", "01/01/80"},
        {"19951231", "19951231", "12/31/95"},   // stored form is kept
        {"1/2/95", "1/2/95  ", "95/  /2/"},     // not a date form: stored as it is
        {"", "        ", "  /  /  "},
        {"  /  /  ", "        ", "  /  /  "},      // the blank date round-trips
        {"  -  -  ", "        ", "  /  /  "},
    };
    for (const auto& c : cases) {
        db.Field("D").Assign(c.assigned);
        EXPECT_EQ(Raw("D"), c.stored) << c.assigned;
        EXPECT_EQ(db.Field("D").AsString(kStripNone), c.shown) << c.assigned;
        EXPECT_EQ(db.Field("D").AsString(kStripBoth), c.shown) << "strip mode does not apply to dates";
    }
}

// Numbers are right-aligned in the field's width. A value that does not fit, such as -1000 in
// width 4 or -1 in width 1, fills the field with '*' and reads back as 0. A logical stores 'Y' for
// any nonzero value.
TEST_F(DataFieldTest, WholeNumbers)
{
    const struct {
        const char* field;
        long value;
        const char* stored;
        long readBack;
    } cases[] = {
        {"N4", -5, "  -5", -5},
        {"N4", 12345, "****", 0},
        {"N4", 9999, "9999", 9999},
        {"N4", -999, "-999", -999},
        {"N4", -1000, "****", 0},
        {"N1", 9, "9", 9},
        {"N1", 10, "*", 0},
        {"N1", -1, "*", 0},
        {"L", 1, "Y", 1},
        {"L", 0, "N", 0},
        {"L", -7, "Y", 1},
    };
    for (const auto& c : cases) {
        db.Field(c.field).AssignLong(c.value);
        EXPECT_EQ(Raw(c.field), c.stored) << c.field << " " << c.value;
        EXPECT_EQ(db.Field(c.field).AsLong(), c.readBack) << c.field << " " << c.value;
    }
}

TEST_F(DataFieldTest, DecimalNumbers)
{
    const struct {
        const char* field;
        double value;
        const char* stored;
    } cases[] = {
        {"R", 12.75, "   12.75"},
        {"R", -0.5, "   -0.50"},
        {"R", 99999.994, "99999.99"},
        {"R", 123456.0, "********"},
        {"F", 3.14159, "     3.142"},
        {"N4", 12.75, "  13"},
    };
    for (const auto& c : cases) {
        db.Field(c.field).AssignDouble(c.value);
        EXPECT_EQ(Raw(c.field), c.stored) << c.field << " " << c.value;
    }
    db.Field("R").AssignDouble(12.75);
    EXPECT_DOUBLE_EQ(db.Field("R").AsDouble(), 12.75);
    EXPECT_EQ(db.Field("F").Type(), 'N');   // F behaves as N
}

// Text is padded with blanks to 12 or cut at 12, and every byte, NUL and escape included, is kept
// as given.
TEST_F(DataFieldTest, TextAndLogicals)
{
    DataField& name = db.Field("NAME");
    name.Assign("FILE.ZIP");
    EXPECT_EQ(name.AsString(kStripBoth), "FILE.ZIP");
    EXPECT_EQ(name.AsString(kStripLeading), "FILE.ZIP    ");
    name.Assign("  X  ");
    EXPECT_EQ(name.AsString(kStripTrailing), "  X");
    name.Assign("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(Raw("NAME"), "ABCDEFGHIJKL");
    name.Assign(std::string("A\0B\x1b", 4));   // bytes are stored as they are
    EXPECT_EQ(Raw("NAME"), std::string("A\0B\x1b        ", 12));
    EXPECT_THROW(name.Assign(static_cast<const char*>(nullptr)), TableError);
    try {
        name.Assign(static_cast<const char*>(nullptr));
    } catch (const TableError& e) {
        EXPECT_EQ(e.Message(), "Tried to assign a NULL pointer to DataField");
    }
    name.Assign("");
    EXPECT_EQ(name.AsChar(), ' ');

    // Only Y, y, T and t read as true.
    for (const char* mark : {"Y", "y", "T", "t"}) {
        db.Field("L").Assign(mark);
        EXPECT_TRUE(db.Field("L").AsLogical()) << mark;
        EXPECT_EQ(db.Field("L").AsLong(), 1) << mark;
    }
    for (const char* mark : {"N", "F", " ", "?"}) {
        db.Field("L").Assign(mark);
        EXPECT_FALSE(db.Field("L").AsLogical()) << mark;
    }
    db.Field("NAME").Assign("Yes please");
    // AsLogical looks at the first character of any field type. AsLong of text skips leading
    // blanks, takes a sign and digits, and stops at the first other character: "  -42abc" gives
    // -42, and "Yes please" gives 0.
    EXPECT_TRUE(db.Field("NAME").AsLogical());   // any field's first character counts
    EXPECT_EQ(db.Field("NAME").AsLong(), 0);
    db.Field("NAME").Assign("  -42abc");
    EXPECT_EQ(db.Field("NAME").AsLong(), -42);
}

// Assigning one field to another converts by the source's kind. " 12.75" arrives in N4 as "  12",
// whereas AssignDouble(12.75) stored "  13". Date text in C converts to a stored date, while a D
// or N source copied into C keeps its raw text.
TEST_F(DataFieldTest, AssignFromAnotherField)
{
    Database other("OTHER");
    CreateTable(other, {{"N", 'N', 6, 2}, {"L", 'L', 1}, {"C", 'C', 8}, {"D", 'D', 8}});
    other.AppendBlank();
    other.Field("N").Assign(" 12.75");
    other.Field("L").Assign("t");
    other.Field("C").Assign("12/31/95");
    other.Field("D").Assign("19990102");

    const struct {
        const char* target;
        const char* source;
        const char* stored;
    } cases[] = {
        {"N4", "N", "  12"},
        {"N4", "L", "   1"},
        {"L", "L", "Y"},
        {"L", "C", "N"},
        {"D", "C", "19951231"},
        {"D", "D", "19990102"},
        {"NAME", "D", "19990102    "},
        {"NAME", "N", " 12.75      "},
    };
    for (const auto& c : cases) {
        db.Field(c.target).Assign(other.Field(c.source));
        EXPECT_EQ(Raw(c.target), c.stored) << c.target << " <- " << c.source;
    }
}

}  // namespace
