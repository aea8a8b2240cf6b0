// Module functions: full-screen movies.
#include "lib/video/VideoModule.h"

#include "lib/python/Binding.h"
#include "lib/video/Video.h"

namespace vantor {

namespace {

// The path points into a string kept alive by args, so it stays valid while the interpreter lock
// is released.
PyObject* vantor_playVideo(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"path", "loop", nullptr};
    const char* path = nullptr;
    int loop = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|i", const_cast<char**>(keywords), &path, &loop)) {
        return nullptr;
    }
    // The movie runs on this thread; the interpreter waits meanwhile.
    VANTOR_BEGIN_ALLOW_THREADS
    playVideo(path, loop != 0);
    // The lock has to be held again before None is returned, since that touches Python objects.
    VANTOR_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* vantor_setVideoVolume(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"volume", nullptr};
    float volume = 0.0f;
    // The volume is required; without it the call raises TypeError and the setting stays
    // unchanged.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "f", const_cast<char**>(keywords), &volume)) {
        return nullptr;
    }
    setVideoVolume(volume);
    Py_RETURN_NONE;
}

// The float is widened to a double, so a stored 0.1 reads back as about 0.10000000149.
PyObject* vantor_getVideoVolume(PyObject*, PyObject*) { return PyFloat_FromDouble(getVideoVolume()); }

PyMethodDef videoMethods[] = {
    {"playVideo", KW(vantor_playVideo), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"setVideoVolume", KW(vantor_setVideoVolume), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"getVideoVolume", vantor_getVideoVolume, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// is otherwise local to its file.
const ModulePart kVideoPart = {videoMethods, nullptr};

}  // namespace vantor
