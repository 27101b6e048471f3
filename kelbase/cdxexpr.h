// The key and FOR expressions of index tags, in the part of the FoxPro
// language that index setups for tables like these use: field names, text
// functions (UPPER, LOWER, TRIM, RTRIM, LTRIM, ALLTRIM, LEFT, RIGHT, SUBSTR),
// STR, DTOS, DELETED(), + and - on texts and numbers, comparisons and
// .AND./.OR./.NOT. An expression is parsed once against a table's fields and
// then evaluated on record images; the key comes out encoded as the index
// stores it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelbase/engine.h"

class CdxExpression {
public:
    // Parses `text`; throws TableError saying what is not supported.
    CdxExpression(const std::string& text, const std::vector<FieldDesc>& fields);
    ~CdxExpression();
    CdxExpression(CdxExpression&&) noexcept;
    CdxExpression& operator=(CdxExpression&&) noexcept;

    const std::string& Text() const { return text_; }
    // 'C', 'N', 'D' or 'L'.
    char Type() const;
    // The width of a character result as FoxPro sizes it (field widths,
    // literal lengths, LEFT/SUBSTR/STR lengths).
    int Width() const;
    // The key length the index uses for this expression: the width for
    // texts, 8 for numbers and dates, 1 for logicals.
    int KeyLength() const;
    // The byte that pads keys (blank for texts, 0 for the others).
    unsigned char Pad() const { return Type() == 'C' ? ' ' : 0; }

    // The key of a record image (deletion mark first), `keyLength` bytes:
    // texts padded with blanks, numbers and dates (as Julian day numbers) as
    // 8-byte doubles in sortable order, logicals as T or F.
    std::string Key(const unsigned char* record, int keyLength) const;
    // A logical expression's value on a record image.
    bool Test(const unsigned char* record) const;

    struct Node;

private:
    std::string text_;
    std::unique_ptr<Node> root_;
};

// The 8 bytes a number is stored as in an index: the big-endian double with
// its sign bit set for values >= 0, all bits inverted for values < 0.
std::string SortableDouble(double value);
// The Julian day number of a CCYYMMDD date text; 0 for a blank or invalid one.
long JulianDay(const std::string& date);
