// The script type vantor.Application and its frame loop. Engine thread only,
// except freezeMainLoop, which the callback thread writes.
#pragma once

#include <Python.h>

#include <atomic>
#include <map>

namespace vantor {

// Input state -> key mask -> callback (owned references).
typedef std::map<int, std::map<long, PyObject*>> BindingMaps;

struct Application {
    PyObject_HEAD
    PyObject* currentSubApplication;
    PyObject* nextSubApplication;
    PyObject* skin;
    PyObject* pitch;
    bool needsEnter;
    bool osdNeedsRefresh;
    bool showOsd;
    BindingMaps* bindings;
    BindingMaps* savedBindings;
    // Counted in instanceCount (set once init got past the binding maps).
    bool counted;

    static PyObject* stringOsdClass;
    static PyObject* mediaBankClass;
    static int instanceCount;
    static bool gcCollectAfterSubAppEnd;
    static std::atomic<bool> freezeMainLoop;

    int application_initImpl(PyObject* skinDict);

    // Frame loop: 1 go on, 0 done, negative error (exception set), other
    // values passed through from afterSubUpdate.
    int mainLoop();
    int doUpdate();
    int updateSubApps();
    bool deleteCurrentSubApplication();
    bool fakeCurrentFrame();
    int checkSpecialKeys();
    PyObject* getStringOsdInstance();
    bool setNextSubApplicationImpl(PyObject* object);
    // False with RuntimeError set when __init__ never ran.
    bool checkInitialized();

    // Key bindings, media and sound.
    bool updateInputs();
    void clearBindings(bool keepOld);
    void disableBindings();
    void restoreBindings();
    void resetBindingsMap();
    PyObject* getMediaImpl(PyObject* slot, PyObject* forceLoad);
};

extern PyTypeObject vantor_application_type;

// Gives the type its method table; before the type is readied.
void prepareApplicationType();

int application_traverse(PyObject* self, visitproc visit, void* arg);
int application_clear(PyObject* self);
void application_dealloc(PyObject* self);

// Method table entries of the bindings, media and sound operations.
extern PyMethodDef applicationBindingMethods[];

// Releases every callback of the maps and frees them.
void freeBindingMaps(BindingMaps* maps);
BindingMaps* newBindingMaps();

}  // namespace vantor
