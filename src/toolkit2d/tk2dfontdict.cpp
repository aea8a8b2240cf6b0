// 2D toolkit: the dictionary of fonts by name and the font chunk.
#include <cstring>

#include "toolkit2d/tk2dfont.h"

using namespace tk2d;

namespace {

constexpr RkUInt32 kHint = tk2dPLUGINID;
// Nine 4-byte words open the payload: version, outline, three reals and four integers, 36 bytes in
// all. A field added to the head must be counted here too.
constexpr RkInt32 kHeaderWords = 9;
// Bytes per bitmap glyph in the chunk: five 4-byte reals and one page byte, 5 * 4 + 1 = 21.
constexpr RkInt32 kGlyphEntrySize = 21;
// With 0x8000 glyphs the highest index is 0x7FFF, the largest an RkInt16 map entry can hold;
// negative values stay free for -1, no glyph.
constexpr RkInt32 kMaxGlyphs = 0x8000;   // glyph indices are 16-bit
constexpr RkInt32 kMaxUnicode = 0x10000;

Tk2dFontModule& M = tk2dFontModule;

Tk2dFontDictNode* findNamedNode(const RkChar* name) {
    for (Tk2dFontDictNode* node = M.dictionary; node; node = node->next) {
        if (std::strcmp(node->name, name) == 0) return node;
    }
    return nullptr;
}

// Puts a new entry at the head of the list, so of two entries with the same name findNamedNode
// returns the later one. The name is copied, while the font pointer is stored as it is. On null
// nothing was linked and the font is still the caller's to deal with.
Tk2dFontDictNode* addNode(Tk2dFont* font, const RkChar* name) {
    if (!M.nodeFreeList) return nullptr;
    auto* node = static_cast<Tk2dFontDictNode*>(RkFreeListAlloc(M.nodeFreeList, kHint));
    if (!node) return nullptr;
    size_t len = std::strlen(name);
    node->name = static_cast<RkChar*>(RkMalloc(len + 1, kHint));
    if (!node->name) {
        RkFreeListFree(M.nodeFreeList, node);
        return nullptr;
    }
    std::memcpy(node->name, name, len + 1);
    node->font = font;
    node->next = M.dictionary;
    M.dictionary = node;
    return node;
}

// The stream call takes a length in bytes, so the count of values is scaled here; readReals does
// the same.
bool readInts(RkStream* stream, RkInt32* values, RkInt32 n) {
    return RkStreamReadInt32(stream, values, static_cast<RkUInt32>(sizeof(RkInt32) * n)) != nullptr;
}

bool readReals(RkStream* stream, RkReal* values, RkInt32 n) {
    return RkStreamReadReal(stream, values, static_cast<RkUInt32>(sizeof(RkReal) * n)) != nullptr;
}

// Every map entry names a glyph of the chunk or none.
bool mapFits(const RkInt16* map, RkInt32 n, RkInt32 glyphs) {
    // With n 0 the map is not touched, so a font without a Unicode map passes even when the
    // pointer is null.
    for (RkInt32 i = 0; i < n; i++) {
        if (map[i] < -1 || map[i] >= glyphs) return false;
    }
    return true;
}

// Counting stops at the first empty slot, so textures must fill the array from 0 without gaps; one
// behind a gap would be neither counted nor written.
RkInt32 textureCount(const Tk2dFont* font) {
    RkInt32 t = 0;
    while (t < tk2dFONTMAXPAGES && font->textures[t]) t++;
    return t;
}

// Reads the glyph entries, then the texture names, and only then links glyphs to textures, since
// the entries hold just a page number. The texture dictionary is switched for the whole read, so
// failures leave the loops through `ok` rather than return, and the previous dictionary is put
// back at the end.
bool readBitmapPart(Tk2dFont* font, RkStream* stream) {
    RkTexDictionary* previous = RkTexDictionaryGetCurrent();
    RkTexDictionarySetCurrent(M.texDictionary);
    bool ok = true;
    for (RkInt32 i = 0; ok && i < font->glyphCount; i++) {
        Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, i);
        RkReal r[5];
        RkUInt8 page = 0;
        ok = readReals(stream, r, 5) && RkStreamRead(stream, &page, 1) == 1;
        if (!ok) break;
        // The page later indexes font->textures, which has four slots. Clearing `ok` here keeps
        // the linking loop below from running with a page out of range.
        if (page >= tk2dFONTMAXPAGES) ok = false;
        glyph->uLeft = r[0];
        glyph->vTop = r[1];
        glyph->uRight = r[2];
        glyph->vBottom = r[3];
        glyph->widthRatio = r[4];
        glyph->page = page;
    }
    RkInt32 count = 0;
    if (ok) ok = readInts(stream, &count, 1) && count >= 0 && count <= tk2dFONTMAXPAGES;
    for (RkInt32 t = 0; ok && t < count; t++) {
        // One byte longer than the field in the chunk: a name of exactly 32 characters fills the
        // field and has no terminator of its own.
        RkChar name[tk2dFONTTEXNAMESIZE + 1];
        ok = RkStreamRead(stream, name, tk2dFONTTEXNAMESIZE) == tk2dFONTTEXNAMESIZE;
        if (!ok) break;
        name[tk2dFONTTEXNAMESIZE] = '\0';
        // The texture goes straight into the font, so after a later failure those already read are
        // still reachable through the font that the caller destroys.
        font->textures[t] = RkTextureRead(name, nullptr);
        ok = font->textures[t] != nullptr;
    }
    for (RkInt32 i = 0; ok && i < font->glyphCount; i++) {
        Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, i);
        RkTexture* texture = font->textures[glyph->page];
        // Fails the read when a glyph names a page that got no texture, or a texture without a
        // raster.
        if (!texture || !RkTextureGetRaster(texture)) ok = false;
        glyph->texture = texture;
    }
    RkTexDictionarySetCurrent(previous);
    font->show = tk2dFontShowBitmap;
    return ok;
}

// Each glyph is a tag, its width and a second tag. If that second tag is 5, a path chunk follows
// and then one more tag; a last tag ends the glyph either way. Only the 5 is acted on, the other
// tags being read to keep the stream in step with what Tk2dFontStreamWrite puts out.
bool readOutlinePart(Tk2dFont* font, RkStream* stream) {
    for (RkInt32 i = 0; i < font->glyphCount; i++) {
        Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, i);
        RkInt32 tag;
        RkReal width;
        RkInt32 next;
        if (!readInts(stream, &tag, 1) || !readReals(stream, &width, 1) || !readInts(stream, &next, 1)) return false;
        glyph->widthRatio = width;
        if (next == 5) {
            if (!RkStreamFindChunk(stream, tk2dPATHCHUNK, nullptr, nullptr)) return false;
            glyph->path = Tk2dPathStreamRead(stream);
            if (!glyph->path) return false;
            if (!readInts(stream, &next, 1)) return false;
        }
        if (!readInts(stream, &tag, 1)) return false;
    }
    font->show = tk2dFontShowOutline;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- dictionary

Tk2dFontDictNode* tk2d::_tk2dFontDictionaryLookup(const RkChar* name) {
    if (!name) return nullptr;
    // A known name is answered from the list without touching the stream or the image path; only a
    // miss goes on to read the font and add it.
    if (Tk2dFontDictNode* node = findNamedNode(name)) return node;
    // The readers change the image path: keep all of it to put back.
    const RkChar* current = RkImageGetPath();
    size_t len = current ? std::strlen(current) : 0;
    // The extra byte holds the terminator, so even an empty or null path gives a valid string to
    // set back.
    auto* saved = static_cast<RkChar*>(RkMalloc(len + 1, kHint));
    if (!saved) return nullptr;
    if (len) std::memcpy(saved, current, len);
    saved[len] = '\0';
    Tk2dFontDictNode* node = nullptr;
    if (Tk2dFont* font = Tk2dFontRead(name)) {
        node = addNode(font, name);
        // No entry holds the font, so it would be lost if it were not destroyed here.
        if (!node) Tk2dFontDestroy(font);
    }
    RkImageSetPath(saved);
    RkFree(saved);
    return node;
}

Tk2dFont* Tk2dFontGetFont(const RkChar* name) {
    if (!name) return nullptr;
    // Unlike _tk2dFontDictionaryLookup, this does not read a missing font; it only finds what is
    // already in the dictionary.
    Tk2dFontDictNode* node = findNamedNode(name);
    return node ? node->font : nullptr;
}

Tk2dFont* tk2d::_tk2dFontDictionaryAddFont(Tk2dFont* font, const RkChar* name) {
    // No check is made for a name already present: the new entry hides the older one. On null the
    // font was not added.
    if (!name || !addNode(font, name)) return nullptr;
    return font;
}

Tk2dFont* tk2d::_tk2dFontDictionaryRemoveFont(Tk2dFont* font) {
    // Trails one entry behind `node`; null means the match is the head, and then the list start
    // itself must move.
    Tk2dFontDictNode* before = nullptr;
    for (Tk2dFontDictNode* node = M.dictionary; node; before = node, node = node->next) {
        if (node->font != font) continue;
        if (before) {
            before->next = node->next;
        } else {
            M.dictionary = node->next;
        }
        // Only the entry and its name are released; the font is handed back alive. The search ends
        // at the first match, so a font added under two names keeps its older entry.
        RkFree(node->name);
        RkFreeListFree(M.nodeFreeList, node);
        return font;
    }
    return nullptr;
}

// ---------------------------------------------------------------- font chunk

Tk2dFont* Tk2dFontStreamRead(RkStream* stream) {
    if (!stream) return nullptr;
    Tk2dFont* font = FontCreate2d();
    if (!font) return nullptr;
    // Set only by the glyph part at the end, so each `break` on the way leads to the single
    // cleanup below. Reading starts at the version word, with the stream already past the chunk
    // header.
    bool ok = false;
    do {
        RkInt32 version;
        // The top byte of the version must not be zero: 0x01000001 gives 1 and passes. The cast
        // keeps the shift from spreading the sign bit.
        if (!readInts(stream, &version, 1) || (static_cast<RkUInt32>(version) >> 24) == 0) break;
        RkInt32 outline;
        RkReal reals[3];
        RkInt32 ints[4];
        if (!readInts(stream, &outline, 1) || !readReals(stream, reals, 3) || !readInts(stream, ints, 4)) break;
        RkInt32 glyphs = ints[2], unicode = ints[3];
        // Both counts come from the stream and size the allocations below, so they are bounded
        // before either is used.
        if (glyphs < 0 || glyphs > kMaxGlyphs || unicode < 0 || unicode > kMaxUnicode) break;
        font->outline = outline;
        font->height = reals[0];
        font->baseline = reals[1];
        font->intergap = reals[2];
        font->flags = ints[0];
        font->firstUnicode = ints[1];
        if (unicode > 0) {
            font->unicodeMap = static_cast<RkInt16*>(RkMalloc(sizeof(RkInt16) * unicode, kHint));
            if (!font->unicodeMap) break;
            font->unicodeCount = unicode;
            if (!RkStreamReadInt16(stream, font->unicodeMap, static_cast<RkUInt32>(sizeof(RkInt16) * unicode))) break;
        }
        if (!RkStreamReadInt16(stream, font->asciiMap, sizeof font->asciiMap)) break;
        // Checked before any glyph exists, so that map entries can later be used as glyph indices
        // without a further range check.
        if (!mapFits(font->asciiMap, tk2dFONTASCIICOUNT, glyphs) || !mapFits(font->unicodeMap, unicode, glyphs)) break;
        if (glyphs > 0) {
            void* entries = rk::_rkSListGetNewEntries(font->glyphs, glyphs, kHint);
            if (!entries) break;
            // Glyphs start with null path and texture. An outline glyph stored without a path
            // keeps that null, which the size and write functions test for.
            std::memset(entries, 0, sizeof(Tk2dGlyph) * glyphs);
        }
        // Set only once the entries exist, because the part readers loop up to this count.
        font->glyphCount = glyphs;
        ok = outline == 0 ? readBitmapPart(font, stream) : readOutlinePart(font, stream);
    } while (false);
    if (!ok) {
        Tk2dFontDestroy(font);
        return nullptr;
    }
    return font;
}

RkUInt32 Tk2dFontStreamGetSize(const Tk2dFont* font) {
    if (!font) return 0;
    // Must add up to exactly what Tk2dFontStreamWrite puts after the chunk header. A bitmap font
    // with 10 glyphs, one texture and no Unicode map takes 36 + 256 + 210 + 4 + 32 = 538 bytes.
    RkUInt32 size = 4 * kHeaderWords + 2 * static_cast<RkUInt32>(font->unicodeCount) + 2 * tk2dFONTASCIICOUNT;
    if (font->outline == 0) {
        size += kGlyphEntrySize * static_cast<RkUInt32>(font->glyphCount) + 4 +
                tk2dFONTTEXNAMESIZE * static_cast<RkUInt32>(textureCount(font));
    } else {
        for (RkInt32 i = 0; i < font->glyphCount; i++) {
            Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, i);
            // Without a path a glyph is four words: tag, width and two closing tags. A path adds
            // the word 5 in front of it, making 20 bytes, and its own size.
            size += glyph->path ? 20 + static_cast<RkUInt32>(Tk2dPathStreamGetSize(glyph->path)) : 16;
        }
    }
    return size;
}

Tk2dFont* Tk2dFontStreamWrite(Tk2dFont* font, RkStream* stream) {
    if (!font || !stream) return nullptr;
    // The length goes out ahead of the contents, so it is computed beforehand rather than
    // measured. A failure further down returns null with the earlier bytes already in the stream.
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dFONTCHUNK, static_cast<RkInt32>(Tk2dFontStreamGetSize(font)),
                                            tk2dSTREAMVERSION, tk2dSTREAMBUILD)) {
        return nullptr;
    }
    RkInt32 head[2] = {tk2dFONTCHUNKVERSION, font->outline};
    RkReal reals[3] = {font->height, font->baseline, font->intergap};
    // The glyph count comes before the Unicode count, the order in which Tk2dFontStreamRead picks
    // up ints[2] and ints[3].
    RkInt32 ints[4] = {font->flags, font->firstUnicode, font->glyphCount, font->unicodeCount};
    if (!RkStreamWriteInt32(stream, head, sizeof head) || !RkStreamWriteReal(stream, reals, sizeof reals) ||
        !RkStreamWriteInt32(stream, ints, sizeof ints)) {
        return nullptr;
    }
    if (font->unicodeCount > 0 &&
        !RkStreamWriteInt16(stream, font->unicodeMap, static_cast<RkUInt32>(sizeof(RkInt16) * font->unicodeCount))) {
        return nullptr;
    }
    if (!RkStreamWriteInt16(stream, font->asciiMap, sizeof font->asciiMap)) return nullptr;
    if (font->outline == 0) {
        for (RkInt32 i = 0; i < font->glyphCount; i++) {
            Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, i);
            RkReal r[5] = {glyph->uLeft, glyph->vTop, glyph->uRight, glyph->vBottom, glyph->widthRatio};
            if (!RkStreamWriteReal(stream, r, sizeof r) || !RkStreamWrite(stream, &glyph->page, 1)) return nullptr;
        }
        RkInt32 count = textureCount(font);
        if (!RkStreamWriteInt32(stream, &count, sizeof count)) return nullptr;
        for (RkInt32 t = 0; t < count; t++) {
            // Zero-filled so that a shorter name is padded to the fixed 32 bytes.
            RkChar name[tk2dFONTTEXNAMESIZE] = {};
            const RkChar* texName = RkTextureGetName(font->textures[t]);
            size_t len = texName ? std::strlen(texName) : 0;
            // Exactly 32 characters still fit, as the reader adds the terminator itself; 33 make
            // the whole write fail.
            if (len > tk2dFONTTEXNAMESIZE) return nullptr;  // the name would not survive
            if (len) std::memcpy(name, texName, len);
            if (!RkStreamWrite(stream, name, tk2dFONTTEXNAMESIZE)) return nullptr;
        }
    } else {
        for (RkInt32 i = 0; i < font->glyphCount; i++) {
            Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, i);
            RkInt32 two = 2, five = 5, six = 6, three = 3;
            if (!RkStreamWriteInt32(stream, &two, 4) || !RkStreamWriteReal(stream, &glyph->widthRatio, 4)) {
                return nullptr;
            }
            // The 5 is written only with a path, since the reader takes it as the sign that a path
            // chunk follows; without one the 6 comes in its place.
            if (glyph->path) {
                if (!RkStreamWriteInt32(stream, &five, 4) || !Tk2dPathStreamWrite(glyph->path, stream)) return nullptr;
            }
            if (!RkStreamWriteInt32(stream, &six, 4) || !RkStreamWriteInt32(stream, &three, 4)) return nullptr;
        }
    }
    return font;
}
