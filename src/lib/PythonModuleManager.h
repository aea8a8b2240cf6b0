#pragma once

#include <Python.h>

#include <map>
#include <string>

#include "psp/Singleton.h"

namespace vantor {

// Cache of imported script modules and of script classes looked up by name.
// Engine thread only.
class PythonModuleManager : public tn::util::Singleton<PythonModuleManager> {
public:
    PythonModuleManager();
    ~PythonModuleManager() override;

    // Borrowed module, or null with the error set.
    PyObject* get(const std::string& moduleName);
    // New reference, or null with the error set.
    PyObject* getModuleAttr(const std::string& moduleName, const std::string& attrName);
    // Borrowed class from the module named as the class in lower case.
    PyObject* getClass(const std::string& className);
    // Borrowed class from the given module.
    PyObject* getClass(const std::string& className, const std::string& moduleName);

private:
    PyObject* _getClass(const std::string& key, const std::string& className, const std::string& moduleName);

    std::map<std::string, PyObject*> modules;
    std::map<std::string, PyObject*> classes;
};

}  // namespace vantor
