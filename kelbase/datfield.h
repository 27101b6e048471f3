// DataField: the handle on one field of the current record of an open table,
// with the conversions between the stored text and the values the program
// works with (text, whole and decimal numbers, logicals, "MM/DD/YY" dates).
#pragma once

#include <cstddef>
#include <string>

#include "kelbase/engine.h"

// Which blanks AsString removes.
enum StripMode { kStripNone = 0, kStripLeading = 1, kStripTrailing = 2, kStripBoth = 3 };

class DataField {
public:
    DataField() = default;
    DataField(Table* table, const FieldDesc* field) : table_(table), field_(field) {}

    bool IsBound() const { return table_ != nullptr && field_ != nullptr; }
    void Bind(Table* table, const FieldDesc* field) { table_ = table; field_ = field; }

    const std::string& Name() const { return field_->name; }
    char Type() const { return field_->type == 'F' ? 'N' : field_->type; }
    int Length() const { return field_->length; }
    int Decimals() const { return field_->decimals; }

    // The field's bytes in the record buffer (Length() bytes, no terminator).
    const char* RawText() const;

    // Reading. A D field reads "MM/DD/YY" whatever the strip mode.
    void AsString(std::string& text, int strip = kStripBoth) const;
    std::string AsString(int strip = kStripBoth) const;
    long AsLong() const;
    bool AsLogical() const;
    char AsChar() const;
    double AsDouble() const;

    // Writing; each marks the record changed.
    void Assign(const char* text);          // null throws TableError
    void Assign(const std::string& text);
    void Assign(const char* bytes, std::size_t count);
    void AssignLong(long n);
    void AssignDouble(double x);
    void Assign(const DataField& other);

private:
    char* Bytes() const;
    void Store(const char* bytes, std::size_t count);

    Table* table_ = nullptr;
    const FieldDesc* field_ = nullptr;
};

// Memo fields are never read or written by Corvane; the class exists so a
// memo field can be recognised and refused cleanly.
class MemoField {
public:
    void Assign(const char* text);
};
