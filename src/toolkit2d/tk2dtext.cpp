// 2D toolkit: measuring, drawing and flowing text.
#include <cstring>
#include <type_traits>

#include "rk/rkim3dreplay.h"
#include "toolkit2d/tk2dfont.h"

using namespace tk2d;

namespace {

// Steps through a string: bytes for 8-bit fonts, little-endian 16-bit units for
// unicode fonts.
struct TextCursor {
    const RkUInt8* at;
    bool wide;

    RkInt32 code() const { return wide ? at[0] | (at[1] << 8) : at[0]; }
    void next() { at += wide ? 2 : 1; }
};

TextCursor cursor(const Tk2dFont* font, const RkChar* string) {
    return TextCursor{reinterpret_cast<const RkUInt8*>(string), (font->flags & tk2dFONTFLAGUNICODE) != 0};
}

RkReal advanceOf(const Tk2dFont* font, RkInt32 code) {
    RkInt32 index = _tk2dFontGetGlyphIndex(font, code);
    if (index < 0) return 0.0f;
    return _tk2dFontGetGlyph(font, index)->widthRatio + font->intergap;
}

// Pushes glyph space: translate(anchor) then scale(height) then translate(0, -baseline).
bool pushGlyphSpace(const Tk2dFont* font, RkReal height, const RkV2d* anchor) {
    if (!Tk2dCTMPush()) return false;
    Tk2dCTMTranslate(anchor->x, anchor->y);
    Tk2dCTMScale(height, height);
    Tk2dCTMTranslate(0.0f, -font->baseline);
    return true;
}

RkUInt32 packChannel(RkReal value, int shift) {
    // Truncated toward zero; values no integer can hold (or NaN) give 0.
    RkInt32 v = value > -2147483648.0f && value < 2147483648.0f ? static_cast<RkInt32>(value) : 0;
    return (static_cast<RkUInt32>(v) & 0xFF) << shift;
}

// Colour along an edge: origin record + t * difference record.
RkUInt32 edgeColour(const Tk2dShade& origin, const Tk2dShade& delta, RkReal t) {
    return packChannel(origin.red + t * delta.red, 0) | packChannel(origin.green + t * delta.green, 8) |
           packChannel(origin.blue + t * delta.blue, 16) | packChannel(origin.alpha + t * delta.alpha, 24);
}

RkUInt32 flatColour(const Tk2dBrush* brush) {
    return static_cast<RkUInt32>(brush->flat.red) | (static_cast<RkUInt32>(brush->flat.green) << 8) |
           (static_cast<RkUInt32>(brush->flat.blue) << 16) | (static_cast<RkUInt32>(brush->flat.alpha) << 24);
}

void flush(RkInt32 quads, const RkMatrix* matrix) {
    if (quads == 0) return;
    if (RkIm3DTransform(tk2dGlobals.vertexBuffer, quads * 4, matrix, 5)) {
        RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, _tk2dFontQuadIndices(), quads * 6);
        RkIm3DEnd();
    }
}

// The render states of a batch of glyphs of that texture.
void setGlyphTexture(RkTexture* texture) {
    RkUInt32 filter = texture ? RkTextureGetFilterAddressing(texture) & 0xFF : 0;
    RkRenderStateSet(rkRENDERSTATETEXTUREFILTER, reinterpret_cast<void*>(static_cast<uintptr_t>(filter)));
    RkRenderStateSet(rkRENDERSTATETEXTURERASTER, texture ? RkTextureGetRaster(texture) : nullptr);
}

// Glyphs draw with their own texture, not the brush's.
void untexture(Tk2dBrush* brush) {
    if (brush->texture && (brush->flags & tk2dBRUSHTEXTURED)) brush->flags &= ~tk2dBRUSHTEXTURED;
}

void setVertex(RkIm3DVertex* v, RkReal x, RkReal y, RkReal z, RkReal u, RkReal tv, RkUInt32 colour) {
    v->x = x;
    v->y = y;
    v->z = z;
    v->u = u;
    v->v = tv;
    v->color = colour;
}

}  // namespace

const RkUInt16* tk2d::_tk2dFontQuadIndices() { return tk2dFontModule.quadIndices; }

Tk2dFont* Tk2dFontShow(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor, Tk2dBrush* brush) {
    return font->show(font, string, height, anchor, brush);
}

RkReal Tk2dFontGetStringWidth(const Tk2dFont* font, const RkChar* string, RkReal height) {
    RkReal sum = 0.0f;
    for (TextCursor c = cursor(font, string); c.code() != 0; c.next()) sum += advanceOf(font, c.code());
    return height * sum;
}

const Tk2dFont* tk2d::_tk2dFontGetStringInfo(const Tk2dFont* font, const RkChar* string, RkReal* width,
                                       RkInt32* count) {
    RkReal sum = 0.0f;
    RkInt32 n = 0;
    for (TextCursor c = cursor(font, string); c.code() != 0; c.next()) {
        RkInt32 index = _tk2dFontGetGlyphIndex(font, c.code());
        if (index < 0) continue;
        sum += _tk2dFontGetGlyph(font, index)->widthRatio + font->intergap;
        n++;
    }
    if (width) *width = sum;
    if (count) *count = n;
    return font;
}

RkReal Tk2dFontGetHeight(const Tk2dFont* font) {
    RkV2d xstep, ystep, origin;
    Tk2dDeviceGetStep(&xstep, &ystep, &origin);
    return font->height * RkV2dLength(&ystep);
}

namespace {

// The string's glyph quads drawn through `matrix` (glyph space pushed);
// the pen's end.
RkReal drawGlyphs(Tk2dFont* font, const RkChar* string, Tk2dBrush* brush, const RkMatrix* matrix) {
    RkReal z = tk2dGlobals.layerDepth;
    bool varies = (brush->flags & tk2dBRUSHCOLORVARY) != 0;
    // The pen's colour parameter, for a gradient; a string without width has
    // nowhere for one to run.
    RkReal total = varies ? Tk2dFontGetStringWidth(font, string, 1.0f) : 0.0f;
    RkReal scale = total != 0.0f ? 1.0f / total : 0.0f;
    RkUInt32 flat = flatColour(brush);
    const Tk2dShade* s = brush->shade;

    RkReal pen = 0.0f;
    RkInt32 quads = 0;
    RkTexture* current = nullptr;
    RkIm3DVertex* buffer = tk2dGlobals.vertexBuffer;
    for (TextCursor c = cursor(font, string); c.code() != 0; c.next()) {
        RkInt32 index = _tk2dFontGetGlyphIndex(font, c.code());
        if (index < 0) continue;
        const Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, index);
        if (glyph->texture != current || quads == tk2dFONTQUADS) {
            flush(quads, matrix);
            quads = 0;
            if (glyph->texture != current) {
                setGlyphTexture(glyph->texture);
                current = glyph->texture;
            }
            untexture(brush);
        }
        RkReal w = glyph->widthRatio;
        RkReal t0 = pen * scale, t1 = (pen + w) * scale;
        RkUInt32 bottom0 = varies ? edgeColour(s[2], s[3], t0) : flat;
        RkUInt32 top0 = varies ? edgeColour(s[0], s[1], t0) : flat;
        RkUInt32 bottom1 = varies ? edgeColour(s[2], s[3], t1) : flat;
        RkUInt32 top1 = varies ? edgeColour(s[0], s[1], t1) : flat;
        RkIm3DVertex* v = buffer + quads * 4;
        setVertex(&v[0], pen, 0.0f, z, glyph->uLeft, glyph->vBottom, bottom0);
        setVertex(&v[1], pen, 1.0f, z, glyph->uLeft, glyph->vTop, top0);
        setVertex(&v[2], pen + w, 0.0f, z, glyph->uRight, glyph->vBottom, bottom1);
        setVertex(&v[3], pen + w, 1.0f, z, glyph->uRight, glyph->vTop, top1);
        quads++;
        pen += w + font->intergap;
    }
    flush(quads, matrix);
    return pen;
}

}  // namespace

Tk2dFont* tk2dFontShowBitmap(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor,
                             Tk2dBrush* brush) {
    if (!font) return nullptr;
    if (!pushGlyphSpace(font, height, anchor)) return font;
    anchor->x += height * drawGlyphs(font, string, brush, _tk2dCTMGet());
    Tk2dCTMPop();
    return font;
}

namespace {

// The reach of the string's glyph quads as tk2dFontShowBitmap makes them
// (the pen's reach along x) and the batches it would draw them in.
Tk2dTextReach reachOf(Tk2dFont* font, const RkChar* string) {
    Tk2dTextReach r{};
    r.known = TRUE;
    RkInt32 quads = 0;
    for (TextCursor c = cursor(font, string); c.code() != 0; c.next()) {
        RkInt32 index = _tk2dFontGetGlyphIndex(font, c.code());
        if (index < 0) continue;
        const Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, index);
        if (glyph->texture != r.last || quads == tk2dFONTQUADS) {
            quads = 0;
            r.batched = TRUE;
            r.batches++;
            if (glyph->texture != r.last) r.changed = TRUE;
            r.last = glyph->texture;
        }
        // A width not a number leaves the reach not a number (not outside).
        const RkReal end = r.pen + glyph->widthRatio;
        const RkReal low = r.pen < end ? r.pen : end, high = r.pen < end ? end : r.pen;
        r.left = r.any && r.left < low ? r.left : low;
        r.right = r.any && r.right > high ? r.right : high;
        r.any = TRUE;
        quads++;
        r.quads++;
        r.pen += glyph->widthRatio + font->intergap;
    }
    return r;
}

}  // namespace

namespace {

// Whether a and b hold the same bits, compared in words in place (a call
// to the library's compare costs more than these few words).
// Eight bytes a word where the size allows, the words unrolled.
template <typename T>
bool sameBits(const T& a, const T& b) {
    static_assert(sizeof(T) % 4 == 0);
    using Word = std::conditional_t<sizeof(T) % 8 == 0, uint64_t, RkUInt32>;
    const auto* p = reinterpret_cast<const unsigned char*>(&a);
    const auto* q = reinterpret_cast<const unsigned char*>(&b);
    Word differ = 0;
#pragma GCC unroll 16
    for (size_t i = 0; i < sizeof(T); i += sizeof(Word)) {
        Word x, y;
        std::memcpy(&x, p + i, sizeof x);
        std::memcpy(&y, q + i, sizeof y);
        differ |= x ^ y;
    }
    return differ == 0;
}

// The toolkit's transform and camera and the view that strings were last
// placed under, with their serials (0: none); what a place keeps is
// compared with them, not with the string's own copy.
struct TextView {
    uint64_t serial = 0, viewSerial = 0;
    uint64_t made = 0;  // serials given so far
    // The change numbers of the transform and of the camera's frame when
    // they were last found to be what `serial` numbers.
    uint64_t changes = 0, frameChanges = 0;
    RkMatrix top, device, ltm;
    RkReal viewWidth = 0.0f, viewHeight = 0.0f;
    bool framed = false;
    RkIm3DView view{};
};
TextView textView;

// Whether the toolkit's transform and camera are those textView.serial
// numbers (`ltm`: the world matrix of the camera's frame, if it has one).
bool sameToolkitView(const RkMatrix* ltm) {
    const TextView& v = textView;
    const Tk2dGlobals& g = tk2dGlobals;
    return v.serial != 0 && sameBits(v.top, *g.stack[g.top]) && sameBits(v.device, g.deviceMatrix) &&
           sameBits(v.viewWidth, g.viewWidth) && sameBits(v.viewHeight, g.viewHeight) &&
           v.framed == (ltm != nullptr) && (!ltm || sameBits(v.ltm, *ltm));
}

// Keeps the change numbers of the toolkit's transform and camera while they
// are those textView.serial numbers: true when none of them changed since
// they last were, or they hold the same bits (their change numbers kept
// then); false, nothing kept, otherwise. `frame`: the camera's.
bool keepToolkitChanges(RkFrame* frame) {
    TextView& v = textView;
    const uint64_t changes = Tk2dTransformChanges(), frameChanges = RkFrameChanges(frame);
    if (v.serial != 0 && v.changes == changes && v.frameChanges == frameChanges && RkChangesTrusted()) return true;
    if (!sameToolkitView(frame ? RkFrameGetLTM(frame) : nullptr)) return false;
    v.changes = changes;
    v.frameChanges = frameChanges;
    return true;
}

RkFrame* toolkitCameraFrame() { return tk2dGlobals.camera ? RkCameraGetFrame(tk2dGlobals.camera) : nullptr; }

// The serials of the toolkit's transform and camera and of the view as they
// are now; both 0 while the view tests no boxes (nothing is kept then).
void currentView(uint64_t& serial, uint64_t& viewSerial) {
    TextView& v = textView;
    const Tk2dGlobals& g = tk2dGlobals;
    if (!RkIm3DKeepView(&v.view)) v.viewSerial = v.view.testing ? ++v.made : 0;
    RkFrame* frame = toolkitCameraFrame();
    if (!v.view.testing) {
        v.serial = 0;
    } else if (!keepToolkitChanges(frame)) {
        const RkMatrix* ltm = frame ? RkFrameGetLTM(frame) : nullptr;
        v.changes = Tk2dTransformChanges();
        v.frameChanges = RkFrameChanges(frame);
        v.top = *g.stack[g.top];
        v.device = g.deviceMatrix;
        v.viewWidth = g.viewWidth;
        v.viewHeight = g.viewHeight;
        v.framed = ltm != nullptr;
        if (ltm) v.ltm = *ltm;
        v.serial = ++v.made;
    }
    serial = v.serial;
    viewSerial = v.viewSerial;
}

// Whether glyph space pushed at `anchor` and `height` under the transform
// and camera of `serial` gives the drawing matrix kept in `p`.
bool samePlace(const Tk2dTextPlace& p, uint64_t serial, const Tk2dFont* font, RkReal height, const RkV2d* anchor) {
    const Tk2dGlobals& g = tk2dGlobals;
    if (serial == 0 || p.serial != serial || g.top >= tk2dCTMDEPTH - 1 || !g.stack[g.top + 1]) return false;
    const RkReal depth = _tk2dEffectiveDepth();
    return sameBits(p.anchorX, anchor->x) && sameBits(p.anchorY, anchor->y) && sameBits(p.height, height) &&
           sameBits(p.baseline, font->baseline) && sameBits(p.layerDepth, g.layerDepth) && sameBits(p.depth, depth);
}

// What samePlace compares, as it is now (before glyph space is pushed).
void keepPlace(Tk2dTextPlace& p, uint64_t serial, const Tk2dFont* font, RkReal height, const RkV2d* anchor) {
    p.serial = serial;
    p.anchorX = anchor->x;
    p.anchorY = anchor->y;
    p.height = height;
    p.baseline = font->baseline;
    p.layerDepth = tk2dGlobals.layerDepth;
    p.depth = _tk2dEffectiveDepth();
}

// Whether the string's glyph quads through `matrix` lie wholly outside the
// view: in glyph space they run 0 to 1 along y, at the layer depth.
bool glyphsOutside(const Tk2dTextReach& r, const RkMatrix* matrix) {
    const RkV3d low = {r.left, 0.0f, tk2dGlobals.layerDepth}, high = {r.right, 1.0f, tk2dGlobals.layerDepth};
    return r.any && RkIm3DBoxOutside(&low, &high, matrix);
}

// Whether the glyphs' vertices are those last drawn: at the same layer
// depth, in the same colours.
bool sameGlyphs(const Tk2dTextPlace& p, const Tk2dBrush* brush) {
    return sameBits(p.drawnDepth, tk2dGlobals.layerDepth) && p.colourVary == (brush->flags & tk2dBRUSHCOLORVARY) &&
           sameBits(p.flat, brush->flat) && sameBits(p.shade, brush->shade);
}

// drawGlyphs of a string drawn in one batch whose glyphs (the same string,
// colours and depth) were drawn in the replay's last scope: through what
// the replay kept of their transform, without making them again. False,
// with nothing done but the batch's texture states, when it does not hold it.
bool drawGlyphsAgain(const Tk2dTextReach& r, Tk2dBrush* brush, const RkMatrix* matrix) {
    setGlyphTexture(r.last);
    untexture(brush);
    if (!RkIm3DTransformAgain(r.quads * 4, matrix, 5)) return false;
    RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, _tk2dFontQuadIndices(), r.quads * 6);
    RkIm3DEnd();
    return true;
}

// What the show of the string leaves behind when its glyphs are left out:
// the last batch's texture states, no batch open, the brush and the anchor.
inline void leaveOut(RkReal height, RkV2d* anchor, Tk2dBrush* brush, const Tk2dTextReach& r) {
    if (r.changed) setGlyphTexture(r.last);
    if (r.batched) untexture(brush);
    RkIm3DEnd();
    anchor->x += height * r.pen;
}

// The show of the string through `matrix`, or leaveOut when its glyphs are
// left out. `again`: the glyphs may come from what the replay kept of them
// (the place was kept: their matrix likely the same).
void showOrSkip(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor, Tk2dBrush* brush,
                Tk2dTextReach& r, bool outside, const RkMatrix* matrix, RkIm3DReplay* replay, bool again) {
    if (outside) {
        leaveOut(height, anchor, brush, r);
        return;
    }
    Tk2dTextPlace& p = r.place;
    const bool open = RkIm3DReplayBegin(replay) != nullptr;
    again = again && open && r.batches == 1 && r.changed && p.drawn != 0 &&
            RkIm3DReplayScopes(replay) == p.drawn + 1 && sameGlyphs(p, brush);
    if (again && drawGlyphsAgain(r, brush, matrix)) anchor->x += height * r.pen;
    else anchor->x += height * drawGlyphs(font, string, brush, matrix);
    RkIm3DReplayEnd(replay);
    p.drawn = open ? RkIm3DReplayScopes(replay) : 0;
    p.drawnDepth = tk2dGlobals.layerDepth;
    p.colourVary = brush->flags & tk2dBRUSHCOLORVARY;
    p.flat = brush->flat;
    std::memcpy(p.shade, brush->shade, sizeof p.shade);
}

}  // namespace

RkBool Tk2dFontShowSeen(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor, Tk2dBrush* brush,
                        Tk2dTextReach* reach, RkIm3DReplay* replay) {
    if (!font || !brush || font->show != tk2dFontShowBitmap) return FALSE;
    Tk2dTextReach made;
    if (!reach) {
        made = reachOf(font, string);
        reach = &made;
    } else if (!reach->known) {
        *reach = reachOf(font, string);
    }
    Tk2dTextReach& r = *reach;
    Tk2dTextPlace& place = r.place;
    uint64_t serial, viewSerial;
    currentView(serial, viewSerial);
    // Left out under the camera's view of this update, that view's number.
    auto outsideIn = [](bool outside) { return outside ? RkCameraViewSerial(RkCameraGetCurrentCamera()) : 0; };
    if (samePlace(place, serial, font, height, anchor)) {
        // Glyph space would be pushed, give the kept matrix and be popped.
        if (place.viewSerial != viewSerial) {
            place.outside = glyphsOutside(r, &place.draw);
            place.viewSerial = viewSerial;
        }
        place.outsideView = outsideIn(place.outside);
        showOrSkip(font, string, height, anchor, brush, r, place.outside, &place.draw, replay, true);
        return TRUE;
    }
    place.serial = 0;
    place.outsideView = 0;
    if (!pushGlyphSpace(font, height, anchor)) return TRUE;
    const RkMatrix* matrix = _tk2dCTMGet();
    const bool outside = glyphsOutside(r, matrix);
    if (serial != 0) {
        keepPlace(place, serial, font, height, anchor);
        place.draw = *matrix;
        place.outside = outside;
        place.viewSerial = viewSerial;
        place.outsideView = outsideIn(outside);
    }
    showOrSkip(font, string, height, anchor, brush, r, outside, matrix, replay, false);
    Tk2dCTMPop();
    return TRUE;
}

RkBool Tk2dFontShowSeenAgain(Tk2dFont* font, RkReal height, RkV2d* anchor, Tk2dBrush* brush, Tk2dTextReach* reach,
                             uint64_t view, RkBool viewKept) {
    if (!font || !brush || !reach || !reach->known || font->show != tk2dFontShowBitmap) return FALSE;
    Tk2dTextReach& r = *reach;
    const Tk2dTextPlace& place = r.place;
    if (view == 0 || place.outsideView != view || place.serial != textView.serial) return FALSE;
    if (!viewKept && !keepToolkitChanges(toolkitCameraFrame())) return FALSE;
    if (!samePlace(place, place.serial, font, height, anchor)) return FALSE;
    leaveOut(height, anchor, brush, r);
    return TRUE;
}

namespace {

// What Tk2dTextViewAgain last found, at the change number `at`.
struct ViewAgain {
    uint64_t at = 0, view = 0;
    const RkCamera* camera = nullptr;
};
ViewAgain viewAgain;

}  // namespace

uint64_t Tk2dTextViewAgain(RkCamera* camera, bool (*idle)()) {
    const uint64_t now = RkChangesNow();
    const bool open = RkCameraGetCurrentCamera() != nullptr;
    if (viewAgain.at == now && viewAgain.camera == camera && viewAgain.view != 0) return open ? 0 : viewAgain.view;
    const uint64_t view = RkCameraViewSerial(camera);
    if (view == 0 || open || !idle() || textView.serial == 0 || !keepToolkitChanges(toolkitCameraFrame())) return 0;
    // Kept only while changes are told by their numbers (turning that on
    // or off is a change).
    if (RkChangesTrusted()) viewAgain = {now, view, camera};
    return view;
}

Tk2dFont* tk2dFontShowOutline(Tk2dFont* font, const RkChar* string, RkReal height, RkV2d* anchor,
                              Tk2dBrush* brush) {
    if (!font) return nullptr;
    if (!pushGlyphSpace(font, height, anchor)) return font;
    for (TextCursor c = cursor(font, string); c.code() != 0; c.next()) {
        RkInt32 index = _tk2dFontGetGlyphIndex(font, c.code());
        if (index < 0) continue;
        const Tk2dGlyph* glyph = _tk2dFontGetGlyph(font, index);
        if (glyph->path) Tk2dPathStroke(glyph->path, brush);
        Tk2dCTMTranslate(glyph->widthRatio + font->intergap, 0.0f);
    }
    Tk2dCTMPop();
    return font;
}

Tk2dFont* Tk2dFontFlow(Tk2dFont* font, RkChar* string, RkReal height, Tk2dBBox* box, RkInt32 format,
                       Tk2dBrush* brush) {
    if (!font) return nullptr;
    // Lines step down by the height: without one the text never leaves the box.
    if (!(height > 0.0f)) return nullptr;
    const bool wide = (font->flags & tk2dFONTFLAGUNICODE) != 0;
    const size_t unit = wide ? 2 : 1;
    auto codeAt = [&](const RkChar* p) -> RkInt32 {
        const auto* b = reinterpret_cast<const RkUInt8*>(p);
        return wide ? b[0] | (b[1] << 8) : b[0];
    };
    RkReal maxWidth = box->w / height;
    RkReal align = format == 1 ? 0.5f * height : format == 2 ? height : 0.0f;
    RkV2d anchor = {box->x, box->y + box->h - height};
    RkChar* lineStart = string;
    RkChar* breakAt = string;
    RkReal width = 0.0f, breakWidth = 0.0f;
    bool breakFlag = true;
    RkChar* pos = string;
    while (RkInt32 c = codeAt(pos)) {
        if (breakFlag && c == ' ') {
            breakFlag = false;
            breakAt = pos;
            breakWidth = width;
        } else {
            breakFlag = true;
            if (c == '\n') {
                breakAt = pos + unit;
                breakWidth = width;
            }
        }
        width += advanceOf(font, c);
        if (width > maxWidth || c == '\n') {
            RkChar saved[2] = {breakAt[0], wide ? breakAt[1] : '\0'};
            breakAt[0] = '\0';
            if (wide) breakAt[1] = '\0';
            anchor.x = box->x + (maxWidth - breakWidth) * align;
            font->show(font, lineStart, height, &anchor, brush);
            breakAt[0] = saved[0];
            if (wide) breakAt[1] = saved[1];
            lineStart = breakAt;
            while (codeAt(lineStart) == ' ') lineStart += unit;
            breakAt = lineStart;
            anchor.y -= height;
            width = 0.0f;
            breakFlag = true;
            if (anchor.y < box->y) return nullptr;
            pos = lineStart;
            continue;
        }
        pos += unit;
    }
    anchor.x = box->x + (maxWidth - width) * align;
    font->show(font, lineStart, height, &anchor, brush);
    return font;
}
