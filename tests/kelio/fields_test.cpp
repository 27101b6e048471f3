/*
 * Input fields are checked against the fixture's memory screen and scripted keyboard: each test
 * queues keys, places the cursor, runs a field's Edit, then looks at the variable the field was
 * given, the field's text and cursor position, and the cells drawn. The flags on theKeyboard
 * (replace on first key, insert, edge exit, upper case) and its exit keys change how the same keys
 * act, so tests that need overwriting turn replaceOnFirstKey off first. Key prompts, string,
 * integer, real and logical fields are covered, and so is a prompt with no keyboard installed.
 */
#include <gtest/gtest.h>

#include "kelbase/errors.h"
#include "kelio/fields.h"
#include "kelio/keys.h"
#include "tests/kelio/kelio_fixture.h"

class FieldTest : public KelioTest {
protected:
    // The cursor is placed first because a field draws where the cursor stands when Edit starts;
    // the key that ended editing is returned.
    template <typename Field, typename... Args>
    int EditAt(int x, int y, Field& field)
    {
        theScreen->GotoXY(x, y);
        return field.Edit(*theKeyboard);
    }
};

TEST_F(FieldTest, KeyPromptAcceptsOnlyItsKeys)
{
    // Esc, Enter, Up and 'x' are not among "YyNn" and are read without effect; 'y' ends the
    // prompt, which leaves no key queued.
    keys->Feed({kKeyEsc, kKeyEnter, kKeyUp, 'x', 'y'});
    auto prompt = KeyPrompt("YyNn");
    theScreen->GotoXY(5, 5);
    EXPECT_EQ(prompt->Edit(*theKeyboard), 'y');
    EXPECT_EQ(keys->Pending(), 0u);
    EXPECT_EQ(theScreen->WhereX(), 5);   // nothing drawn, cursor unchanged

    keys->Feed({kKeyEsc});
    // Appending the Esc character to the accepted set makes Esc a valid answer.
    EXPECT_EQ(KeyPrompt(std::string("YyNnSsCc") + '\x1b')->Edit(*theKeyboard), kKeyEsc);
}

TEST_F(FieldTest, GetKeyReturnsSpecialKeysAsScanCodes)
{
    keys->Feed({kKeyF2, 'a'});
    // F2 comes back as 0x3C00, its scan code in the high byte and zero in the low byte.
    EXPECT_EQ(GetKey(), 0x3C00);
    EXPECT_EQ(GetKey(), 'a');
}

TEST_F(FieldTest, StringFieldFirstKeyReplacesTheText)
{
    std::string value = "ABC";
    StringField field(value, 8);
    keys->Feed({'X', kKeyEnter});
    EXPECT_EQ(EditAt<StringField>(10, 3, field), kKeyEnter);
    // With the flags of a fresh program the first typed key clears the old text; Text pads the
    // result with blanks to the width of 8.
    EXPECT_EQ(value, "X");
    EXPECT_EQ(field.Text(), "X       ");
    EXPECT_EQ(screen->Text(3, 10, 17), "X       ");
    // The cursor is hidden once editing ends.
    EXPECT_EQ(theScreen->GetCursorShape(), kCursorHidden);
}

TEST_F(FieldTest, StringFieldWithoutReplaceOverwritesAtTheCursor)
{
    theKeyboard->flags.replaceOnFirstKey = false;
    std::string value = "ABC";
    StringField field(value, 8);
    keys->Feed({kKeyRight, 'x', kKeyEnter});
    // Right moves to index 1 and 'x' overwrites the 'B' there.
    EditAt<StringField>(0, 0, field);
    EXPECT_EQ(value, "AxC");
}

TEST_F(FieldTest, LastPositionKeepsTheCursorAndEdgeExitEnds)
{
    theKeyboard->flags.replaceOnFirstKey = false;
    std::string value = "ABC";
    StringField field(value, 3);
    keys->Feed({kKeyEnd, kKeyEnd, 'Z', 'Q', kKeyEnter});
    EditAt<StringField>(0, 0, field);
    EXPECT_EQ(value, "ABQ");   // Z then Q both land on the last character
    EXPECT_EQ(field.Position(), 2);

    // With edgeExit on, typing in the last cell or pressing Left in the first ends editing and
    // returns that key.
    theKeyboard->flags.edgeExit = true;
    std::string other = "ABC";
    StringField edge(other, 3);
    keys->Feed({kKeyRight, kKeyRight, 'Z'});
    EXPECT_EQ(EditAt<StringField>(0, 1, edge), 'Z');
    EXPECT_EQ(other, "ABZ");

    keys->Feed({kKeyHome, kKeyLeft});
    // After Home the cursor is at index 0, so Left leaves the field.
    EXPECT_EQ(EditAt<StringField>(0, 1, edge), kKeyLeft);
}

TEST_F(FieldTest, InsertModeInAFullFieldDropsTheLastCharacter)
{
    theKeyboard->flags.replaceOnFirstKey = false;
    std::string value = "ABCD";
    StringField field(value, 4);
    keys->Feed({kKeyIns, 'x', kKeyEnter});
    EditAt<StringField>(0, 0, field);
    // Insert shifts the text right and the character pushed past width 4, 'D', is lost; the insert
    // flag stays on after the edit.
    EXPECT_EQ(value, "xABC");
    EXPECT_TRUE(theKeyboard->flags.insert);
    EXPECT_EQ(screen->Text(0, 0, 3), "xABC");
}

TEST_F(FieldTest, EditingKeys)
{
    theKeyboard->flags.replaceOnFirstKey = false;
    struct Case { const char* start; std::vector<int> keys; const char* result; };
    // Each case starts at index 0 of a 10-wide field in overwrite mode. Ctrl+Y empties the text;
    // Backspace at index 0 does nothing. End stops after each word in turn: on "AB CD EF" one End
    // reaches index 2 and a second reaches index 5. In the last case 'Q' lands on index 1, two
    // Lefts go back to 0, and 'P' gives "PQc".
    const std::vector<Case> cases = {
        {"ABCDEF", {kKeyRight, kKeyRight, kKeyBackspace}, "ACDEF"},
        {"ABCDEF", {kKeyDel}, "BCDEF"},
        {"ABCDEF", {kKeyCtrlY, 'q'}, "q"},
        {"ABCDEF", {kKeyEnd, kKeyHome, 'z'}, "zBCDEF"},
        {"ABC", {kKeyBackspace}, "ABC"},
        {"AB CD EF", {kKeyEnd, 'x'}, "ABxCD EF"},
        {"AB CD EF", {kKeyEnd, kKeyEnd, 'x'}, "AB CDxEF"},
        {"abc", {kKeyRight, 'Q', kKeyLeft, kKeyLeft, 'P'}, "PQc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::string value = c.start;
        StringField field(value, 10);
        for (int key : c.keys) keys->Feed(key);
        keys->Feed(kKeyEnter);
        EditAt<StringField>(0, 0, field);
        EXPECT_EQ(value, c.result);
    }
}

TEST_F(FieldTest, EndStopsOnTheLastCellPastTheWords)
{
    std::string value = "AB CD";
    StringField field(value, 8);
    keys->Feed({kKeyEnd, kKeyEnd, kKeyEnd, kKeyEnter});
    EditAt<StringField>(0, 0, field);
    // On "AB CD" in 8 cells, End stops at index 2, then 5, then the last cell, 7.
    EXPECT_EQ(field.Position(), 7);
}

TEST_F(FieldTest, UpperCaseFlag)
{
    theKeyboard->flags.upperCase = true;
    std::string value;
    StringField field(value, 5);
    // Letters are raised to capitals and digits pass unchanged.
    keys->Type("ab1");
    keys->Feed(kKeyEnter);
    EditAt<StringField>(0, 0, field);
    EXPECT_EQ(value, "AB1");
}

TEST_F(FieldTest, OverlongTextIsCutToTheField)
{
    // The 300 characters are cut to 6 and written back although only Enter is pressed; column 75
    // on row 24 sits at the screen's last row.
    std::string value(300, 'x');
    StringField field(value, 6);
    keys->Feed(kKeyEnter);
    EditAt<StringField>(75, 24, field);
    EXPECT_EQ(value, "xxxxxx");
}

TEST_F(FieldTest, ExitKeysEndAFieldAndCallTheirHandler)
{
    int called = 0;
    // The handler receives the key that matched; once F2 is removed it no longer ends the field,
    // and Esc does.
    theKeyboard->AddExitKey(kKeyF2, [&](const Keyboard::ExitKey&, int key) { called = key; });
    std::string value = "A";
    StringField field(value, 4);
    keys->Feed(kKeyF2);
    EXPECT_EQ(EditAt<StringField>(0, 0, field), kKeyF2);
    EXPECT_EQ(called, kKeyF2);
    theKeyboard->RemoveExitKey(kKeyF2);
    keys->Feed({kKeyF2, kKeyEsc});
    EXPECT_EQ(EditAt<StringField>(0, 0, field), kKeyEsc);
}

TEST_F(FieldTest, IntegerField)
{
    std::int32_t value = 42;
    IntegerField field(value, 6);
    keys->Feed({'7', '-', '5', kKeyEnter});
    EditAt<IntegerField>(0, 0, field);
    // '7' replaces 42, the '-' at index 1 is ignored, and '5' follows, giving 75.
    EXPECT_EQ(value, 75);   // '-' is only taken at the first position

    keys->Feed({'-', '1', '2', 'x', kKeyEnter});
    EditAt<IntegerField>(0, 0, field);
    // A '-' typed first is kept, '1' and '2' follow, and 'x' is ignored, giving -12.
    EXPECT_EQ(value, -12);
}

TEST_F(FieldTest, RealFieldShowsItsDecimals)
{
    double value = 3.5;
    RealField field(value, 6, 2);
    theKeyboard->flags.replaceOnFirstKey = false;
    keys->Feed({kKeyEnd, kKeyBackspace});
    keys->Feed(kKeyEnter);
    theScreen->GotoXY(0, 0);
    // Editing starts at index 4 of "3.50", just past the last digit, and End leaves it there.
    field.SetPosition(4);
    field.Edit(*theKeyboard);
    // Backspace after the last digit deletes the 0 and appends one.
    EXPECT_EQ(field.Text(), "3.50");
    // The cursor stays on index 3, where the 0 now stands, and the value written back is
    // unchanged.
    EXPECT_EQ(field.Position(), 3);
    EXPECT_DOUBLE_EQ(value, 3.5);
    // The screen shows the text padded with blanks to the width of 6.
    EXPECT_EQ(screen->Text(0, 0, 5), "3.50  ");
}

TEST_F(FieldTest, RealFieldTyping)
{
    struct Case { double start; std::vector<int> keys; double result; const char* shown; };
    // Width 6 with 2 decimals leaves three digit cells before the point, so six 9s give 999.00 and
    // a third decimal is ignored. In "12.25" two Rights reach the point, where Del does nothing;
    // three Rights reach the first decimal, and Del there shifts the 5 left and pads with 0,
    // giving 12.50.
    const std::vector<Case> cases = {
        // The first digit clears to ".00" and goes in front of the point.
        {3.5, {'1', '2', kKeyEnter}, 12.0, "12.00 "},
        {3.5, {'1', '.', '2', '5', kKeyEnter}, 1.25, "1.25  "},
        {3.5, {'1', '.', '2', '5', '9', kKeyEnter}, 1.25, "1.25  "},   // only two decimals
        {3.5, {'-', '4', kKeyEnter}, -4.0, "-4.00 "},
        {3.5, {'9', '9', '9', '9', '9', '9', kKeyEnter}, 999.0, "999.00"},   // integer part full
        {3.5, {kKeyCtrlY, kKeyEnter}, 3.5, "3.50  "},
        {12.25, {kKeyRight, kKeyRight, kKeyDel, kKeyEnter}, 12.25, "12.25 "},   // Del on the point
        {12.25, {kKeyRight, kKeyRight, kKeyRight, kKeyDel, kKeyEnter}, 12.5, "12.50 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.result);
        double value = c.start;
        RealField field(value, 6, 2);
        for (int key : c.keys) keys->Feed(key);
        EditAt<RealField>(0, 0, field);
        EXPECT_DOUBLE_EQ(value, c.result);
        EXPECT_EQ(screen->Text(0, 0, 5), c.shown);
    }
}

TEST_F(FieldTest, RealFormatting)
{
    // With 0 decimals the number keeps the digits it needs and still shows the point: 12.0 gives
    // "12." and 0.25 gives "0.25"; otherwise the count of decimals is fixed.
    EXPECT_EQ(FormatReal(12.0, 0), "12.");
    EXPECT_EQ(FormatReal(0.25, 0), "0.25");
    EXPECT_EQ(FormatReal(3.5, 2), "3.50");
    EXPECT_EQ(FormatReal(-1.0, 1), "-1.0");
}

TEST_F(FieldTest, LogicalField)
{
    bool value = true;
    LogicalField field(value);
    // 'x' is ignored and 'n' sets false; the field is one cell wide, drawn as a capital letter,
    // and the cell after it stays blank.
    keys->Feed({'x', 'n', kKeyEnter});
    EditAt<LogicalField>(4, 4, field);
    EXPECT_FALSE(value);
    EXPECT_EQ(screen->CharAt(4, 4), 'N');
    EXPECT_EQ(screen->CharAt(5, 4), ' ');
    keys->Feed({'y', kKeyEnter});
    EditAt<LogicalField>(4, 4, field);
    EXPECT_TRUE(value);
}

TEST_F(FieldTest, WithoutAKeyboardAPromptTakesTheSafeAnswer)
{
    // With NoKeyboard in place, a prompt given a default answer returns it and writes a "no
    // keyboard" note on the cursor's row; without a default it throws ErrorMessage, and GetKey
    // returns Enter.
    InstallKeyboard(std::make_unique<NoKeyboard>());
    theScreen->GotoXY(0, 3);
    EXPECT_EQ(KeyPrompt("YyNn", 'N')->Edit(*theKeyboard), 'N');
    EXPECT_NE(screen->Text(3).find("no keyboard"), std::string::npos);
    EXPECT_THROW(KeyPrompt("YyNn")->Edit(*theKeyboard), ErrorMessage);
    EXPECT_EQ(GetKey(), kKeyEnter);
}
