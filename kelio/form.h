// Labelled fields at screen positions, forms that run them with Enter, Up
// and Down, and record forms whose fields edit the current table record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelio/fields.h"
#include "kelio/screen.h"

class Database;

class LabeledField {
public:
    // The label goes at (x, y); the input area follows it on the same row.
    LabeledField(std::unique_ptr<InputField> field, std::string label, int x, int y,
                 int fg = kRed, int bg = kLightGrey);
    // At the cursor.
    LabeledField(std::unique_ptr<InputField> field, std::string label);
    virtual ~LabeledField() = default;

    void Display();
    int Edit();

    InputField& Field() { return *field_; }
    int X() const { return x_; }
    int Y() const { return y_; }
    const std::string& Label() const { return label_; }
    // fg < 0: the input area is neither coloured nor blanked.
    void SetColours(int fg, int bg)
    {
        foreground_ = fg;
        background_ = bg;
    }

private:
    void PrepareArea();

    int x_, y_;
    std::string label_;
    int foreground_, background_;
    std::unique_ptr<InputField> field_;
};

class Form {
public:
    Form(int fg = kRed, int bg = kLightGrey) : foreground_(fg), background_(bg) {}
    virtual ~Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // The label is followed by one blank.
    LabeledField& AddField(std::unique_ptr<InputField> field, const std::string& label, int x, int y);
    void Display();
    // Runs the fields from `start` (the first when null); returns the key
    // that ended the form, 0 when it has no fields. Enter on the last field
    // (once its check takes the value) and Esc on any end it; both keep
    // what was typed.
    int Run(LabeledField* start = nullptr);
    // The field Esc left holding a value its check refused, or null: its
    // owner keeps the value it had instead.
    LabeledField* Refused() const { return refused_; }

    void SetCarryColumn(bool carry) { carryColumn_ = carry; }
    std::size_t Count() const { return fields_.size(); }
    LabeledField& At(std::size_t index) { return *fields_.at(index); }
    LabeledField* Current() const { return current_; }

private:
    bool carryColumn_ = false;
    int foreground_, background_;
    std::vector<std::unique_ptr<LabeledField>> fields_;
    LabeledField* current_ = nullptr;
    LabeledField* refused_ = nullptr;
};

// A form over the current record of an open table: each field is loaded
// from the record and can be stored back, by field name at the moment of
// use.
class RecordForm : public Form {
public:
    class Binding {
    public:
        virtual ~Binding() = default;
        virtual void LoadValue() = 0;
        virtual void StoreValue() = 0;
    };

    RecordForm(Database& database, int fg = kRed, int bg = kLightGrey)
        : Form(fg, bg), database_(database) {}
    ~RecordForm() override;

    // Throws TableError "Attempt to access invalid database." without an
    // open table and "<name>: Invalid Field." for a field it does not have.
    LabeledField& AddField(const std::string& fieldName, const std::string& label, int x, int y);
    void LoadValues();
    void StoreValues();

private:
    Database& database_;
    std::vector<std::unique_ptr<Binding>> bindings_;
};
