/*
 * Draws a framed box with a drop shadow on the shared screen and puts back what it covered.
 * SetArea clamps the rectangle and sizes the shadow, while SetTitle stores the text. Both end in
 * FrameTitle, so the framed title and the spinner column always match the current width. Open
 * saves the cells under frame and shadow, then draws; Close writes them back once, and the
 * destructor calls Close.
 */
#include "kelio/window.h"

#include <algorithm>

Window::Window() : Window(19, 6, 60, 12) {}

Window::Window(int x1, int y1, int x2, int y2)
{
    SetColours(kYellow, kBlue);
    SetArea(x1, y1, x2, y2);
}

Window::~Window() { Close(); }

void Window::SetColours(int fg, int bg)
{
    foreground_ = fg;
    background_ = bg;
    attribute_ = MakeAttribute(fg, bg);
    spinnerAttribute_ = attribute_;
}

void Window::SetTitle(std::string_view text)
{
    titleText_ = std::string(text);
    titlePosition_ = 1;
    FrameTitle();
}

void Window::FrameTitle()
{
    if (titlePosition_ < 0) return;
    // The border between the corners holds width - 2 cells and the title
    // starts at its second cell.
    int room = std::max(0, width_ - 3);
    std::string framed = "\xB5 " + titleText_ + " \xC6";
    if (static_cast<int>(framed.size()) > room) {
        std::string text = titleText_.substr(0, static_cast<std::size_t>(std::max(0, room - 4)));
        framed = room >= 4 ? "\xB5 " + text + " \xC6" : std::string();
    }
    title_ = framed;
    spinnerColumn_ = title_.empty() ? -1 : x1_ + static_cast<int>(title_.size());
}

void Window::SetArea(int x1, int y1, int x2, int y2)
{
    x1_ = std::clamp(x1, 0, kScreenColumns - 1);
    y1_ = std::clamp(y1, 0, ScreenRows() - 1);
    // x2 and y2 are clamped to at least x1 and y1, so width and height are never below 1.
    x2_ = std::clamp(x2, x1_, kScreenColumns - 1);
    y2_ = std::clamp(y2, y1_, ScreenRows() - 1);
    width_ = x2_ - x1_ + 1;
    height_ = y2_ - y1_ + 1;
    // The shadow is two columns wide but narrows to 1 or 0 when x2 is 78 or 79, so it ends by
    // column 79.
    shadowWidth_ = x2_ > 77 ? 79 - x2_ : 2;
    shadowHeight_ = y2_ < 23 ? 1 : 0;
    FrameTitle();
}

void Window::Draw()
{
    // ReadCells covers x1 to right, so fullWidth is the row stride of image.
    const int fullWidth = width_ + shadowWidth_;
    const int right = x2_ + shadowWidth_;
    const int bottom = y2_ + shadowHeight_;
    // What lies under the shadow keeps its characters; the frame replaces
    // everything it covers.
    CellBuffer image;
    // When the cells cannot be read, nothing is drawn.
    if (!theScreen->ReadCells(x1_, y1_, right, bottom, image)) return;
    auto cell = [&](int col, int row) -> std::uint8_t* {
        // Each cell takes two bytes, the character and then the attribute.
        return &image[static_cast<std::size_t>(row * fullWidth + col) * 2];
    };
    auto put = [&](int col, int row, std::uint8_t ch, std::uint8_t attr) {
        std::uint8_t* c = cell(col, row);
        c[0] = ch;
        c[1] = attr;
    };

    for (int row = 0; row < height_; ++row) {
        bool top = row == 0, last = row == height_ - 1;
        for (int col = 0; col < width_; ++col) {
            std::uint8_t ch = ' ';
            bool leftEdge = col == 0, rightEdge = col == width_ - 1;
            if (top) ch = leftEdge ? 201 : rightEdge ? 187 : 205;
            else if (last) ch = leftEdge ? 200 : rightEdge ? 188 : 205;
            else if (leftEdge || rightEdge) ch = 186;
            put(col, row, ch, attribute_);
        }
        if (top && !title_.empty()) {
            // Border index i sits at column 1 + i.
            for (std::size_t i = 0; i < title_.size(); ++i) {
                int col = 1 + titlePosition_ + static_cast<int>(i);
                if (col < width_ - 1) put(col, 0, static_cast<std::uint8_t>(title_[i]), attribute_);
            }
        }
        // The right shadow begins one row below the top.
        if (!top)
            for (int col = width_; col < fullWidth; ++col) cell(col, row)[1] = shadowAttribute_;
    }
    // The bottom shadow begins one column right of the frame.
    if (shadowHeight_ > 0)
        for (int col = 1; col < fullWidth; ++col) cell(col, height_)[1] = shadowAttribute_;

    theScreen->WriteCells(x1_, y1_, right, bottom, image);
}

void Window::Spin()
{
    if (spinnerColumn_ < 0) return;
    spinnerCounter_ = spinnerCounter_ < 4 ? spinnerCounter_ + 1 : 0;
    static const char kSpinner[] = {'\\', '|', '/', '-'};
    CellBuffer cell = {static_cast<std::uint8_t>(kSpinner[spinnerCounter_ % 4]), spinnerAttribute_};
    theScreen->WriteCells(spinnerColumn_, y1_, spinnerColumn_, y1_, cell);
    // Flushing makes the single changed cell show at once, between full redraws.
    theScreen->Flush();
}

void Window::Open()
{
    // Closing first puts back what an earlier Open saved, so that box is not saved as background.
    Close();
    savedX1_ = x1_;
    savedY1_ = y1_;
    savedX2_ = x2_ + shadowWidth_;
    savedY2_ = y2_ + shadowHeight_;
    // saved_ is true only when the read succeeded, so Close never writes an empty buffer back.
    saved_ = theScreen->ReadCells(savedX1_, savedY1_, savedX2_, savedY2_, savedCells_);
    Draw();
}

void Window::Close()
{
    // A second Close, or the destructor after Close, does nothing.
    if (!saved_) return;
    saved_ = false;
    theScreen->WriteCells(savedX1_, savedY1_, savedX2_, savedY2_, savedCells_);
    savedCells_.clear();
}
