// "_vantortest": a built-in module for the script tests only, registered
// when VANTOR_TEST_HOOKS is 1. It reads the shown frame and sets the pad.
#include "testhooks/VantorTestModule.h"

#include <Python.h>

#include "pspcontrol/control.h"
#include "pspcontrol/control_ctrl.h"
#include "pspcontrol/control_display.h"
#include "pspcontrol/control_mpeg.h"
#include "pspcontrol/control_utility.h"
#include "lib/PythonHost.h"
#include "lib/python/Binding.h"
#include "lib/devtools/PythonDiagnostics.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Image.h"
#include "lib/profile/SaveDataManager.h"
#include "rk/rkcamera.h"
#include "rk/rkdriver.h"
#include "rk/rkframe.h"
#include "rk/rkim3d.h"
#include "rk/rkim3dreplay.h"
#include "rk/rkptank.h"
#include "rk/rkrenderstate.h"

namespace vantor {

namespace {

// (width, height, serial, bytes): the last shown frame as RGBA rows.
PyObject* test_frame(PyObject*, PyObject*)
{
    psp::control::Frame frame = psp::control::shownFrame();
    PyObject* pixels = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(frame.pixels.data()),
                                                 static_cast<Py_ssize_t>(frame.pixels.size() * 4));
    if (pixels == nullptr) {
        return nullptr;
    }
    return Py_BuildValue("(iiKN)", frame.width, frame.height, static_cast<unsigned long long>(frame.serial), pixels);
}

// (r, g, b) of one pixel of the shown frame; row 0 is the top.
PyObject* test_pixel(PyObject*, PyObject* args)
{
    int x = 0;
    int y = 0;
    if (!PyArg_ParseTuple(args, "ii:pixel", &x, &y)) {
        return nullptr;
    }
    psp::control::Frame frame = psp::control::shownFrame();
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
        PyErr_SetString(PyExc_IndexError, "no such pixel in the shown frame");
        return nullptr;
    }
    unsigned p = frame.at(x, y);
    return Py_BuildValue("(iii)", p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
}

PyObject* test_setPad(PyObject*, PyObject* args)
{
    unsigned int buttons = 0;
    int lx = 128;
    int ly = 128;
    if (!PyArg_ParseTuple(args, "I|ii:setPad", &buttons, &lx, &ly)) {
        return nullptr;
    }
    psp::control::setPad(buttons, lx, ly);
    Py_RETURN_NONE;
}

PyObject* test_clearPad(PyObject*, PyObject*)
{
    psp::control::clearPad();
    Py_RETURN_NONE;
}

// A hook's one switch, on by default: parses `on` and hands it to `set`.
PyObject* setSwitch(PyObject* args, const char* format, void (*set)(bool on))
{
    int on = 1;
    if (!PyArg_ParseTuple(args, format, &on)) {
        return nullptr;
    }
    set(on != 0);
    Py_RETURN_NONE;
}

// fullTeardown(on): the interpreter is torn down at the end even when
// nothing in the teardown could be seen, or only then (the default, off).
PyObject* test_fullTeardown(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:fullTeardown", [](bool on) { vantor::setFullTeardown(on); });
}

// keepStrips(on): whole images draw again from their kept strips (the
// default), or every time the plain way.
PyObject* test_keepStrips(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:keepStrips", [](bool on) { image_setKeepStrips(on); });
}

// placeByAxis(on): images drawn from kept strips take their position by
// axis where the transforms allow it (the default), or work it out.
PyObject* test_placeByAxis(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:placeByAxis", [](bool on) { image_setPlaceByAxis(on); });
}

// markDepths(on): depths that draws without a depth test write are
// marked and written when read (the default), or written at once.
PyObject* test_markDepths(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:markDepths", [](bool on) { RkCameraSetDepthMarks(on); });
}

PyObject* test_powerLockCount(PyObject*, PyObject*)
{
    return PyLong_FromLong(psp::control::powerLockCount());
}

PyObject* test_pacedMoves(PyObject*, PyObject*)
{
    return PyLong_FromUnsignedLongLong(psp::control::pacedClockMoves());
}

// inject(function, code, count=1, match=""): the next calls fail with code.
PyObject* test_inject(PyObject*, PyObject* args)
{
    const char* function = nullptr;
    unsigned int code = 0;
    int count = 1;
    const char* match = "";
    if (!PyArg_ParseTuple(args, "sI|is", &function, &code, &count, &match)) {
        return nullptr;
    }
    psp::control::inject(function, static_cast<int>(code), count, match);
    Py_RETURN_NONE;
}

// busy(function, milliseconds, count=1, match=""): the next calls first run
// that long, as on a slow machine.
PyObject* test_busy(PyObject*, PyObject* args)
{
    const char* function = nullptr;
    int milliseconds = 0;
    int count = 1;
    const char* match = "";
    if (!PyArg_ParseTuple(args, "si|is", &function, &milliseconds, &count, &match)) {
        return nullptr;
    }
    psp::control::injectBusy(function, milliseconds, count, match);
    Py_RETURN_NONE;
}

// One line of the events language ("ms-out", "ms-in" ...), waited for.
PyObject* test_event(PyObject*, PyObject* args)
{
    const char* line = nullptr;
    if (!PyArg_ParseTuple(args, "s", &line)) {
        return nullptr;
    }
    psp::control::Ticket ticket = psp::control::injectEvent(line);
    bool done = true;
    VANTOR_BEGIN_ALLOW_THREADS
    done = psp::control::wait(ticket);
    VANTOR_END_ALLOW_THREADS
    return PyBool_FromLong(done);
}

PyObject* test_answerDialog(PyObject*, PyObject* args)
{
    const char* answer = nullptr;
    if (!PyArg_ParseTuple(args, "s", &answer)) {
        return nullptr;
    }
    psp::control::answerDialog(answer);
    Py_RETURN_NONE;
}

// The save-data manager's diagnostics, which nothing else calls.
PyObject* test_saveDataDiagnostics(PyObject*, PyObject*)
{
    const SaveDataManager* manager = SaveDataManager::getInstance();
    manager->show_list_files_result();
    manager->show_userId_list();
    manager->show_freeSize();
    Py_RETURN_NONE;
}

// Prints the free lists of lists, dicts and tuples; the float record.
PyObject* test_freeLists(PyObject*, PyObject*)
{
    PyListExt_PrintFreeLists();
    PyDictExt_PrintFreeLists();
    PyTuplesExt_PrintFreeLists();
    FloatFreeListInfo floats = {};
    PyFloatExt_GetFreeLists(&floats);
    return Py_BuildValue("(iiiii)", floats.nbFloats, floats.nbFreeFloats, floats.nbBlocks, floats.nbBlocksTotallyFree,
                         floats.blockSize);
}

PyObject* test_allocatedSize(PyObject*, PyObject*) { return PyLong_FromLong(PyExt_GetPythonAllocatedSize()); }

// Draws that repeat drawn again from what they computed (on, the default)
// or plainly.
PyObject* test_replays(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:replays", [](bool on) { RkIm3DReplaySetEnabled(on ? TRUE : FALSE); });
}

// cull(on): drawables wholly outside the view are left out and a label
// drawn again where it was keeps its place, and whether it was left out
// (the default), or everything is drawn and placed anew.
PyObject* test_cull(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:cull", [](bool on) { RkIm3DSetCulling(on ? TRUE : FALSE); });
}

// keepLabelAnchors(on): a label drawn from the same place takes the anchor
// it worked out last (the default), or works it out each time.
PyObject* test_keepLabelAnchors(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:keepLabelAnchors", [](bool on) { label_setKeepAnchors(on); });
}

// shareStripTransforms(on): a kept strip's cull test and draw share one
// transform (the default), or each makes its own.
PyObject* test_shareStripTransforms(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:shareStripTransforms", [](bool on) { RkIm3DShareStripTransform(on ? TRUE : FALSE); });
}

// rectsByAxis(on): a kept strip's rectangle filled from the columns and
// rows its x and y gave before (the default), or set up each time.
PyObject* test_rectsByAxis(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:rectsByAxis", [](bool on) { RkIm3DRectsByAxis(on ? TRUE : FALSE); });
}

// plainLoops(on): everything drawn through the rasteriser's plain
// per-pixel loops, the reference of its other paths; off (the default):
// through the fastest.
PyObject* test_plainLoops(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:plainLoops", [](bool on) { RkRenderStateSetPlainLoops(on ? TRUE : FALSE); });
}

// keepUploads(on): a camera update leaves out a matrix upload that would
// send what it holds already (the default), or uploads every time.
PyObject* test_keepUploads(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:keepUploads", [](bool on) { RkPspSetKeptUploads(on ? TRUE : FALSE); });
}

// trustChanges(on): unchanged change numbers of cameras, frames and the 2D
// toolkit's transform tell that what they number is unchanged (the
// default), or it is compared bit by bit each time.
PyObject* test_trustChanges(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:trustChanges", [](bool on) { RkSetChangesTrusted(on ? TRUE : FALSE); });
}

// pointTables(mode): particles' points set up from tables made for the
// camera at every count (2), where they are many (1, the default), or
// never (0).
PyObject* test_pointTables(PyObject*, PyObject* args)
{
    int mode = 1;
    if (!PyArg_ParseTuple(args, "i:pointTables", &mode)) {
        return nullptr;
    }
    RkPTankSetPointTables(mode);
    Py_RETURN_NONE;
}

// holdCodec(on): the codec library's opening waits while held (a minute
// at most), as on a slow disk.
PyObject* test_holdCodec(PyObject*, PyObject* args)
{
    return setSwitch(args, "p:holdCodec", [](bool on) { psp::control::holdCodecOpening(on); });
}

PyObject* test_openCodec(PyObject*, PyObject*)
{
    VANTOR_BEGIN_ALLOW_THREADS
    psp::control::openCodec();
    VANTOR_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* test_codecOpen(PyObject*, PyObject*) { return PyBool_FromLong(psp::control::codecOpen()); }

PyObject* test_demuxerOpens(PyObject*, PyObject*) { return PyLong_FromLong(psp::control::atracDemuxerOpens()); }

// callCount(function): the calls of a console function so far.
PyObject* test_callCount(PyObject*, PyObject* args)
{
    const char* function = nullptr;
    if (!PyArg_ParseTuple(args, "s:callCount", &function)) {
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(psp::control::callCount(function));
}

PyMethodDef testMethods[] = {
    {"frame", test_frame, METH_NOARGS, "(width, height, serial, rgba bytes) of the shown frame."},
    {"pixel", test_pixel, METH_VARARGS, "(r, g, b) of a pixel of the shown frame."},
    {"setPad", test_setPad, METH_VARARGS, "setPad(buttons, lx=128, ly=128): the controller's state."},
    {"clearPad", test_clearPad, METH_NOARGS, "Gives the controller back to its other sources."},
    {"powerLockCount", test_powerLockCount, METH_NOARGS, "Holders of the system power lock."},
    {"fullTeardown", test_fullTeardown, METH_VARARGS, "fullTeardown(on): the interpreter always torn down at the end."},
    {"keepStrips", test_keepStrips, METH_VARARGS, "keepStrips(on): images draw from kept strips, or plainly."},
    {"placeByAxis", test_placeByAxis, METH_VARARGS, "placeByAxis(on): kept strips placed by axis, or worked out."},
    {"markDepths", test_markDepths, METH_VARARGS, "markDepths(on): untested depths marked until read, or written."},
    {"pacedMoves", test_pacedMoves, METH_NOARGS, "Moves of game time made at the wall clock's pace so far."},
    {"inject", test_inject, METH_VARARGS, "inject(function, code, count=1, match=''): calls fail."},
    {"busy", test_busy, METH_VARARGS, "busy(function, milliseconds, count=1, match=''): calls first run that long."},
    {"event", test_event, METH_VARARGS, "event(line): a system event, waited for."},
    {"answerDialog", test_answerDialog, METH_VARARGS, "answerDialog(text): the next dialog's answer."},
    {"saveDataDiagnostics", test_saveDataDiagnostics, METH_NOARGS, "Logs the save-data manager's diagnostics."},
    {"freeLists", test_freeLists, METH_NOARGS, "Prints the free lists; the float free-list record."},
    {"allocatedSize", test_allocatedSize, METH_NOARGS, "Bytes of the interpreter's small blocks in use."},
    {"replays", test_replays, METH_VARARGS, "replays(on): repeated draws from what they computed, or drawn plainly."},
    {"rectsByAxis", test_rectsByAxis, METH_VARARGS, "rectsByAxis(on): strip rectangles filled by axis, or set up."},
    {"plainLoops", test_plainLoops, METH_VARARGS, "plainLoops(on): drawn through the plain per-pixel loops alone."},
    {"cull", test_cull, METH_VARARGS, "cull(on): drawables wholly outside the view left out, or drawn."},
    {"keepLabelAnchors", test_keepLabelAnchors, METH_VARARGS,
     "keepLabelAnchors(on): labels take their last anchor while unmoved, or work it out anew."},
    {"shareStripTransforms", test_shareStripTransforms, METH_VARARGS,
     "shareStripTransforms(on): a kept strip's cull test and draw share a transform, or make their own."},
    {"keepUploads", test_keepUploads, METH_VARARGS,
     "keepUploads(on): camera updates leave out uploads of what they hold, or upload every time."},
    {"trustChanges", test_trustChanges, METH_VARARGS,
     "trustChanges(on): unchanged change numbers tell unchanged state, or the state is compared each time."},
    {"pointTables", test_pointTables, METH_VARARGS, "pointTables(mode): points from tables always (2), or never (0)."},
    {"holdCodec", test_holdCodec, METH_VARARGS, "holdCodec(on): the codec library's opening waits while held."},
    {"openCodec", test_openCodec, METH_NOARGS, "Opens the codec library now, on this thread."},
    {"codecOpen", test_codecOpen, METH_NOARGS, "Whether the codec library is open."},
    {"demuxerOpens", test_demuxerOpens, METH_NOARGS, "Times the music decoder opened a file's demuxer."},
    {"callCount", test_callCount, METH_VARARGS, "callCount(function): the calls of a console function so far."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef testModule = {
    PyModuleDef_HEAD_INIT, "_vantortest", nullptr, -1, testMethods, nullptr, nullptr, nullptr, nullptr,
};

PyObject* initTestModule()
{
    return PyModule_Create(&testModule);
}

}  // namespace

int registerTestModule()
{
    if (psp::control::setting("VANTOR_TEST_HOOKS", "") != "1") {
        return 0;
    }
    return addBuiltinModule("_vantortest", initTestModule);
}

}  // namespace vantor
