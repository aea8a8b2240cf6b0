// ".met" font files: the three formats, line ends, search path and bad files.
#include "scene_env.h"

using namespace tk2d;

using namespace scenetest;

namespace {

// Reads small ".met" files and checks the fonts they give: cell coordinates, sizes, code lookup
// and outline paths. Tk2dFontRead looks a name up along the search path held in tk2dFontModule,
// whose code table is shared between reads too, so state left by one read could reach the next.
// glyphFor() goes from a character code to a glyph index and then to the glyph, and gives null for
// an unmapped code. A test destroys the fonts it has read.
const Tk2dGlyph* glyphFor(const Tk2dFont* font, RkInt32 code) {
    RkInt32 index = _tk2dFontGetGlyphIndex(font, code);
    return index < 0 ? nullptr : _tk2dFontGetGlyph(font, index);
}

}  // namespace

TEST_F(SceneTest, Metrics1GlyphAndCrlfCopyReadAlike) {
    for (const char* name : {"m1", "m1crlf"}) {
        SCOPED_TRACE(name);
        Tk2dFont* font = Tk2dFontRead(name);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->outline, 0);
        EXPECT_EQ(font->glyphCount, 1);
        EXPECT_FLOAT_EQ(font->height, 20.0f);
        EXPECT_FLOAT_EQ(font->baseline, 0.2f);
        EXPECT_FALSE(Tk2dFontIsUnicode(font));
        const Tk2dGlyph* g = glyphFor(font, 65);
        ASSERT_NE(g, nullptr);
        // The cell is 10 by 20 pixels on a page 64 pixels wide and high. Both edges are moved by
        // half a pixel, so the difference is still 10/64 across and 20/64 down.
        EXPECT_FLOAT_EQ(g->uLeft, 0.5f / 64);
        EXPECT_FLOAT_EQ(g->vTop, 0.5f / 64);
        EXPECT_FLOAT_EQ(g->uRight, 10.5f / 64);
        EXPECT_FLOAT_EQ(g->vBottom, 20.5f / 64);
        // Width over height: 10 / 20 = 0.5.
        EXPECT_FLOAT_EQ(g->widthRatio, 0.5f);
        EXPECT_EQ(g->texture, font->textures[0]);
        EXPECT_NE(font->textures[0], nullptr);
        // The file has no line for code 66, so the lookup must give no glyph, not a default one.
        EXPECT_EQ(glyphFor(font, 66), nullptr);
        EXPECT_TRUE(Tk2dFontDestroy(font));
    }
}

TEST_F(SceneTest, Metrics2CellsFromMarkersAndUtf8List) {
    Tk2dFont* font = Tk2dFontRead("m2");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphCount, 2);
    EXPECT_FLOAT_EQ(font->height, 13.0f);
    // The baseline is a share of the font height, here 3 pixels of 13.
    EXPECT_FLOAT_EQ(font->baseline, 3.0f / 13.0f);
    const Tk2dGlyph* a = glyphFor(font, 'A');
    const Tk2dGlyph* e = glyphFor(font, 233);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(e, nullptr);
    // The cell runs from 2.5 to 9.5 across and from 2.5 to 15.5 down. That is 7 by 13 pixels,
    // which gives the ratio 7 / 13 below.
    EXPECT_FLOAT_EQ(a->uLeft, 2.5f / 64);
    EXPECT_FLOAT_EQ(a->uRight, 9.5f / 64);
    EXPECT_FLOAT_EQ(a->vTop, 2.5f / 64);
    EXPECT_FLOAT_EQ(a->vBottom, 15.5f / 64);
    EXPECT_FLOAT_EQ(a->widthRatio, 7.0f / 13.0f);
    EXPECT_FLOAT_EQ(e->uLeft, 12.5f / 64);
    EXPECT_FLOAT_EQ(e->uRight, 19.5f / 64);
    EXPECT_TRUE(Tk2dFontIsUnicode(font));
    // Code 233 is outside the 128-entry table and goes to the Unicode map, which starts at its
    // lowest code. Entry 0 therefore stands for 233 and holds glyph index 1.
    EXPECT_EQ(font->firstUnicode, 233);
    EXPECT_EQ(font->unicodeCount, 1);
    EXPECT_EQ(font->unicodeMap[0], 1);
    RkInt32 codes[4];
    ASSERT_EQ(_tk2dFontGetCharacterSet(font, codes), 2);
    EXPECT_EQ(codes[0], 65);
    EXPECT_EQ(codes[1], 233);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, Metrics3OutlineGlyphs) {
    Tk2dFont* font = Tk2dFontRead("m3");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->outline, 1);
    EXPECT_FLOAT_EQ(font->height, 1.0f);
    EXPECT_EQ(font->show, tk2dFontShowOutline);
    const Tk2dGlyph* a = glyphFor(font, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->widthRatio, 1.25f) << "x of the last move";
    ASSERT_NE(a->path, nullptr);
    EXPECT_EQ(a->path->next, nullptr) << "the lone trailing move is dropped";
    EXPECT_EQ(a->path->closed, 1);
    // Four corners of the unit square and the first one again: the closed path repeats its start
    // as the fifth node.
    ASSERT_EQ(_tk2dSubPathGetNumNodes(a->path), 5);
    const Tk2dPathNode* n = _tk2dSubPathGetNodes(a->path);
    const float want[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (int i = 0; i < 5; i++) {
        EXPECT_FLOAT_EQ(n[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(n[i].y, want[i][1]) << i;
    }
    const Tk2dGlyph* b = glyphFor(font, 'B');
    ASSERT_NE(b, nullptr) << "an end without begin still registers the glyph";
    EXPECT_EQ(b->path, nullptr);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, SearchPathTriesEntriesInOrder) {
    // The file has one glyph in a/ and two in b/, so the glyph count tells which folder it was
    // read from.
    writeFile("a/only.met", "METRICS3\nX\n A\nend\n");
    writeFile("b/only.met", "METRICS3\nX\n A\nend\n B\nend\n");
    writeFile("plain.met", "METRICS3\nX\n A\nend\n");
    struct Case {
        const char* path;
        const char* name;
        RkInt32 glyphs;  // -1: not found
    } cases[] = {
        {"host0:a/;host0:b/", "only", 1},
        {"host0:b/;host0:a/", "only", 2},
        {"host0:nowhere/;host0:b/", "only", 2},
        {"host0:a/;", "plain", -1},  // the empty entry tries the name alone
        {"host0:a/", "plain", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_NE(Tk2dFontSetPath(c.path), nullptr);
        Tk2dFont* font = Tk2dFontRead(c.name);
        if (c.glyphs < 0) {
            // A name found under no entry gives null, not an empty font.
            EXPECT_EQ(font, nullptr);
        } else {
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->glyphCount, c.glyphs);
            Tk2dFontDestroy(font);
        }
    }
    // The working folder of the file layer is not host0:, so the bare name is a
    // relative path there; the entry rule itself shows through "host0:" + name.
    ASSERT_NE(Tk2dFontSetPath("host0:nowhere/;host0:"), nullptr);
    Tk2dFont* font = Tk2dFontRead("plain");
    ASSERT_NE(font, nullptr);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, PathBufferGrowsAndKeepsLargerSize) {
    std::string longPath(200, 'x');
    ASSERT_NE(Tk2dFontSetPath(longPath.c_str()), nullptr);
    EXPECT_EQ(std::string(Tk2dFontGetPath()), longPath);
    // 200 characters and the terminator need 201 bytes.
    EXPECT_GE(tk2dFontModule.pathCapacity, 201);
    ASSERT_NE(Tk2dFontSetPath("short/"), nullptr);
    EXPECT_STREQ(Tk2dFontGetPath(), "short/");
    // The shorter path reuses the buffer, so the capacity does not go down.
    EXPECT_GE(tk2dFontModule.pathCapacity, 201);
    // A null path is refused, and the path set before it stays in force.
    EXPECT_EQ(Tk2dFontSetPath(nullptr), nullptr);
    EXPECT_STREQ(Tk2dFontGetPath(), "short/");
}

TEST_F(SceneTest, BadFilesFailCleanlyAndTheNextReadWorks) {
    // Row height of 3 pixels leaves no room for a glyph.
    writePage("fonts/short.png", 32, 8, {255, 255, 255, 255}, {{0, 0}, {0, 3}, {5, 0}});
    writeFile("fonts/shortrow.met", "METRICS2\nshort\n0\nA\n");
    // Code 65 has top and bottom both at 5, so its height is 0, and -67 is a negative code. Only
    // the line for 66 can give a glyph.
    writeFile("fonts/flatcell.met", "METRICS1\nm1page\n0\n65 0 5 10 5\n-67 0 0 10 20\n66 0 0 10 20\n");
    // The first path ends at x = 1 and the second at x = 2, so the node's x shows which of them
    // was kept.
    writeFile("fonts/twobegin.met", "METRICS3\nX\n A\nbegin\nmoveto 0 0\nlineto 1 0\nbegin\nmoveto 0 0\n"
                                    "lineto 2 0\nend\n");
    writeFile("fonts/openglyph.met", "METRICS3\nX\n A\nbegin\nmoveto 0 0\nlineto 1 0\n");
    writeFile("fonts/nomarker.met", "METRICS2\nwhite\n0\nA\n");
    writeFile("fonts/badheader.met", "METRICS4\n");
    // This file and the next hold a character of four UTF-8 bytes, which means a code above
    // 0xffff.
    writeFile("fonts/bigcode3.met", "METRICS3\nX\n \xf4\x80\x80\x80\nend\n");
    writeFile("fonts/bigcode2.met", "METRICS2\nm2page\n3\nA\xf0\x90\x80\x80\n");
    std::string longName(140, 'n');
    writeFile("fonts/longname.met", "METRICS1\n" + longName + "\n0\n65 0 0 1 1\n");
    const char* bad[] = {"badcode", "badlead", "shortrow", "nomarker",
                         "badheader", "bigcode3", "bigcode2", "longname", "missing"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Tk2dFontRead(name), nullptr);
        // The code table belongs to the module and serves the next read as well. An entry left by
        // a failed read would give the next font a code it does not have, so the table must be
        // back to -1 throughout.
        for (RkInt32 i = 0; i < tk2dFontModule.codeCapacity; i++) ASSERT_EQ(tk2dFontModule.codes[i], -1);
        Tk2dFont* next = Tk2dFontRead("m1");
        ASSERT_NE(next, nullptr);
        // "m1" has only code 65; a Unicode code left over from the failed read would show here.
        EXPECT_FALSE(Tk2dFontIsUnicode(next));
        Tk2dFontDestroy(next);
    }
    // A cell without height or a negative code fails that glyph line only.
    Tk2dFont* flat = Tk2dFontRead("flatcell");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->glyphCount, 1);
    EXPECT_EQ(glyphFor(flat, 'A'), nullptr);
    EXPECT_NE(glyphFor(flat, 'B'), nullptr);
    // The height comes from the cell of 'B', as the flat cell before it was dropped.
    EXPECT_FLOAT_EQ(flat->height, 20.0f);
    Tk2dFontDestroy(flat);
    Tk2dFont* negative = Tk2dFontRead("negcode");
    ASSERT_NE(negative, nullptr);
    EXPECT_EQ(negative->glyphCount, 0);
    Tk2dFontDestroy(negative);
    // Two begins keep only the second path; an unfinished glyph is dropped.
    Tk2dFont* two = Tk2dFontRead("twobegin");
    ASSERT_NE(two, nullptr);
    const Tk2dGlyph* g = glyphFor(two, 'A');
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->path, nullptr);
    EXPECT_FLOAT_EQ(_tk2dSubPathGetNodes(g->path)[1].x, 2.0f);
    Tk2dFontDestroy(two);
    Tk2dFont* open = Tk2dFontRead("openglyph");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->glyphCount, 0);
    Tk2dFontDestroy(open);
}

TEST_F(SceneTest, EmptyTextureLineGivesEmptyFont) {
    // The three files differ in how they end: two have an empty line after the header, the other
    // has no line at all. Either way the read succeeds and gives a font to destroy, unlike the
    // null of a bad file.
    writeFile("fonts/empty1.met", "METRICS1\n\n");
    writeFile("fonts/empty2.met", "METRICS2\n");
    writeFile("fonts/empty3.met", "METRICS3\n\n");
    for (const char* name : {"empty1", "empty2", "empty3"}) {
        SCOPED_TRACE(name);
        Tk2dFont* font = Tk2dFontRead(name);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->glyphCount, 0);
        Tk2dFontDestroy(font);
    }
}

TEST_F(SceneTest, Metrics2ListLongerThanALineBuffer) {
    // 256 cells of one pixel (4 pixels with the markers) in one row.
    const int cells = 256;
    std::vector<std::pair<int, int>> markers = {{0, 0}, {0, 4}};
    for (int i = 1; i <= cells; i++) markers.push_back({4 * i, 0});
    // The row closes with two markers side by side, at x = 1024 and x = 1025.
    markers.push_back({4 * cells + 1, 0});
    writePage("fonts/wide.png", 4 * cells + 8, 8, {255, 255, 255, 255}, markers);
    // The two bytes of the last character straddle the first 255-byte piece.
    std::string list(254, 'a');
    list += "\xc3\xa9";
    list.append(cells - 255, 'b');
    ASSERT_EQ(list.size(), 256u + 1);
    writeFile("fonts/wide.met", "METRICS2\nwide\n0\n" + list + "\n");
    Tk2dFont* font = Tk2dFontRead("wide");
    ASSERT_NE(font, nullptr);
    // The repeated 'a' still takes a glyph for each cell, so the count is that of the cells, not
    // of the different codes.
    EXPECT_EQ(font->glyphCount, cells);
    // The index equals the position in the list: 254 characters come before this one. A character
    // broken at the piece border would shift or lose it.
    EXPECT_EQ(_tk2dFontGetGlyphIndex(font, 233), 254);
    EXPECT_EQ(_tk2dFontGetGlyphIndex(font, 'b'), 255);
    EXPECT_FLOAT_EQ(font->height, 1.0f);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, MaskNameLongerThanItsBufferFailsTheRead) {
    // METRICS1 with one word looks for search path + "m" + texture name.
    std::string path = "host0:" + std::string(1100, 'x') + "/;host0:fonts/";
    ASSERT_NE(Tk2dFontSetPath(path.c_str()), nullptr);
    EXPECT_EQ(Tk2dFontRead("m1"), nullptr);
    ASSERT_NE(Tk2dFontSetPath("host0:fonts/"), nullptr);
    Tk2dFont* font = Tk2dFontRead("m1");
    ASSERT_NE(font, nullptr);
    Tk2dFontDestroy(font);
}
