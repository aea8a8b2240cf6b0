// Shared set-up of the fuzz targets: the kit started once, a 480 x 272
// camera placed as the engine's main camera, the toolkit open on it, and a
// temporary "host0:" folder for readers that take a file name.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pspcontrol/control.h"
#include "rk/rk.h"
#include "toolkit2d/tk2dfont.h"
#include "toolkit2d/tk2dobject.h"

namespace fuzzenv {

struct Kit {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkCamera* camera = nullptr;
    std::string host0;
};

inline Kit& kit() {
    static Kit* k = [] {
        Kit* made = new Kit;
        char folder[] = "/tmp/vantor-fuzz-XXXXXX";
        if (!mkdtemp(folder)) abort();
        made->host0 = folder;
        psp::control::setSetting("VANTOR_HOST0_DIR", made->host0);
        RkEngineOpenParams params = {nullptr};
        if (!RkEngineInit(nullptr, 0, 1024) || !RkEngineOpen(&params) || !RkEngineStart()) abort();
        RkFSManagerOpen(-1);
        RkImageRegisterImageFormat("png", RkPNGImageRead, RkPNGImageWrite);
        RkImageSetPath("");
        made->raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        made->zRaster = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
        made->camera = RkCameraCreate();
        RkCameraSetRaster(made->camera, made->raster);
        RkCameraSetZRaster(made->camera, made->zRaster);
        RkFrame* frame = RkFrameCreate();
        RkV3d yAxis = {0, 1, 0};
        RkV3d pos = {240, 136, 240};
        RkFrameRotate(frame, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(frame, &pos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(made->camera, frame);
        RkV2d window = {1.0f, 0.56666666f};
        RkCameraSetViewWindow(made->camera, &window);
        RkCameraSetNearClipPlane(made->camera, 0.05f);
        RkCameraSetFarClipPlane(made->camera, 10000.0f);
        RkCameraSetProjection(made->camera, rkPERSPECTIVE);
        if (!Tk2dOpen(made->camera) || !Tk2dDeviceSetMetric(0, 0, 480, 272) || !Tk2dDeviceSetCamera(made->camera))
            abort();
        Tk2dFontSetPath("host0:");
        return made;
    }();
    return *k;
}

// Reads with read(stream) from a memory stream over the input.
template <typename F>
auto readMemory(const uint8_t* data, size_t size, F read) {
    RkMemory mem;
    mem.start = const_cast<uint8_t*>(data);
    mem.length = static_cast<RkUInt32>(size);
    RkStream* stream = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, &mem);
    auto result = read(stream);
    if (stream) RkStreamClose(stream, nullptr);
    return result;
}

// Draws once inside a camera update.
template <typename F>
void drawOnce(F draw) {
    if (RkCameraBeginUpdate(kit().camera)) {
        draw();
        RkCameraEndUpdate(kit().camera);
    }
}

// Writes the input as a file in the host0: folder; returns its host path.
inline std::string writeHostFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = kit().host0 + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace fuzzenv
