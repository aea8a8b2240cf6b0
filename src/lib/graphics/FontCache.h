// The process-wide cache of the labels' fonts, by name.
#pragma once

#include <map>
#include <string>

#include "rk/rk.h"

struct Tk2dFont;

namespace vantor {

// Owns its fonts until they are unloaded, the cache is cleared or the
// rendering service shuts down.
extern std::map<std::string, Tk2dFont*> rkFontMap;
// Changes whenever a font is read, unloaded or the cache cleared.
extern unsigned rkFontGeneration;

// The cached font, else "data/fonts/" + name + ".met" read and cached;
// null (error logged) when it cannot be read.
Tk2dFont* getRkFont(const std::string& name);
// Why no font can be read now (the fonts are read into the kit), or null.
const char* fontsUnreadableCause();
void unloadRkFont(const std::string& name);
void clearRkFontCache();

// Texture callback: sets the texture's filter mode to the mode carried in
// data (an RkTextureFilterMode cast to a pointer); returns the texture.
RkTexture* TextureFilterMode(RkTexture* texture, void* mode);

}  // namespace vantor
