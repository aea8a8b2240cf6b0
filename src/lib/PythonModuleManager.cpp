/*
 * Imports script modules on first use and remembers them, along with classes fetched from them. A
 * class lookup that misses its own map goes through the attribute lookup, which goes through the
 * module map. Failures are not stored, so a later call tries again.
 */
#include "lib/PythonModuleManager.h"

#include "psp/Utils.h"

namespace vantor {

PythonModuleManager::PythonModuleManager() {}

PythonModuleManager::~PythonModuleManager()
{
    // The references stay with the interpreter, which may already be gone.
    modules.clear();
    classes.clear();
}

PyObject* PythonModuleManager::get(const std::string& moduleName)
{
    auto it = modules.find(moduleName);
    if (it != modules.end()) {
        return it->second;
    }
    PyObject* module = PyImport_ImportModule(moduleName.c_str());
    if (module == nullptr) {
        return nullptr;
    }
    // The map takes over the new reference from the import, so callers only borrow it.
    modules[moduleName] = module;
    return module;
}

PyObject* PythonModuleManager::getModuleAttr(const std::string& moduleName, const std::string& attrName)
{
    PyObject* module = get(moduleName);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* attr = PyObject_GetAttrString(module, attrName.c_str());
    if (attr == nullptr) {
        // Replaces whatever error the lookup raised with one naming both module and attribute.
        PyErr_Format(PyExc_AttributeError, "Could not get attribute %s from module %s", attrName.c_str(),
                     moduleName.c_str());
        return nullptr;
    }
    return attr;
}

PyObject* PythonModuleManager::getClass(const std::string& className)
{
    std::string moduleName;
    lowerString(className, moduleName);
    // For example, "Door" gives the key "door.Door", so both overloads share one entry.
    return _getClass(moduleName + "." + className, className, moduleName);
}

PyObject* PythonModuleManager::getClass(const std::string& className, const std::string& moduleName)
{
    return _getClass(moduleName + "." + className, className, moduleName);
}

PyObject* PythonModuleManager::_getClass(const std::string& key, const std::string& className,
                                         const std::string& moduleName)
{
    auto it = classes.find(key);
    if (it != classes.end()) {
        return it->second;
    }
    PyObject* cls = getModuleAttr(moduleName, className);
    if (cls == nullptr) {
        return nullptr;
    }
    // Keeps the reference getModuleAttr returned; rebinding the name in the module later does not
    // change this entry.
    classes[key] = cls;
    return cls;
}

}  // namespace vantor
