// The rendering service: starts and stops the rendering kit, owns the main
// camera and its rasters, and keeps the objects drawn in a frame alive until
// that frame has been shown.
#pragma once

#include <Python.h>

#include <map>
#include <vector>

#include "rk/rk.h"

namespace vantor {

class RenderKit {
public:
    static RenderKit& getInstance();
    virtual ~RenderKit();

    void init();
    void shutdown();
    bool isInitialized() const;

    int initGraphicService();
    void terminateGraphicService();
    int initImageFormats();
    int initRenderKitFilesystem();
    void terminateRenderKitFilesystem();
    void enableLogs(bool enable);

    // Camera helpers.
    void initDefaultCamera();
    void createCamera(RkCamera*& camera);
    void destroyCamera(RkCamera* camera);
    void initDefaultCameraGeometry(RkCamera* camera);
    float getScreenAspectRatio() const;
    RkV3d* getCameraPos();
    RkV3d* getCameraDefaultPos();
    void setCameraPos(const RkV3d* pos);

    // Waits for the vertical blank, then shows the main camera's frame (null
    // when it cannot be shown). Other threads may flip, stop and start the
    // kit meanwhile; the interpreter lock is not needed.
    RkCamera* showFrame();

    // Frame references: released by clearTemporaryRefs after the frame is shown.
    void addTemporaryRef(PyObject* object);
    void clearTemporaryRefs();

    // Script objects that hold 2D toolkit objects, recorded until they drop
    // out (when freed). The toolkit frees all of those objects at every stop
    // of the kit: each holder's release function runs first and must leave
    // it holding none (nor call back into scripts, nor record or drop a
    // holder). false (MemoryError set) when the holder cannot be recorded.
    typedef void (*ToolkitRelease)(PyObject* holder);
    bool holdToolkitObjects(PyObject* holder, ToolkitRelease release);
    void dropToolkitObjects(PyObject* holder);
    // Counts the kit's stops: an object made under one count that meets
    // another knows the kit it was made with is gone.
    unsigned getGeneration() const { return generation; }

    void grabScreen(char* fileName, int* size);
    static RkImage* rawImageWrite(RkImage* image, const char* fileName);

    static void printDebugInfo(RkDebugType type, const char* message);
    void doPrintDebugInfo(RkDebugType type, const char* message);

    int width;
    int height;
    int depth;
    float fov;
    RkCamera* camera;
    void* displayId;
    RkV2d viewWindow;
    float distance;
    float nearPlane;
    float farPlane;
    bool logs;
    RkV3d defaultPos;
    int debugCount;
    RkRaster* cameraRaster;
    RkRaster* zRaster;
    // Strong references; the vector keeps its room from frame to frame.
    std::vector<PyObject*> temporaryRefs;

protected:
    RenderKit();
    virtual int doInit();
    virtual void doShutdown();

private:
    static bool isInitializedFlag;
    std::map<PyObject*, ToolkitRelease> toolkitHolders;
    unsigned generation = 0;
};

// Clears the main camera to black.
void vantor_rkClear();
// Shows the main camera's frame at the next vertical blank, then releases
// the objects drawn in it.
void vantor_flip_impl();

}  // namespace vantor
