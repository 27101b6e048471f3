// The records of an open table one line each in a framed window, with a
// command bar, a separator, a '»' marker on the current record and the
// position in percent in the top border. Derived classes draw the lines
// and handle every key that NavigationKey does not take.
#pragma once

#include <string>

#include "kelio/keyboard.h"
#include "kelio/menubar.h"
#include "kelio/screen.h"
#include "kelio/window.h"

class Database;

class ListWindow {
public:
    // The frame spans (x, y)-(x + width + 1, y + rows + 3).
    ListWindow(Database& database, int x, int y, int width, int rows);
    virtual ~ListWindow();
    ListWindow(const ListWindow&) = delete;
    ListWindow& operator=(const ListWindow&) = delete;

    virtual void SetTitle(const std::string& text) { window_.SetTitle(text); }
    // Throws TableError "No records in database." for an empty table.
    virtual void Run();
    virtual void DrawPosition();
    virtual void DrawCommandBar();
    virtual void DrawSeparator();
    virtual void DrawWindow();
    virtual void LineUp();
    virtual void LineDown();
    virtual void GoHome();
    virtual void GoEnd();
    virtual void PageUp();
    virtual void PageDown();
    virtual void RefreshList();
    // Performs a key that moves the marker; false when the key is none.
    virtual bool NavigationKey(int key);
    // A click on a line puts the cursor on it; the wheel moves three lines.
    virtual void MouseKey(const Keyboard::MouseEvent& mouse);
    // Non-zero ends Run.
    virtual int HandleKey(int key) = 0;
    // Draws the database's current record at the cursor.
    virtual void DrawLine() = 0;

    long Record() const { return record_; }
    int Row() const { return row_; }

protected:
    void MoveMarker(int oldRow, int newRow);
    void EraseMarker();
    void DrawMarker();
    void UseColours();

    Database* database_;
    Window window_;
    int x_, y_;
    int width_;
    int rows_;
    int foreground_ = kWhite, background_ = kBlue, highlight_ = kYellow;
    MenuBar* menu_ = nullptr;
    std::string blankLine_;
    int row_ = 0;
    long record_ = 1;
    bool opened_ = false;
};
