// The script type vantor.Sound.
#include <Python.h>
#include <structmember.h>

#include <cstring>
#include <utility>

#include "lib/python/Binding.h"
#include "lib/sound/Sound.h"

namespace vantor {

namespace {

// Raised in sound_new as soon as the object exists and lowered in sound_dealloc, so a construction
// that fails midway still balances.
int liveSoundCount = 0;  // under the interpreter's lock

// Deletes a sound no script reaches any more; the wait for its voices to
// stop is made without the interpreter lock.
void releaseImpl(SoundImpl* impl)
{
    if (impl != nullptr) {
        unlocked([impl] { impl->stopPlaying(); });
        delete impl;
    }
}

PyObject* sound_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwds*/)
{
    Sound* self = reinterpret_cast<Sound*>(type->tp_alloc(type, 0));
    if (self == nullptr) {
        return nullptr;
    }
    ++liveSoundCount;
    self->impl = nullptr;
    self->path = PyUnicode_FromString("");
    if (self->path == nullptr) {
        // This runs sound_dealloc, which lowers the count again and copes with both fields being
        // null.
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(self);
}

int sound_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    Sound* self = reinterpret_cast<Sound*>(object);
    PyObject* path = nullptr;
    if (kwds != nullptr && PyDict_Size(kwds) > 0) {
        PyErr_SetString(PyExc_TypeError, "Sound() takes no keyword arguments");
        return -1;
    }
    if (!PyArg_ParseTuple(args, "O!", &PyUnicode_Type, &path)) {
        return -1;
    }
    // text points into path, which args holds for the whole call, so it can still be printed below
    // after releaseImpl has let other threads run.
    const char* text = pathArgument(path, "Sound() argument must be str");
    if (text == nullptr) {
        return -1;
    }
    Py_INCREF(path);
    Py_XSETREF(self->path, path);
    // A second __init__ replaces the sound loaded before.
    SoundImpl* fresh = newSoundImpl();
    const int loaded = fresh->load(text);
    // The fresh sound takes its place before the old one is released, because the release gives up
    // the interpreter lock and another thread may look at self meanwhile. A sound that failed to
    // load is put in place too.
    releaseImpl(std::exchange(self->impl, fresh));
    if (loaded != 0) {
        PyErr_Format(PyExc_IOError, "Couldn't open sound file %s", text);
        return -1;
    }
    return 0;
}

void sound_dealloc(PyObject* object)
{
    Sound* self = reinterpret_cast<Sound*>(object);
    releaseImpl(std::exchange(self->impl, nullptr));
    Py_XDECREF(self->path);
    // Lowered only after the wait, so liveSounds still counts a sound whose voices are being
    // stopped.
    --liveSoundCount;
    Py_TYPE(object)->tp_free(object);
}

// Scripts get no setter, so path changes only through sound_init; sound_new has already filled it,
// so it is not null before __init__ either.
PyObject* sound_getPath(PyObject* object, void* /*closure*/)
{
    Sound* self = reinterpret_cast<Sound*>(object);
    Py_INCREF(self->path);
    return self->path;
}

PyMethodDef sound_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef sound_members[] = {
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef sound_getseters[] = {
    {"path", sound_getPath, nullptr, "path of the sound", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

int liveSounds()
{
    return liveSoundCount;
}

PyTypeObject vantor_sound_type = [] {
    PyTypeObject t = makeTypeObject("vantor.Sound", sizeof(Sound), "Sound object",
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_new = sound_new;
    t.tp_init = sound_init;
    t.tp_dealloc = sound_dealloc;
    t.tp_methods = sound_methods;
    t.tp_members = sound_members;
    t.tp_getset = sound_getseters;
    return t;
}();

}  // namespace vantor
