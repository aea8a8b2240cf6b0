/*
 * Exposes native services to Python scripts: memory-stick files and flags, directory and container
 * listings, the save-data utility and the message dialog. A typical wrapper parses its arguments,
 * forwards to a singleton manager, and turns a C++ exception or failure code into a Python
 * exception with a null return. Both dialogs span frames: a script calls a start function, then
 * the matching update once per frame until it returns 1, and then reads the results. Save-data
 * results stay in SaveDataManager between calls, and some getters release its load buffer, so the
 * order of reading matters.
 */
#include "lib/profile/ProfileModule.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "FatFile.h"
#include "lib/cache/CacheFacade.h"
#include "lib/profile/MessageDialogManager.h"
#include "lib/profile/SaveDataManager.h"
#include "lib/profile/UtilityHelper.h"
#include "lib/python/Binding.h"
#include "psp/CallbackHandler.h"
#include "psp/LibcBridge.h"
#include "psp/MemStickManager.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"
#include "sce_io.h"

namespace vantor {

namespace {

using Ms = MemStickManager;

// Portable open flags of the script functions.
const int kReadFlags = Ms::MS_READ;
// The create flag lets an append to a missing file start a new one.
const int kAppendFlags = Ms::MS_READ_WRITE | Ms::MS_CREATE | Ms::MS_APPEND;

// Names from the stick or a save are bytes: not-UTF-8 ones come back escaped.
PyObject* text(const char* s, size_t n)
{
    // With surrogateescape a stray byte 0xE9 becomes the code point U+DCE9 instead of raising, so
    // one odd name cannot fail a whole listing.
    return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(n), "surrogateescape");
}

PyObject* text(const std::string& s)
{
    return text(s.data(), s.size());
}

// Builds a new Python list the caller owns. On failure the partial list is dropped and null is
// returned with an exception set.
PyObject* listOf(const std::list<std::string>& names)
{
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "couldn't allocate zero sized python List");
        return nullptr;
    }
    for (const std::string& n : names) {
        PyObject* item = text(n);
        if (item == nullptr) {
            Py_DECREF(list);
            // Replaces whatever exception text() left behind, so the script sees MemoryError here
            // whatever the cause was.
            PyErr_SetString(PyExc_MemoryError, "couldn't create python string !");
            return nullptr;
        }
        if (PyList_Append(list, item) < 0) {
            Py_DECREF(item);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append takes its own reference, so the one from text() has to be given back or
        // each name would leak.
        Py_DECREF(item);
    }
    return list;
}

// Closes a handle the failed call left open; its own failure is moot.
void closeQuietly(int handle)
{
    // The callers are inside a catch block and rethrow afterwards. Swallowing the close failure
    // here lets their bare throw carry on with the original read or write exception.
    try {
        Ms::getInstance()->close(handle);
    } catch (const Ms::MemStickException&) {
    }
}

// ---- system state ----
PyObject* vantor_isMemoryStickInserted(PyObject*, PyObject*)
{
    return PyBool_FromLong(Ms::getInstance()->isMemoryStickInserted());
}

PyObject* vantor_resetMemoryStickInserted(PyObject*, PyObject*)
{
    CallbackHandler::resetMemoryStickInserted();
    Py_RETURN_NONE;
}

PyObject* vantor_isMemoryStickNew(PyObject*, PyObject*)
{
    return PyBool_FromLong(Ms::getInstance()->isMemoryStickNew());
}

PyObject* vantor_setMemoryStickNew(PyObject*, PyObject* value)
{
    // Just True and False pass; an int such as 1 raises TypeError. That is why comparing the
    // pointer with Py_True below is enough to get the value.
    if (!PyBool_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Expected a boolean value to set memoryStickNew.");
        return nullptr;
    }
    Ms::getInstance()->setMemoryStickNew(value == Py_True);
    Py_RETURN_NONE;
}

// ---- memory-stick files ----
PyObject* vantor_readFromMS(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"filename", "size", nullptr};
    const char* filename = nullptr;
    int size = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|i", const_cast<char**>(keywords), &filename, &size)) {
        return intRangeError("readFromMS");
    }
    // Taken after the arguments have parsed, so a malformed call never holds it. Its destructor
    // runs on each return path below.
    PowerLocker lock;
    std::unique_ptr<char[]> data;
    try {
        int handle = Ms::getInstance()->open(filename, kReadFlags);
        char* raw = nullptr;
        try {
            Ms::getInstance()->read(handle, &raw, size);
            // raw starts as null and is handed to the owner on both the normal and the failing
            // path, so a buffer allocated before read threw is still freed.
            data.reset(raw);
        } catch (const Ms::MemStickException&) {
            data.reset(raw);
            closeQuietly(handle);
            throw;
        }
        // A failing close counts as a failed read: the outer handler raises IOError and the bytes
        // already read are dropped.
        Ms::getInstance()->close(handle);
    } catch (const Ms::MemStickException&) {
        PyErr_SetString(PyExc_IOError, "error reading from memory stick");
        return nullptr;
    }
    // Copies the bytes into a Python object, so the native buffer can go when the function
    // returns.
    PyObject* bytes = PyBytes_FromStringAndSize(data.get(), size);
    if (bytes == nullptr) {
        return nullptr;
    }
    PyObject* io = PyImport_ImportModule("io");
    // If the import failed, file stays null and the import's own exception reaches the script.
    PyObject* file = io != nullptr ? PyObject_CallMethod(io, "BytesIO", "(O)", bytes) : nullptr;
    Py_XDECREF(io);
    // The BytesIO object keeps what it needs of the bytes, so the local reference is dropped
    // whether or not the call succeeded.
    Py_DECREF(bytes);
    return file;
}

// A whole file goes to a new file of its own, renamed over the old one once
// every byte is in: a save cut short leaves the old file whole. Appending
// writes in place and returns the count written.
PyObject* vantor_writeToMS(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"filename", "buffer", "append", nullptr};
    const char* filename = nullptr;
    const char* buffer = nullptr;
    Py_ssize_t length = 0;
    int append = 0;
    // The "s#" format yields pointer and length together, so the buffer may contain zero bytes.
    // The pointer belongs to the argument object and stays valid for the length of this call.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss#|p", const_cast<char**>(keywords), &filename, &buffer,
                                     &length, &append)) {
        return nullptr;
    }
    // An empty buffer returns 0 before anything is opened, so an existing file keeps its contents
    // and a missing one is not created.
    if (length <= 0) {
        return PyLong_FromLong(0);
    }
    // The managers take an int length. Without this test a length of 2147483648 would turn
    // negative in the casts below.
    if (length > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "buffer too large");
        return nullptr;
    }
    PowerLocker lock;
    int written = 0;
    try {
        if (!append) {
            written = Ms::getInstance()->replaceFile(filename, buffer, static_cast<int>(length));
        } else {
            int handle = Ms::getInstance()->open(filename, kAppendFlags);
            try {
                written = Ms::getInstance()->write(handle, buffer, static_cast<int>(length));
            } catch (const Ms::MemStickException&) {
                // The handle is closed before the rethrow because the outer handler, which raises
                // the IOError, no longer has it in scope.
                closeQuietly(handle);
                throw;
            }
            Ms::getInstance()->close(handle);
        }
    } catch (const Ms::MemStickException&) {
        PyErr_SetString(PyExc_IOError, "error writing to memory stick");
        return nullptr;
    }
    return PyLong_FromLong(written);
}

PyObject* vantor_eraseFromMS(PyObject*, PyObject* args)
{
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s", &path)) {
        return nullptr;
    }
    PowerLocker lock;
    try {
        return PyLong_FromLong(Ms::getInstance()->erase(path));
    } catch (const Ms::MemStickException&) {
        PyErr_SetString(PyExc_IOError, "error erasing file from memory stick");
        return nullptr;
    }
}

PyObject* vantor_createDirToMS(PyObject*, PyObject* folder)
{
    const char* name = pathArgument(folder, "Expected a string value for folderName");
    if (name == nullptr) {
        return nullptr;
    }
    PowerLocker lock;
    try {
        return PyLong_FromLong(Ms::getInstance()->createDir(name));
    } catch (const Ms::MemStickExceptionCreatDir&) {
        PyErr_SetString(PyExc_IOError, "couldn't create dir to memory stick");
        return nullptr;
    }
}

PyObject* vantor_listDirFromMS(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"folderName", "filterExt", nullptr};
    const char* folder = nullptr;
    const char* ext = nullptr;
    // ext stays null when the script gives no filterExt.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|s", const_cast<char**>(keywords), &folder, &ext)) {
        return nullptr;
    }
    PowerLocker lock;
    std::list<std::string> names;
    try {
        Ms::getInstance()->listDir(folder, ext, names);
    } catch (const Ms::MemStickExceptionListDir&) {
        // PyExc_IOError and PyExc_OSError are the same class in Python 3, so a script tells this
        // case from the invalid path by message alone. A missing stick raises the separate
        // SystemError.
        PyErr_SetString(PyExc_IOError, "error listing dir from memory stick");
        return nullptr;
    } catch (const Ms::MemStickExceptionNoMemStick&) {
        PyErr_SetString(PyExc_SystemError, "no memory stick inserted");
        return nullptr;
    } catch (const Ms::MemStickExceptionInvalidPath&) {
        PyErr_Format(PyExc_OSError, "invalid Path : %s (missing '/' at the end of expression)", folder);
        return nullptr;
    }
    return listOf(names);
}

// ---- other listings ----
PyObject* vantor_listDir(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"folderName", "filterExt", nullptr};
    const char* folder = nullptr;
    const char* ext = nullptr;  // accepted; every entry is listed
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|s", const_cast<char**>(keywords), &folder, &ext)) {
        return nullptr;
    }
    SceUID dir = sceIoDopen(folder);
    if (dir < 0) {
        PyErr_Format(PyExc_IOError, "error opening dir from umd %s", folder);
        return nullptr;
    }
    std::list<std::string> names;
    SceIoDirent entry;
    for (;;) {
        // Cleared before each read so that nothing of the previous, perhaps longer, name remains
        // in the entry.
        std::memset(&entry, 0, sizeof entry);
        // Any result of zero or less ends the loop.
        if (sceIoDread(dir, &entry) <= 0) {
            break;
        }
        // The length is bounded by the field, so a name that fills d_name without a terminator is
        // not read past its end.
        names.emplace_back(entry.d_name, strnlen(entry.d_name, sizeof entry.d_name));
    }
    // A failing close discards the names already collected and raises instead.
    if (sceIoDclose(dir) < 0) {
        PyErr_Format(PyExc_IOError, "error closing dir from umd %s", folder);
        return nullptr;
    }
    return listOf(names);
}

PyObject* vantor_listFat(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"fatFileName", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s", const_cast<char**>(keywords), &name)) {
        return nullptr;
    }
    // The container is read through the console's file layer (the path is a
    // console path), then its directory is read from memory.
    std::string bytes;
    // Stays false when the file could not be opened, so a failed open and a failed read share the
    // one error exit below.
    bool read = false;
    if (FILE* file = bridgeFopen(name, "rb")) {
        char chunk[4096];
        size_t n;
        // Reading stops once the limit is passed, so an oversized file costs at most one chunk
        // beyond MAX_FILE_SIZE in memory and is then rejected below.
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= fatFileMaker::FatFile::MAX_FILE_SIZE) {
            bytes.append(chunk, n);
        }
        read = !std::ferror(file);
        std::fclose(file);
    }
    // Declared after bytes, so it is destroyed first and the memory it was attached to outlives
    // it.
    fatFileMaker::FatFile fat;
    // The order matters: attach runs only on a complete read within the limit, which also keeps
    // the size cast to unsigned int within MAX_FILE_SIZE.
    if (!read || bytes.size() > fatFileMaker::FatFile::MAX_FILE_SIZE ||
        fat.attach(bytes.data(), static_cast<unsigned int>(bytes.size())) != 0) {
        PyErr_Format(PyExc_IOError, "error opening fat file '%s'", name);
        return nullptr;
    }
    std::list<std::string> names;
    for (unsigned int i = 0; i < fat.getFilesCount(); ++i) {
        const char* member = fat.getFileName(i);
        // Each name is copied into its own string, which is why the container can be closed before
        // the Python list is built.
        names.emplace_back(member, strnlen(member, fatFileMaker::FatFile::NAME_SIZE));
    }
    fat.close();
    return listOf(names);
}

// ---- save-data dialog ----
SaveDataManager* saveData()
{
    return SaveDataManager::getInstance();
}

PyObject* vantor_sduStart(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"type", "userId", "buffer", "filename", "title", "saveGameName", "details",
                                     nullptr};
    int type = 0;
    const char* userId = nullptr;
    const char* buffer = nullptr;
    Py_ssize_t length = 0;
    const char* filename = nullptr;
    const char* title = "FEN WIK";
    const char* saveGameName = "Save game";
    const char* details = "details ...";
    // The "z" formats accept None and store null, replacing the defaults set above, whereas an
    // omitted argument keeps them. For the buffer, None gives a null pointer and length 0.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i|zz#zzzz", const_cast<char**>(keywords), &type, &userId,
                                     &buffer, &length, &filename, &title, &saveGameName, &details)) {
        return intRangeError("sduStart");
    }
    // A type outside the list would start nothing and never finish.
    if (type < SaveDataManager::NONE || type > SaveDataManager::LIST_USERID) {
        // The accepted range is 0 to 11, so -1 and 12 both end here.
        PyErr_Format(PyExc_ValueError, "sduStart: %d is not an SDU_ request type", type);
        return nullptr;
    }
    if (length > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "buffer too large");
        return nullptr;
    }
    PowerLocker lock;
    int result = saveData()->start(type, buffer, static_cast<int>(length), filename, userId, title, saveGameName,
                                   details);
    // Only -1 is a refusal. A result of 0 also covers a request with nothing to start, and the
    // script gets None for both.
    if (result == -1) {
        // Texts may be null after an explicit None, and "%s" needs a real string.
        auto shown = [](const char* s) { return s != nullptr ? s : ""; };
        // The address as "%p" prints it on the console: an absent buffer is 0x0.
        char address[2 + 2 * sizeof(void*) + 1];
        std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(buffer));
        PyErr_Format(PyExc_IOError,
                     "sduStart error (type=%d, buffer=%s, bufferSize=%d, filename='%s', userId='%s',"
                     "                    title='%s', saveGameName='%s', details='%s'",
                     type, address, static_cast<int>(length), shown(filename), shown(userId), shown(title),
                     shown(saveGameName), shown(details));
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* vantor_sduUpdate(PyObject*, PyObject*)
{
    return PyLong_FromLong(saveData()->update());
}

PyObject* vantor_sduGetErrorCode(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedError()) {
        Py_RETURN_NONE;
    }
    // The code is read after the buffer is released, so deleteLoadBuffer has to leave the stored
    // error code intact.
    saveData()->deleteLoadBuffer();
    return PyLong_FromLong(saveData()->getErrorCode());
}

PyObject* vantor_sduGetBuffer(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedValue()) {
        Py_RETURN_NONE;
    }
    char* data = nullptr;
    int size = 0;
    char* folder = nullptr;
    char* file = nullptr;
    // These pointers refer to the manager's own storage, so all three values are copied into
    // Python objects before the release below.
    saveData()->getLoadBuffer(&data, size, &folder, &file);
    PyObject* bytes = PyBytes_FromStringAndSize(data, size);
    PyObject* folderText = text(folder, strnlen(folder, SCE_UTILITY_SAVEDATA_SAVENAME_SIZE));
    PyObject* fileText = text(file, strnlen(file, SCE_UTILITY_SAVEDATA_FILENAME_SIZE));
    PyObject* result = nullptr;
    if (bytes != nullptr && folderText != nullptr && fileText != nullptr) {
        result = PyTuple_Pack(3, bytes, folderText, fileText);
    }
    // PyTuple_Pack takes its own references, so the local ones are dropped on success and failure
    // alike. XDECREF copes with a part that was never created.
    Py_XDECREF(bytes);
    Py_XDECREF(folderText);
    Py_XDECREF(fileText);
    // Runs even when the tuple could not be built, so the data can be fetched once per request.
    saveData()->deleteLoadBuffer();
    return result;
}

PyObject* vantor_sduCopyBufferToFatFile(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedValue()) {
        Py_RETURN_NONE;
    }
    TN_LOG(1, "************** COPYING SDU BUFFER TO MEMORY FATFILE ***********");
    char* data = nullptr;
    int size = 0;
    char* file = nullptr;
    // The save's folder name is not needed here, so null is passed in its place.
    saveData()->getLoadBuffer(&data, size, nullptr, &file);
    if (data != nullptr) {
        std::string name(file, strnlen(file, SCE_UTILITY_SAVEDATA_FILENAME_SIZE));
        // The load buffer is released right after this call, so the cache has to hold its own copy
        // of the bytes.
        CacheFacade::getInstance()->addObjectFromBuffer(name, data, static_cast<unsigned int>(size), true,
                                                        CacheFacade::OWNERSHIP_COPY);
        saveData()->deleteLoadBuffer();
    }
    Py_RETURN_NONE;
}

PyObject* vantor_sduGetInfo(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedValue()) {
        Py_RETURN_NONE;
    }
    std::string title, saveTitle, detail;
    // This getter leaves the load buffer in place, so a script can read the texts first and still
    // fetch the data with sduGetBuffer.
    saveData()->getInfo(title, saveTitle, detail);
    PyObject* parts[3] = {text(title), text(saveTitle), text(detail)};
    PyObject* result = nullptr;
    if (parts[0] != nullptr && parts[1] != nullptr && parts[2] != nullptr) {
        result = PyTuple_Pack(3, parts[0], parts[1], parts[2]);
    }
    for (PyObject* p : parts) {
        Py_XDECREF(p);
    }
    return result;
}

PyObject* vantor_sduGetFileList(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedFileList()) {
        Py_RETURN_NONE;
    }
    std::list<std::string> names;
    saveData()->getFileList(names);
    return listOf(names);
}

PyObject* vantor_sduGetUserIdList(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedUserIdList()) {
        Py_RETURN_NONE;
    }
    std::list<std::string> ids;
    std::list<tm> dates;
    saveData()->getUserIdList(ids, dates);
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        return nullptr;
    }
    auto date = dates.begin();
    // Names and dates are parallel lists walked in step; the walk ends with the shorter one.
    for (auto id = ids.begin(); id != ids.end() && date != dates.end(); ++id, ++date) {
        TN_LOG(1, "element : %s", id->c_str());
        char stamp[64];
        // tm_year is already the full year and tm_mon runs from 1, unlike the C library's
        // convention, so nothing is added. 7 March 2009 at 14:05 gives "200903071405". Five ints
        // of at most 11 characters each fit the 64 bytes whatever their values.
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", date->tm_year, date->tm_mon, date->tm_mday,
                      date->tm_hour, date->tm_min);
        PyObject* idText = text(*id);
        // The "O" format adds a reference of its own, so idText is released straight after,
        // whether or not the pair was built.
        PyObject* entry = idText != nullptr ? Py_BuildValue("(Os)", idText, stamp) : nullptr;
        Py_XDECREF(idText);
        // Either failure has already set its exception. The half-built list is dropped, so a
        // script never gets a partial result.
        if (entry == nullptr || PyList_Append(list, entry) < 0) {
            Py_XDECREF(entry);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(entry);
    }
    return list;
}

PyObject* vantor_sduGetFreeSize(PyObject*, PyObject*)
{
    PowerLocker lock;
    if (!saveData()->hasReturnedFreeSize()) {
        Py_RETURN_NONE;
    }
    int kilobytes = 0;
    std::string freeText;
    // The text is copied into a local string first, so the release that follows cannot affect the
    // returned tuple.
    saveData()->getFreeSize(kilobytes, freeText);
    saveData()->deleteLoadBuffer();
    return Py_BuildValue("(is)", kilobytes, freeText.c_str());
}

PyObject* vantor_sduSetLanguage(PyObject*, PyObject* language)
{
    const char* name = pathArgument(language, "Expected a string value for language");
    if (name == nullptr) {
        return nullptr;
    }
    PowerLocker lock;
    // An unknown language name is logged and changes nothing, and the script still gets None, so
    // it is not told.
    UtilityHelper::getInstance()->setLanguage(name);
    Py_RETURN_NONE;
}

// ---- message dialog ----
// A dialog the system did not start would never report its end: the script
// is told at once (the reason is in the log).
PyObject* dialogRefused()
{
    // The manager also refuses while an earlier dialog is open, so this error can mean that
    // mduUpdate has not yet returned 1 for the previous one.
    PyErr_SetString(PyExc_RuntimeError, "the message dialog could not be started");
    return nullptr;
}

PyObject* vantor_mduStartWithErrorCode(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"errorCode", "type", nullptr};
    int code = 0;
    int type = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ii", const_cast<char**>(keywords), &code, &type)) {
        return intRangeError("mduStartWithErrorCode");
    }
    // ErrorCode has int as its fixed underlying type, so the cast is well defined for any script
    // value, including numbers without an enumerator such as 30.
    if (MessageDialogManager::getInstance()->start(static_cast<UtilityHelper::ErrorCode>(code), type) != 0) {
        return dialogRefused();
    }
    Py_RETURN_NONE;
}

PyObject* vantor_mduStartWithString(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"message", "type", nullptr};
    PyObject* message = nullptr;
    int type = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ui", const_cast<char**>(keywords), &message, &type)) {
        return intRangeError("mduStartWithString");
    }
    Py_ssize_t length = 0;
    // The UTF-8 bytes are cached in the str object, which the arguments keep alive during the
    // call, so nothing is freed here. A string with lone surrogates, as text() makes from
    // undecodable bytes, cannot be encoded and leaves through the null check.
    const char* bytes = PyUnicode_AsUTF8AndSize(message, &length);
    if (bytes == nullptr) {
        return nullptr;
    }
    // Clamped before the narrowing cast: a length of 3000000000 becomes 2147483647 instead of a
    // negative number. The manager cuts the text at MAX_TEXT bytes anyway.
    if (MessageDialogManager::getInstance()->start(bytes, static_cast<int>(std::min<Py_ssize_t>(length, INT32_MAX)),
                                                   type) != 0) {
        return dialogRefused();
    }
    Py_RETURN_NONE;
}

PyObject* vantor_mduUpdate(PyObject*, PyObject*)
{
    // The 1 is reported a single time per dialog, so a script that ignores it and keeps polling
    // will not see it again.
    return PyLong_FromLong(MessageDialogManager::getInstance()->update());
}

PyObject* vantor_mduGetLastDialogAnswer(PyObject*, PyObject*)
{
    // Meaningful once mduUpdate has returned 1 for the dialog in question.
    return PyLong_FromLong(MessageDialogManager::getInstance()->getLastDialogAnswer());
}

// Both flags are needed for functions that take a third, kwargs parameter; with METH_VARARGS alone
// the interpreter would call them with two arguments.
const int kKeywords = METH_VARARGS | METH_KEYWORDS;

// Each entry's flag must match its function's signature: METH_NOARGS passes null as the second
// argument, METH_O the bare object, and METH_VARARGS a tuple to parse. The all-null entry ends the
// table, so new functions go above it.
PyMethodDef profileFunctions[] = {
    {"isMemoryStickInserted", vantor_isMemoryStickInserted, METH_NOARGS, "True while a memory stick is in."},
    {"resetMemoryStickInserted", vantor_resetMemoryStickInserted, METH_NOARGS, "Clears the inserted flag."},
    {"isMemoryStickNew", vantor_isMemoryStickNew, METH_NOARGS, "True when a stick was inserted since reset."},
    {"setMemoryStickNew", vantor_setMemoryStickNew, METH_O, "Sets or clears the new-stick flag (a bool)."},
    {"readFromMS", KW(vantor_readFromMS), kKeywords, "A file-like object over a file's bytes."},
    {"writeToMS", KW(vantor_writeToMS), kKeywords, "Writes (or appends) bytes to a file."},
    {"eraseFromMS", vantor_eraseFromMS, METH_VARARGS, "Removes a file."},
    {"createDirToMS", vantor_createDirToMS, METH_O, "Creates a folder."},
    {"listDirFromMS", KW(vantor_listDirFromMS), kKeywords,
     "Paths of the files under a folder, by extension."},
    {"listDir", KW(vantor_listDir), kKeywords, "Names of a folder's entries on any device."},
    {"listFat", KW(vantor_listFat), kKeywords, "Member names of a .fat container."},
    {"sduStart", KW(vantor_sduStart), kKeywords, "Starts a save-data request."},
    {"sduUpdate", vantor_sduUpdate, METH_NOARGS, "Steps the save-data dialog; 1 once it is done."},
    {"sduGetErrorCode", vantor_sduGetErrorCode, METH_NOARGS, "The last request's SDU_ error code, or None."},
    {"sduGetBuffer", vantor_sduGetBuffer, METH_NOARGS, "(data, save name, file name) of the last request."},
    {"sduCopyBufferToFatFile", vantor_sduCopyBufferToFatFile, METH_NOARGS,
     "Publishes the loaded bytes in the cache as a .fat container."},
    {"sduGetInfo", vantor_sduGetInfo, METH_NOARGS, "(title, save title, details) of the last request."},
    {"sduGetFileList", vantor_sduGetFileList, METH_NOARGS, "Normal files of the listed save."},
    {"sduGetUserIdList", vantor_sduGetUserIdList, METH_NOARGS, "(save name, YYYYMMDDhhmm) of each save."},
    {"sduGetFreeSize", vantor_sduGetFreeSize, METH_NOARGS, "(free KB, text) of the memory stick."},
    {"sduSetLanguage", vantor_sduSetLanguage, METH_O, "Language of the system dialogs."},
    {"mduStartWithErrorCode", KW(vantor_mduStartWithErrorCode), kKeywords,
     "Shows the system text of an SDU_ error code."},
    {"mduStartWithString", KW(vantor_mduStartWithString), kKeywords, "Shows a message."},
    {"mduUpdate", vantor_mduUpdate, METH_NOARGS, "Steps the message dialog; 1 once it has closed."},
    {"mduGetLastDialogAnswer", vantor_mduGetLastDialogAnswer, METH_NOARGS, "1 yes, 0 no, 2 cancel."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// A const at namespace scope is normally local to its file; the extern declaration in
// ProfileModule.h gives this one external linkage. The function table itself sits in the unnamed
// namespace and is reached through here.
const ModulePart kProfilePart = {profileFunctions, nullptr};

}  // namespace vantor
