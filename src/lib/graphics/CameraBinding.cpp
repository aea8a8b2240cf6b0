// Script type vantor.Camera.
#include <Python.h>

#include <cstddef>

#include "lib/graphics/Camera.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/RenderKit.h"
#include "lib/graphics/floatattribute_internal.h"
#include "lib/python/Binding.h"

namespace vantor {

// Needs a non-null camera: camera_init calls this after storing one, and camera_set checks first.
void Camera::reComputeCameraGeometry()
{
    // Starting again from the default makes the result depend on the six fields alone: rotateX set
    // to 10 and then to 20 gives a turn of 20, not 30.
    RenderKit::getInstance().initDefaultCameraGeometry(camera);
    RkFrame* frame = RkCameraGetFrame(camera);
    if (frame == nullptr) {
        return;
    }
    static const RkV3d xAxis = {1.0f, 0.0f, 0.0f};
    static const RkV3d yAxis = {0.0f, 1.0f, 0.0f};
    static const RkV3d zAxis = {0.0f, 0.0f, 1.0f};
    // Each pre-concatenated turn acts in the frame's already turned space, so the order matters:
    // swapping two of these calls can give another view for the same angles.
    RkFrameRotate(frame, &zAxis, rotateZ, rkCOMBINEPRECONCAT);
    RkFrameRotate(frame, &xAxis, rotateX, rkCOMBINEPRECONCAT);
    RkFrameRotate(frame, &yAxis, rotateY, rkCOMBINEPRECONCAT);
    const RkV3d translation = {translateX, translateY, translateZ};
    // Post-concatenation applies the move after the turns, so translateX shifts along the world's
    // x axis even when rotateY has turned the camera.
    RkFrameTranslate(frame, &translation, rkCOMBINEPOSTCONCAT);
    RkCameraSetFrame(camera, frame);
}

// A non-null pointer is not enough: the kit must also be running, have its raster and still be in
// the generation that camera_init stored. On null the Python error is set, so a caller only has to
// pass the failure on.
RkCamera* Camera::usableCamera()
{
    RenderKit& kit = RenderKit::getInstance();
    // By generation, not by raster: the next kit's rasters may have the
    // addresses of the stopped kit's ones.
    if (camera == nullptr || !kit.isInitialized() || kit.cameraRaster == nullptr ||
        generation != kit.getGeneration()) {
        PyErr_SetString(PyExc_RuntimeError, "The camera's render kit was shut down");
        return nullptr;
    }
    return camera;
}

namespace {

Camera* asCamera(PyObject* object)
{
    return reinterpret_cast<Camera*>(object);
}

int camera_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"rotateX", "rotateY", "rotateZ", "translateX", "translateY", "translateZ",
                                     nullptr};
    Camera* self = asCamera(object);
    // Parsed into locals, so bad arguments leave an already built camera and its fields untouched;
    // omitted ones count as 0.
    float values[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ffffff", const_cast<char**>(keywords), &values[0], &values[1],
                                     &values[2], &values[3], &values[4], &values[5])) {
        return -1;
    }
    RenderKit& kit = RenderKit::getInstance();
    if (!kit.isInitialized() || kit.camera == nullptr || kit.cameraRaster == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Can't create a camera: the render kit is not started");
        return -1;
    }
    // Starts at null so that the test after createCamera can detect a failure.
    RkCamera* camera = nullptr;
    kit.createCamera(camera);
    if (camera == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Can't create a camera: the render kit made none");
        return -1;
    }
    // On a repeated __init__ the old camera goes only once its replacement exists, so a failed
    // creation keeps the old one.
    if (self->camera != nullptr) {
        kit.destroyCamera(self->camera);
    }
    self->camera = camera;
    self->generation = kit.getGeneration();
    self->rotateX = values[0];
    self->rotateY = values[1];
    self->rotateZ = values[2];
    self->translateX = values[3];
    self->translateY = values[4];
    self->translateZ = values[5];
    // Runs last because it reads the camera and the six fields stored above.
    self->reComputeCameraGeometry();
    return 0;
}

void camera_dealloc(PyObject* object)
{
    Camera* self = asCamera(object);
    // Null when __init__ never succeeded, as PyType_GenericNew hands out zeroed memory.
    if (self->camera != nullptr) {
        RenderKit::getInstance().destroyCamera(self->camera);
    }
    Py_TYPE(object)->tp_free(object);
}

// One attribute: its field and the letter its delete error names.
struct CameraField {
    size_t offset;
    const char* axis;
};

// closure() picks entries by position, so this order must match the indices in cameraGetSet.
const CameraField kFields[] = {
    {offsetof(Camera, rotateX), "x"},    {offsetof(Camera, rotateY), "y"},    {offsetof(Camera, rotateZ), "z"},
    {offsetof(Camera, translateX), "x"}, {offsetof(Camera, translateY), "y"}, {offsetof(Camera, translateZ), "z"},
};

PyObject* camera_get(PyObject* object, void* closure)
{
    return PyFloat_FromDouble(floatAt(object, static_cast<const CameraField*>(closure)->offset));
}

int camera_set(PyObject* object, PyObject* value, void* closure)
{
    const CameraField* field = static_cast<const CameraField*>(closure);
    if (storeFloat(object, field->offset, value, field->axis,
                   "Expected a float value to set particles system y position.", nullptr) < 0) {
        return -1;
    }
    Camera* self = asCamera(object);
    // Before __init__ has made a camera the value is merely stored, and a later successful
    // __init__ overwrites it. Afterwards each assignment rebuilds the whole geometry.
    if (self->camera != nullptr) {
        self->reComputeCameraGeometry();
    }
    return 0;
}

void* closure(int index)
{
    return const_cast<CameraField*>(&kFields[index]);
}

PyGetSetDef cameraGetSet[] = {
    {"rotateX", camera_get, camera_set, "x rotation on camera", closure(0)},
    {"rotateY", camera_get, camera_set, "y rotation on camera", closure(1)},
    {"rotateZ", camera_get, camera_set, "z rotation on camera", closure(2)},
    {"translateX", camera_get, camera_set, "x translation on camera", closure(3)},
    {"translateY", camera_get, camera_set, "y translation on camera", closure(4)},
    {"translateZ", camera_get, camera_set, "z translation on camera", closure(5)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Without Py_TPFLAGS_BASETYPE scripts cannot derive from Camera.
PyTypeObject vantor_camera_type = [] {
    PyTypeObject type = makeTypeObject("vantor.Camera", sizeof(Camera), "Camera object", Py_TPFLAGS_DEFAULT);
    type.tp_new = PyType_GenericNew;
    type.tp_init = camera_init;
    type.tp_dealloc = camera_dealloc;
    type.tp_getset = cameraGetSet;
    return type;
}();

}  // namespace vantor
