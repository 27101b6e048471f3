// A numbered list of text entries in a framed window: the operator moves a
// highlight bar or jumps by first letter and picks one with Enter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelio/keyboard.h"
#include "kelio/screen.h"
#include "kelio/window.h"

class Database;

class EntrySource {
public:
    virtual ~EntrySource() = default;
    // Entry `index` (1-based); an index without an entry gives "".
    virtual const std::string& GetEntry(int index) = 0;
};

// Entry i is one field of record i of a table, as stored (blank-padded to
// the field width). Texts are read once and kept; the entry count is the
// record count when the source is built.
class TableEntrySource : public EntrySource {
public:
    // numberWidth > 0 puts the record number after each text, right-aligned
    // in that many columns (the number a command line names it by).
    TableEntrySource(Database& database, std::string fieldName, int numberWidth = 0);
    const std::string& GetEntry(int index) override;
    int Count() const { return count_; }

private:
    Database& database_;
    std::string fieldName_;
    int numberWidth_;
    int count_;
    std::vector<std::unique_ptr<std::string>> cache_;
};

// Entries held in memory.
class VectorEntrySource : public EntrySource {
public:
    explicit VectorEntrySource(std::vector<std::string> entries) : entries_(std::move(entries)) {}
    const std::string& GetEntry(int index) override;

private:
    std::vector<std::string> entries_;
    std::string empty_;
};

class PickList {
public:
    PickList(std::unique_ptr<EntrySource> source, int x, int y, int width, int rows);

    // White on red.
    void SetColours() { SetColours(kWhite, kRed); }
    void SetColours(int fg, int bg);
    void SetTitle(const std::string& title) { window_.SetTitle(title); }

    // Returns the chosen entry on Enter (or a click on the highlighted
    // entry), 0 on Esc. start = 0 keeps the
    // current entry. Requires min <= start <= max; otherwise it throws.
    int Run(int min, int max, int start = 0);
    int Current() const { return current_; }
    Window& Frame() { return window_; }

private:
    void DrawPage(int first);
    void DrawEntry(int entry, int line, bool highlighted);
    void StepUp();
    void StepDown();
    // A click on an entry highlights it, a click on the highlighted entry
    // picks it (true); the wheel moves three entries.
    bool Click(const Keyboard::MouseEvent& mouse);

    std::unique_ptr<EntrySource> source_;
    int x_, y_, width_, rows_;
    int foreground_ = kWhite, background_ = kRed;
    std::string blankLine_;
    int current_ = 1;
    int row_ = 0;
    int min_ = 1, max_ = 1;
    Window window_;
};
