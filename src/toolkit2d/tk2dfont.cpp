// 2D toolkit: font records, the font module and the ".met" readers.
#include "toolkit2d/tk2dfont.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tk2d;

// Holds the font module's state, creates and destroys fonts, and reads them from ".met" files. A
// read goes through a replaceable callback; the default one searches the path, picks a reader by
// the first line and lets it add glyphs one at a time. Codes in the ASCII range go straight into
// the font, the others into a scratch table shared by all reads, which is packed into the font's
// map at the end and then cleared. The module must be opened before fonts are created, and because
// of the shared scratch state reads must not overlap.
Tk2dFontModule tk2dFontModule = {nullptr, nullptr, 8, 1, 16, 1, nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr, {}, nullptr, 0, {}, FALSE};

namespace {

constexpr RkUInt32 kHint = tk2dPLUGINID;
constexpr int kLineSize = 256;
constexpr int kNameSize = 128;
constexpr RkInt32 kGlyphRoom = 256;
constexpr RkInt32 kGlyphStep = 32;
constexpr RkInt32 kCodeStep = 32;

Tk2dFontModule& M = tk2dFontModule;

// ---------------------------------------------------------------- glyph storage

// Room for one more glyph at index `index`; zeroed records.
Tk2dGlyph* glyphSlot(Tk2dFont* font, RkInt32 index) {
    RkInt32 have = rk::_rkSListGetNumEntries(font->glyphs);
    if (index >= have) {
        // The first call makes room for 256 glyphs when the count is still 0; after that the list
        // grows by 32, so index 256 takes it from 256 to 288 entries.
        RkInt32 add = have == 0 ? (font->glyphCount > 0 ? font->glyphCount : kGlyphRoom) : kGlyphStep;
        while (have + add <= index) add += kGlyphStep;
        void* entries = rk::_rkSListGetNewEntries(font->glyphs, add, kHint);
        if (!entries) return nullptr;
        // Tk2dFontDestroy walks all entries, including room not used yet, and needs a null path in
        // those.
        std::memset(entries, 0, sizeof(Tk2dGlyph) * add);
    }
    return static_cast<Tk2dGlyph*>(rk::_rkSListGetEntry(font->glyphs, index));
}

// -1 marks a glyph index without a code. The table outlives a read, so codes left in it would turn
// up in the next font's map.
void resetCodes() {
    for (RkInt32 i = 0; i < M.codeCapacity; i++) M.codes[i] = -1;
}

// Records the code of glyph `index`; false for a code the font cannot hold.
bool registerCode(Tk2dFont* font, RkInt32 index, long long code) {
    if (code < 0 || code > tk2dFONTMAXCODE) return false;
    // Small codes are mapped directly and leave no trace in the scratch table. If a code comes
    // twice, the later glyph takes over the map entry.
    if (code < tk2dFONTASCIICOUNT) {
        font->asciiMap[code] = static_cast<RkInt16>(index);
        return true;
    }
    font->flags |= tk2dFONTFLAGUNICODE;
    // The table is indexed by glyph, not by code, and grows in steps of 32: with capacity 0 and
    // index 40 it goes to 64. If growing fails the old table is still in place.
    if (index >= M.codeCapacity) {
        RkInt32 cap = M.codeCapacity;
        while (cap <= index) cap += kCodeStep;
        auto* grown = static_cast<RkInt32*>(RkRealloc(M.codes, sizeof(RkInt32) * cap, kHint));
        if (!grown) return false;
        // ASCII glyphs use up indices without writing here, so the new entries have to read as
        // empty for compressIndex.
        for (RkInt32 i = M.codeCapacity; i < cap; i++) grown[i] = -1;
        M.codes = grown;
        M.codeCapacity = cap;
    }
    M.codes[index] = static_cast<RkInt32>(code);
    return true;
}

// Adds a glyph with the next index; the font's count follows so that a failed
// read still frees what was registered.
Tk2dGlyph* addGlyph(Tk2dFont* font, long long code) {
    RkInt32 index = font->glyphCount;
    if (index > 0x7FFF) return nullptr;  // glyph indices are 16-bit in the maps
    Tk2dGlyph* glyph = glyphSlot(font, index);
    if (!glyph) return nullptr;
    if (!registerCode(font, index, code)) return nullptr;
    // Raised only once the code is registered, so a glyph that failed is not counted.
    font->glyphCount = index + 1;
    return glyph;
}

// Builds the unicode map from the scratch code table.
void compressIndex(Tk2dFont* font) {
    RkInt32 lo = -1, hi = -1;
    // The table may be shorter than the glyph list when the last glyphs were ASCII ones, hence the
    // smaller of the two.
    RkInt32 n = font->glyphCount < M.codeCapacity ? font->glyphCount : M.codeCapacity;
    for (RkInt32 i = 0; i < n; i++) {
        RkInt32 c = M.codes[i];
        if (c <= 0) continue;
        if (lo < 0 || c < lo) lo = c;
        if (hi < 0 || c > hi) hi = c;
    }
    // Without codes beyond the ASCII range the font keeps no map and lookups there give -1.
    if (lo < 0) return;
    // The map covers the whole range from lowest to highest code, with -1 in the gaps. Codes
    // 0x3042 and 0x3050 need 15 entries, of which the first and the last are used.
    RkInt32 count = hi - lo + 1;
    auto* map = static_cast<RkInt16*>(RkMalloc(sizeof(RkInt16) * count, kHint));
    if (!map) return;
    for (RkInt32 i = 0; i < count; i++) map[i] = -1;
    for (RkInt32 i = 0; i < n; i++) {
        if (M.codes[i] > 0) map[M.codes[i] - lo] = static_cast<RkInt16>(i);
    }
    RkFree(font->unicodeMap);
    // Map, first code and count are set together; lookups and forEachCode rely on a count above 0
    // meaning that the map exists.
    font->unicodeMap = map;
    font->firstUnicode = lo;
    font->unicodeCount = count;
}

// ---------------------------------------------------------------- line helpers

// Splits a line into at most two whitespace-separated words. Returns the number of
// words, or -1 when one does not fit its buffer.
int splitWords(const char* line, char* first, size_t firstSize, char* second, size_t secondSize) {
    const char* p = line;
    char* out[2] = {first, second};
    size_t size[2] = {firstSize, secondSize};
    int words = 0;
    while (words < 2) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) p++;
        size_t len = static_cast<size_t>(p - start);
        // One byte is kept for the terminator, so a 128-byte buffer takes words of up to 127
        // characters. Words after the second are ignored.
        if (len + 1 > size[words]) return -1;
        std::memcpy(out[words], start, len);
        out[words][len] = '\0';
        words++;
    }
    return words;
}

// Reads up to n integers written as "%i" would accept them.
int parseInts(const char* line, long long* values, int n) {
    const char* p = line;
    int got = 0;
    while (got < n) {
        char* end = nullptr;
        // Base 0 lets the file write codes in hex or octal: "0x41" gives 65 and "010" gives 8. An
        // end pointer that did not move means there is no further number.
        long long v = std::strtoll(p, &end, 0);
        if (end == p) break;
        values[got++] = v;
        p = end;
    }
    return got;
}

// The whole line must match, including its line feed, so callers write the "\n" into the word.
bool lineIs(const char* line, const char* word) { return std::strcmp(line, word) == 0; }

// Loads a page texture into the font texture dictionary through the search path.
RkTexture* loadTexture(const char* name, const char* mask) {
    RkImageSetPath(M.path ? M.path : "");
    return RkTextureRead(name, mask);
}

bool textureSize(RkTexture* texture, RkReal* w, RkReal* h) {
    RkRaster* raster = texture ? RkTextureGetRaster(texture) : nullptr;
    // Callers divide by both sizes, so an empty raster is refused here. On failure w and h are not
    // written.
    if (!raster || raster->width <= 0 || raster->height <= 0) return false;
    *w = static_cast<RkReal>(raster->width);
    *h = static_cast<RkReal>(raster->height);
    return true;
}

// Keeps the kit's current texture dictionary for the span of a reader.
struct TexDictionaryScope {
    RkTexDictionary* previous;
    TexDictionaryScope() : previous(RkTexDictionaryGetCurrent()) { RkTexDictionarySetCurrent(M.texDictionary); }
    ~TexDictionaryScope() { RkTexDictionarySetCurrent(previous); }
};

// ---------------------------------------------------------------- METRICS1

Tk2dFont* readMetrics1(Tk2dFont* font, char* textureName, RkFile* file, char* line) {
    TexDictionaryScope scope;
    font->outline = 0;
    char mask[kNameSize];
    // The lines after the header are the texture with an optional mask, the baseline in pixels,
    // then one glyph each as code, left, top, right, bottom. A missing or blank texture line gives
    // a font without glyphs, not a failure.
    if (!RkFgets(line, kLineSize, file)) return font;
    int words = splitWords(line, textureName, kNameSize, mask, kNameSize);
    if (words < 0) return nullptr;
    if (words == 0) return font;
    RkTexture* texture = nullptr;
    if (words == 2) {
        texture = loadTexture(textureName, mask);
    } else {
        const char* path = M.path ? M.path : "";
        // Room for the path, the letter m, the texture name and the terminator. A name that does
        // not fit fails the read, since a cut-off name could match a different file.
        size_t need = std::strlen(path) + 1 + std::strlen(textureName) + 1;
        if (need > sizeof M.maskName) return nullptr;
        std::snprintf(M.maskName, sizeof M.maskName, "%sm%s", path, textureName);
        // With no mask named, a file with the same name and an m in front is used if it exists:
        // "a.bmp" looks for "ma.bmp".
        if (RkFexist(M.maskName)) {
            char maskFile[kNameSize + 1];
            std::snprintf(maskFile, sizeof maskFile, "m%s", textureName);
            texture = loadTexture(textureName, maskFile);
        } else {
            texture = loadTexture(textureName, nullptr);
        }
    }
    if (!texture) return nullptr;
    // Stored before the size check so that destroying the font after a failure releases the
    // texture too.
    font->textures[0] = texture;
    RkReal W, H;
    if (!textureSize(texture, &W, &H)) return nullptr;

    long long baselinePixels = 0;
    if (RkFgets(line, kLineSize, file)) {
        int b = 0;
        if (std::sscanf(line, "%d", &b) == 1) baselinePixels = b;
    }
    bool haveGlyph = false;
    double lastHeight = 0;
    while (RkFgets(line, kLineSize, file)) {
        long long v[5];
        // Lines with fewer than five leading numbers, such as blank ones, are passed over.
        if (parseInts(line, v, 5) < 5) continue;
        long long code = v[0];
        // Coordinates in double: extreme values must not overflow the differences.
        double left = static_cast<double>(v[1]), top = static_cast<double>(v[2]);
        double right = static_cast<double>(v[3]), bottom = static_cast<double>(v[4]);
        // A code above the limit fails the whole font, while a negative code or a cell without
        // height only loses that one glyph.
        if (code > tk2dFONTMAXCODE) return nullptr;
        if (code < 0 || bottom == top) {
            // That glyph only fails (a cell without height has no width ratio).
            std::fprintf(stderr, "tk2d: font glyph line skipped (code %lld, cell %lld,%lld,%lld,%lld)\n", code, v[1],
                         v[2], v[3], v[4]);
            continue;
        }
        Tk2dGlyph* glyph = addGlyph(font, code);
        if (!glyph) return nullptr;
        // The half moves the coordinate to the middle of the pixel: left 10 on a texture 256 wide
        // gives 10.5 / 256, about 0.041.
        glyph->uLeft = static_cast<RkReal>((left + 0.5) / W);
        glyph->vTop = static_cast<RkReal>((top + 0.5) / H);
        glyph->uRight = static_cast<RkReal>((right + 0.5) / W);
        glyph->vBottom = static_cast<RkReal>((bottom + 0.5) / H);
        // Width relative to height, so a cell of 12 by 16 pixels gives 0.75. Equal top and bottom
        // were skipped above, which keeps the divisor from being 0.
        glyph->widthRatio = static_cast<RkReal>(right - left) / static_cast<RkReal>(bottom - top);
        glyph->texture = texture;
        glyph->page = 0;
        glyph->path = nullptr;
        haveGlyph = true;
        lastHeight = bottom - top;
    }
    // The last glyph's cell sets the font height, and the baseline becomes a fraction of it: 4
    // pixels of 16 give 0.25. Without a glyph the height of 1 from FontCreate2d stays.
    if (haveGlyph) {
        font->height = static_cast<RkReal>(lastHeight);
        font->baseline = static_cast<RkReal>(baselinePixels) / font->height;
    }
    font->intergap = 0.0f;
    return font;
}

// ---------------------------------------------------------------- UTF-8 glyph lists

// Characters of a glyph list, read across lines (and across pieces of long lines).
struct CharReader {
    RkFile* file;
    char* line;   // kLineSize bytes
    size_t pos;
    bool eof;

    // Next byte of the list; -1 at the end of the file. Line feeds are not characters.
    int nextByte(bool allowLineFeed) {
        for (;;) {
            char c = line[pos];
            // A zero byte only means that the buffered piece is used up. A line longer than the
            // buffer comes in several pieces, and this loop joins them, even in the middle of a
            // UTF-8 sequence.
            if (c != '\0' && (c != '\n' || allowLineFeed)) {
                pos++;
                return static_cast<unsigned char>(c);
            }
            if (eof || !RkFgets(line, kLineSize, file)) {
                // The buffer is emptied as well, so further calls keep returning -1.
                eof = true;
                line[0] = '\0';
                pos = 0;
                return -1;
            }
            pos = 0;
        }
    }
};

// Decodes one UTF-8 sequence. Returns the code, -1 at the end, -2 for a bad lead
// byte or a code above 0xFFFF.
long long decodeUtf8(int lead, CharReader* reader, const char* text, size_t* at) {
    int extra;
    long long code;
    if (lead < 0x80) {
        extra = 0;
        code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        extra = 4;
        code = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        extra = 5;
        code = lead & 0x01;
    } else {
        return -2;
    }
    for (int i = 0; i < extra; i++) {
        int b;
        if (reader) {
            b = reader->nextByte(true);
            if (b < 0) return -1;
        } else {
            b = static_cast<unsigned char>(text[*at]);
            if (b == 0) return -2;
            (*at)++;
        }
        code = (code << 6) | (b & 0x3F);
    }
    if (code > tk2dFONTMAXCODE) return -2;
    return code;
}

// ---------------------------------------------------------------- METRICS2

RkUInt32 pixelAt(const RkImage* image, RkInt32 x, RkInt32 y) {
    RkUInt32 v;
    // Rows are stride bytes apart, which may be more than width * 4. The 4 bytes per pixel match
    // the depth of 32 the image is created with, and x and y must lie inside the image.
    std::memcpy(&v, image->pixels + static_cast<size_t>(y) * image->stride + static_cast<size_t>(x) * 4, 4);
    return v;
}

Tk2dFont* readMetrics2(Tk2dFont* font, char* textureName, RkFile* file, char* line) {
    TexDictionaryScope scope;
    font->outline = 0;
    RkImage* image = nullptr;
    // Failures inside the page loop set this to null and break instead of returning, so that the
    // image is released at the end in each case.
    Tk2dFont* result = font;
    char mask[kNameSize];
    for (int page = 0; page < tk2dFONTMAXPAGES; page++) {
        if (!RkFgets(line, kLineSize, file)) break;
        int words = splitWords(line, textureName, kNameSize, mask, kNameSize);
        if (words < 0) {
            result = nullptr;
            break;
        }
        // A blank line where a page's texture is expected ends the font normally with the pages
        // read so far.
        if (words == 0) break;
        RkTexture* texture = loadTexture(textureName, words == 2 ? mask : nullptr);
        if (!texture) {
            result = nullptr;
            break;
        }
        font->textures[page] = texture;
        RkReal Wf, Hf;
        if (!textureSize(texture, &Wf, &Hf)) {
            result = nullptr;
            break;
        }
        RkInt32 W = static_cast<RkInt32>(Wf), H = static_cast<RkInt32>(Hf);
        long long baselinePixels = 0;
        if (RkFgets(line, kLineSize, file)) {
            int b = 0;
            if (std::sscanf(line, "%d", &b) == 1) baselinePixels = b;
        } else {
            line[0] = '\0';
        }
        // One image serves all pages as long as their sizes agree; it is made again only when a
        // page differs.
        if (image && (image->width != W || image->height != H)) {
            RkImageDestroy(image);
            image = nullptr;
        }
        if (!image) {
            image = RkImageCreate(W, H, 32);
            if (image && !RkImageAllocatePixels(image)) {
                RkImageDestroy(image);
                image = nullptr;
            }
            if (!image) {
                result = nullptr;
                break;
            }
        }
        if (!RkImageSetFromRaster(image, RkTextureGetRaster(texture))) {
            result = nullptr;
            break;
        }
        // The top left pixel defines the marker colour. The next pixel of that colour down the
        // left column gives the row height R, and markers along the top of a row separate its
        // cells.
        RkUInt32 marker = pixelAt(image, 0, 0);
        RkInt32 R = 0;
        for (RkInt32 y = 1; y < H; y++) {
            if (pixelAt(image, 0, y) == marker) {
                R = y;
                break;
            }
        }
        if (R <= 3) {  // no second marker, or cells too short to hold a glyph
            result = nullptr;
            break;
        }
        // The glyph list starts on the line after the baseline.
        line[0] = '\0';
        // With the buffer emptied, the first byte asked for makes the reader fetch the next line.
        CharReader reader{file, line, 0, false};
        bool listEnded = false;
        for (RkInt32 y0 = 0; y0 < H && !listEnded; y0 += R) {
            RkInt32 p = 0;
            for (RkInt32 x = 1; x < W; x++) {
                if (pixelAt(image, x, y0) != marker) continue;
                // Two markers side by side close the row; the remaining columns are not looked at.
                if (x - p == 1) break;
                int lead = reader.nextByte(false);
                if (lead < 0) {
                    listEnded = true;  // cells without a character get no glyph
                    break;
                }
                long long code = decodeUtf8(lead, &reader, nullptr, nullptr);
                // The file ended inside a character: that cell gets no glyph and the page counts
                // as finished. Other negative codes fail the font.
                if (code == -1) {
                    listEnded = true;
                    break;
                }
                if (code < 0) {
                    result = nullptr;
                    break;
                }
                Tk2dGlyph* glyph = addGlyph(font, code);
                if (!glyph) {
                    result = nullptr;
                    break;
                }
                RkInt32 y1 = y0 + R;
                // The marker lines and their margin are left out. With markers at x = 0 and x = 20
                // the glyph runs from 2.5 to 19.5, which is 17 pixels, the same as x - p - 3 in
                // the ratio; with R = 19 that ratio is 17 / 16.
                glyph->uLeft = (static_cast<RkReal>(p) + 2.5f) / Wf;
                glyph->vTop = (static_cast<RkReal>(y0) + 2.5f) / Hf;
                glyph->uRight = (static_cast<RkReal>(x) - 0.5f) / Wf;
                glyph->vBottom = (static_cast<RkReal>(y1) - 0.5f) / Hf;
                glyph->widthRatio = static_cast<RkReal>(x - p - 3) / static_cast<RkReal>(R - 3);
                glyph->texture = texture;
                glyph->page = static_cast<RkUInt8>(page);
                glyph->path = nullptr;
                // The right marker of this cell is also the left marker of the next one.
                p = x;
            }
            if (!result) break;
        }
        if (!result) break;
        // Each page writes these again, so the last page read decides them for the whole font. R
        // is above 3 here, which keeps the height positive for the division.
        font->height = static_cast<RkReal>(R - 3);
        font->baseline = static_cast<RkReal>(baselinePixels) / font->height;
        font->intergap = 0.0f;
        // The reader hit the end of the file, so no further page can follow. Otherwise the next
        // line read is taken as the next page's texture line.
        if (reader.eof) break;
    }
    if (image) RkImageDestroy(image);
    return result;
}

// ---------------------------------------------------------------- METRICS3

Tk2dFont* readMetrics3(Tk2dFont* font, char* /*textureName*/, RkFile* file, char* line) {
    font->outline = 1;
    font->height = 1.0f;
    font->baseline = 0.0f;
    font->intergap = 0.0f;
    // FontCreate2d sets the bitmap routine, which has to be replaced because these glyphs have
    // paths and no textures.
    font->show = tk2dFontShowOutline;
    // The second line must hold some text, but that text is not kept. If it is missing or blank
    // the result is a font without glyphs.
    if (!RkFgets(line, kLineSize, file)) return font;
    char name[kLineSize];
    if (std::sscanf(line, "%255[^\n]", name) != 1) return font;

    Tk2dFont* result = font;
    Tk2dPath* path = nullptr;
    bool inGlyph = false;
    long long code = 0;
    RkReal width = 0.0f;
    while (RkFgets(line, kLineSize, file)) {
        if (!inGlyph) {
            // A glyph starts with a line whose second character is the one described; the first is
            // skipped without a check. Testing line[0] first avoids reading past the end of an
            // empty string.
            int lead = static_cast<unsigned char>(line[0] ? line[1] : '\0');
            if (lead == 0) continue;
            size_t at = 2;
            long long c = decodeUtf8(lead, nullptr, line, &at);
            if (c < 0) {
                result = nullptr;
                break;
            }
            if (c == 0) continue;
            code = c;
            width = 0.0f;
            inGlyph = true;
            continue;
        }
        float v[6];
        if (lineIs(line, "begin\n")) {
            // A second "begin" before "end" drops the outline started earlier.
            if (path) Tk2dPathDestroy(path);
            path = Tk2dPathCreate();
            if (!path || !Tk2dPathLock(path)) {
                result = nullptr;
                break;
            }
        } else if (lineIs(line, "end\n")) {
            Tk2dPath* done = nullptr;
            if (path) {
                // The path variable is cleared at once because the optimised path replaces it, and
                // the release at the end of the function must not touch it again.
                done = _tk2dPathOptimize(path);
                path = nullptr;
                if (done) Tk2dPathUnlock(done);
            }
            Tk2dGlyph* glyph = addGlyph(font, code);
            if (!glyph) {
                // No glyph has taken over the path yet, so it has to be released here.
                if (done) Tk2dPathDestroy(done);
                result = nullptr;
                break;
            }
            // The width is the first number of the last drawing command, so an outline that
            // finishes with "moveto 0.6 0" gets 0.6. An "end" without "begin" adds a glyph with no
            // path and width 0.
            glyph->widthRatio = width;
            glyph->path = done;
            glyph->texture = nullptr;
            glyph->page = 0;
            inGlyph = false;
        } else if (std::sscanf(line, "moveto %f %f", &v[0], &v[1]) == 2) {
            if (path) {
                width = v[0];
                Tk2dPathMoveto(path, v[0], v[1]);
            }
        } else if (std::sscanf(line, "lineto %f %f", &v[0], &v[1]) == 2) {
            if (path) {
                width = v[0];
                Tk2dPathLineto(path, v[0], v[1]);
            }
        } else if (std::sscanf(line, "curveto %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
            if (path) {
                width = v[0];
                Tk2dPathCurveto(path, v[0], v[1], v[2], v[3], v[4], v[5]);
            }
        } else if (lineIs(line, "closepath\n")) {
            if (path) Tk2dPathClose(path);
        }
    }
    // Reached with a path when the file stops before "end" or a failure came in mid-glyph; that
    // glyph was not added.
    if (path) Tk2dPathDestroy(path);
    return result;
}

// ---------------------------------------------------------------- finding the file

RkFile* attemptToOpenFont(const char* name, char* fileName, size_t fileNameSize) {
    const char* path = M.path ? M.path : "";
    const char* entry = path;
    for (;;) {
        const char* end = std::strchr(entry, ';');
        size_t len = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
        // The 5 covers ".met" and the terminator. FontDefaultRead sizes the buffer for the
        // complete path, so each single entry fits.
        if (len + std::strlen(name) + 5 <= fileNameSize) {
            std::memcpy(fileName, entry, len);
            // Nothing is put between entry and name, so a path entry has to bring its own
            // separator, as "fonts\\" does. Entries are tried from left to right and the first
            // file that opens wins.
            std::snprintf(fileName + len, fileNameSize - len, "%s.met", name);
            if (RkFile* file = RkFopen(fileName, "r")) return file;
        }
        if (!end) return nullptr;
        entry = end + 1;
    }
}

}  // namespace

// ---------------------------------------------------------------- module

RkBool Tk2dFontSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks) {
    // The values are used when the module opens; changing them later has no effect on free lists
    // that exist already.
    M.fontBlockSize = blockSize;
    M.fontPrealloc = preallocBlocks;
    return TRUE;
}

RkBool Tk2dFontDictNodeSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks) {
    M.nodeBlockSize = blockSize;
    M.nodePrealloc = preallocBlocks;
    return TRUE;
}

RkBool tk2d::_tk2dFontOpen() {
    M.fontFreeList = RkFreeListCreateAndPreallocateSpace(sizeof(Tk2dFont), M.fontBlockSize, 4, M.fontPrealloc,
                                                         nullptr, kHint);
    if (!M.fontFreeList) return FALSE;
    M.nodeFreeList = RkFreeListCreateAndPreallocateSpace(sizeof(Tk2dFontDictNode), M.nodeBlockSize, 4,
                                                         M.nodePrealloc, nullptr, kHint);
    if (!M.nodeFreeList) return FALSE;
    M.path = static_cast<RkChar*>(RkMalloc(81, kHint));
    if (!M.path) return FALSE;
    M.path[0] = '\0';
    // Must be set before the call to Tk2dFontSetPath, which compares the new length with it.
    M.pathCapacity = 81;
    Tk2dFontSetPath("fonts\\");
    for (int k = 0; k < tk2dFONTQUADS; k++) {
        RkUInt16* q = &M.quadIndices[k * 6];
        RkUInt16 b = static_cast<RkUInt16>(4 * k);
        // Two triangles per quad of four vertices: quad 0 uses 0, 2, 3 and 0, 3, 1, quad 1 uses 4,
        // 6, 7 and 4, 7, 5.
        q[0] = b;
        q[1] = b + 2;
        q[2] = b + 3;
        q[3] = b;
        q[4] = b + 3;
        q[5] = b + 1;
    }
    M.dictionary = nullptr;
    M.ownTexDictionary = RkTexDictionaryCreate();
    // The dictionary in use can be exchanged by the caller, so the module's own one is remembered
    // separately and closing destroys only that.
    M.texDictionary = M.ownTexDictionary;
    resetCodes();
    M.readCallBack = FontDefaultRead;
    M.opened = TRUE;
    return TRUE;
}

void tk2d::_tk2dFontClose() {
    // Fonts go first, since destroying one releases its textures and gives its memory back to the
    // font free list; both have to exist until then.
    Tk2dFontDictNode* node = M.dictionary;
    while (node) {
        Tk2dFontDictNode* next = node->next;
        RkFree(node->name);
        Tk2dFontDestroy(node->font);
        RkFreeListFree(M.nodeFreeList, node);
        node = next;
    }
    M.dictionary = nullptr;
    if (M.ownTexDictionary) RkTexDictionaryDestroy(M.ownTexDictionary);
    M.ownTexDictionary = nullptr;
    M.texDictionary = nullptr;
    if (M.nodeFreeList) RkFreeListDestroy(M.nodeFreeList);
    if (M.fontFreeList) RkFreeListDestroy(M.fontFreeList);
    M.nodeFreeList = nullptr;
    M.fontFreeList = nullptr;
    RkFree(M.codes);
    M.codes = nullptr;
    // Capacity 0 has to go with the null table, or resetCodes would write through it at the next
    // open.
    M.codeCapacity = 0;
    RkFree(M.path);
    M.path = nullptr;
    M.pathCapacity = 0;
    M.opened = FALSE;
}

// ---------------------------------------------------------------- configuration

const RkChar* Tk2dFontSetPath(const RkChar* path) {
    if (!path) return nullptr;
    size_t len = std::strlen(path);
    // The buffer only grows, and a failed growth leaves the old path in force. The return value is
    // the caller's pointer, not the stored copy.
    if (len + 1 > static_cast<size_t>(M.pathCapacity)) {
        auto* grown = static_cast<RkChar*>(RkRealloc(M.path, len + 1, kHint));
        if (!grown) return nullptr;
        M.path = grown;
        M.pathCapacity = static_cast<RkInt32>(len + 1);
    }
    std::memcpy(M.path, path, len + 1);
    return path;
}

const RkChar* Tk2dFontGetPath() { return M.path; }

RkBool Tk2dFontSetReadCallBack(Tk2dFontReadCallBack callback) {
    M.readCallBack = callback;
    return TRUE;
}

Tk2dFontReadCallBack Tk2dFontGetReadCallBack() { return M.readCallBack; }

Tk2dFont* Tk2dFontRead(const RkChar* name) {
    if (!name || !M.readCallBack) return nullptr;
    return M.readCallBack(name);
}

Tk2dFont* FontCreate2d() {
    if (!M.fontFreeList) return nullptr;
    auto* font = static_cast<Tk2dFont*>(RkFreeListAlloc(M.fontFreeList, kHint));
    if (!font) return nullptr;
    std::memset(font, 0, sizeof *font);
    font->glyphs = rk::_rkSListCreate(sizeof(Tk2dGlyph), kHint);
    if (!font->glyphs) {
        RkFreeListFree(M.fontFreeList, font);
        return nullptr;
    }
    font->outline = 1;
    font->height = 1.0f;
    // The memset left 0 here, which is a valid glyph index, so an unmapped code has to be marked
    // with -1.
    for (auto& e : font->asciiMap) e = -1;
    font->show = tk2dFontShowBitmap;
    return font;
}

RkBool Tk2dFontDestroy(Tk2dFont* font) {
    if (!font) return FALSE;
    if (font->glyphs) {
        RkInt32 n = rk::_rkSListGetNumEntries(font->glyphs);
        for (RkInt32 i = 0; i < n; i++) {
            auto* glyph = static_cast<Tk2dGlyph*>(rk::_rkSListGetEntry(font->glyphs, i));
            // A glyph owns its path, but its texture pointer is borrowed from the font's page
            // list, which is released once further down.
            if (glyph->path) Tk2dPathDestroy(glyph->path);
        }
        rk::_rkSListDestroy(font->glyphs);
    }
    RkFree(font->unicodeMap);
    for (auto* texture : font->textures) {
        if (texture) RkTextureDestroy(texture);
    }
    RkFreeListFree(M.fontFreeList, font);
    return TRUE;
}

RkBool Tk2dFontIsUnicode(const Tk2dFont* font) { return font && (font->flags & tk2dFONTFLAGUNICODE) ? TRUE : FALSE; }

RkInt32 Tk2dFontIsOutline(const Tk2dFont* font) { return font ? font->outline : 0; }

Tk2dFont* Tk2dFontSetIntergapSpacing(Tk2dFont* font, RkReal gap) {
    if (font) font->intergap = gap;
    return font;
}

RkTexDictionary* Tk2dFontTexDictionarySet(RkTexDictionary* dict) {
    M.texDictionary = dict;
    return dict;
}

RkTexDictionary* Tk2dFontTexDictionaryGet() { return M.texDictionary; }

// Returns -1 for a code without a glyph. Codes beyond the ASCII range are offset by the first code
// of the map: with a first code of 0x3042, 0x3050 reads entry 14. The font must not be null.
RkInt32 tk2d::_tk2dFontGetGlyphIndex(const Tk2dFont* font, RkInt32 code) {
    if (code < 0) return -1;
    if (code < tk2dFONTASCIICOUNT) return font->asciiMap[code];
    RkInt32 i = code - font->firstUnicode;
    if (i < 0 || i >= font->unicodeCount || !font->unicodeMap) return -1;
    return font->unicodeMap[i];
}

Tk2dGlyph* tk2d::_tk2dFontGetGlyph(const Tk2dFont* font, RkInt32 index) {
    return static_cast<Tk2dGlyph*>(rk::_rkSListGetEntry(font->glyphs, index));
}

namespace {

// Calls each(n, code) for every code that has a glyph, the n-th in order;
// several codes may share a glyph. Returns how many.
template <typename F>
RkInt32 forEachCode(const Tk2dFont* font, F each) {
    // Codes come out in ascending order, ASCII first. Counting and filling share this walk, so
    // their results agree.
    RkInt32 n = 0;
    for (RkInt32 c = 0; c < tk2dFONTASCIICOUNT; c++) {
        if (font->asciiMap[c] >= 0) each(n++, c);
    }
    for (RkInt32 i = 0; i < font->unicodeCount; i++) {
        if (font->unicodeMap[i] >= 0) each(n++, font->firstUnicode + i);
    }
    return n;
}

}  // namespace

RkInt32 tk2d::_tk2dFontGetCharacterSetCount(const Tk2dFont* font) {
    return font ? forEachCode(font, [](RkInt32, RkInt32) {}) : 0;
}

// The array must have room for as many codes as _tk2dFontGetCharacterSetCount returns.
RkInt32 tk2d::_tk2dFontGetCharacterSet(const Tk2dFont* font, RkInt32* codes) {
    if (!font || !codes) return 0;
    return forEachCode(font, [codes](RkInt32 n, RkInt32 code) { codes[n] = code; });
}

// ---------------------------------------------------------------- default read

Tk2dFont* FontDefaultRead(const RkChar* name) {
    if (!name) return nullptr;
    Tk2dFont* font = FontCreate2d();
    if (!font) return nullptr;
    size_t size = std::strlen(M.path ? M.path : "") + std::strlen(name) + 5;
    auto* fileName = static_cast<char*>(RkMalloc(size, kHint));
    if (!fileName) {
        Tk2dFontDestroy(font);
        return nullptr;
    }
    Tk2dFont* result = nullptr;
    if (RkFile* file = attemptToOpenFont(name, fileName, size)) {
        char line[kLineSize] = {};
        char textureName[kNameSize] = {};
        if (RkFgets(line, kLineSize, file)) {
            if (lineIs(line, "METRICS1\n")) {
                result = readMetrics1(font, textureName, file, line);
            } else if (lineIs(line, "METRICS2\n")) {
                result = readMetrics2(font, textureName, file, line);
            } else if (lineIs(line, "METRICS3\n")) {
                result = readMetrics3(font, textureName, file, line);
            }
        }
        // The map is built only for a font that was read completely; the scratch table is cleared
        // in both cases so that a failed read leaves no codes behind.
        if (result) compressIndex(font);
        resetCodes();
        RkFclose(file);
    }
    RkFree(fileName);
    // Covers a file not found, an unknown header and a failed reader alike. Destroying the font
    // also releases the glyphs and textures registered before the failure.
    if (!result) {
        Tk2dFontDestroy(font);
        return nullptr;
    }
    return font;
}
