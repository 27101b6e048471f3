// A fixed-bounds array whose index runs from a chosen low bound to a high
// bound; an index outside them is an error, never a stray access.
#pragma once

#include <vector>

#include "kelbase/errors.h"

template <typename T>
class FEArray {
public:
    FEArray(int low, int high) : low_(low), items_(high >= low ? high - low + 1 : 0) {}

    int Low() const { return low_; }
    int High() const { return low_ + static_cast<int>(items_.size()) - 1; }
    int Count() const { return static_cast<int>(items_.size()); }

    T& operator[](int i) { return items_[Index(i)]; }
    const T& operator[](int i) const { return items_[Index(i)]; }

private:
    std::size_t Index(int i) const
    {
        if (i < low_ || i > High()) throw ErrorMessage("FEArray: range error");
        return static_cast<std::size_t>(i - low_);
    }

    int low_;
    std::vector<T> items_;
};
