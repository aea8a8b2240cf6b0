// Rendering kit: textures, texture dictionaries, texture reading and texture chunks.
#include "rk/rktexture.h"

#include <cstring>
#include <string>
#include <vector>

#include "rk/rkfs.h"
#include "rk/rkimage.h"
#include "rk/rkraster.h"
#include "rk/rkstream.h"

namespace rk {
std::vector<std::string> _rkImageReadableExtensions();
}  // namespace rk

// A doubly linked list threaded through the textures' own dictPrev and dictNext fields, so a
// texture sits in at most one dictionary at a time. Membership adds nothing to refCount. count
// must change together with the links, as unlink and RkTexDictionaryAddTexture do.
struct RkTexDictionary {
    RkTexture* first;
    RkInt32 count;
};

namespace {

// The dictionary that RkTextureRead searches and adds to; null switches off both. Setting it
// passes no ownership, and RkTexDictionaryDestroy clears it if it points at the dictionary being
// freed.
RkTexDictionary* g_current = nullptr;
RkBool g_mipmapping = FALSE;
RkBool g_autoMipmapping = FALSE;

// dst must have room for rkTEXTURENAMELENGTH characters. Longer names are cut to leave space for
// the terminator, and a null src gives an empty name.
void copyName(RkChar* dst, const RkChar* src) {
    if (!src) src = "";
    size_t len = std::strlen(src);
    if (len >= rkTEXTURENAMELENGTH) len = rkTEXTURENAMELENGTH - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// Does nothing for a texture in no dictionary, so callers need no check first. The reference count
// is left as it is.
void unlink(RkTexture* t) {
    RkTexDictionary* d = t->dict;
    if (!d) return;
    if (t->dictPrev) t->dictPrev->dictNext = t->dictNext;
    else d->first = t->dictNext;
    if (t->dictNext) t->dictNext->dictPrev = t->dictPrev;
    t->dictNext = t->dictPrev = nullptr;
    t->dict = nullptr;
    --d->count;
}

bool hasReadableExtension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    // A separator after the last dot means the dot belongs to a directory: in "dir.v2/wall" the
    // name itself has no extension, so the registered ones must be tried.
    if (name.find_first_of("/\\:", dot) != std::string::npos) return false;
    return RkImageFindReader(name.c_str()) != nullptr;
}

RkImage* readCandidate(const std::string& file) {
    // A missing file is the normal case while searching, so it is ruled out before the reader is
    // called.
    if (!RkFexist(file.c_str())) return nullptr;
    return RkImageRead(file.c_str());
}

// Searches the image path for `name` (with a readable extension, or with each
// registered one appended).
RkImage* readImageOnPath(const RkChar* name) {
    const std::string path = RkImageGetPath();
    const std::vector<std::string> extensions = rk::_rkImageReadableExtensions();
    const bool readable = hasReadableExtension(name);
    // Entries are split at ';' and tried in order, with every extension tried in one entry before
    // the next. An empty path still makes one pass with an empty prefix, which tries the name as
    // given.
    size_t start = 0;
    for (;;) {
        size_t end = path.find(';', start);
        const std::string prefix = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // No separator is inserted, so a directory entry must end in its own: "a/;b/" with "wall"
        // tries "a/wall" plus each extension, then "b/wall" plus each.
        const std::string base = prefix + name;
        if (readable) {
            if (RkImage* image = readCandidate(base)) return image;
        } else {
            for (const std::string& ext : extensions)
                if (RkImage* image = readCandidate(base + "." + ext)) return image;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return nullptr;
}

// The mask's grey value (mean of red, green and blue) becomes the alpha.
bool applyMask(RkRaster* raster, RkImage* mask) {
    // The mask is converted to a 32-bit raster first, so the loop below can read four bytes per
    // pixel whatever layout the image had.
    RkRaster* grey = RkRasterCreate(mask->width, mask->height, 32, rkRASTERTYPETEXTURE);
    if (!grey) return false;
    // Mask and raster must match exactly in size, as nothing is scaled. On a mismatch the raster
    // is left untouched and the caller gets false.
    bool ok = raster->width == mask->width && raster->height == mask->height && RkRasterSetFromImage(grey, mask);
    if (ok) {
        bool alpha = false;
        RkUInt8* pixels = RkRasterGetPixels(raster);
        for (RkInt32 y = 0; y < raster->height; ++y) {
            // Rows are found through each raster's own stride, since the two may be padded
            // differently.
            RkUInt8* dst = pixels + (size_t)y * (size_t)raster->stride;
            const RkUInt8* src = grey->pixels + (size_t)y * (size_t)grey->stride;
            for (RkInt32 x = 0; x < raster->width; ++x) {
                const RkUInt8* p = src + 4 * x;
                // Adding 1 before dividing rounds to the nearest value: a sum of 764 gives 255,
                // while 763 gives 254.
                RkUInt8 a = (RkUInt8)((p[0] + p[1] + p[2] + 1) / 3);
                dst[4 * x + 3] = a;
                // One pixel below 255 is enough to mark the raster as having alpha; an all-white
                // mask leaves it opaque.
                alpha |= a != 255;
            }
        }
        raster->hasAlpha = alpha ? TRUE : FALSE;
    }
    RkRasterDestroy(grey);
    return ok;
}

void setError(RkInt32 code) {
    RkError e = {rkKITPLUGINID, code};
    RkErrorSet(&e);
}

}  // namespace

// ---------------------------------------------------------------- textures

RkTexture* RkTextureCreate(RkRaster* raster) {
    // Name, mask and dictionary links are not set below, so they count on this memory being
    // zeroed.
    RkTexture* t = static_cast<RkTexture*>(RkCalloc(1, sizeof(RkTexture), 0));
    if (!t) return nullptr;
    t->raster = raster;
    t->filterAddressing = rkTEXTUREDEFAULTFILTERADDRESSING;
    t->refCount = 1;
    return t;
}

// Drops one reference and frees only when none is left; TRUE therefore doesn't mean that the
// texture is gone.
RkBool RkTextureDestroy(RkTexture* t) {
    if (!t) return FALSE;
    if (--t->refCount > 0) return TRUE;
    // Must come before the free, or the dictionary would keep a pointer to released memory.
    unlink(t);
    RkRasterDestroy(t->raster);
    RkFree(t);
    return TRUE;
}

RkTexture* RkTextureAddRef(RkTexture* t) {
    if (!t) return nullptr;
    ++t->refCount;
    return t;
}

RkInt32 RkTextureGetRefCount(const RkTexture* t) { return t ? t->refCount : 0; }

// Only swaps the pointer. The earlier raster is not destroyed, so a caller that still needs to
// release it must fetch it first.
RkTexture* RkTextureSetRaster(RkTexture* t, RkRaster* raster) {
    if (!t) return nullptr;
    t->raster = raster;
    return t;
}

RkRaster* RkTextureGetRaster(const RkTexture* t) { return t ? t->raster : nullptr; }

RkTexture* RkTextureSetName(RkTexture* t, const RkChar* name) {
    if (!t) return nullptr;
    copyName(t->name, name);
    return t;
}

RkTexture* RkTextureSetMaskName(RkTexture* t, const RkChar* name) {
    if (!t) return nullptr;
    copyName(t->mask, name);
    return t;
}

const RkChar* RkTextureGetName(const RkTexture* t) { return t ? t->name : nullptr; }
const RkChar* RkTextureGetMaskName(const RkTexture* t) { return t ? t->mask : nullptr; }

RkTexture* RkTextureSetFilterAddressing(RkTexture* t, RkUInt32 word) {
    if (!t) return nullptr;
    t->filterAddressing = word;
    return t;
}

RkUInt32 RkTextureGetFilterAddressing(const RkTexture* t) { return t ? t->filterAddressing : 0; }

RkTexture* RkTextureSetFilterMode(RkTexture* t, RkTextureFilterMode mode) {
    if (!t) return nullptr;
    // Only the filter bits are replaced; the addressing modes packed into the same word survive.
    // Masking the mode keeps an oversized value from spilling into them.
    t->filterAddressing = (t->filterAddressing & ~rkTEXTUREFILTERMODEMASK) | ((RkUInt32)mode & rkTEXTUREFILTERMODEMASK);
    return t;
}

RkTextureFilterMode RkTextureGetFilterMode(const RkTexture* t) {
    return t ? (RkTextureFilterMode)(t->filterAddressing & rkTEXTUREFILTERMODEMASK) : rkFILTERNAFILTERMODE;
}

RkTexture* RkTextureSetAddressingU(RkTexture* t, RkTextureAddressMode mode) {
    if (!t) return nullptr;
    // The U mode sits from bit 8 and the V mode from bit 12, so mode 3 is stored as 0x300 for U
    // and 0x3000 for V.
    t->filterAddressing = (t->filterAddressing & ~rkTEXTUREADDRESSINGUMASK) | (((RkUInt32)mode << 8) & rkTEXTUREADDRESSINGUMASK);
    return t;
}

RkTexture* RkTextureSetAddressingV(RkTexture* t, RkTextureAddressMode mode) {
    if (!t) return nullptr;
    t->filterAddressing = (t->filterAddressing & ~rkTEXTUREADDRESSINGVMASK) | (((RkUInt32)mode << 12) & rkTEXTUREADDRESSINGVMASK);
    return t;
}

RkTexture* RkTextureSetAddressing(RkTexture* t, RkTextureAddressMode mode) {
    // A null texture passes through both calls and comes back as null.
    return RkTextureSetAddressingV(RkTextureSetAddressingU(t, mode), mode);
}

RkTextureAddressMode RkTextureGetAddressingU(const RkTexture* t) {
    return t ? (RkTextureAddressMode)((t->filterAddressing & rkTEXTUREADDRESSINGUMASK) >> 8) : rkTEXTUREADDRESSNATEXTUREADDRESS;
}

RkTextureAddressMode RkTextureGetAddressingV(const RkTexture* t) {
    return t ? (RkTextureAddressMode)((t->filterAddressing & rkTEXTUREADDRESSINGVMASK) >> 12) : rkTEXTUREADDRESSNATEXTUREADDRESS;
}

// Gives one mode only when U and V agree; differing modes, like a null texture, give
// rkTEXTUREADDRESSNATEXTUREADDRESS.
RkTextureAddressMode RkTextureGetAddressing(const RkTexture* t) {
    RkTextureAddressMode u = RkTextureGetAddressingU(t);
    return u == RkTextureGetAddressingV(t) ? u : rkTEXTUREADDRESSNATEXTUREADDRESS;
}

RkBool RkTextureSetMipmapping(RkBool enable) {
    g_mipmapping = enable ? TRUE : FALSE;
    return TRUE;
}

RkBool RkTextureGetMipmapping() { return g_mipmapping; }

RkBool RkTextureSetAutoMipmapping(RkBool enable) {
    g_autoMipmapping = enable ? TRUE : FALSE;
    return TRUE;
}

RkBool RkTextureGetAutoMipmapping() { return g_autoMipmapping; }

// Returns a reference that the caller must release with RkTextureDestroy, whether the texture was
// found or newly loaded. Any failure, including a mask that was asked for but can't be read or
// applied, gives null and no texture.
RkTexture* RkTextureRead(const RkChar* name, const RkChar* maskName) {
    if (!name || name[0] == '\0') return nullptr;
    if (g_current) {
        // Only the name is compared, so on a hit maskName is ignored and no file is read.
        if (RkTexture* found = RkTexDictionaryFindNamedTexture(g_current, name)) return RkTextureAddRef(found);
    }
    RkImage* image = readImageOnPath(name);
    if (!image) return nullptr;
    RkRaster* raster = RkRasterCreate(image->width, image->height, 32, rkRASTERTYPETEXTURE | rkRASTERFORMAT8888);
    bool ok = raster && RkRasterSetFromImage(raster, image);
    RkImageDestroy(image);
    if (ok && maskName && maskName[0] != '\0') {
        RkImage* mask = readImageOnPath(maskName);
        ok = mask && applyMask(raster, mask);
        RkImageDestroy(mask);
    }
    RkTexture* t = ok ? RkTextureCreate(raster) : nullptr;
    if (!t) {
        // No texture was made to take over the raster, so it has to be released here.
        RkRasterDestroy(raster);
        return nullptr;
    }
    RkTextureSetName(t, name);
    RkTextureSetMaskName(t, maskName);
    // Added after naming, because later lookups go by name. The dictionary takes no reference of
    // its own: the count stays at 1, and the caller's last release also removes the entry.
    if (g_current) RkTexDictionaryAddTexture(g_current, t);
    return t;
}

// ---------------------------------------------------------------- texture chunks

RkTexture* RkTextureStreamRead(RkStream* s) {
    RkUInt32 length;
    if (!RkStreamFindChunk(s, rkID_STRUCT, &length, nullptr)) return nullptr;
    RkInt32 flagsWord;
    if (length < 4 || !RkStreamReadInt32(s, &flagsWord, 4)) {
        setError(rkERRREAD);
        return nullptr;
    }
    // A longer struct is accepted and its tail skipped, so with a length of 12 the last 8 bytes
    // are passed over and the name is read from the right place.
    if (length > 4 && !RkStreamSkip(s, length - 4)) {
        setError(rkERRREAD);
        return nullptr;
    }
    RkUInt32 flags = (RkUInt32)flagsWord;
    RkChar name[rkTEXTURENAMELENGTH], mask[rkTEXTURENAMELENGTH];
    if (!rk::_rkStringStreamRead(name, s, sizeof name) || !rk::_rkStringStreamRead(mask, s, sizeof mask)) return nullptr;

    // The mipmapping switches are global, so they are set for this one read and put back before
    // anything else can return.
    const RkBool savedMip = RkTextureGetMipmapping();
    const RkBool savedAuto = RkTextureGetAutoMipmapping();
    const RkUInt32 filter = flags & rkTEXTUREFILTERMODEMASK;
    if (filter >= rkFILTERMIPNEAREST && filter <= rkFILTERLINEARMIPLINEAR) {
        RkTextureSetMipmapping(TRUE);
        RkTextureSetAutoMipmapping((flags & 0x10000) ? FALSE : TRUE);
    } else {
        RkTextureSetMipmapping(FALSE);
        RkTextureSetAutoMipmapping(FALSE);
    }
    RkTexture* t = RkTextureRead(name, mask[0] ? mask : nullptr);
    RkTextureSetMipmapping(savedMip);
    RkTextureSetAutoMipmapping(savedAuto);

    // A texture found in the dictionary has just gained a reference and so counts at least 2. Its
    // other holders keep their filter and addressing; only a freshly loaded one takes the word
    // from the stream.
    if (t && t->refCount == 1) {
        RkUInt32 word = flags & 0xFFFF;
        // With no V mode stored, V takes the U mode: 0x0102 becomes 0x1102.
        if ((word & rkTEXTUREADDRESSINGVMASK) == 0) word |= (word & rkTEXTUREADDRESSINGUMASK) << 4;
        t->filterAddressing = word;
    }
    // No plug-in data is kept: the extension chunk is skipped whole.
    RkUInt32 type, extLength;
    // Read even when the texture could not be loaded, so that the stream ends up past this chunk
    // and the next one can be read.
    if (!rk::_rkStreamReadChunkHeader(s, &type, &extLength, nullptr, nullptr) || type != rkID_EXTENSION ||
        !RkStreamSkip(s, extLength)) {
        setError(rkERRREAD);
        RkTextureDestroy(t);
        return nullptr;
    }
    return t;
}

const RkTexture* RkTextureStreamWrite(const RkTexture* t, RkStream* s) {
    if (!t) return nullptr;
    // Only the low 16 bits are written, so bit 0x10000, which RkTextureStreamRead tests, is clear
    // in the output.
    const RkInt32 word = (RkInt32)(t->filterAddressing & 0xFFFF);
    if (!RkStreamWriteChunkHeader(s, rkID_TEXTURE, (RkInt32)RkTextureStreamGetSize(t))) return nullptr;
    if (!RkStreamWriteChunkHeader(s, rkID_STRUCT, 4) || !RkStreamWriteInt32(s, &word, 4)) return nullptr;
    if (!rk::_rkStringStreamWrite(t->name, s) || !rk::_rkStringStreamWrite(t->mask, s)) return nullptr;
    if (!RkStreamWriteChunkHeader(s, rkID_EXTENSION, 0)) return nullptr;
    return t;
}

// Payload size without the texture chunk's own header: four inner headers, the 4-byte word and
// both strings. It must stay in step with what RkTextureStreamWrite emits, since it becomes the
// length in that header.
RkUInt32 RkTextureStreamGetSize(const RkTexture* t) {
    if (!t) return 0;
    return rkCHUNKHEADERSIZE + 4 + rkCHUNKHEADERSIZE + rk::_rkStringStreamGetSize(t->name) + rkCHUNKHEADERSIZE +
           rk::_rkStringStreamGetSize(t->mask) + rkCHUNKHEADERSIZE;
}

// ---------------------------------------------------------------- dictionaries

RkTexDictionary* RkTexDictionaryCreate() {
    return static_cast<RkTexDictionary*>(RkCalloc(1, sizeof(RkTexDictionary), 0));
}

// The textures are detached, not destroyed; they live on for as long as someone holds a reference.
RkBool RkTexDictionaryDestroy(RkTexDictionary* d) {
    if (!d) return FALSE;
    while (d->first) unlink(d->first);
    if (g_current == d) g_current = nullptr;
    RkFree(d);
    return TRUE;
}

RkTexDictionary* RkTexDictionaryGetCurrent() { return g_current; }

RkTexDictionary* RkTexDictionarySetCurrent(RkTexDictionary* d) {
    g_current = d;
    return d;
}

RkTexture* RkTexDictionaryAddTexture(RkTexDictionary* d, RkTexture* t) {
    if (!d || !t) return nullptr;
    // Takes the texture out of its present dictionary first, so adding also moves it, and adding
    // it twice to one dictionary can't corrupt the list or the count.
    unlink(t);
    t->dict = d;
    t->dictPrev = nullptr;
    // New entries go to the front, so among equal names RkTexDictionaryFindNamedTexture returns
    // the one added last.
    t->dictNext = d->first;
    if (d->first) d->first->dictPrev = t;
    d->first = t;
    ++d->count;
    return t;
}

RkTexture* RkTexDictionaryRemoveTexture(RkTexture* t) {
    if (!t) return nullptr;
    unlink(t);
    return t;
}

RkTexture* RkTexDictionaryFindNamedTexture(RkTexDictionary* d, const RkChar* name) {
    if (!d || !name) return nullptr;
    for (RkTexture* t = d->first; t; t = t->dictNext)
        if (std::strcmp(t->name, name) == 0) return t;
    return nullptr;
}

RkInt32 RkTexDictionaryGetNumTextures(const RkTexDictionary* d) { return d ? d->count : 0; }

RkTexDictionary* RkTexDictionaryForAllTextures(RkTexDictionary* d, RkTextureCallBack cb, void* data) {
    if (!d || !cb) return nullptr;
    for (RkTexture* t = d->first; t;) {
        // Fetched before the callback runs, so the callback may remove or destroy the texture it
        // is given.
        RkTexture* next = t->dictNext;
        // A null result from the callback ends the walk early; the dictionary is returned all the
        // same.
        if (!cb(t, data)) break;
        t = next;
    }
    return d;
}
