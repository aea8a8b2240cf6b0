// Module functions: full-screen movies.
#include "video/VideoModule.h"

#include "psp/video/VantorPyVideoPsp.h"

namespace vantor {

namespace {

PyObject* vantor_playVideo(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"path", "loop", nullptr};
    const char* path = nullptr;
    int loop = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|i", const_cast<char**>(keywords), &path, &loop)) {
        return nullptr;
    }
    // The movie runs on this thread; the interpreter waits meanwhile.
    Py_BEGIN_ALLOW_THREADS
    playVideo(path, loop != 0);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* vantor_setVideoVolume(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"volume", nullptr};
    float volume = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "f", const_cast<char**>(keywords), &volume)) {
        return nullptr;
    }
    setVideoVolume(volume);
    Py_RETURN_NONE;
}

PyObject* vantor_getVideoVolume(PyObject*, PyObject*) { return PyFloat_FromDouble(getVideoVolume()); }

#define KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_VARARGS | METH_KEYWORDS

PyMethodDef videoMethods[] = {
    {"playVideo", KW(vantor_playVideo), nullptr},
    {"setVideoVolume", KW(vantor_setVideoVolume), nullptr},
    {"getVideoVolume", vantor_getVideoVolume, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW

}  // namespace

const ModulePart kVideoPart = {videoMethods, nullptr};

}  // namespace vantor
