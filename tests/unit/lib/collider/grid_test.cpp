// The collision grid: cells of points, insertion over several cells, the
// order and de-duplication of a query, and the layouts it refuses.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "lib/collider/CollisionGrid.h"

namespace {

using vantor::CollisionGrid;
using vantor::Rectangle;

// The screen grid: left 0, top 272, 32 x 32 cells, 15 x 9.
CollisionGrid screenGrid()
{
    // The cells span columns 0-479 and rows 272 down to -15, as row numbers grow while y falls.
    return CollisionGrid(0, 272, 32, 32, 15, 9);
}

struct Recorder {
    std::vector<unsigned> ids;
    // The largest size_t is never reached, so by default a query runs to its end.
    size_t stopAfter = ~size_t(0);
    bool checkPossibleCollision(unsigned id)
    {
        ids.push_back(id);
        // Returning false ends the query. The id that reaches the limit has already been stored.
        return ids.size() < stopAfter;
    }
};

TEST(CollisionGrid, CellOfAPointIsClampedToTheGrid)
{
    struct Case {
        int x, y;
        unsigned col, row;
    };
    // The column is x / 32 and the row (272 - y) / 32, each held within the grid. (31, 241) gives
    // 31 / 32 = 0 for both, and (32, 240) gives 1 for both. (500, -20) would be column 15, row 9
    // and is pulled back to 14, 8. With the extreme values, 272 - INT_MIN does not fit an int, so
    // the clamp has to cope with that too.
    const Case cases[] = {
        {0, 272, 0, 0}, {31, 241, 0, 0}, {32, 240, 1, 1}, {-5, 300, 0, 0}, {500, -20, 14, 8},
        {479, 1, 14, 8}, {INT_MIN, INT_MAX, 0, 0}, {INT_MAX, INT_MIN, 14, 8},
    };
    const CollisionGrid grid = screenGrid();
    for (const Case& c : cases) {
        // 99 lies outside the grid, so an output left unwritten fails the comparison.
        unsigned col = 99, row = 99;
        grid.getColRow(c.x, c.y, col, row);
        EXPECT_EQ(col, c.col) << c.x << "," << c.y;
        EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    }
}

TEST(CollisionGrid, RectangleAcrossTwoCellsIsCountedInBothAndOfferedOnce)
{
    CollisionGrid grid = screenGrid();
    // The box covers columns 30-33 and rows 247-250, so it crosses from column cell 0 into 1 but
    // stays in row cell 0.
    grid.addObject(Rectangle{30, 250, 4, 4}, 0);
    EXPECT_EQ(grid.getCellCount(0, 0), 1);
    EXPECT_EQ(grid.getCellCount(1, 0), 1);
    EXPECT_EQ(grid.getCellCount(0, 1), 0);
    EXPECT_EQ(grid.getCellCount(2, 0), 0);

    Recorder r;
    grid.checkPossibleCollisions(Rectangle{0, 272, 64, 32}, r);
    EXPECT_EQ(r.ids, (std::vector<unsigned>{0}));
    // A second query offers it again.
    grid.checkPossibleCollisions(Rectangle{0, 272, 64, 32}, r);
    // The recorder is not emptied between queries, so the second 0 comes from the second query.
    EXPECT_EQ(r.ids, (std::vector<unsigned>{0, 0}));
}

TEST(CollisionGrid, QueryOrderIsRowMajorNewestFirst)
{
    CollisionGrid grid = screenGrid();
    grid.addObject(Rectangle{5, 260, 2, 2}, 0);    // cell (0, 0)
    grid.addObject(Rectangle{6, 261, 2, 2}, 1);    // cell (0, 0)
    grid.addObject(Rectangle{7, 262, 2, 2}, 2);    // cell (0, 0)
    Recorder same;
    // The query covers rows 265-272 and touches none of the three boxes, yet all are offered: the
    // grid selects by cell and leaves the exact test to its caller.
    grid.checkPossibleCollisions(Rectangle{0, 272, 8, 8}, same);
    EXPECT_EQ(same.ids, (std::vector<unsigned>{2, 1, 0}));

    grid.addObject(Rectangle{40, 262, 2, 2}, 3);   // cell (1, 0)
    grid.addObject(Rectangle{5, 230, 2, 2}, 4);    // cell (0, 1)
    grid.addObject(Rectangle{31, 241, 2, 2}, 5);   // cells (0,0) (1,0) (0,1) (1,1)
    Recorder all;
    grid.checkPossibleCollisions(Rectangle{0, 272, 64, 64}, all);
    // Cell (0, 0) gives 5, 2, 1, 0. Cell (1, 0) then skips 5 as already offered and gives 3, cell
    // (0, 1) gives 4, and cell (1, 1) has nothing new.
    EXPECT_EQ(all.ids, (std::vector<unsigned>{5, 2, 1, 0, 3, 4}));

    Recorder stopped;
    stopped.stopAfter = 2;
    grid.checkPossibleCollisions(Rectangle{0, 272, 64, 64}, stopped);
    EXPECT_EQ(stopped.ids, (std::vector<unsigned>{5, 2}));
}

TEST(CollisionGrid, ClearEmptiesEveryCell)
{
    CollisionGrid grid = screenGrid();
    for (unsigned i = 0; i < 40; ++i) {
        // The last objects start beyond column 479 (39 x 13 = 507), so the border cells are filled
        // through clamping as well.
        grid.addObject(Rectangle{int(i * 13), int(272 - i * 7), 20, 20}, i);
    }
    grid.clear();
    for (unsigned row = 0; row < grid.rows; ++row) {
        for (unsigned col = 0; col < grid.cols; ++col) {
            EXPECT_EQ(grid.getCellCount(col, row), 0);
        }
    }
    // Querying the whole grid confirms that no leftover object is reachable, in addition to the
    // zero counts.
    Recorder r;
    grid.checkPossibleCollisions(Rectangle{0, 272, 480, 288}, r);
    EXPECT_TRUE(r.ids.empty());
}

TEST(CollisionGrid, StampWrapStillOffersEveryObject)
{
    CollisionGrid grid = screenGrid();
    grid.addObject(Rectangle{5, 260, 2, 2}, 0);
    grid.addObject(Rectangle{5, 200, 2, 2}, 1);
    // An object whose stamp equals the current query's counts as already offered. The next query
    // moves the stamp from UINT_MAX to 0, which matches these old stamps, so both objects would be
    // skipped unless the wrap is handled.
    grid.objectStamps = {0u, 0u};
    grid.queryStamp = UINT_MAX;
    Recorder r;
    grid.checkPossibleCollisions(Rectangle{0, 272, 480, 288}, r);  // stamp wraps
    EXPECT_EQ(r.ids, (std::vector<unsigned>{0, 1}));
}

TEST(CollisionGrid, OutOfOrderIdsStayInsideTheStampTable)
{
    CollisionGrid grid = screenGrid();
    // Stamps are looked up by id, so id 7 needs a table of at least eight entries although it is
    // the first object. Adding the smaller id 2 afterwards must not cut the table down.
    grid.addObject(Rectangle{5, 260, 2, 2}, 7);
    grid.addObject(Rectangle{5, 260, 2, 2}, 2);
    Recorder r;
    grid.checkPossibleCollisions(Rectangle{0, 272, 8, 8}, r);
    // Newest first follows the order of insertion, not the ids.
    EXPECT_EQ(r.ids, (std::vector<unsigned>{2, 7}));
}

TEST(CollisionGrid, PowerOfTwoExponent)
{
    // The result is the position of the lowest set bit: 48 = 16 x 3 gives 4. A non-negative
    // exponent therefore does not prove a power of two, and 0 has no set bit and gives -1.
    const struct {
        unsigned v;
        int exponent;
    } cases[] = {{32, 5}, {48, 4}, {1, 0}, {0, -1}, {0x80000000u, 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(CollisionGrid::findPowerOfTwoExponent(c.v), c.exponent) << c.v;
    }
}

TEST(CollisionGrid, RefusesUnusableLayouts)
{
    // Each row breaks one rule: a zero cell size, a size that is not a power of two, or a grid
    // without columns or rows.
    const struct {
        unsigned cellWidth, cellHeight, cols, rows;
    } bad[] = {{0, 32, 15, 9}, {32, 0, 15, 9}, {48, 32, 15, 9}, {32, 24, 15, 9}, {32, 32, 0, 9}, {32, 32, 15, 0}};
    for (const auto& c : bad) {
        EXPECT_THROW(CollisionGrid(0, 272, c.cellWidth, c.cellHeight, c.cols, c.rows), std::invalid_argument)
            << c.cellWidth << " " << c.cellHeight << " " << c.cols << " " << c.rows;
    }
    // The smallest grid is accepted: 1 counts as a power of two, and cell width and height may
    // differ.
    EXPECT_NO_THROW(CollisionGrid(0, 272, 1, 64, 1, 1));
}

TEST(Rectangle, InclusiveSpans)
{
    const Rectangle a{10, 20, 4, 4};  // columns 10-13, rows 17-20
    // A span includes both ends: columns run from x to x + w - 1 and rows from y - h + 1 to y. The
    // box {13, 17, 4, 4} covers columns 13-16 and rows 14-17, so it meets a in a single pixel.
    const struct {
        Rectangle b;
        bool hit;
    } cases[] = {
        {{13, 17, 4, 4}, true},   // shares the corner pixel (13, 17)
        {{14, 17, 4, 4}, false},  // one column apart
        {{10, 16, 4, 4}, false},  // one row apart below
        {{6, 24, 4, 4}, false},   // diagonal, one pixel apart
        {{7, 21, 4, 4}, true},    // overlaps columns 10, rows 18-20
        {{11, 19, 1, 1}, true},   // inside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(a.testCollision(c.b), c.hit) << c.b.x << "," << c.b.y;
        // The test must give the same answer with the two rectangles swapped.
        EXPECT_EQ(c.b.testCollision(a), c.hit) << c.b.x << "," << c.b.y;
    }
}

}  // namespace
