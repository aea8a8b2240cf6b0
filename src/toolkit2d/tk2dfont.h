// 2D toolkit: fonts (".met" files, font chunks), text measuring and drawing,
// and the small dictionary of fonts by name.
#pragma once

#include "rk/rk.h"
#include "toolkit2d/tk2d.h"

struct RkIm3DReplay;

struct Tk2dFont;

// Draws a string at an anchor (the left end of its baseline) with a brush.
typedef Tk2dFont* (*Tk2dFontShowCallBack)(Tk2dFont* font, const RkChar* string, RkReal height,
                                          RkV2d* anchor, Tk2dBrush* brush);
// Reads a font by name; null when it cannot be found or read.
typedef Tk2dFont* (*Tk2dFontReadCallBack)(const RkChar* name);

struct Tk2dGlyph {
    RkReal widthRatio;     // advance in units of the drawing height
    RkTexture* texture;    // page texture of a bitmap glyph (not a reference of its own)
    RkReal uLeft;
    RkReal vTop;
    RkReal uRight;
    RkReal vBottom;
    Tk2dPath* path;        // outline of an outline glyph, owned
    RkUInt8 page;          // 0..3
};

enum {
    tk2dFONTMAXPAGES = 4,
    tk2dFONTFLAGUNICODE = 2,
    tk2dFONTASCIICOUNT = 128,
    tk2dFONTMAXCODE = 0xFFFF,
    tk2dFONTCHUNK = 0x199,
    tk2dFONTCHUNKVERSION = 0x01000001,
    tk2dFONTTEXNAMESIZE = 32,         // texture names in a font chunk
    tk2dFONTQUADS = 64,               // quads per text batch
};

struct Tk2dFont {
    RkInt32 outline;                  // 1 outline font, 0 bitmap font
    RkReal height;
    RkReal baseline;                  // in units of the cell height
    RkReal intergap;                  // extra advance, in units of the drawing height
    RkInt32 flags;                    // tk2dFONTFLAGUNICODE
    RkTexture* textures[tk2dFONTMAXPAGES];  // one reference each
    RkInt16 asciiMap[tk2dFONTASCIICOUNT];
    RkInt32 firstUnicode;
    RkInt32 unicodeCount;
    RkInt16* unicodeMap;              // owned
    RkInt32 glyphCount;
    rk::_rkSList* glyphs;                 // Tk2dGlyph entries
    Tk2dFontShowCallBack show;
};

// Entry of the font dictionary.
struct Tk2dFontDictNode {
    RkChar* name;                     // owned copy
    Tk2dFont* font;
    Tk2dFontDictNode* next;
};

namespace tk2d {
// ---------------------------------------------------------------- module
RkBool _tk2dFontOpen();
void _tk2dFontClose();
}  // namespace tk2d
RkBool Tk2dFontSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks);
RkBool Tk2dFontDictNodeSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks);

// ---------------------------------------------------------------- reading and configuration
// ";"-separated prefixes; null when path is null or the buffer cannot grow.
const RkChar* Tk2dFontSetPath(const RkChar* path);
const RkChar* Tk2dFontGetPath();
RkBool Tk2dFontSetReadCallBack(Tk2dFontReadCallBack callback);
Tk2dFontReadCallBack Tk2dFontGetReadCallBack();
Tk2dFont* Tk2dFontRead(const RkChar* name);
RkBool Tk2dFontDestroy(Tk2dFont* font);
RkBool Tk2dFontIsUnicode(const Tk2dFont* font);
RkInt32 Tk2dFontIsOutline(const Tk2dFont* font);
Tk2dFont* Tk2dFontSetIntergapSpacing(Tk2dFont* font, RkReal gap);
RkTexDictionary* Tk2dFontTexDictionarySet(RkTexDictionary* dict);
RkTexDictionary* Tk2dFontTexDictionaryGet();
namespace tk2d {
// The codes that have a glyph (several may share one): how many, and each
// into `codes`, which holds as many.
RkInt32 _tk2dFontGetCharacterSetCount(const Tk2dFont* font);
RkInt32 _tk2dFontGetCharacterSet(const Tk2dFont* font, RkInt32* codes);
}  // namespace tk2d

// The default read callback: search path + name + ".met".
Tk2dFont* FontDefaultRead(const RkChar* name);

namespace tk2d {
// Glyph index of a code, -1 when the font has none.
RkInt32 _tk2dFontGetGlyphIndex(const Tk2dFont* font, RkInt32 code);
// Glyph record of an index (no check).
Tk2dGlyph* _tk2dFontGetGlyph(const Tk2dFont* font, RkInt32 index);
}  // namespace tk2d

// ---------------------------------------------------------------- text
Tk2dFont* Tk2dFontShow(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor, Tk2dBrush* brush);
// Where Tk2dFontShowSeen last placed a string: what the glyphs' drawing
// matrix came from besides the toolkit's transform and camera (those as
// they were at `serial`), that matrix, and whether the glyphs' box lay
// outside the view as it was at `viewSerial`. Serial 0: not known.
// `drawn`: the replay's scopes when the glyphs were last drawn, with the
// layer depth and the brush's colours then (0: not known). What
// Tk2dFontShowSeenAgain reads comes first.
struct Tk2dTextPlace {
    uint64_t outsideView;  // RkCameraViewSerial of the update the glyphs were left out in (0: none)
    uint64_t serial, viewSerial;
    RkReal anchorX, anchorY, height, baseline, layerDepth, depth;
    RkBool outside;
    RkMatrix draw;
    uint64_t drawn;
    RkReal drawnDepth;
    RkUInt32 colourVary;
    RkRGBA flat;
    Tk2dShade shade[4];
};
// What Tk2dFontShowSeen reads of a string's glyphs in a bitmap font,
// kept by its caller while the string and the font stay the same.
// What Tk2dFontShowSeenAgain reads comes first, the place's beginning
// next to it.
struct Tk2dTextReach {
    RkBool known;  // FALSE: worked out again at the next call
    RkBool batched, changed;
    RkReal pen;  // in units of the height, as left and right
    RkTexture* last;
    Tk2dTextPlace place;
    RkBool any;
    RkReal left, right;
    RkInt32 quads, batches;
};
// Tk2dFontShow of a string in a bitmap font, its glyphs left out when
// their box lies wholly outside the view (RkIm3DBoxOutside), all else the
// show does still done (render states, brush, anchor); drawn inside the
// scope of `replay` (may be null) otherwise. `reach` (may be null) keeps
// what it read of the glyphs and where it placed them: placed again the
// same way under the same view, the string is drawn (or left out) without
// working that out anew. FALSE, with nothing done, for a font of outlines.
RkBool Tk2dFontShowSeen(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor, Tk2dBrush* brush,
                        Tk2dTextReach* reach, RkIm3DReplay* replay);
// Tk2dFontShowSeen of the string `reach` keeps, whose glyphs its last call
// left out under the camera view numbered `view` (RkCameraViewSerial),
// asked again at the same place under that view, with or without a camera
// update: what that call does (the glyphs left out). FALSE, with nothing
// done, when that cannot be told. `viewKept`: the toolkit's view was found
// the one strings were last placed under (Tk2dTextViewAgain).
RkBool Tk2dFontShowSeenAgain(Tk2dFont* font, RkReal height, RkV2d* anchor, Tk2dBrush* brush, Tk2dTextReach* reach,
                             uint64_t view, RkBool viewKept = FALSE);
// The view number of `camera` (RkCameraViewSerial) while no update is open
// and the toolkit's transform and camera are those strings were last placed
// under, and `idle()` holds; 0 otherwise. While no change was counted
// (RkChangesNow) since it was last found, the number kept then.
uint64_t Tk2dTextViewAgain(RkCamera* camera, bool (*idle)());

Tk2dFont* tk2dFontShowBitmap(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor,
                             Tk2dBrush* brush);
Tk2dFont* tk2dFontShowOutline(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor,
                              Tk2dBrush* brush);
RkReal Tk2dFontGetStringWidth(const Tk2dFont* font, const RkChar* string, RkReal height);
RkReal Tk2dFontGetHeight(const Tk2dFont* font);
namespace tk2d {
const Tk2dFont* _tk2dFontGetStringInfo(const Tk2dFont* font, const RkChar* string, RkReal* width,
                                       RkInt32* count);
}  // namespace tk2d
// format: 0 left, 1 centred, 2 right (others left). The string is written to
// during the call and restored before it returns.
Tk2dFont* Tk2dFontFlow(Tk2dFont* font, RkChar* string, RkReal height, Tk2dBBox* box, RkInt32 format,
                       Tk2dBrush* brush);
namespace tk2d {
// 384 indices: per quad k, 4k, 4k+2, 4k+3, 4k, 4k+3, 4k+1.
const RkUInt16* _tk2dFontQuadIndices();
}  // namespace tk2d

namespace tk2d {
// ---------------------------------------------------------------- dictionary
Tk2dFontDictNode* _tk2dFontDictionaryLookup(const RkChar* name);
}  // namespace tk2d
Tk2dFont* Tk2dFontGetFont(const RkChar* name);
namespace tk2d {
Tk2dFont* _tk2dFontDictionaryAddFont(Tk2dFont* font, const RkChar* name);
Tk2dFont* _tk2dFontDictionaryRemoveFont(Tk2dFont* font);
}  // namespace tk2d

// ---------------------------------------------------------------- font chunk (type 0x199)
Tk2dFont* Tk2dFontStreamRead(RkStream* stream);
Tk2dFont* Tk2dFontStreamWrite(Tk2dFont* font, RkStream* stream);
// Payload length (the chunk header excluded); 0 for a null font.
RkUInt32 Tk2dFontStreamGetSize(const Tk2dFont* font);

// ---------------------------------------------------------------- shared with the font sources
// New font record with the defaults (outline 1, height 1, maps empty, bitmap show).
Tk2dFont* FontCreate2d();
// Module state shared by the font sources.
struct Tk2dFontModule {
    RkFreeList* fontFreeList;
    RkFreeList* nodeFreeList;
    RkInt32 fontBlockSize;
    RkInt32 fontPrealloc;
    RkInt32 nodeBlockSize;
    RkInt32 nodePrealloc;
    RkChar* path;
    RkInt32 pathCapacity;
    Tk2dFontReadCallBack readCallBack;
    Tk2dFontDictNode* dictionary;
    RkTexDictionary* ownTexDictionary;
    RkTexDictionary* texDictionary;
    RkUInt16 quadIndices[tk2dFONTQUADS * 6];
    RkInt32* codes;                   // scratch code table, -1 between reads
    RkInt32 codeCapacity;
    RkChar maskName[1024];
    RkBool opened;
};
extern Tk2dFontModule tk2dFontModule;
