// 2D toolkit: object strings, text placed in a scene in a named font.
#include <cstring>

#include "toolkit2d/tk2dobject.h"

using namespace tk2d;

namespace {

constexpr RkUInt32 kHint = tk2dPLUGINID;

// The font decides whether the text is read as 8-bit or 16-bit units, and without a usable font it
// counts as 8-bit. Callers therefore need the font in place before they measure or copy text.
bool wideText(const Tk2dObject* object) {
    const Tk2dFontDictNode* node = object->data.string.font;
    return node && node->font && Tk2dFontIsUnicode(node->font);
}

// Byte length of a text up to its terminator (a zero unit for 16-bit text).
size_t textLength(const RkChar* text, bool wide) {
    if (!wide) return std::strlen(text);
    // Steps by whole units and stops at the first whose two bytes are both zero, so a single zero
    // byte inside a 16-bit character does not end the text. Two such characters give a length of
    // 4.
    size_t n = 0;
    while (text[n] != '\0' || text[n + 1] != '\0') n += 2;
    return n;
}

// Gives a copy the caller owns, terminator included. The capacity reported leaves the terminator
// out, which is how Tk2dObjectStringSetText compares it.
RkChar* copyText(const RkChar* text, bool wide, RkInt32* capacity) {
    size_t len = textLength(text, wide);
    size_t term = wide ? 2 : 1;
    auto* copy = static_cast<RkChar*>(RkMalloc(len + term, kHint));
    if (!copy) return nullptr;
    std::memcpy(copy, text, len + term);
    *capacity = static_cast<RkInt32>(len);
    return copy;
}

}  // namespace

Tk2dObject* tk2d::_tk2dObjectStringInit(Tk2dObject* object, const RkChar* text, const RkChar* font) {
    Tk2dObjectStringData& d = object->data.string;
    d.height = 1.0f;
    object->flags &= ~tk2dOBJECTFLAGLOCK;
    d.brush = Tk2dBrushCreate();
    if (!d.brush) return nullptr;
    // The font is set before the text is copied, because wideText depends on it. An unknown font
    // raises an error but does not fail the call: the object is kept, flagged as having no font,
    // and is not drawn until a known one is set.
    if (!Tk2dObjectStringSetFont(object, font)) {
        RkError error = {tk2dPLUGINID, 0};
        RkErrorSet(&error);
    }
    if (text) {
        d.text = copyText(text, wideText(object), &d.capacity);
        if (!d.text) {
            // The brush is given back and cleared, so a failed call leaves no brush for a later
            // destruct to destroy again.
            Tk2dBrushDestroy(d.brush);
            d.brush = nullptr;
            return nullptr;
        }
    } else {
        d.text = nullptr;
        d.capacity = 0;
    }
    return object;
}

Tk2dObject* Tk2dObjectStringCreate(const RkChar* text, const RkChar* font) {
    Tk2dObject* object = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSTRING);
    if (!object) return nullptr;
    if (!_tk2dObjectStringInit(object, text, font)) {
        Tk2dObjectStringDestroy(object);
        return nullptr;
    }
    return object;
}

RkBool Tk2dObjectStringDestroy(Tk2dObject* object) {
    if (!object) return FALSE;
    return _tk2dObjectDestroy(object);
}

// Releases the text and the brush, which the object owns. The font node comes from the font
// dictionary and is not released here.
RkBool tk2d::_tk2dObjectStringDestruct(Tk2dObject* object) {
    Tk2dObjectStringData& d = object->data.string;
    RkFree(d.text);
    d.text = nullptr;
    d.capacity = 0;
    RkBool result = TRUE;
    if (d.brush) result = Tk2dBrushDestroy(d.brush);
    d.brush = nullptr;
    return result;
}

Tk2dBrush* Tk2dObjectStringGetBrush(Tk2dObject* object) { return object->data.string.brush; }
RkChar* Tk2dObjectStringGetText(Tk2dObject* object) { return object->data.string.text; }

const RkChar* Tk2dObjectStringGetFont(Tk2dObject* object) {
    return object->data.string.font ? object->data.string.font->name : nullptr;
}

RkReal Tk2dObjectStringGetHeight(const Tk2dObject* object) { return object->data.string.height; }

Tk2dObject* Tk2dObjectStringSetHeight(Tk2dObject* object, RkReal height) {
    object->data.string.height = height;
    return object;
}

Tk2dObject* Tk2dObjectStringSetFont(Tk2dObject* object, const RkChar* font) {
    // A null or unknown name clears the font and sets the flag that makes the render skip the
    // object. The height, text and brush are untouched, so setting a known font later brings the
    // string back.
    Tk2dFontDictNode* node = font ? _tk2dFontDictionaryLookup(font) : nullptr;
    object->data.string.font = node;
    if (node) {
        object->flags &= ~tk2dOBJECTFLAGNOFONT;
        return object;
    }
    object->flags |= tk2dOBJECTFLAGNOFONT;
    return nullptr;
}

Tk2dObject* Tk2dObjectStringSetText(Tk2dObject* object, const RkChar* text) {
    if (!object || !text) return nullptr;
    Tk2dObjectStringData& d = object->data.string;
    bool wide = wideText(object);
    size_t len = textLength(text, wide);
    size_t term = wide ? 2 : 1;
    // The buffer is reused while the new text fits. After an 8-bit text of 5 bytes the capacity is
    // 5, so another of 5 is copied in place and one of 6 gets a new buffer. A shorter text does
    // not lower the capacity.
    if (!d.text || len > static_cast<size_t>(d.capacity)) {
        RkFree(d.text);
        d.text = static_cast<RkChar*>(RkMalloc(len + term, kHint));
        // If memory runs out the old text is already gone; the object is left with no text and
        // capacity 0, and the render skips it.
        d.capacity = d.text ? static_cast<RkInt32>(len) : 0;
        if (!d.text) return object;
    }
    std::memcpy(d.text, text, len + term);
    return object;
}

// Copies the look of the given brush into the object's own instead of keeping the pointer, so the
// caller still owns its brush and later changes to it do not show here.
Tk2dObject* Tk2dObjectStringSetBrush(Tk2dObject* object, Tk2dBrush* brush) {
    if (!object || !brush) return nullptr;
    Tk2dBrush* own = object->data.string.brush;
    if (!own || own == brush) return object;
    // Colours and stroke width are copied; the texture is shared with its references kept right.
    Tk2dBrushSetTexture(own, brush->texture);
    std::memcpy(own->shade, brush->shade, sizeof own->shade);
    own->flat = brush->flat;
    own->flags = brush->flags;
    own->halfWidth = brush->halfWidth;
    return object;
}

Tk2dObject* Tk2dObjectStringRender(Tk2dObject* object, const RkRGBAReal* /*multiplier*/,
                                   const RkRGBAReal* /*offset*/) {
    if (!object) return nullptr;
    Tk2dObjectStringData& d = object->data.string;
    if (!(object->flags & tk2dOBJECTFLAGVISIBLE) || (object->flags & tk2dOBJECTFLAGNOFONT)) return object;
    if (!d.font || !d.font->font || !d.brush || !d.text) return object;
    // Comes before the brush is recoloured, so this early return has nothing to put back.
    if (!_tk2dObjectPushLTM(object, nullptr)) return object;
    Tk2dBrushColours saved;
    _tk2dBrushSaveColours(d.brush, &saved);
    // The object's colours are applied to the saved ones for this draw and undone below. Without
    // the restore, each draw would tint the result of the one before.
    _tk2dBrushApplyColours(d.brush, &saved, &object->colorMult, &object->colorOffset);
    RkV2d anchor = {0.0f, 0.0f};
    Tk2dFontShow(d.font->font, d.text, d.height, &anchor, d.brush);
    Tk2dCTMPop();
    _tk2dBrushRestoreColours(d.brush, &saved);
    return object;
}

// ---------------------------------------------------------------- streams

Tk2dObject* tk2d::_tk2dObjectStringStreamReadTo(Tk2dObject* object, RkStream* stream) {
    Tk2dObjectStringData& d = object->data.string;
    // Overwrites the fields without releasing them, so the object must own no text or brush yet.
    std::memset(&d, 0, sizeof d);
    RkInt32 length;
    RkReal height;
    if (!RkStreamReadInt32(stream, &length, sizeof length) || !RkStreamReadReal(stream, &height, sizeof height)) {
        return nullptr;
    }
    if (length < 0 || length > tk2dSTREAMMAXTEXT) return nullptr;
    // The stream holds one terminating byte, but 16-bit text needs a whole zero unit. With an odd
    // length of 5, the last unit is bytes 4 and 5 and the zero unit is bytes 6 and 7, so length +
    // 3 = 8 bytes are needed.
    auto* text = static_cast<RkChar*>(RkMalloc(static_cast<size_t>(length) + 3, kHint));
    if (!text) return nullptr;
    RkChar* name = nullptr;
    Tk2dObject* result = nullptr;
    // The loop runs once; break serves as a jump to the shared cleanup, where both temporary
    // buffers are freed on success and failure alike. result stays null unless the last step is
    // reached.
    do {
        if (RkStreamRead(stream, text, static_cast<RkUInt32>(length) + 1) != static_cast<RkUInt32>(length) + 1) break;
        text[length] = '\0';
        text[length + 1] = '\0';
        text[length + 2] = '\0';
        RkInt32 nameLength;
        if (!RkStreamReadInt32(stream, &nameLength, sizeof nameLength)) break;
        if (nameLength < 0 || nameLength > tk2dSTREAMMAXNAME) break;
        // A length of 0 stands for no font and has no bytes after it. The name then stays null and
        // the object is made without a font.
        if (nameLength > 0) {
            name = static_cast<RkChar*>(RkMalloc(static_cast<size_t>(nameLength) + 1, kHint));
            if (!name) break;
            if (RkStreamRead(stream, name, static_cast<RkUInt32>(nameLength) + 1) !=
                static_cast<RkUInt32>(nameLength) + 1) {
                break;
            }
            name[nameLength] = '\0';
        }
        if (!_tk2dObjectStringInit(object, text, name)) break;
        if (!RkStreamFindChunk(stream, tk2dBRUSHCHUNK, nullptr, nullptr) || !_tk2dBrushStreamReadTo(d.brush, stream)) {
            // The text and brush just made are released and the fields zeroed, so destroying the
            // object later does not release them twice.
            _tk2dObjectStringDestruct(object);
            std::memset(&d, 0, sizeof d);
            break;
        }
        // Set last because _tk2dObjectStringInit puts the height to 1.
        d.height = height;
        result = object;
    } while (false);
    RkFree(text);
    RkFree(name);
    return result;
}

Tk2dObject* Tk2dObjectStringStreamRead(RkStream* stream) {
    if (!stream) return nullptr;
    Tk2dObject* object = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSTRING);
    if (!object) return nullptr;
    if (!_tk2dObjectBaseStreamReadTo(object, stream) || object->kind != tk2dOBJECTSTRING ||
        !_tk2dObjectStringStreamReadTo(object, stream)) {
        // The base data may have changed the kind, so it is put back before the object is
        // destroyed as a string.
        object->kind = tk2dOBJECTSTRING;
        Tk2dObjectStringDestroy(object);
        return nullptr;
    }
    return object;
}

RkUInt32 tk2d::_tk2dObjectStringStreamGetSize(Tk2dObject* object) {
    Tk2dObjectStringData& d = object->data.string;
    RkUInt32 size = _tk2dObjectBaseStreamGetSize(object);
    size_t length = d.text ? textLength(d.text, wideText(object)) : 0;
    // Counts the text length and height (8), the text with one terminating byte, and the name
    // length (4). An 8-bit text of 5 characters in a font with a 4-letter name takes 8 + 5 + 1 + 4
    // + 5 = 23 bytes, besides the base data and the brush.
    size += 8 + static_cast<RkUInt32>(length) + 1 + 4;
    if (d.font) size += static_cast<RkUInt32>(std::strlen(d.font->name)) + 1;
    if (d.brush) size += static_cast<RkUInt32>(Tk2dBrushStreamGetSize(d.brush));
    return size;
}

RkUInt32 Tk2dObjectStringStreamGetSize(Tk2dObject* object) {
    return object ? _tk2dObjectStringStreamGetSize(object) : 0;
}

Tk2dObject* tk2d::_tk2dObjectStringStreamWrite(Tk2dObject* object, RkStream* stream) {
    Tk2dObjectStringData& d = object->data.string;
    // A string without a brush cannot be written, since the reader fails when no brush chunk
    // follows. This is tested before the first byte goes out.
    if (!d.brush || !_tk2dObjectBaseStreamWrite(object, stream)) return nullptr;
    RkInt32 length = d.text ? static_cast<RkInt32>(textLength(d.text, wideText(object))) : 0;
    if (!RkStreamWriteInt32(stream, &length, sizeof length) || !RkStreamWriteReal(stream, &d.height, sizeof d.height)) {
        return nullptr;
    }
    const RkChar zero = '\0';
    if (length > 0 && !RkStreamWrite(stream, d.text, static_cast<RkUInt32>(length))) return nullptr;
    // One zero byte is written for 16-bit text too; the reader supplies the rest of the
    // terminator.
    if (!RkStreamWrite(stream, &zero, 1)) return nullptr;
    RkInt32 nameLength = d.font ? static_cast<RkInt32>(std::strlen(d.font->name)) : 0;
    if (!RkStreamWriteInt32(stream, &nameLength, sizeof nameLength)) return nullptr;
    if (d.font && !RkStreamWrite(stream, d.font->name, static_cast<RkUInt32>(nameLength) + 1)) return nullptr;
    if (!Tk2dBrushStreamWrite(d.brush, stream)) return nullptr;
    return object;
}

Tk2dObject* Tk2dObjectStringStreamWrite(Tk2dObject* object, RkStream* stream) {
    if (!object || !stream) return nullptr;
    // The size is worked out from the current text and font, so neither may change between writing
    // this header and the body.
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dOBJECTSTRINGCHUNK,
                                            static_cast<RkInt32>(Tk2dObjectStringStreamGetSize(object)),
                                            tk2dSTREAMVERSION, tk2dSTREAMBUILD)) {
        return nullptr;
    }
    return _tk2dObjectStringStreamWrite(object, stream);
}
