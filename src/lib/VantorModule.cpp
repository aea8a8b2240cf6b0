// Registration of the script module "vantor": functions, constants,
// submodules and types.
#include <Python.h>

#include <vector>

#include "lib/Application.h"
#include "lib/PythonHost.h"
#include "lib/VantorModule.h"
#include "lib/input/VantorInput.h"
#include "lib/python/Binding.h"
#include "psp/MemStickManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/devswitches.h"

namespace vantor {

namespace {

// Set by registerVantorModule and read when the import runs PyInit_vantor. It holds spans, not
// copies of the arrays, so what they point to must stay alive as long as the interpreter does.
ModuleTables moduleTables;

// The function tables of the parts as one table, closed by an all-null entry.
std::vector<PyMethodDef>& vantorMethods()
{
    // Static because Python keeps pointers into this array: the module definition and the function
    // objects refer to its entries for as long as they live. It is emptied first so that a second
    // call rebuilds the table instead of appending behind the old closing entry.
    static std::vector<PyMethodDef> methods;
    methods.clear();
    for (const ModulePart* part : moduleTables.parts) {
        // A part without functions has a null table and adds nothing. Each part's own closing
        // entry is left out, because Python stops reading at the first null name: parts with 3 and
        // 2 functions give 5 entries here and a sixth that ends the table.
        for (PyMethodDef* def = part->functions; def != nullptr && def->ml_name != nullptr; ++def) {
            methods.push_back(*def);
        }
    }
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

// The size of -1 tells Python that the module keeps its state in globals, so it cannot be created
// separately for several interpreters. The method table is null here and is filled in by
// PyInit_vantor, since it is not known before registration.
PyModuleDef vantorModule = {
    PyModuleDef_HEAD_INIT, "vantor", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const IntConstant kUtilityStates[] = {
    {"UTILITY_INITIALIZE", 1}, {"UTILITY_RUNNING", 2}, {"UTILITY_FINISHED", 3},
    {"UTILITY_SHUTDOWN", 4},   {"UTILITY_NONE", 0},
};

const IntConstant kDialogOptions[] = {
    {"DIALOG_TYPE_ERROR", 0},  {"DIALOG_TYPE_NORMAL", 1}, {"BUTTON_TYPE_NONE", 2},
    {"BUTTON_TYPE_YESNO", 3},  {"DEFAULT_CURSOR_YES", 4}, {"DEFAULT_CURSOR_NO", 5},
};

const IntConstant kSaveDataTypes[] = {
    {"SDU_NONE", 0},        {"SDU_LIST_LOAD", 1},   {"SDU_LIST_SAVE", 2},   {"SDU_LOAD", 3},
    {"SDU_SAVE", 4},        {"SDU_DELETE", 5},      {"SDU_LIST_FILES", 6},  {"SDU_NORMAL_LOAD", 7},
    {"SDU_NORMAL_SAVE", 8}, {"SDU_AUTOSAVE", 9},    {"SDU_CHECK_SIZE", 10}, {"SDU_LIST_USERID", 11},
};

// In registration order: 12 comes before 11.
const IntConstant kSaveDataResults[] = {
    {"SDU_COMMON_RESULT_OK", 0},     {"SDU_COMMON_RESULT_CANCELED", 1}, {"SDU_COMMON_RESULT_ABORTED", 2},
    {"SDU_LOAD_NO_MS", 3},           {"SDU_SAVE_NO_MS", 4},             {"SDU_DELETE_NO_MS", 5},
    {"SDU_SIZES_NO_MS", 6},          {"SDU_LOAD_EJECT_MS", 7},          {"SDU_SAVE_EJECT_MS", 8},
    {"SDU_DELETE_EJECT_MS", 9},      {"SDU_SIZES_EJECT_MS", 10},        {"SDU_SAVE_MS_PROTECTED", 12},
    {"SDU_SAVE_MS_NOSPACE", 11},     {"SDU_DELETE_MS_PROTECTED", 13},   {"SDU_LOAD_ACCESS_ERROR", 14},
    {"SDU_SAVE_ACCESS_ERROR", 15},   {"SDU_DELETE_ACCESS_ERROR", 16},   {"SDU_SIZES_ACCESS_ERROR", 17},
    {"SDU_LOAD_DATA_BROKEN", 18},    {"SDU_SAVE_DATA_BROKEN", 19},      {"SDU_SIZES_DATA_BROKEN", 20},
    {"SDU_LOAD_NO_DATA", 21},        {"SDU_DELETE_NO_DATA", 22},        {"SDU_SIZES_NO_DATA", 23},
    {"SDU_LOAD_PARAM", 24},          {"SDU_SAVE_PARAM", 25},            {"SDU_DELETE_PARAM", 26},
    {"SDU_SIZES_PARAM", 27},         {"SDU_LOAD_INTERNAL", 28},         {"SDU_SAVE_INTERNAL", 29},
    {"SDU_DELETE_INTERNAL", 30},     {"SDU_SIZES_INTERNAL", 31},        {"SDU_LOAD_NO_FILE", 32},
    {"SDU_MC_NO_MS", 33},            {"SDU_MC_EJECT_MS", 34},           {"SDU_MC_MS_NOSPACE", 35},
    {"SDU_MC_MS_PROTECTED", 36},     {"SDU_MC_ACCESS_ERROR", 37},       {"SDU_MC_DATA_BROKEN", 38},
    {"SDU_MC_NO_DATA", 39},          {"SDU_MC_PARAM", 40},              {"SDU_MC_NO_FILE", 41},
    {"SDU_MC_SUSPEND_ERROR", 42},    {"SDU_MC_INTERNAL", 43},           {"SDU_MC_STATUS_ERROR", 44},
    {"SDU_MC_SECUREFILE_FULL", 45},
};

// The same six values as kDialogOptions, under a second set of script names; a changed number has
// to be changed in both tables.
const IntConstant kMessageDialogOptions[] = {
    {"MDU_DIALOG_TYPE_ERROR", 0}, {"MDU_DIALOG_TYPE_NORMAL", 1}, {"MDU_BUTTON_TYPE_NONE", 2},
    {"MDU_BUTTON_TYPE_YESNO", 3}, {"MDU_DEFAULT_CURSOR_YES", 4}, {"MDU_DEFAULT_CURSOR_NO", 5},
};

const IntConstant kMessageDialogAnswers[] = {
    {"MDU_DIALOG_ANSWER_NO", 0},
    {"MDU_DIALOG_ANSWER_YES", 1},
    {"MDU_DIALOG_ANSWER_CANCEL", 2},
};

int addStrings(PyObject* module)
{
    // The chain stops at the first call that fails and leaves that call's exception set, which is
    // what fillModule passes on by returning -1.
    return PyModule_AddStringConstant(module, "VANTOR_FATMS_ALIAS_NAME", "ms0:/PSP/GAME/FENWIK/") < 0 ||
                   PyModule_AddStringConstant(module, "SD_DIRNAME_TITLEID", "TQMR58213") < 0 ||
                   PyModule_AddStringConstant(module, "DYNAMIC_CONTENT_USERID", "DOWNLOAD") < 0 ||
                   PyModule_AddStringConstant(module, "VANTOR_AT3MS_ALIAS_NAME",
                                              "ms0:/PSP/SAVEDATA/TQMR58213DOWNLOAD/MUSIC") < 0
               ? -1
               : 0;
}

// Adds a submodule as an attribute (the module takes the reference) and,
// under its own name, to sys.modules.
int addSubmodule(PyObject* module, const char* attribute, PyObject* submodule)
{
    // A null submodule means that its init function failed with the error already set, so this
    // check can sit here and the caller may pass the result of init() straight in.
    if (submodule == nullptr) {
        return -1;
    }
    // The key in sys.modules is the submodule's own name, which may differ from the attribute it
    // gets on the parent. With that entry an import statement finds it by name without searching
    // for a file.
    PyObject* name = PyModule_GetNameObject(submodule);
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    // A null name counts as a failure too, with the exception from PyModule_GetNameObject still
    // set. PyObject_SetItem takes its own reference to both key and value.
    int result = name != nullptr && PyObject_SetItem(modules, name, submodule) == 0 ? 0 : -1;
    Py_XDECREF(name);
    if (result == 0 && PyModule_AddObjectRef(module, attribute, submodule) < 0) {
        result = -1;
    }
    // The dictionary and the parent module each hold their own reference by now, so the one
    // received from init is dropped on success and on failure alike.
    Py_DECREF(submodule);
    return result;
}

int addType(PyObject* module, const char* name, PyTypeObject* type)
{
    // PyModule_AddObjectRef does not consume a reference, so the type object's count stays
    // balanced whether or not the call succeeds.
    return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type));
}

// Everything after the module's creation; -1 with the error set.
int fillModule(PyObject* module)
{
    if (addStrings(module) < 0 || addInts(module, kUtilityStates) < 0 || addInts(module, kDialogOptions) < 0 ||
        PyModule_AddStringConstant(module, "platform", "psp") < 0) {
        return -1;
    }

    VantorInput::getInstance()->initInput();

    // The entries are set up in table order, and the first failure ends the whole import. A
    // submodule's init can already rely on the constants added above and on the initialised input,
    // but not on the types, which come last.
    for (const SubmoduleEntry& submodule : moduleTables.submodules) {
        if (addSubmodule(module, submodule.attribute, submodule.init()) < 0) {
            return -1;
        }
    }

    if (PyModule_AddStringConstant(module, "flavor", "release") < 0 ||
        PyModule_AddIntConstant(module, "master", 1) < 0 || PyModule_AddIntConstant(module, "masterGold", 0) < 0) {
        return -1;
    }

    MemStickManager::getInstance()->setMemStickCallback(vantor_memoryStickInsertionCallback);

    // The switches are read once, during the import. Scripts see these values as plain numbers, so
    // a switch that changes later does not reach the constants.
    if (PyModule_AddIntConstant(module, "DISPLAY_FPS", getDisplayFPS()) < 0 ||
        PyModule_AddIntConstant(module, "EXTENDED_LOGGING", getExtendedLogging()) < 0 ||
        PyModule_AddIntConstant(module, "DISPLAY_HEAP", getDisplayHeap()) < 0) {
        return -1;
    }
    // This one goes to a native global instead of a script constant; any non-zero value counts as
    // unlocked.
    isEverythingUnlocked = getUnlockAll() != 0;
    if (PyModule_AddIntConstant(module, "PROFILER", 0) < 0) {
        return -1;
    }

    if (addInts(module, kSaveDataTypes) < 0 || addInts(module, kSaveDataResults) < 0 ||
        addInts(module, kMessageDialogOptions) < 0 || addInts(module, kMessageDialogAnswers) < 0 ||
        PyModule_AddStringConstant(module, "DEFAULT_USERID", "DATA00") < 0 ||
        PyModule_AddObjectRef(module, "PROFILE_LOOPS_FILE", Py_None) < 0) {
        return -1;
    }
    // The parts come after the module's own constants, so a part that adds a name already used
    // above replaces the earlier value. A part without constants leaves the hook null.
    for (const ModulePart* part : moduleTables.parts) {
        if (part->addConstants != nullptr && part->addConstants(module) < 0) {
            return -1;
        }
    }

    // Runs ahead of the loop so that whatever it prepares is in place before PyType_Ready reads
    // the type objects.
    prepareApplicationType();
    for (const TypeEntry& entry : moduleTables.types) {
        // PyType_Ready has to come before the type is added, since scripts may use it from then
        // on. With a null type both steps are skipped and the finish hook does the work.
        if (entry.type != nullptr && (PyType_Ready(entry.type) < 0 || addType(module, entry.name, entry.type) < 0)) {
            return -1;
        }
        // Called once the type is in the module, so the hook can look it up there or build on the
        // readied type.
        if (entry.finish != nullptr && entry.finish(module) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

PyObject* PyInit_vantor()
{
    // The table must be attached before PyModule_Create, which creates the module's functions from
    // it; entries attached afterwards would not appear in the module.
    vantorModule.m_methods = vantorMethods().data();
    PyObject* module = PyModule_Create(&vantorModule);
    if (module == nullptr) {
        return nullptr;
    }
    if (fillModule(module) < 0) {
        // No half-built module: the import fails as a whole.
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

int registerVantorModule(const ModuleTables& tables)
{
    // Stored before the init function is made known to Python, because PyInit_vantor takes no
    // arguments and finds its tables through this global.
    moduleTables = tables;
    return addBuiltinModule("vantor", PyInit_vantor);
}

int initvantor()
{
    // The first import runs PyInit_vantor through the built-in table; a later one gets the module
    // already in sys.modules and registers nothing again.
    PyObject* module = PyImport_ImportModule("vantor");
    if (module == nullptr) {
        TN_LOG_ERROR("the vantor module could not be registered");
        // Prints the exception and clears it, so the caller has just the -1 to go by.
        PyErr_Print();
        return -1;
    }
    // The reference in sys.modules keeps the module alive, so this one is not needed.
    Py_DECREF(module);
    return 0;
}

}  // namespace vantor
