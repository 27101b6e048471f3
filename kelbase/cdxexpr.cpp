/*
 * Compiles an index key or FOR expression, written in a FoxPro-like language, into a tree of
 * closures that computes a value from a raw record buffer. Parser is a recursive-descent parser
 * with one token of lookahead: Next scans each token, and the methods from Or down to Primary each
 * handle one precedence level. Operand types are checked as each node is built, so a type error
 * surfaces when the expression is constructed rather than for each record. Every node carries a
 * type letter and a width, which LEFT, SUBSTR and STR use to size their results and KeyLength
 * reports. CdxExpression keeps the root; Key turns its value into index key bytes, with numbers
 * and dates encoded by SortableDouble so that byte order follows value order.
 */
#include "kelbase/cdxexpr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cctype>
#include <functional>

#include "kelbase/errors.h"
#include "kelbase/text.h"

namespace {

// The result of evaluating a node; type says which member holds it.
struct Value {
    char type = 'C';
    std::string text;        // C, and D as CCYYMMDD or blanks
    double number = 0;       // N
    bool logical = false;    // L
};

// Changes case for ASCII letters only, whatever the C locale is.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperText(std::string s)
{
    for (char& c : s) c = Upper(c);
    return s;
}

// Texts compared as FoxPro does: the shorter one padded with blanks.
int CompareTexts(const std::string& a, const std::string& b)
{
    // "AB" and "AB " compare equal, and "AB" sorts before "AB!" because a blank is below '!'.
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// A count given as a number (LEFT, SUBSTR ...), held to 0 .. limit.
std::size_t Count(double value, std::size_t limit)
{
    // Fractions are cut, not rounded: 2.9 gives 2, -1 gives 0, and 300 with a limit of 5 gives 5.
    if (!(value > 0)) return 0;   // also NaN
    return value >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(value);
}

// STR(): right-aligned in `width`, rounded to `decimals`; fewer decimals
// when the number does not fit, asterisks when not even the integer does.
std::string FormatNumber(double value, int width, int decimals)
{
    // STR(3.14159, 6, 2) gives "  3.14". For STR(123456.7, 6, 1), "123456.7" needs 8 characters,
    // so decimals drop to none and "123457" fits. STR(1234567, 6) gives "******".
    width = std::clamp(width, 1, 255);
    decimals = std::clamp(decimals, 0, 18);
    for (int d = decimals; d >= 0; --d) {
        // Halves round away from zero, as FoxPro rounds them.
        const double scale = std::pow(10.0, d);
        const double rounded = std::round(value * scale) / scale;
        // Large enough for a width of 255, or for a double's integer part of up to 309 digits with
        // a sign, a point and 18 decimals.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%*.*f", width, d, rounded);
        if (static_cast<int>(std::strlen(buffer)) <= width) return buffer;
    }
    return std::string(static_cast<std::size_t>(width), '*');
}

}  // namespace

// ---------------------------------------------------------------- tree

struct CdxExpression::Node {
    // type is one of C, N, D or L. width is the most characters a C result can have; for N it is
    // the written length of a field or literal.
    char type = 'C';
    int width = 0;
    bool literal = false;   // a number written in the expression
    // Evaluates the node on one record; children are reached through shared pointers captured in
    // the closure.
    std::function<Value(const unsigned char*)> eval;
};

using Node = CdxExpression::Node;
using NodePtr = std::unique_ptr<Node>;

namespace {

// Borrows the text and the field list by reference, so both must outlive Parse. The closures it
// builds capture offsets and values, not these references.
class Parser {
public:
    Parser(const std::string& text, const std::vector<FieldDesc>& fields) : text_(text), fields_(fields) {}

    // Reads the first token, parses a whole expression and requires the text to end there, so "A
    // B" fails at B.
    NodePtr Parse()
    {
        Next();
        NodePtr node = Or();
        if (token_ != End) Fail("unexpected \"" + lexeme_ + "\"");
        return node;
    }

private:
    enum Kind { End, Name, Text, Number, Logical, Op };

    [[noreturn]] void Fail(const std::string& why) const
    {
        // Every parse error becomes a TableError that quotes the whole expression.
        throw TableError("the expression \"" + text_ + "\" cannot be evaluated: " + why + ".");
    }

    // Leaves the next token's kind in token_ and its text in lexeme_. Names are upper-cased here,
    // so field and function names match in any case.
    void Next()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        lexeme_.clear();
        if (pos_ >= text_.size()) {
            token_ = End;
            return;
        }
        const char c = text_[pos_];
        auto isName = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (pos_ < text_.size() && isName(text_[pos_])) lexeme_ += Upper(text_[pos_++]);
            // An alias in front of a field ("ROOMS->NAME") names this table.
            if (text_.compare(pos_, 2, "->") == 0) {
                // The alias itself is dropped and the name after it becomes the token, so
                // "ROOMS->NAME" reads as NAME.
                pos_ += 2;
                Next();
                if (token_ != Name) Fail("an alias without a field");
                return;
            }
            token_ = Name;
            return;
        }
        // A number starts with a digit, or with a point followed by a digit (".5"). Digits and
        // points are then taken greedily, so "1.2.3" is one token, which strtod later reads as
        // 1.2.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
            while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) {
                lexeme_ += text_[pos_++];
            }
            token_ = Number;
            return;
        }
        // The text runs to the next matching closer with no escapes, so a quote character can
        // appear only inside one of the other two forms.
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const std::size_t end = text_.find(close, pos_ + 1);
            if (end == std::string::npos) Fail("a text without its closing quote");
            lexeme_ = text_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            token_ = Text;
            return;
        }
        if (c == '.') {
            // .T. .F. .Y. .N. .AND. .OR. .NOT.
            const std::size_t end = text_.find('.', pos_ + 1);
            if (end == std::string::npos) Fail("a stray '.'");
            const std::string word = UpperText(text_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            if (word == "T" || word == "F" || word == "Y" || word == "N") {
                token_ = Logical;
                lexeme_ = word;
                return;
            }
            if (word == "AND" || word == "OR" || word == "NOT") {
                token_ = Op;
                lexeme_ = "." + word + ".";
                return;
            }
            Fail("unknown operator ." + word + ".");
        }
        // Two-character operators are tried before single ones, so "<=" is not read as "<"
        // followed by "=".
        static const char* const two[] = {"==", "<>", "!=", "<=", ">="};
        for (const char* op : two) {
            if (text_.compare(pos_, 2, op) == 0) {
                lexeme_ = op;
                pos_ += 2;
                token_ = Op;
                return;
            }
        }
        // A lone '!' acts as .NOT., and '#' as not-equal.
        if (std::strchr("+-*/()=<>#$!,", c) != nullptr) {
            lexeme_ = std::string(1, c);
            ++pos_;
            token_ = Op;
            return;
        }
        Fail("unexpected character '" + std::string(1, c) + "'");
    }

    bool Is(const char* op) const { return token_ == Op && lexeme_ == op; }
    void Expect(const char* op)
    {
        if (!Is(op)) Fail(std::string("\"") + op + "\" expected");
        Next();
    }

    static NodePtr Make(char type, int width, std::function<Value(const unsigned char*)> eval)
    {
        auto node = std::make_unique<Node>();
        node->type = type;
        node->width = width;
        node->eval = std::move(eval);
        return node;
    }

    void Require(const NodePtr& node, char type, const std::string& where)
    {
        if (node->type != type) {
            static const char* names[] = {"text", "number", "date", "logical"};
            // names[3] covers every type other than C, N and D.
            const char* name = type == 'C' ? names[0] : type == 'N' ? names[1] : type == 'D' ? names[2] : names[3];
            Fail(where + " needs a " + std::string(name));
        }
    }

    // Lowest precedence level: A .OR. B .AND. C groups as A .OR. (B .AND. C). Operand types are
    // checked only after both sides are parsed.
    NodePtr Or()
    {
        NodePtr left = And();
        while (Is(".OR.")) {
            Next();
            NodePtr right = And();
            Require(left, 'L', ".OR.");
            Require(right, 'L', ".OR.");
            // Each new node takes over the previous left side, so a chain A .OR. B .OR. C nests to
            // the left.
            left = Make('L', 1, [a = Share(left), b = Share(right)](const unsigned char* r) {
                Value v;
                v.type = 'L';
                v.logical = a->eval(r).logical || b->eval(r).logical;
                return v;
            });
        }
        return left;
    }

    NodePtr And()
    {
        NodePtr left = Not();
        while (Is(".AND.")) {
            Next();
            NodePtr right = Not();
            Require(left, 'L', ".AND.");
            Require(right, 'L', ".AND.");
            left = Make('L', 1, [a = Share(left), b = Share(right)](const unsigned char* r) {
                Value v;
                v.type = 'L';
                v.logical = a->eval(r).logical && b->eval(r).logical;
                return v;
            });
        }
        return left;
    }

    NodePtr Not()
    {
        // Recurses on itself, so .NOT. .NOT. X works. It binds looser than comparisons, so .NOT. A
        // = B negates the comparison.
        if (Is(".NOT.") || Is("!")) {
            Next();
            NodePtr operand = Not();
            Require(operand, 'L', ".NOT.");
            return Make('L', 1, [a = Share(operand)](const unsigned char* r) {
                Value v;
                v.type = 'L';
                v.logical = !a->eval(r).logical;
                return v;
            });
        }
        return Comparison();
    }

    NodePtr Comparison()
    {
        // At most one comparison is parsed per level. In "A = B = C" the second "=" is left over,
        // and Parse fails on it.
        NodePtr left = Additive();
        static const char* const ops[] = {"==", "=", "<>", "#", "!=", "<", ">", "<=", ">=", "$"};
        for (const char* op : ops) {
            if (!Is(op)) continue;
            const std::string name = op;
            Next();
            NodePtr right = Additive();
            if (left->type != right->type) Fail("\"" + name + "\" compares values of different types");
            if (name == "$" && left->type != 'C') Fail("\"$\" needs texts");
            const char type = left->type;
            auto a = Share(left);
            auto b = Share(right);
            return Make('L', 1, [a, b, type, name](const unsigned char* r) {
                const Value x = a->eval(r);
                const Value y = b->eval(r);
                int c = 0;
                bool equal = false;
                if (type == 'C') {
                    if (name == "$") {
                        Value v;
                        v.type = 'L';
                        // Tests whether the left text occurs anywhere in the right one: "B" $
                        // "ABC" is true.
                        v.logical = y.text.find(x.text) != std::string::npos;
                        return v;
                    }
                    c = CompareTexts(x.text, y.text);
                    if (name == "==") {
                        equal = x.text == y.text;
                    } else {
                        // Without SET EXACT, "=" tests whether the left text
                        // begins with the right one.
                        equal = y.text.size() <= x.text.size() ? x.text.compare(0, y.text.size(), y.text) == 0 : c == 0;
                    }
                } else if (type == 'N') {
                    c = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
                    equal = c == 0;
                } else if (type == 'D') {
                    // Dates compare by day number; a blank or invalid date is day 0 and sorts
                    // before any valid one.
                    const long jx = JulianDay(x.text), jy = JulianDay(y.text);
                    c = jx < jy ? -1 : (jx > jy ? 1 : 0);
                    equal = c == 0;
                } else {
                    // False sorts below true.
                    c = x.logical == y.logical ? 0 : (x.logical ? 1 : -1);
                    equal = c == 0;
                }
                Value v;
                v.type = 'L';
                // Only the equality tests differ between "=" and "=="; the orderings use c, so
                // "<=" on texts compares with blank padding, not by prefix.
                if (name == "==" || name == "=") v.logical = equal;
                else if (name == "<>" || name == "#" || name == "!=") v.logical = !equal;
                else if (name == "<") v.logical = c < 0;
                else if (name == ">") v.logical = c > 0;
                else if (name == "<=") v.logical = c <= 0;
                else v.logical = c >= 0;
                return v;
            });
        }
        return left;
    }

    NodePtr Additive()
    {
        NodePtr left = Term();
        while (Is("+") || Is("-")) {
            const bool plus = Is("+");
            Next();
            NodePtr right = Term();
            if (left->type != right->type || (left->type != 'C' && left->type != 'N')) {
                Fail(std::string("\"") + (plus ? "+" : "-") + "\" needs two texts or two numbers");
            }
            const bool text = left->type == 'C';
            // Text widths add, so a 10-wide and a 5-wide text give 15; for numbers the wider width
            // is kept.
            const int width = text ? left->width + right->width : std::max(left->width, right->width);
            auto a = Share(left);
            auto b = Share(right);
            if (text) {
                left = Make('C', width, [a, b, plus](const unsigned char* r) {
                    Value v;
                    const Value x = a->eval(r);
                    const Value y = b->eval(r);
                    if (plus) {
                        v.text = x.text + y.text;
                    } else {
                        // "-" moves the left text's trailing blanks to the end.
                        const std::string trimmed = TrimmedRight(x.text);
                        // "AB  " - "CD" gives "ABCD  ", the same length that "+" would give.
                        v.text = trimmed + y.text + std::string(x.text.size() - trimmed.size(), ' ');
                    }
                    return v;
                });
            } else {
                left = Make('N', width, [a, b, plus](const unsigned char* r) {
                    Value v;
                    v.type = 'N';
                    v.number = plus ? a->eval(r).number + b->eval(r).number : a->eval(r).number - b->eval(r).number;
                    return v;
                });
            }
        }
        return left;
    }

    NodePtr Term()
    {
        NodePtr left = Unary();
        while (Is("*") || Is("/")) {
            const bool times = Is("*");
            Next();
            NodePtr right = Unary();
            Require(left, 'N', times ? "\"*\"" : "\"/\"");
            Require(right, 'N', times ? "\"*\"" : "\"/\"");
            // The result keeps the left operand's width.
            const int width = left->width;
            left = Make('N', width, [a = Share(left), b = Share(right), times](const unsigned char* r) {
                Value v;
                v.type = 'N';
                const double x = a->eval(r).number, y = b->eval(r).number;
                // Division by zero yields 0, not infinity or NaN.
                v.number = times ? x * y : (y == 0 ? 0 : x / y);
                return v;
            });
        }
        return left;
    }

    NodePtr Unary()
    {
        // Unary minus binds tighter than "*" and "/" and may repeat, so "- -X" is X.
        if (Is("-")) {
            Next();
            NodePtr operand = Unary();
            Require(operand, 'N', "\"-\"");
            const int width = operand->width;
            return Make('N', width, [a = Share(operand)](const unsigned char* r) {
                Value v = a->eval(r);
                v.number = -v.number;
                return v;
            });
        }
        return Primary();
    }

    NodePtr Primary()
    {
        // Parentheses return the inner node itself, with no node of their own.
        if (Is("(")) {
            Next();
            NodePtr inner = Or();
            Expect(")");
            return inner;
        }
        if (token_ == Text) {
            Value v;
            v.text = lexeme_;
            Next();
            // A text literal is as wide as the text between its quotes.
            return Make('C', static_cast<int>(v.text.size()), [v](const unsigned char*) { return v; });
        }
        if (token_ == Number) {
            Value v;
            v.type = 'N';
            // A number's width is its written length, so "10" is 2 and "1.50" is 4. The literal
            // flag lets Literal read the value while parsing.
            v.number = std::strtod(lexeme_.c_str(), nullptr);
            const int width = static_cast<int>(lexeme_.size());
            Next();
            NodePtr node = Make('N', width, [v](const unsigned char*) { return v; });
            node->literal = true;
            return node;
        }
        if (token_ == Logical) {
            Value v;
            v.type = 'L';
            v.logical = lexeme_ == "T" || lexeme_ == "Y";
            Next();
            return Make('L', 1, [v](const unsigned char*) { return v; });
        }
        if (token_ != Name) Fail(token_ == End ? "it ends too soon" : "unexpected \"" + lexeme_ + "\"");
        const std::string name = lexeme_;
        Next();
        if (Is("(")) return Call(name);
        return Field(name);
    }

    NodePtr Field(const std::string& name)
    {
        // The match is exact against the FieldDesc names, and the token is already upper-cased.
        const auto it = std::find_if(fields_.begin(), fields_.end(), [&](const FieldDesc& f) { return f.name == name; });
        if (it == fields_.end()) Fail("the table has no field " + name);
        const std::size_t offset = static_cast<std::size_t>(it->offset);
        const std::size_t length = static_cast<std::size_t>(it->length);
        switch (it->type) {
        case 'C':
            // A character field is taken at its full stored length, trailing blanks included.
            return Make('C', it->length, [offset, length](const unsigned char* r) {
                Value v;
                v.text.assign(reinterpret_cast<const char*>(r + offset), length);
                return v;
            });
        case 'N': case 'F':
            // N and F fields are stored as text and read with strtod, so a blank field reads as 0.
            return Make('N', it->length, [offset, length](const unsigned char* r) {
                Value v;
                v.type = 'N';
                const std::string raw(reinterpret_cast<const char*>(r + offset), length);
                v.number = std::strtod(raw.c_str(), nullptr);
                return v;
            });
        case 'D':
            // A date keeps its 8 stored characters; JulianDay reads them when the date is compared
            // or keyed.
            return Make('D', 8, [offset](const unsigned char* r) {
                Value v;
                v.type = 'D';
                v.text.assign(reinterpret_cast<const char*>(r + offset), 8);
                return v;
            });
        case 'L':
            // T, t, Y and y are true; anything else, a blank included, is false.
            return Make('L', 1, [offset](const unsigned char* r) {
                Value v;
                v.type = 'L';
                const char c = Upper(static_cast<char>(r[offset]));
                v.logical = c == 'T' || c == 'Y';
                return v;
            });
        default:
            Fail("field " + name + " has type " + std::string(1, it->type) + ", which no key can use");
        }
    }

    // FoxPro accepts a function name shortened to its first four letters.
    static bool Names(const std::string& written, const char* full)
    {
        const std::size_t n = std::strlen(full);
        // "SUBS" and "SUBST" name SUBSTR but "SUB" does not, and a written name longer than the
        // full one never matches.
        return written == full || (written.size() >= 4 && written.size() < n && std::strncmp(full, written.c_str(), written.size()) == 0);
    }

    // Arguments are full expressions separated by commas, and the closing parenthesis is required.
    // Function names are tried in order below, and the first match wins.
    NodePtr Call(const std::string& name)
    {
        Next();   // "("
        std::vector<NodePtr> args;
        if (!Is(")")) {
            for (;;) {
                args.push_back(Or());
                if (!Is(",")) break;
                Next();
            }
        }
        Expect(")");
        auto arity = [&](std::size_t low, std::size_t high) {
            if (args.size() < low || args.size() > high) Fail(name + "() takes " + std::to_string(low) +
                                                               (high != low ? " to " + std::to_string(high) : "") +
                                                               " arguments");
        };
        using Text1 = std::string (*)(const std::string&);
        // Wraps a text-to-text function. The result keeps the argument's width, which is the most
        // that trimming or a case change can produce.
        auto textFunction = [&](Text1 f) {
            arity(1, 1);
            Require(args[0], 'C', name + "()");
            const int width = args[0]->width;
            return Make('C', width, [a = Share(args[0]), f](const unsigned char* r) {
                Value v = a->eval(r);
                v.text = f(v.text);
                return v;
            });
        };
        if (Names(name, "UPPER")) return textFunction([](const std::string& s) { return UpperText(s); });
        if (Names(name, "LOWER")) {
            return textFunction([](const std::string& s) {
                std::string t = s;
                for (char& c : t) c = Lower(c);
                return t;
            });
        }
        if (Names(name, "TRIM") || Names(name, "RTRIM")) return textFunction([](const std::string& s) { return TrimmedRight(s); });
        if (Names(name, "LTRIM")) return textFunction([](const std::string& s) { return TrimmedLeft(s); });
        if (Names(name, "ALLTRIM")) return textFunction([](const std::string& s) { return TrimmedLeft(TrimmedRight(s)); });
        if (Names(name, "LEFT") || Names(name, "RIGHT")) {
            arity(2, 2);
            Require(args[0], 'C', name + "()");
            Require(args[1], 'N', name + "()");
            const bool left = Names(name, "LEFT");
            // The count sets the width only when it is a literal: on a 20-wide field, LEFT(NAME,
            // 3) is 3 wide while LEFT(NAME, N) stays 20.
            const int width = std::clamp(Literal(args[1], args[0]->width), 0, args[0]->width);
            return Make('C', width, [a = Share(args[0]), n = Share(args[1]), left](const unsigned char* r) {
                Value v = a->eval(r);
                // The count is capped at the text's actual length, so RIGHT of a 5-character text
                // by 9 returns all 5 characters.
                const std::size_t k = Count(n->eval(r).number, v.text.size());
                v.text = left ? v.text.substr(0, k) : v.text.substr(v.text.size() - k);
                return v;
            });
        }
        if (Names(name, "SUBSTR")) {
            arity(2, 3);
            Require(args[0], 'C', name + "()");
            Require(args[1], 'N', name + "()");
            if (args.size() == 3) Require(args[2], 'N', name + "()");
            const int start = Literal(args[1], 1);
            // A literal start of 3 on a 20-wide text leaves 18 characters; a start that is not a
            // literal is taken as 1 for the width.
            const int rest = std::max(0, args[0]->width - std::max(start, 1) + 1);
            const int width = args.size() == 3 ? std::clamp(Literal(args[2], rest), 0, rest) : rest;
            std::shared_ptr<Node> count = args.size() == 3 ? Share(args[2]) : nullptr;
            return Make('C', width, [a = Share(args[0]), s = Share(args[1]), count](const unsigned char* r) {
                Value v = a->eval(r);
                // The start is 1-based, and 0 or less acts as 1. SUBSTR("ABCDE", 2, 3) gives from
                // 2, begin 1 and k 3, so "BCD"; a start of 9 is capped at 6 and gives an empty
                // text.
                const std::size_t from = Count(s->eval(r).number, v.text.size() + 1);
                const std::size_t begin = from == 0 ? 0 : from - 1;
                if (begin >= v.text.size()) {
                    v.text.clear();
                    return v;
                }
                std::size_t k = v.text.size() - begin;
                if (count) k = Count(count->eval(r).number, k);
                v.text = v.text.substr(begin, k);
                return v;
            });
        }
        if (Names(name, "STR")) {
            arity(1, 3);
            Require(args[0], 'N', "STR()");
            for (std::size_t i = 1; i < args.size(); ++i) Require(args[i], 'N', "STR()");
            // Length defaults to 10 and decimals to 0. Both must be literals, because the node's
            // width is fixed here.
            const int width = args.size() >= 2 ? Literal(args[1], 10) : 10;
            const int decimals = args.size() == 3 ? Literal(args[2], 0) : 0;
            if (args.size() >= 2 && !IsLiteral(args[1])) Fail("STR() needs a literal length");
            if (args.size() == 3 && !IsLiteral(args[2])) Fail("STR() needs a literal number of decimals");
            return Make('C', width, [a = Share(args[0]), width, decimals](const unsigned char* r) {
                Value v;
                v.text = FormatNumber(a->eval(r).number, width, decimals);
                return v;
            });
        }
        if (Names(name, "DTOS")) {
            arity(1, 1);
            Require(args[0], 'D', "DTOS()");
            return Make('C', 8, [a = Share(args[0])](const unsigned char* r) {
                Value v = a->eval(r);
                v.type = 'C';
                // An invalid or blank date becomes eight blanks; a valid one passes through as its
                // stored CCYYMMDD text.
                if (JulianDay(v.text) == 0) v.text = std::string(8, ' ');
                return v;
            });
        }
        if (Names(name, "DELETED")) {
            arity(0, 0);
            // Reads the record's first byte, the deletion flag, which is '*' for a deleted record.
            return Make('L', 1, [](const unsigned char* r) {
                Value v;
                v.type = 'L';
                v.logical = r[0] == '*';
                return v;
            });
        }
        Fail("the function " + name + "() is not supported");
    }

    static bool IsLiteral(const NodePtr& node) { return node->literal; }

    // Evaluates a literal at parse time on a one-byte dummy record, since a number node never
    // reads the record; anything else gives otherwise. Only a bare number is literal, so "-3" or
    // "2+1" is not. 3.9 gives 3 and 1000 gives 255.
    int Literal(const NodePtr& node, int otherwise)
    {
        if (!IsLiteral(node)) return otherwise;
        static const unsigned char none[1] = {' '};
        const double value = node->eval(none).number;
        // Lengths beyond any key are as good as 255.
        return value != value ? 0 : static_cast<int>(std::clamp(value, -255.0, 255.0));
    }

    // Children are shared into the closures of their parents.
    std::shared_ptr<Node> Share(NodePtr& node) { return std::shared_ptr<Node>(std::move(node)); }

    // text_ also supplies the expression quoted in error messages.
    const std::string& text_;
    const std::vector<FieldDesc>& fields_;
    std::size_t pos_ = 0;
    Kind token_ = End;
    std::string lexeme_;
};

}  // namespace

// ---------------------------------------------------------------- interface

CdxExpression::CdxExpression(const std::string& text, const std::vector<FieldDesc>& fields) : text_(text)
{
    // Parses the member copy text_, which outlives the Parser's reference to it; a parse error
    // throws TableError out of the constructor.
    root_ = Parser(text_, fields).Parse();
}

CdxExpression::~CdxExpression() = default;
CdxExpression::CdxExpression(CdxExpression&&) noexcept = default;
CdxExpression& CdxExpression::operator=(CdxExpression&&) noexcept = default;

char CdxExpression::Type() const { return root_->type; }
int CdxExpression::Width() const { return root_->width; }

// Numbers and dates are keyed as the 8 bytes of SortableDouble, logicals as one T or F byte, and
// texts at the expression's width.
int CdxExpression::KeyLength() const
{
    switch (root_->type) {
    case 'C': return root_->width;
    case 'L': return 1;
    default: return 8;
    }
}

// The value is then cut or padded to keyLength with the byte Pad() returns, so a text longer than
// the tag's key is truncated.
std::string CdxExpression::Key(const unsigned char* record, int keyLength) const
{
    const Value v = root_->eval(record);
    std::string key;
    switch (v.type) {
    case 'C': key = v.text; break;
    case 'N': key = SortableDouble(v.number); break;
    // Dates are keyed by day number, so key order is date order; an invalid date keys as day 0.
    case 'D': key = SortableDouble(static_cast<double>(JulianDay(v.text))); break;
    default: key = v.logical ? "T" : "F"; break;
    }
    key.resize(static_cast<std::size_t>(keyLength), static_cast<char>(Pad()));
    return key;
}

bool CdxExpression::Test(const unsigned char* record) const { return root_->eval(record).logical; }

// Maps a double to 8 bytes whose byte order matches numeric order. Positive values get the sign
// bit set and negative ones have every bit flipped, so -1 sorts below 0 and 0 below 1; 0 becomes
// 80 followed by seven 00 bytes.
std::string SortableDouble(double value)
{
    if (value == 0) value = 0;   // -0 sorts as 0
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = value < 0 ? ~bits : bits | (std::uint64_t {1} << 63);
    std::string out(8, '\0');
    // The most significant byte comes first, so comparing the strings byte by byte compares the
    // numbers.
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    return out;
}

// Returns the day number of a CCYYMMDD date in the proleptic Gregorian calendar, or 0 for text
// that is too short, not numeric or not a real date. 20000101 gives 2451545.
long JulianDay(const std::string& date)
{
    if (date.size() < 8) return 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(date[i]))) return 0;
    }
    const long y = std::stol(date.substr(0, 4)), m = std::stol(date.substr(4, 2)), d = std::stol(date.substr(6, 2));
    // February allows 29 here, and the next line rejects it outside leap years, so 19000229 gives
    // 0 but 20000229 is valid.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return 0;
    if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 0;
    // Counting from March puts the leap day at the end of the year. a is 1 for January and
    // February, which become months 10 and 11 of the previous year.
    const long a = (14 - m) / 12;
    const long yy = y + 4800 - a;
    const long mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}
