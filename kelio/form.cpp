/*
 * Puts labelled input fields on the screen and runs them together as a form. Each LabeledField
 * writes its label, colours and blanks the input area after it, and hands editing to its
 * InputField with the installed keyboard. Form::Run moves between the fields: Enter goes forward,
 * and Up, PgUp, Down and PgDn wrap around, because a LineExitKeys makes those keys end a field
 * edit. RecordForm ties each field to a column of the open table through a binding that owns the
 * variable the field edits. LoadValues and StoreValues copy those variables from and to the
 * current record.
 */
#include "kelio/form.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelio/keyboard.h"

// LabeledField

LabeledField::LabeledField(std::unique_ptr<InputField> field, std::string label, int x, int y,
                           int fg, int bg)
    : x_(x), y_(y), label_(std::move(label)), foreground_(fg), background_(bg), field_(std::move(field))
{
}

// The label goes where the screen cursor stands when the object is built, in the default colours.
LabeledField::LabeledField(std::unique_ptr<InputField> field, std::string label)
    : LabeledField(std::move(field), std::move(label), theScreen->WhereX(), theScreen->WhereY())
{
}

void LabeledField::PrepareArea()
{
    // The input area starts right after the label: the label "Name " at column 10 puts the area at
    // column 15.
    int areaX = x_ + static_cast<int>(label_.size());
    // With a negative foreground the area keeps the screen's colours and is not blanked, but the
    // cursor is still moved to it.
    if (foreground_ >= 0) {
        theScreen->SetForeground(foreground_);
        theScreen->SetBackground(background_);
        theScreen->GotoXY(areaX, y_);
        // Blanks as many places as the field's maximum length, so a field with no maximum (0)
        // writes nothing here.
        theScreen->Write(std::string(static_cast<std::size_t>(field_->MaxLength()), ' '));
    }
    theScreen->GotoXY(areaX, y_);
}

void LabeledField::Display()
{
    theScreen->GotoXY(x_, y_);
    theScreen->Write(label_);
    ScreenStateGuard state;
    PrepareArea();
    // Reloads the text from the program variable, so the value shown is always the variable's
    // current one.
    field_->Load();
    theScreen->Write(field_->Text());
}

int LabeledField::Edit()
{
    ScreenStateGuard state;
    PrepareArea();
    return field_->Edit(*theKeyboard);
}

// Form

LabeledField& Form::AddField(std::unique_ptr<InputField> field, const std::string& label, int x, int y)
{
    // The appended blank separates label and input area; every field takes the form's colours.
    fields_.push_back(
        std::make_unique<LabeledField>(std::move(field), label + " ", x, y, foreground_, background_));
    return *fields_.back();
}

void Form::Display()
{
    for (auto& field : fields_) field->Display();
}

namespace {

// A cursor position that indexes the field's text.
int Limited(int position, const InputField& field)
{
    // The last index of the text, further capped at MaxLength-1 when there is a maximum; for empty
    // text this is -1, which max(0, …) raises to 0. For example, text "abc" with width 10 and
    // position 7 gives 2.
    int limit = static_cast<int>(field.Text().size()) - 1;
    if (field.MaxLength() != 0) limit = std::min(limit, field.MaxLength() - 1);
    return std::max(0, std::min(position, limit));
}

}  // namespace

int Form::Run(LabeledField* start)
{
    // An empty form draws nothing and returns 0.
    if (fields_.empty()) return 0;
    // Cleared so that a refusal from an earlier run is not reported again.
    refused_ = nullptr;
    Display();
    // For as long as Run lasts, Up, PgUp, Down and PgDn end a field edit; the records are removed
    // again when Run returns.
    LineExitKeys exitKeys;

    // A start that is not one of this form's fields falls back to the first field.
    auto indexOf = [this](LabeledField* field) {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].get() == field) return i;
        return std::size_t{0};
    };
    std::size_t current = start ? indexOf(start) : 0;
    for (;;) {
        // current_ keeps naming the last field edited after Run returns.
        current_ = fields_[current].get();
        int key = current_->Edit();
        InputField& field = current_->Field();
        if (key == kKeyEsc) {
            // Esc always ends the form, keeping what was typed; a value the
            // field's check refuses is named by Refused().
            refused_ = field.Validate() == Validity::Reject ? current_ : nullptr;
            return key;
        }
        if (key == kKeyEnter) {
            // A refused value leaves `current` unchanged, so the same field is edited again.
            if (field.Validate() == Validity::Reject) continue;
            if (current + 1 == fields_.size()) return key;
            ++current;
            InputField& next = fields_[current]->Field();
            // The next field's cursor goes to its first place.
            next.SetPosition(Limited(0, next));
        } else if (key == kKeyUp || key == kKeyPgUp || key == kKeyDown || key == kKeyPgDn) {
            if (field.Validate() == Validity::Reject) continue;
            // The column is taken before moving, so that it can be carried to the next field.
            int savedColumn = field.Position();
            bool up = key == kKeyUp || key == kKeyPgUp;
            // Movement wraps around: with three fields, Down on index 2 goes to 0, and Up on 0
            // goes to 2.
            if (up)
                current = current == 0 ? fields_.size() - 1 : current - 1;
            else
                current = current + 1 == fields_.size() ? 0 : current + 1;
            if (carryColumn_) {
                InputField& next = fields_[current]->Field();
                // The field is loaded first so that Limited measures the text it will show: column
                // 8 carried into a field holding "abc" becomes position 2.
                next.Load();
                next.SetPosition(Limited(savedColumn, next));
            }
        } else {
            // Any other key that ended the field ends the form, and the value is not checked.
            return key;
        }
    }
}

// RecordForm

namespace {

class LogicalBinding : public RecordForm::Binding {
public:
    LogicalBinding(Database& db, std::string name) : db_(db), name_(std::move(name)) {}
    void LoadValue() override
    {
        std::string text = db_.Field(name_).AsString();
        // Empty text counts as false; a first letter of y, Y, t or T counts as true. The value is
        // written back as "Y" or "N".
        char first = text.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        value = first == 'Y' || first == 'T';
    }
    void StoreValue() override { db_.Field(name_).Assign(value ? "Y" : "N"); }
    // The LogicalField holds a reference to this member, so edits stay here until StoreValue
    // writes them to the record.
    bool value = false;

private:
    Database& db_;
    std::string name_;
};

class RealBinding : public RecordForm::Binding {
public:
    RealBinding(Database& db, std::string name) : db_(db), name_(std::move(name)) {}
    void LoadValue() override { value = db_.Field(name_).AsDouble(); }
    void StoreValue() override { db_.Field(name_).AssignDouble(value); }
    double value = 0;

private:
    Database& db_;
    std::string name_;
};

class IntegerBinding : public RecordForm::Binding {
public:
    IntegerBinding(Database& db, std::string name) : db_(db), name_(std::move(name)) {}
    void LoadValue() override
    {
        long n = db_.Field(name_).AsLong();
        // Values outside the 32-bit range are clamped: a stored 5000000000 loads as 2147483647.
        value = static_cast<std::int32_t>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
    }
    void StoreValue() override { db_.Field(name_).AssignLong(value); }
    std::int32_t value = 0;

private:
    Database& db_;
    std::string name_;
};

class TextBinding : public RecordForm::Binding {
public:
    TextBinding(Database& db, std::string name) : db_(db), name_(std::move(name)) {}
    void LoadValue() override { value = db_.Field(name_).AsString(); }
    void StoreValue() override { db_.Field(name_).Assign(value); }
    std::string value;

private:
    Database& db_;
    std::string name_;
};

}  // namespace

RecordForm::~RecordForm() = default;

LabeledField& RecordForm::AddField(const std::string& fieldName, const std::string& label, int x, int y)
{
    if (!database_.IsOpen()) throw TableError("Attempt to access invalid database.");
    const FieldDesc* desc = database_.Handle()->FieldByName(fieldName);
    if (desc == nullptr) throw TableError(fieldName + ": Invalid Field.");

    std::unique_ptr<InputField> field;
    // Columns of type 'F' are handled like 'N'. A numeric column with decimals gets a RealField
    // (length as width, decimals as precision), other numeric columns an IntegerField, and every
    // other type a StringField of the column's length.
    char type = desc->type == 'F' ? 'N' : desc->type;
    if (type == 'L') {
        auto binding = std::make_unique<LogicalBinding>(database_, desc->name);
        field = std::make_unique<LogicalField>(binding->value);
        bindings_.push_back(std::move(binding));
    } else if (type == 'N' && desc->decimals > 0) {
        auto binding = std::make_unique<RealBinding>(database_, desc->name);
        field = std::make_unique<RealField>(binding->value, desc->length, desc->decimals);
        bindings_.push_back(std::move(binding));
    } else if (type == 'N') {
        auto binding = std::make_unique<IntegerBinding>(database_, desc->name);
        field = std::make_unique<IntegerField>(binding->value, desc->length);
        bindings_.push_back(std::move(binding));
    } else {
        auto binding = std::make_unique<TextBinding>(database_, desc->name);
        field = std::make_unique<StringField>(binding->value, desc->length);
        bindings_.push_back(std::move(binding));
    }
    // Loaded at once, so the new field shows the record's value the first time it is displayed.
    bindings_.back()->LoadValue();
    return Form::AddField(std::move(field), label, x, y);
}

void RecordForm::LoadValues()
{
    for (auto& binding : bindings_) binding->LoadValue();
}

void RecordForm::StoreValues()
{
    // Writes every bound column in the order the fields were added, whether it was edited or not.
    for (auto& binding : bindings_) binding->StoreValue();
}
