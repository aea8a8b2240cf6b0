// Rendering kit: textures and texture dictionaries.
#pragma once

#include "rk/rkcore.h"

struct RkRaster;
struct RkStream;
struct RkTexDictionary;

enum RkTextureFilterMode : RkInt32 {
    rkFILTERNAFILTERMODE = 0,
    rkFILTERNEAREST = 1,
    rkFILTERLINEAR = 2,
    rkFILTERMIPNEAREST = 3,
    rkFILTERMIPLINEAR = 4,
    rkFILTERLINEARMIPNEAREST = 5,
    rkFILTERLINEARMIPLINEAR = 6,
};

enum RkTextureAddressMode : RkInt32 {
    rkTEXTUREADDRESSNATEXTUREADDRESS = 0,
    rkTEXTUREADDRESSWRAP = 1,
    rkTEXTUREADDRESSMIRROR = 2,
    rkTEXTUREADDRESSCLAMP = 3,
    rkTEXTUREADDRESSBORDER = 4,
};

enum : RkUInt32 {
    rkTEXTUREFILTERMODEMASK = 0x000000FF,
    rkTEXTUREADDRESSINGUMASK = 0x00000F00,
    rkTEXTUREADDRESSINGVMASK = 0x0000F000,
    rkTEXTUREDEFAULTFILTERADDRESSING = 0x1101,  // nearest, wrap, wrap
    rkTEXTURENAMELENGTH = 128,
};

struct RkTexture {
    RkRaster* raster;          // owned
    RkTexDictionary* dict;     // null when in no dictionary
    RkTexture* dictNext;       // dictionary links
    RkTexture* dictPrev;
    RkChar name[rkTEXTURENAMELENGTH];
    RkChar mask[rkTEXTURENAMELENGTH];
    RkUInt32 filterAddressing; // filter bits 0-7, u address 8-11, v address 12-15
    RkInt32 refCount;
};

typedef RkTexture* (*RkTextureCallBack)(RkTexture* texture, void* data);

// Count 1, unnamed, in no dictionary, word 0x1101. Takes the raster.
RkTexture* RkTextureCreate(RkRaster* raster);
// Drops one reference; at 0 frees the texture and its raster and leaves its dictionary.
RkBool RkTextureDestroy(RkTexture* texture);
RkTexture* RkTextureAddRef(RkTexture* texture);
RkInt32 RkTextureGetRefCount(const RkTexture* texture);

RkTexture* RkTextureSetRaster(RkTexture* texture, RkRaster* raster);
RkRaster* RkTextureGetRaster(const RkTexture* texture);
// Names are cut to 127 characters.
RkTexture* RkTextureSetName(RkTexture* texture, const RkChar* name);
RkTexture* RkTextureSetMaskName(RkTexture* texture, const RkChar* name);
const RkChar* RkTextureGetName(const RkTexture* texture);
const RkChar* RkTextureGetMaskName(const RkTexture* texture);

RkTexture* RkTextureSetFilterAddressing(RkTexture* texture, RkUInt32 word);
RkUInt32 RkTextureGetFilterAddressing(const RkTexture* texture);
RkTexture* RkTextureSetFilterMode(RkTexture* texture, RkTextureFilterMode mode);
RkTextureFilterMode RkTextureGetFilterMode(const RkTexture* texture);
// Sets u and v.
RkTexture* RkTextureSetAddressing(RkTexture* texture, RkTextureAddressMode mode);
RkTexture* RkTextureSetAddressingU(RkTexture* texture, RkTextureAddressMode mode);
RkTexture* RkTextureSetAddressingV(RkTexture* texture, RkTextureAddressMode mode);
// Common mode of u and v, rkTEXTUREADDRESSNATEXTUREADDRESS when they differ.
RkTextureAddressMode RkTextureGetAddressing(const RkTexture* texture);
RkTextureAddressMode RkTextureGetAddressingU(const RkTexture* texture);
RkTextureAddressMode RkTextureGetAddressingV(const RkTexture* texture);

// Global switches, stored only. Setters return TRUE.
RkBool RkTextureSetMipmapping(RkBool enable);
RkBool RkTextureGetMipmapping();
RkBool RkTextureSetAutoMipmapping(RkBool enable);
RkBool RkTextureGetAutoMipmapping();

// Finds `name` in the current dictionary (one more reference), else loads it
// through the image path and the registered formats (a mask's grey value becomes
// the alpha) into the current dictionary with count 1. Null when nothing is found.
RkTexture* RkTextureRead(const RkChar* name, const RkChar* maskName);

// After the caller found the type-0x6 chunk.
RkTexture* RkTextureStreamRead(RkStream* stream);
// Writes the whole type-0x6 chunk.
const RkTexture* RkTextureStreamWrite(const RkTexture* texture, RkStream* stream);
// Payload length of the type-0x6 chunk (its header excluded).
RkUInt32 RkTextureStreamGetSize(const RkTexture* texture);

// ---------------------------------------------------------------- dictionaries
RkTexDictionary* RkTexDictionaryCreate();
// Takes every texture still in it out of it (they live on with their holders, who
// release them with RkTextureDestroy) and stops being current.
RkBool RkTexDictionaryDestroy(RkTexDictionary* dict);
RkTexDictionary* RkTexDictionaryGetCurrent();
// null allowed.
RkTexDictionary* RkTexDictionarySetCurrent(RkTexDictionary* dict);
// Adds (moving it from its old dictionary); no reference is added.
RkTexture* RkTexDictionaryAddTexture(RkTexDictionary* dict, RkTexture* texture);
RkTexture* RkTexDictionaryRemoveTexture(RkTexture* texture);
// Case-sensitive name lookup; no reference is added.
RkTexture* RkTexDictionaryFindNamedTexture(RkTexDictionary* dict, const RkChar* name);
RkInt32 RkTexDictionaryGetNumTextures(const RkTexDictionary* dict);
// Calls cb for each texture until it returns null. Safe if cb destroys the texture.
RkTexDictionary* RkTexDictionaryForAllTextures(RkTexDictionary* dict, RkTextureCallBack cb, void* data);
