/*
 * Serves fonts by name from one process-wide map, reading a font at its first request and keeping
 * it for later ones. A failed read is not cached, so the next request tries again. Unloading or
 * clearing destroys the fonts, so pointers handed out before then dangle; rkFontGeneration changes
 * at those points and lets a holder notice. Reading needs the kit running.
 */
#include "lib/graphics/FontCache.h"

#include <cstdint>

#include "lib/graphics/RenderKit.h"
#include "psp/PspTarnelLog.h"
#include "psp/devswitches.h"
#include "toolkit2d/tk2dfont.h"

namespace vantor {

std::map<std::string, Tk2dFont*> rkFontMap;
unsigned rkFontGeneration = 0;

Tk2dFont* getRkFont(const std::string& name)
{
    auto found = rkFontMap.find(name);
    if (found != rkFontMap.end()) {
        return found->second;
    }
    // Checked after the lookup, so a font already cached is returned without asking about the kit.
    if (const char* cause = fontsUnreadableCause()) {
        TN_LOG_ERROR("Couldn't read/create font '%s': %s", name.c_str(), cause);
        return nullptr;
    }
    TN_LOG(1, "Reading/creating font '%s'...", name.c_str());
    int heapBefore = getHeapUsage();
    Tk2dFontSetPath("data/fonts/");
    Tk2dFont* font = Tk2dFontRead(name.c_str());
    if (font == nullptr) {
        TN_LOG_ERROR("Couldn't read/create font '%s'", name.c_str());
        return nullptr;
    }
    rkFontMap[name] = font;
    ++rkFontGeneration;
    TN_LOG(1, "Font created. Heap usage difference = %d bytes", getHeapUsage() - heapBefore);
    return font;
}

const char* fontsUnreadableCause()
{
    if (RenderKit::getInstance().isInitialized()) {
        return nullptr;
    }
    return "graphics are stopped (vantor.shutdownRenderKit() ran; vantor.initRenderKit() starts them again)";
}

void unloadRkFont(const std::string& name)
{
    TN_LOG(1, "Unloading font %s in cache...", name.c_str());
    auto found = rkFontMap.find(name);
    if (found == rkFontMap.end()) {
        TN_LOG(1, "Can't unload font : %s not in cache.", name.c_str());
        return;
    }
    // The font is destroyed first because erase invalidates the iterator that leads to it.
    Tk2dFontDestroy(found->second);
    rkFontMap.erase(found);
    ++rkFontGeneration;
}

void clearRkFontCache()
{
    TN_LOG(1, "Clearing font cache...");
    for (auto& entry : rkFontMap) {
        Tk2dFontDestroy(entry.second);
    }
    rkFontMap.clear();
    ++rkFontGeneration;
}

RkTexture* TextureFilterMode(RkTexture* texture, void* mode)
{
    // The pointer's value is the mode itself; it is not dereferenced.
    RkTextureSetFilterMode(texture, static_cast<RkTextureFilterMode>(reinterpret_cast<std::uintptr_t>(mode)));
    return texture;
}

}  // namespace vantor
