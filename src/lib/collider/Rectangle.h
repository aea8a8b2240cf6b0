// A rectangle of screen cells, y pointing up: columns x to x + w - 1 and
// rows y - h + 1 to y, both ends included.
#pragma once

namespace vantor {

struct Rectangle {
    int x;  // left column
    int y;  // top row
    int w;
    int h;

    // Last column and lowest row, wide enough for any field values.
    long long right() const { return static_cast<long long>(x) + w - 1; }
    long long bottom() const { return static_cast<long long>(y) - h + 1; }

    // The inclusive spans overlap on both axes (a shared corner pixel counts).
    bool testCollision(const Rectangle& other) const
    {
        return x <= other.right() && other.x <= right() && bottom() <= other.y && other.bottom() <= y;
    }
};

}  // namespace vantor
