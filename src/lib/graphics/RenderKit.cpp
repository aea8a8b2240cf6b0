/*
 * Starts and stops the rendering engine, builds the main camera with its two rasters, and clears
 * and shows frames. init brings up the graphics service, the image formats, the file system and
 * then the effect manager; shutdown closes the engine last. While a frame is drawn, objects are
 * recorded through addTemporaryRef, and vantor_flip_impl releases them once the flip is over.
 * Holders of toolkit objects are called back when the graphics service stops. The display mutex
 * keeps a flip on another thread from overlapping the start or the destruction of the camera.
 */
#include "lib/graphics/RenderKit.h"

#include <cmath>
#include <new>

#include "lib/cache/CacheFileSystem.h"
#include "lib/graphics/FontCache.h"
#include "lib/graphics/Image.h"
#include "lib/graphics/RenderKitFXManager.h"
#include "lib/python/Binding.h"
#include "psp/DisplayLock.h"
#include "psp/PspTarnelLog.h"
#include "sce_display.h"
#include "toolkit2d/tk2danim.h"
#include "toolkit2d/tk2dglobals.h"

namespace {

RkFileSystem* customFS = nullptr;

}  // namespace

namespace vantor {

bool RenderKit::isInitializedFlag = false;

RenderKit& RenderKit::getInstance() {
    static RenderKit instance;
    return instance;
}

RenderKit::RenderKit()
    : width(480),
      height(272),
      depth(32),
      fov(1.5707964f),
      camera(nullptr),
      displayId(nullptr),
      viewWindow{0.0f, 0.0f},
      distance(0.0f),
      nearPlane(0.05f),
      farPlane(10000.0f),
      logs(true),
      defaultPos{0.0f, 0.0f, 0.0f},
      debugCount(0),
      cameraRaster(nullptr),
      zRaster(nullptr),
      temporaryRefs() {}

RenderKit::~RenderKit() {}

int RenderKit::doInit() {
    initGraphicService();
    initImageFormats();
    initRenderKitFilesystem();
    return 1;
}

void RenderKit::doShutdown() {}

bool RenderKit::isInitialized() const { return isInitializedFlag; }

void RenderKit::enableLogs(bool enable) { logs = enable; }

// Repeated calls do nothing until shutdown has cleared the flag.
void RenderKit::init() {
    if (isInitializedFlag) return;
    isInitializedFlag = true;
    initGraphicService();
    initImageFormats();
    initRenderKitFilesystem();
    RenderKitFXManager::getInstance()->init();
}

// The flag drops first, so getCameraPos and setCameraPos already refuse while the parts close one
// after the other.
void RenderKit::shutdown() {
    if (!isInitializedFlag) return;
    isInitializedFlag = false;
    RenderKitFXManager::getInstance()->shutdown();
    RkFSManagerClose();
    clearRkFontCache();
    terminateGraphicService();
}

// Returns 0 when the engine cannot be initialised or opened. The plugins attach between those two
// steps.
int RenderKit::initGraphicService() {
    // A flip on another thread finds the kit either stopped or whole.
    std::lock_guard<std::mutex> hold(displayMutex());
    if (!RkEngineInit(nullptr, 0, 1024)) return 0;
    RkWorldPluginAttach();
    RkPTankPluginAttach();
    RkEngineOpenParams params;
    params.displayID = displayId;
    if (!RkEngineOpen(&params)) return 0;
    RkEngineStart();
    // Each start begins the count again, so doPrintDebugInfo skips the first three messages of
    // every run of the engine.
    debugCount = 0;
    // createCamera reads the view window, the default position and both rasters, so all of these
    // are made before it is called.
    initDefaultCamera();
    cameraRaster = RkRasterCreate(width, height, depth, rkRASTERTYPECAMERA);
    zRaster = RkRasterCreate(width, height, depth, rkRASTERTYPEZBUFFER);
    createCamera(camera);
    Tk2dOpen(camera);
    Tk2dAnimOpen();
    Tk2dDeviceSetMetric(0.0f, 0.0f, float(width), float(height));
    RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(TRUE));
    Tk2dDeviceSetCamera(camera);
    return 1;
}

void RenderKit::terminateGraphicService() {
    ++generation;
    // Tk2dClose frees every toolkit object: their holders let go of them
    // first, and stay recorded for what they build with the next kit.
    for (const auto& holder : toolkitHolders) {
        // The map is being walked, so a release that erased its own entry would invalidate the
        // iterator.
        holder.second(holder.first);
    }
    image_releaseShared();
    // A flip in progress on another thread ends first.
    std::lock_guard<std::mutex> hold(displayMutex());
    RkRasterDestroy(cameraRaster);
    RkRasterDestroy(zRaster);
    Tk2dClose();
    destroyCamera(camera);
    // Nothing may reach the destroyed objects: the frame functions now fail
    // with their warnings until the next init.
    cameraRaster = nullptr;
    zRaster = nullptr;
    camera = nullptr;
    RkEngineStop();
    RkEngineClose();
    RkEngineTerm();
}

// "raw" is registered without a reader, so such images can be written but not read back. If "png"
// is refused, "raw" is not tried.
int RenderKit::initImageFormats() {
    if (!RkImageRegisterImageFormat("png", RkPNGImageRead, RkPNGImageWrite)) return 0;
    return RkImageRegisterImageFormat("raw", nullptr, rawImageWrite) ? 1 : 0;
}

int RenderKit::initRenderKitFilesystem() {
    RkFSManagerOpen(-1);
    customFS = RkCustomFSystemInit(20, "cache:", "psp");
    if (customFS && RkFSManagerRegister(customFS)) TN_LOG(1, "RK custom cache filesystem initialized correctly.");
    RkFSManagerSetDefaultFileSystem(customFS);
    RkImageSetPath("");
    return 1;
}

void RenderKit::terminateRenderKitFilesystem() { RkFSManagerClose(); }

// With the default 480 by 272 screen and a right-angle field of view, t is 1: the window is (1,
// 0.567), the distance 480 / 2 = 240 and the position (240, 136, 240). At that distance half the
// view is 240 wide, so one unit in the z = 0 plane covers one pixel.
void RenderKit::initDefaultCamera() {
    const float t = tanf(fov / 2.0f);
    viewWindow.x = t;
    viewWindow.y = t * float(height) / float(width);
    distance = float(width) / (2.0f * t);
    defaultPos.x = float(width) / 2.0f;
    defaultPos.y = float(height) / 2.0f;
    defaultPos.z = distance;
}

// Leaves cam null when the camera cannot be created. The frame made here goes with the camera in
// destroyCamera; the rasters are only attached, and terminateGraphicService destroys them.
void RenderKit::createCamera(RkCamera*& cam) {
    cam = RkCameraCreate();
    if (!cam) return;
    RkCameraSetRaster(cam, cameraRaster);
    RkCameraSetZRaster(cam, zRaster);
    RkCameraSetFrame(cam, RkFrameCreate());
    initDefaultCameraGeometry(cam);
}

void RenderKit::destroyCamera(RkCamera* cam) {
    if (!cam) return;
    // Fetched before the camera goes, since the camera cannot be asked for it afterwards.
    RkFrame* frame = RkCameraGetFrame(cam);
    RkCameraDestroy(cam);
    if (frame) RkFrameDestroy(frame);
}

void RenderKit::initDefaultCameraGeometry(RkCamera* cam) {
    if (!cam) return;
    RkCameraSetViewWindow(cam, &viewWindow);
    RkFrame* frame = RkCameraGetFrame(cam);
    if (frame) {
        const RkV3d yAxis{0.0f, 1.0f, 0.0f};
        RkFrameSetIdentity(frame);
        // The half turn makes the frame's z axis point back at the z = 0 plane. It must come
        // before the move: turning afterwards would carry x and z from 240 to -240.
        RkFrameRotate(frame, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(frame, &defaultPos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(cam, frame);
    }
    RkCameraSetNearClipPlane(cam, nearPlane);
    RkCameraSetFarClipPlane(cam, farPlane);
}

float RenderKit::getScreenAspectRatio() const { return float(width) / float(height); }

// The result points into the frame's own matrix and is not a copy, so it must not be kept across a
// shutdown, which destroys the frame.
RkV3d* RenderKit::getCameraPos() {
    if (!isInitializedFlag || !camera) return nullptr;
    RkFrame* frame = RkCameraGetFrame(camera);
    return frame ? &RkFrameGetMatrix(frame)->pos : nullptr;
}

RkV3d* RenderKit::getCameraDefaultPos() { return &defaultPos; }

void RenderKit::setCameraPos(const RkV3d* pos) {
    if (!isInitializedFlag || !camera || !pos) return;
    RkFrame* frame = RkCameraGetFrame(camera);
    if (!frame) return;
    RkMatrix* m = RkFrameGetMatrix(frame);
    const RkV3d yAxis{0.0f, 1.0f, 0.0f};
    // The matrix is replaced, not added to, so repeated calls do not pile up; any other rotation
    // set on the frame is lost.
    RkMatrixRotate(m, &yAxis, 180.0f, rkCOMBINEREPLACE);
    RkMatrixTranslate(m, pos, rkCOMBINEPOSTCONCAT);
    // The matrix was edited directly, so the frame has to be told before the attached camera
    // follows.
    RkFrameUpdateObjects(frame);
}

void RenderKit::addTemporaryRef(PyObject* object) {
    try {
        // The reference is taken only after the push succeeds, so a failed push has nothing to
        // undo. An object added twice holds two references, and both are released.
        temporaryRefs.push_back(object);
    } catch (const std::bad_alloc&) {
        return;
    }
    Py_INCREF(object);
}

void RenderKit::clearTemporaryRefs() {
    // What a release runs (a finaliser) may draw meanwhile: into the emptied
    // vector, while the one released is walked.
    std::vector<PyObject*> released;
    released.swap(temporaryRefs);
    for (PyObject* object : released) Py_DECREF(object);
    released.clear();
    // Hands the emptied vector back for its capacity, unless a finaliser has already recorded new
    // objects in the member.
    if (temporaryRefs.empty()) temporaryRefs.swap(released);
}

// The map does not own the holder, so the holder must drop out before it is freed. Recording it
// again replaces its release function.
bool RenderKit::holdToolkitObjects(PyObject* holder, ToolkitRelease release) {
    try {
        toolkitHolders[holder] = release;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

void RenderKit::dropToolkitObjects(PyObject* holder) { toolkitHolders.erase(holder); }

// size needs room for three ints: width, height and 32. Without a camera it receives 0, 0 and 32,
// and no file is written.
void RenderKit::grabScreen(char* fileName, int* size) {
    RkRaster* raster = camera ? RkCameraGetRaster(camera) : nullptr;
    if (size) {
        size[0] = raster ? RkRasterGetWidth(raster) : 0;
        size[1] = raster ? RkRasterGetHeight(raster) : 0;
        size[2] = 32;
    }
    if (!raster) return;
    RkImage* image = RkImageCreate(RkRasterGetWidth(raster), RkRasterGetHeight(raster), 32);
    if (!image) return;
    if (RkImageAllocatePixels(image)) {
        RkImageSetFromRaster(image, raster);
        RkImageWrite(image, fileName);
        RkImageFreePixels(image);
    }
    RkImageDestroy(image);
}

RkImage* RenderKit::rawImageWrite(RkImage* image, const char* fileName) {
    RkFile* file = RkFopen(fileName, "wb");
    if (!file) return nullptr;
    if (!image) {
        RkFclose(file);
        return nullptr;
    }
    // Writes the rows as they lie in memory, padding included and with no header: a stride of 1920
    // and 272 rows give 522240 bytes.
    RkFwrite(image->pixels, size_t(image->stride) * size_t(image->height), 1, file);
    RkFclose(file);
    return image;
}

void RenderKit::printDebugInfo(RkDebugType type, const char* message) {
    getInstance().doPrintDebugInfo(type, message);
}

void RenderKit::doPrintDebugInfo(RkDebugType type, const char* message) {
    // Messages of every type are counted, so the fourth message is the first that can reach the
    // log, and then only as an assert or an error.
    if (++debugCount < 4) return;
    if (type == rkDEBUGASSERT || type == rkDEBUGERROR) TN_LOG_ERROR("RK: %s\n", message);
}

// The module's clear and flip; the application's frame loop calls them too.
void vantor_rkClear() {
    static const RkRGBA clearColour = {0, 0, 0, 0};
    if (RkCameraClear(RenderKit::getInstance().camera, &clearColour, rkCAMERACLEARIMAGE | rkCAMERACLEARZ) ==
        nullptr) {
        TN_LOG_WARNING("WARNING: could not clear camera\n");
    }
}

RkCamera* RenderKit::showFrame() {
    // The wait comes before the lock, so a start or stop on another thread is not held up for a
    // whole frame. The camera is read under the lock, so it is either whole or null.
    sceDisplayWaitVblankStart();
    std::lock_guard<std::mutex> hold(displayMutex());
    return RkCameraShowRaster(camera, displayId, 0);
}

void vantor_flip_impl() {
    RenderKit& kit = RenderKit::getInstance();
    RkCamera* shown;
    VANTOR_BEGIN_ALLOW_THREADS
    shown = kit.showFrame();
    VANTOR_END_ALLOW_THREADS
    if (shown == nullptr) {
        TN_LOG_WARNING("WARNING: could not show raster\n");
    }
    // Done after the interpreter lock is held again, because dropping references needs it, and
    // also when the raster could not be shown.
    kit.clearTemporaryRefs();
}

}  // namespace vantor
