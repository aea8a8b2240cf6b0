// vantor.Anim2d: construction from a reel file, update and drawing.
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "lib/graphics/Anim2d.h"
#include "lib/graphics/RenderKit.h"
#include "lib/python/Binding.h"
#include "psp/Frame.h"
#include "psp/PspTarnelLog.h"
#include "toolkit2d/tk2dreel.h"

namespace vantor {

int WinWidth = 400;
int WinHeight = 224;

namespace {

// The Reel chunk.
const RkUInt32 kReelChunk = 0x1B1;

// Fails the construction with IOError: the reason and the file name.
int fail(const char* reason, const char* name)
{
    PyErr_Format(PyExc_IOError, "%s: %s", reason, name);
    return -1;
}

// The reel being read: the toolkit's messages meanwhile (an outline that
// does not fill as it says) are logged under its name.
const char* reading = nullptr;

void logReelMessage(RkDebugType, const RkChar* message)
{
    TN_LOG_AS_("Anim2d", 0, "TARNEL WARNING: ", "%s: %s", reading, message);
}

Tk2dReel* readStream(RkStream* stream, const char* name)
{
    reading = name;
    RkDebugHandler before = RkDebugSetHandler(logReelMessage);
    Tk2dReel* reel = Tk2dReelStreamRead(nullptr, stream);
    RkDebugSetHandler(before);
    reading = nullptr;
    return reel;
}

Tk2dReel* readReel(const char* name)
{
    RkStream* stream = RkStreamOpen(rkSTREAMFILENAME, rkSTREAMREAD, name);
    // Later image and texture reads by bare name look beside the reel.
    std::string path(name);
    size_t slash = path.rfind('/');
    RkImageSetPath(slash == std::string::npos ? "" : path.substr(0, slash + 1).c_str());
    if (stream == nullptr) {
        fail("Can't open animation file", name);
        return nullptr;
    }
    RkChunkHeaderInfo info{};
    if (RkStreamReadChunkHeaderInfo(stream, &info) == nullptr || info.type != kReelChunk) {
        RkStreamClose(stream, nullptr);
        fail("No Reel animation in file", name);
        return nullptr;
    }
    Tk2dReel* reel = readStream(stream, name);
    RkStreamClose(stream, nullptr);
    if (reel == nullptr) {
        fail("Can't read the Reel animation of file", name);
    }
    return reel;
}

// Scales and moves the scene so that the reel's box fits, centred, into the
// window at the current layer depth.
void fitScene(Anim2d* self)
{
    RkV2d xstep{};
    RkV2d ystep{};
    RkV2d origin{};
    Tk2dDeviceGetStep(&xstep, &ystep, &origin);
    self->scene = Tk2dReelGetScene(self->reel);
    const RkReal* box = Tk2dReelGetBBox(self->reel);
    float w = box[2];
    float h = box[3];
    float scale = std::min(WinHeight * (ystep.x + ystep.y) / h, WinWidth * (xstep.x + xstep.y) / w);
    float tx = (WinWidth * xstep.x / scale - w) / 2.0f;
    float ty = h + (WinHeight * ystep.y / scale - h) / 2.0f;
    Tk2dObjectMTMScale(self->scene, scale, scale);
    Tk2dObjectMTMTranslate(self->scene, tx, ty);
    Tk2dSceneUpdateLTM(self->scene);
    Tk2dCTMSetIdentity();
    Tk2dObjectMTMChanged(self->scene);
}

// The reel (and the scene it owns) goes with the kit: the animation then
// neither moves nor draws until __init__ reads it again.
void releaseReel(PyObject* object)
{
    Anim2d* self = reinterpret_cast<Anim2d*>(object);
    if (self->reel != nullptr) {
        Tk2dReelDestroy(self->reel);
        self->reel = nullptr;
        self->scene = nullptr;
    }
}

int anim2d_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    Anim2d* self = reinterpret_cast<Anim2d*>(object);
    const char* name = nullptr;
    float z = 1.0f;
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        PyErr_SetString(PyExc_TypeError, "vantor.Anim2d takes no keyword arguments");
        return -1;
    }
    if (!PyArg_ParseTuple(args, "s|f", &name, &z)) {
        return -1;
    }
    releaseReel(object);
    self->z = z;
    self->speed = 1.0f;
    // The reel's shapes are built at the current layer depth: make it the
    // animation's own, not whatever was drawn or made last (a label's).
    Tk2dDeviceSetLayerDepth(self->z);
    self->reel = readReel(name);
    if (self->reel == nullptr) {
        return -1;
    }
    if (!RenderKit::getInstance().holdToolkitObjects(object, releaseReel)) {
        releaseReel(object);
        return -1;
    }
    fitScene(self);
    return 0;
}

void anim2d_dealloc(PyObject* object)
{
    RenderKit::getInstance().dropToolkitObjects(object);
    releaseReel(object);
    Py_TYPE(object)->tp_free(object);
}

PyObject* anim2d_update(PyObject* object, PyObject*)
{
    Anim2d* self = reinterpret_cast<Anim2d*>(object);
    if (self->reel != nullptr) {
        Tk2dReelAddDeltaTime(self->reel, frame_getLastFrameDuration() * self->speed);
        Tk2dReelUpdateAnimations(self->reel);
        Tk2dReelProcessMessages(self->reel);
    }
    Py_RETURN_NONE;
}

PyObject* anim2d_render(PyObject* object, PyObject*)
{
    Anim2d* self = reinterpret_cast<Anim2d*>(object);
    if (self->reel == nullptr) {
        Py_RETURN_NONE;
    }
    Tk2dDeviceSetLayerDepth(self->z);
    Tk2dObjectMTMChanged(self->scene);
    Tk2dCTMPush();
    Tk2dReelRender(self->reel);
    Tk2dCTMPop();
    RenderKit::getInstance().addTemporaryRef(object);
    Py_RETURN_NONE;
}

PyMethodDef anim2dMethods[] = {
    {"update", anim2d_update, METH_NOARGS, "Updates Anim"},
    {"render", anim2d_render, METH_NOARGS, "Renders Anim"},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef anim2dMembers[] = {
    {"speed", T_FLOAT, offsetof(Anim2d, speed), 0, "Animation Speed"},
    {"z", T_FLOAT, offsetof(Anim2d, z), 0, "Animation Depth"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeAnim2dType()
{
    PyTypeObject type =
        makeTypeObject("vantor.Anim2d", sizeof(Anim2d), "Anim2d object", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_new = PyType_GenericNew;
    type.tp_init = anim2d_init;
    type.tp_dealloc = anim2d_dealloc;
    type.tp_methods = anim2dMethods;
    type.tp_members = anim2dMembers;
    return type;
}

}  // namespace

PyTypeObject vantor_anim2d_type = makeAnim2dType();

}  // namespace vantor
