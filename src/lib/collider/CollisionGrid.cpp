/*
 * Files rectangles under integer ids in a table of cells, so that a query looks only at the cells
 * its own rectangle covers. Filling and querying share span(), which clamps to the border: what
 * lies outside the grid is kept in its edge cells and still found there. Lists are linked by index
 * into one node vector, so growth of that vector breaks no link. A refill is clear() followed by
 * addObject for each object.
 */
#include "lib/collider/CollisionGrid.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "psp/devswitches.h"

namespace vantor {

namespace {

// v & (v - 1) drops the lowest set bit: 32 leaves 0, 48 leaves 32. Zero would pass that test,
// hence the first check.
bool isPowerOfTwo(unsigned v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

CollisionGrid::CollisionGrid(int left, int top, unsigned cellWidth, unsigned cellHeight, unsigned cols,
                             unsigned rows)
    : left(left), top(top), cellWidth(cellWidth), cellHeight(cellHeight), cols(cols), rows(rows),
      width(cols * cellWidth), height(rows * cellHeight), cellWidthShift(findPowerOfTwoExponent(cellWidth)),
      cellHeightShift(findPowerOfTwoExponent(cellHeight))
{
    if (!isPowerOfTwo(cellWidth) || !isPowerOfTwo(cellHeight)) {
        throw std::invalid_argument("grid cell width and height must be powers of two");
    }
    if (cols == 0 || rows == 0) {
        throw std::invalid_argument("a grid needs at least one column and one row");
    }
    if (size_t(rows) * cols > maxCells()) {
        throw std::bad_alloc();
    }
    cells.assign(size_t(rows) * cols, -1);
}

void CollisionGrid::addObject(const Rectangle& rect, unsigned id)
{
    // Ids come in order after a clear; the table only grows so that an id
    // inserted out of order never falls outside it.
    if (objectStamps.size() < size_t(id) + 1) {
        objectStamps.resize(size_t(id) + 1, 0);
    }
    unsigned c0, r0, c1, r1;
    span(rect, c0, r0, c1, r1);
    for (unsigned row = r0; row <= r1; ++row) {
        for (unsigned col = c0; col <= c1; ++col) {
            addObjectToCell(id, col, row);
        }
    }
}

void CollisionGrid::addObjectToCell(unsigned id, unsigned col, unsigned row)
{
    if (nodes.size() >= maxNodes()) {
        throw std::bad_alloc();
    }
    // The new node points to the old head and takes its place: with head 4 and seven nodes in the
    // pool, node 7 gets next 4 and the cell then starts at 7.
    int& head = cells[size_t(row) * cols + col];
    nodes.push_back({id, head});
    head = int(nodes.size() - 1);
}

void CollisionGrid::clear()
{
    std::fill(cells.begin(), cells.end(), -1);
    nodes.clear();
}

int CollisionGrid::getCellCount(unsigned col, unsigned row) const
{
    int count = 0;
    for (int node = cells[size_t(row) * cols + col]; node >= 0; node = nodes[size_t(node)].next) {
        ++count;
    }
    return count;
}

int CollisionGrid::findPowerOfTwoExponent(unsigned v)
{
    for (int bit = 0; bit < 32; ++bit) {
        if (v & (1u << bit)) {
            return bit;
        }
    }
    return -1;
}

size_t CollisionGrid::maxCells()
{
    return size_t(getConsoleHeapBytes()) / sizeof(int);
}

size_t CollisionGrid::maxNodes()
{
    return size_t(getConsoleHeapBytes()) / sizeof(CollisionCellNode);
}

// The differences are taken in long long so that far points don't overflow. With left 0, top 272
// and 15 by 9 cells of 32 by 32, point (100, 200) gives 100 >> 5 = column 3 and 72 >> 5 = row 2.
void CollisionGrid::getColRow(long long x, long long y, unsigned& col, unsigned& row) const
{
    const long long dx = x - left;
    if (dx <= 0) {
        col = 0;
    } else if (dx < (long long)width) {
        col = unsigned(dx) >> cellWidthShift;
    } else {
        col = cols - 1;
    }
    const long long dy = (long long)top - y;
    if (dy <= 0) {
        row = 0;
    } else if (dy < (long long)height) {
        row = unsigned(dy) >> cellHeightShift;
    } else {
        row = rows - 1;
    }
}

void CollisionGrid::span(const Rectangle& rect, unsigned& c0, unsigned& r0, unsigned& c1, unsigned& r1) const
{
    getColRow(rect.x, rect.y, c0, r0);
    getColRow(rect.right(), rect.bottom(), c1, r1);
}

// Stamps start at 0 and the first query uses 1, so 0 means not yet offered and a newly added id is
// not taken for one already seen.
void CollisionGrid::nextStamp()
{
    // After a wrap an old stamp could equal the new one: start afresh.
    if (++queryStamp == 0) {
        std::fill(objectStamps.begin(), objectStamps.end(), 0u);
        queryStamp = 1;
    }
}

void CollisionGrid::dump() const
{
    std::printf("grid: cols=%d * rows=%d\n", int(cols), int(rows));
    for (unsigned row = 0; row < rows; ++row) {
        for (unsigned col = 0; col < cols; ++col) {
            std::printf("%d ", getCellCount(col, row));
        }
        std::puts("\n");
    }
}

}  // namespace vantor
