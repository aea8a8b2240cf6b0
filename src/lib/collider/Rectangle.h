// A rectangle of screen cells, y pointing up: columns x to x + w - 1 and
// rows y - h + 1 to y, both ends included.
#pragma once

namespace vantor {

struct Rectangle {
    int x;  // left column
    int y;  // top row
    int w;
    int h;

    // The inclusive spans overlap on both axes (a shared corner pixel counts).
    bool testCollision(const Rectangle& other) const
    {
        return x <= other.x + other.w - 1 && other.x <= x + w - 1 && y - h + 1 <= other.y &&
               other.y - other.h + 1 <= y;
    }
};

}  // namespace vantor
