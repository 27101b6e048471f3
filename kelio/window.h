// A framed box with a drop shadow, an optional title in the top border and a
// spinner next to the title. Open() keeps the cells under frame and shadow
// and Close() (or the destructor) puts them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelio/screen.h"

class Window {
public:
    Window();                                   // (19, 6)-(60, 12)
    Window(int x1, int y1, int x2, int y2);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void SetColours(int fg, int bg);
    // The title is shown as "╡ text ╞"; text that does not fit the border is cut.
    void SetTitle(std::string_view text);
    // A rectangle that leaves the screen is pulled back onto it.
    void SetArea(int x1, int y1, int x2, int y2);
    void Draw();
    void Spin();

    // Saves what is under frame and shadow, then draws; Close restores it.
    void Open();
    void Close();
    bool IsOpen() const { return saved_; }

    int X1() const { return x1_; }
    int Y1() const { return y1_; }
    int X2() const { return x2_; }
    int Y2() const { return y2_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int ShadowWidth() const { return shadowWidth_; }
    int ShadowHeight() const { return shadowHeight_; }
    int Foreground() const { return foreground_; }
    int Background() const { return background_; }
    std::uint8_t Attr() const { return attribute_; }
    const std::string& Title() const { return title_; }
    int SpinnerColumn() const { return spinnerColumn_; }

private:
    void FrameTitle();

    int x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
    int foreground_ = kYellow, background_ = kBlue;
    std::uint8_t attribute_ = MakeAttribute(kYellow, kBlue);
    std::uint8_t shadowAttribute_ = 8;
    int width_ = 0, height_ = 0;
    int shadowWidth_ = 0, shadowHeight_ = 0;
    std::string titleText_;       // as given
    std::string title_;           // framed and cut to the border
    int titlePosition_ = -1;
    int spinnerCounter_ = 0;
    int spinnerColumn_ = -1;
    std::uint8_t spinnerAttribute_ = attribute_;
    // What Open found under frame and shadow, and where.
    CellBuffer savedCells_;
    int savedX1_ = 0, savedY1_ = 0, savedX2_ = 0, savedY2_ = 0;
    bool saved_ = false;
};
