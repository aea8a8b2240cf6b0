// Uniform grid of power-of-two cells that tells which objects (plain ids)
// may touch a rectangle. Each cell is a list threaded through one node
// pool, newest first; a query offers every object at most once, using a
// per-object stamp instead of clearing anything between queries.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/collider/Rectangle.h"

namespace vantor {

class CollisionGrid {
public:
    struct CollisionCellNode {
        unsigned id;
        int next;  // next node of the same cell, -1 at the end
    };

    // Rows are counted downwards from top. Throws std::invalid_argument
    // when a cell size is 0 or not a power of two or cols/rows is 0, and
    // std::bad_alloc when the cell table can't be allocated or would not
    // fit in the console's memory.
    CollisionGrid(int left, int top, unsigned cellWidth, unsigned cellHeight, unsigned cols, unsigned rows);

    CollisionGrid(const CollisionGrid&) = delete;
    CollisionGrid& operator=(const CollisionGrid&) = delete;

    void addObject(const Rectangle& rect, unsigned id);
    // The caller keeps col and row within the grid. Throws std::bad_alloc
    // when the node pool would outgrow the console's memory.
    void addObjectToCell(unsigned id, unsigned col, unsigned row);
    // Empties every cell; the pool keeps its storage, the stamps stay.
    void clear();
    // The caller keeps col and row within the grid.
    int getCellCount(unsigned col, unsigned row) const;

    // Index of the lowest set bit; -1 for 0.
    static int findPowerOfTwoExponent(unsigned v);

    // Cell of a point, clamped to the grid.
    void getColRow(long long x, long long y, unsigned& col, unsigned& row) const;
    // The most cells a grid and the most nodes its pool may have.
    static size_t maxCells();
    static size_t maxNodes();

    // Calls checker.checkPossibleCollision(id) once for every object in the
    // cells under rect: rows top to bottom, columns left to right, newest
    // first within a cell. The checker returns false to end the query.
    template <class Checker>
    void checkPossibleCollisions(const Rectangle& rect, Checker& checker);
    template <class Checker>
    bool checkPossibleCollisionsInCell(unsigned col, unsigned row, Checker& checker);

    void dump() const;

    int left;
    int top;
    unsigned cellWidth;
    unsigned cellHeight;
    unsigned cols;
    unsigned rows;
    unsigned width;
    unsigned height;
    int cellWidthShift;
    int cellHeightShift;
    unsigned queryStamp = 0;
    std::vector<CollisionCellNode> nodes;
    std::vector<unsigned> objectStamps;
    std::vector<int> cells;  // rows x cols heads, row-major

private:
    void span(const Rectangle& rect, unsigned& c0, unsigned& r0, unsigned& c1, unsigned& r1) const;
    void nextStamp();
};

template <class Checker>
void CollisionGrid::checkPossibleCollisions(const Rectangle& rect, Checker& checker)
{
    nextStamp();
    unsigned c0, r0, c1, r1;
    span(rect, c0, r0, c1, r1);
    for (unsigned row = r0; row <= r1; ++row) {
        for (unsigned col = c0; col <= c1; ++col) {
            if (!checkPossibleCollisionsInCell(col, row, checker)) {
                return;
            }
        }
    }
}

template <class Checker>
bool CollisionGrid::checkPossibleCollisionsInCell(unsigned col, unsigned row, Checker& checker)
{
    // The checker may refill the grid; node indices are checked against
    // the pool as it is now.
    for (int node = cells[size_t(row) * cols + col]; node >= 0 && size_t(node) < nodes.size();
         node = nodes[size_t(node)].next) {
        const unsigned id = nodes[size_t(node)].id;
        if (id >= objectStamps.size() || objectStamps[id] == queryStamp) {
            continue;
        }
        objectStamps[id] = queryStamp;
        if (!checker.checkPossibleCollision(id)) {
            return false;
        }
    }
    return true;
}

}  // namespace vantor
