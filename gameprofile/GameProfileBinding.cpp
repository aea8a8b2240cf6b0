/*
 * Exposes GameProfile to Python as a type whose objects each own one profile. Scalar properties
 * become attributes, and maps and float lists become get and set methods, all built from templates
 * that take a pointer to a GameProfile member. Overloads of toPython() and fromPython(), picked by
 * the value's C++ type, carry values across; fromPython() returns 0, or -1 with a Python exception
 * set. serialize and unserialize move the whole image through the profile's write() and read().
 */
#include "GameProfileBinding.h"

#include <climits>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <string>

#include "GameProfile.h"
#include "lib/python/Binding.h"
#include "psp/devswitches.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

// The cast relies on Python calling these functions only with instances of this type or of a
// subclass. gameProfile_new() has given each of those a profile.
GameProfile* profileOf(PyObject* self)
{
    return reinterpret_cast<GameProfileBinding*>(self)->profile;
}

// ---- value conversions ----
PyObject* toPython(float v) { return PyFloat_FromDouble(v); }
PyObject* toPython(int32_t v) { return PyLong_FromLong(v); }
// Goes through signed char so that the byte 0xFF gives -1 on every platform, whether plain char is
// signed there or not.
PyObject* toPython(char v) { return PyLong_FromLong(static_cast<signed char>(v)); }
PyObject* toPython(int64_t v) { return PyLong_FromLongLong(v); }
PyObject* toPython(const std::string& v)
{
    // Up to the first zero byte; bytes that are not UTF-8 come back escaped.
    return PyUnicode_DecodeUTF8(v.c_str(), static_cast<Py_ssize_t>(std::strlen(v.c_str())), "surrogateescape");
}

int fromPython(PyObject* o, float& out)
{
    double d = PyFloat_AsDouble(o);
    // -1.0 is also a valid value, so only a pending exception marks it as an error. The integer
    // conversions below do the same.
    if (d == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    // Python floats are doubles, so precision is lost here: 0.1 reads back as 0.10000000149011612.
    out = static_cast<float>(d);
    return 0;
}

int fromPython(PyObject* o, int32_t& out)
{
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) {
        return -1;
    }
    // Matters where long has 64 bits; where it has 32, PyLong_AsLong() has already raised the
    // overflow.
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value does not fit in 32 bits");
        return -1;
    }
    out = static_cast<int32_t>(v);
    return 0;
}

// Takes any Python int, bool included, but stores only whether it is nonzero: 5 and -3 both become
// 1.
int fromPython(PyObject* o, char& out)
{
    if (!PyLong_Check(o)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %s)", Py_TYPE(o)->tp_name);
        return -1;
    }
    int truth = PyObject_IsTrue(o);
    if (truth < 0) {
        return -1;
    }
    out = truth ? 1 : 0;
    return 0;
}

int fromPython(PyObject* o, int64_t& out)
{
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) {
        return -1;
    }
    out = v;
    return 0;
}

int fromPython(PyObject* o, std::string& out)
{
    if (!PyUnicode_Check(o)) {
        PyErr_Format(PyExc_TypeError, "a str is required (got type %s)", Py_TYPE(o)->tp_name);
        return -1;
    }
    // Undoes the escaping in toPython(): a byte 0xFF that came out as U+DCFF goes back in as 0xFF.
    PyObject* bytes = PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape");
    if (bytes == nullptr) {
        return -1;
    }
    out = PyBytes_AS_STRING(bytes);  // up to the first zero byte
    // Released only after the assignment, because the characters copied into out belong to this
    // object.
    Py_DECREF(bytes);
    return 0;
}

// ---- records ----
template <typename Record>
struct Field {
    const char* name;
    // Selects the C++ type used at offset: char, int32_t or int64_t. It has to match the member's
    // real type, since the access is a plain cast that nothing checks.
    enum Kind { BYTE, INT, LONG } kind;
    size_t offset;
};

// Maps dictionary keys to record members. A member reaches Python only through a row here, which
// is why the padding has none.
const Field<ChapterData> kChapterFields[] = {
    {"unlocked", Field<ChapterData>::BYTE, offsetof(ChapterData, unlocked)},
    {"won", Field<ChapterData>::BYTE, offsetof(ChapterData, won)},
    {"wonInEasy", Field<ChapterData>::BYTE, offsetof(ChapterData, wonInEasy)},
    {"wonInHard", Field<ChapterData>::BYTE, offsetof(ChapterData, wonInHard)},
    {"wonInCrazy", Field<ChapterData>::BYTE, offsetof(ChapterData, wonInCrazy)},
    {"perfect", Field<ChapterData>::BYTE, offsetof(ChapterData, perfect)},
    {"perfectInEasy", Field<ChapterData>::BYTE, offsetof(ChapterData, perfectInEasy)},
    {"perfectInHard", Field<ChapterData>::BYTE, offsetof(ChapterData, perfectInHard)},
    {"perfectInCrazy", Field<ChapterData>::BYTE, offsetof(ChapterData, perfectInCrazy)},
    {"highScoreInEasy", Field<ChapterData>::INT, offsetof(ChapterData, highScoreInEasy)},
    {"highScore", Field<ChapterData>::INT, offsetof(ChapterData, highScore)},
    {"highScoreInHard", Field<ChapterData>::INT, offsetof(ChapterData, highScoreInHard)},
    {"highScoreInCrazy", Field<ChapterData>::INT, offsetof(ChapterData, highScoreInCrazy)},
};

const Field<GameData> kGameFields[] = {
    {"date", Field<GameData>::LONG, offsetof(GameData, date)},
    {"lastRatingDate", Field<GameData>::LONG, offsetof(GameData, lastRatingDate)},
    {"countPlayed", Field<GameData>::INT, offsetof(GameData, countPlayed)},
    {"highScore", Field<GameData>::INT, offsetof(GameData, highScore)},
    {"rating", Field<GameData>::INT, offsetof(GameData, rating)},
    {"unlocked", Field<GameData>::BYTE, offsetof(GameData, unlocked)},
    {"hasSilverStar", Field<GameData>::BYTE, offsetof(GameData, hasSilverStar)},
    {"hasGoldStar", Field<GameData>::BYTE, offsetof(GameData, hasGoldStar)},
};

// Builds a new dictionary, owned by the caller, with one entry for each row of the field table.
template <typename Record, size_t N>
PyObject* recordToPython(const Record& record, const Field<Record> (&fields)[N])
{
    PyObject* dict = PyDict_New();
    if (dict == nullptr) {
        return nullptr;
    }
    const char* base = reinterpret_cast<const char*>(&record);
    for (const auto& f : fields) {
        PyObject* v = nullptr;
        if (f.kind == Field<Record>::BYTE) {
            v = toPython(*reinterpret_cast<const char*>(base + f.offset));
        } else if (f.kind == Field<Record>::INT) {
            v = toPython(*reinterpret_cast<const int32_t*>(base + f.offset));
        } else {
            v = toPython(*reinterpret_cast<const int64_t*>(base + f.offset));
        }
        // The dictionary takes its own reference, so v is released on success as well as on
        // failure. It may be null here, hence Py_XDECREF.
        if (v == nullptr || PyDict_SetItemString(dict, f.name, v) < 0) {
            Py_XDECREF(v);
            Py_DECREF(dict);
            return nullptr;
        }
        Py_DECREF(v);
    }
    return dict;
}

// Missing keys count as 0, unknown keys are ignored, a non-dict gives zeros.
template <typename Record, size_t N>
int recordFromPython(PyObject* dict, Record& record, const Field<Record> (&fields)[N])
{
    // Starting from zeros means that setting a map entry replaces the whole record: {"highScore":
    // 50} stores a countPlayed of 0, whatever the old entry held.
    record = Record{};
    if (!PyDict_Check(dict)) {
        return 0;
    }
    char* base = reinterpret_cast<char*>(&record);
    for (const auto& f : fields) {
        PyObject* v = PyDict_GetItemString(dict, f.name);  // borrowed
        if (v == nullptr) {
            continue;
        }
        int r;
        if (f.kind == Field<Record>::BYTE) {
            r = fromPython(v, *reinterpret_cast<char*>(base + f.offset));
        } else if (f.kind == Field<Record>::INT) {
            r = fromPython(v, *reinterpret_cast<int32_t*>(base + f.offset));
        } else {
            r = fromPython(v, *reinterpret_cast<int64_t*>(base + f.offset));
        }
        // Fields converted before the failing one stay written in record, so callers pass a
        // temporary and drop it on -1.
        if (r < 0) {
            return -1;
        }
    }
    return 0;
}

// With records under the same function names as plain values, the map templates below work for
// either kind of entry.
PyObject* toPython(const ChapterData& v) { return recordToPython(v, kChapterFields); }
PyObject* toPython(const GameData& v) { return recordToPython(v, kGameFields); }
int fromPython(PyObject* o, ChapterData& out) { return recordFromPython(o, out, kChapterFields); }
int fromPython(PyObject* o, GameData& out) { return recordFromPython(o, out, kGameFields); }

// ---- attributes ----
template <auto Member>
PyObject* getAttribute(PyObject* self, void*)
{
    return toPython((profileOf(self)->*Member).value);
}

template <auto Member>
int setAttribute(PyObject* self, PyObject* value, void* name)
{
    // Python passes a null value for "del profile.dollars"; the properties are fixed members and
    // cannot go away.
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", static_cast<const char*>(name));
        return -1;
    }
    auto& field = (profileOf(self)->*Member).value;
    // Converted apart from the field, so a value of the wrong type or size leaves the profile as
    // it was.
    std::remove_reference_t<decltype(field)> converted{};
    if (fromPython(value, converted) < 0) {
        return -1;
    }
    field = converted;
    return 0;
}

// One row of the attribute table. The last item is the name again, which Python hands to
// setAttribute() as its third argument for the error message.
#define ATTRIBUTE(name) \
    {#name, getAttribute<&GameProfile::name>, setAttribute<&GameProfile::name>, #name " property", (void*)#name}

// The row of nulls at the end tells Python where the table stops.
PyGetSetDef gameprofileGetSetters[] = {
    ATTRIBUTE(musicMasterVolume),
    ATTRIBUTE(soundMasterVolume),
    ATTRIBUTE(dollars),
    ATTRIBUTE(dollarsPC),
    ATTRIBUTE(hasBeenConnectedToPCTool),
    ATTRIBUTE(minCountPlayed),
    ATTRIBUTE(maxCountPlayed),
    ATTRIBUTE(autoSave),
    ATTRIBUTE(saveSlot),
    ATTRIBUTE(language),
    ATTRIBUTE(totalPlayedTime),
    ATTRIBUTE(totalPlayedTimePC),
    ATTRIBUTE(totalGamePlayed),
    ATTRIBUTE(totalGamePlayedPC),
    ATTRIBUTE(silverStarCount),
    ATTRIBUTE(goldStarCount),
    ATTRIBUTE(silverStarCountOnMS),
    ATTRIBUTE(goldStarCountOnMS),
    ATTRIBUTE(creationDate),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ATTRIBUTE

// ---- maps ----
template <auto Member>
PyObject* getMapEntry(PyObject* self, PyObject* keyObject)
{
    auto& map = (profileOf(self)->*Member).value;
    typename std::remove_reference_t<decltype(map)>::key_type key{};
    if (fromPython(keyObject, key) < 0) {
        return nullptr;
    }
    // find() instead of operator[], which would insert a zero entry for each unknown key that is
    // merely asked for.
    auto it = map.find(key);
    if (it == map.end()) {
        PyObject* message = PyUnicode_FromFormat("key '%S' not found", keyObject);
        // If the message could not be built, that failure has already set an exception, and
        // returning null passes it on.
        if (message != nullptr) {
            PyErr_SetObject(PyExc_KeyError, message);
            Py_DECREF(message);
        }
        return nullptr;
    }
    return toPython(it->second);
}

template <auto Member>
PyObject* setMapEntry(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"key", "value", nullptr};
    // "OO" yields borrowed references, so no path below has to release them.
    PyObject* keyObject = nullptr;
    PyObject* valueObject = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO", const_cast<char**>(keywords), &keyObject, &valueObject)) {
        return nullptr;
    }
    auto& map = (profileOf(self)->*Member).value;
    typename std::remove_reference_t<decltype(map)>::key_type key{};
    typename std::remove_reference_t<decltype(map)>::mapped_type value{};
    // Both conversions must succeed before the map is touched, so a bad value does not leave
    // behind a new entry for its key.
    if (fromPython(keyObject, key) < 0 || fromPython(valueObject, value) < 0) {
        return nullptr;
    }
    // Adds the key or overwrites its entry, unlike reading an image, where a key already in the
    // map keeps its value.
    map[key] = value;
    Py_RETURN_NONE;
}

// Returns a new list in the map's own order, which is ascending by key; string keys compare byte
// by byte.
template <auto Member>
PyObject* getMapKeys(PyObject* self, PyObject*)
{
    auto& map = (profileOf(self)->*Member).value;
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        return nullptr;
    }
    for (const auto& entry : map) {
        PyObject* key = toPython(entry.first);
        if (key == nullptr || PyList_Append(list, key) < 0) {
            Py_XDECREF(key);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append() takes a reference of its own, so the one from toPython() is given up
        // here.
        Py_DECREF(key);
    }
    return list;
}

// Serves maps and float lists alike, as both kinds of value have size().
template <auto Member>
PyObject* getSize(PyObject* self, PyObject*)
{
    return PyLong_FromSize_t((profileOf(self)->*Member).value.size());
}

// ---- lists ----
template <auto Member>
PyObject* getListEntry(PyObject* self, PyObject* indexObject)
{
    long index = PyLong_AsLong(indexObject);
    if (index == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    auto& list = (profileOf(self)->*Member).value;
    // Negative indexes are refused, not counted from the end as in a Python list. The sign is
    // tested first because the cast would turn -1 into a huge number.
    if (index < 0 || static_cast<unsigned long>(index) >= list.size()) {
        PyErr_Format(PyExc_IndexError, "index %ld out of range", index);
        return nullptr;
    }
    return PyFloat_FromDouble(list[static_cast<size_t>(index)]);
}

// An index at or past the end grows the list with 0.0 first; an index
// whose list could never fit in the console's memory is out of range.
template <auto Member>
PyObject* setListEntry(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"index", "value", nullptr};
    int index = 0;
    float value = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "if", const_cast<char**>(keywords), &index, &value)) {
        return nullptr;
    }
    // The limit is in elements: a heap of 1024 bytes would allow 1024 / 4 = 256 floats, so 255
    // would be the last index taken.
    if (index < 0 || static_cast<long long>(index) >= getConsoleHeapBytes() / static_cast<long long>(sizeof(float))) {
        PyErr_Format(PyExc_IndexError, "index %d out of range", index);
        return nullptr;
    }
    auto& list = (profileOf(self)->*Member).value;
    // A C++ exception must not travel through Python's C code, so running out of memory becomes a
    // MemoryError.
    try {
        if (static_cast<size_t>(index) >= list.size()) {
            // Setting index 5 of a list of 2 makes its size 6: entries 2 to 4 stay 0.0 and entry 5
            // gets the value below.
            list.resize(static_cast<size_t>(index) + 1, 0.0f);
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    list[static_cast<size_t>(index)] = value;
    Py_RETURN_NONE;
}

// ---- image ----
PyObject* gameprofile_serialize(PyObject* self, PyObject*)
{
    // Binary, and returned as bytes with an explicit size, since the image holds zero bytes that
    // would cut a C string short.
    std::stringstream image(std::ios::in | std::ios::out | std::ios::binary);
    int result = profileOf(self)->write(image);
    if (result != 0) {
        PyErr_Format(PyExc_IOError, "serialize failed (code = %d)", result);
        return nullptr;
    }
    const std::string bytes = image.str();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* gameprofile_unserialize(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"buffer", nullptr};
    Py_buffer buffer;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*", const_cast<char**>(keywords), &buffer)) {
        return nullptr;
    }
    std::istringstream image(std::string(static_cast<const char*>(buffer.buf), static_cast<size_t>(buffer.len)),
                             std::ios::in | std::ios::binary);
    // The stream has its own copy of the bytes by now, so the caller's buffer need not stay locked
    // while the profile is read.
    PyBuffer_Release(&buffer);
    // read() adds to the maps and lists already present, so the profile matches the image exactly
    // only if those were empty before.
    int result = profileOf(self)->read(image);
    if (result != 0) {
        PyErr_Format(PyExc_IOError, "unserialize failed (code = %d)", result);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Four methods for each map: Game gives getGame, setGame, getGameKeys and getGameSize.
#define MAP_METHODS(name)                                                                                     \
    {"get" #name, getMapEntry<&GameProfile::name>, METH_O, #name " getter for gameprofile"},                  \
        {"set" #name, KW(setMapEntry<&GameProfile::name>), \
         METH_VARARGS | METH_KEYWORDS, #name " setter for gameprofile"},                                      \
        {"get" #name "Keys", getMapKeys<&GameProfile::name>, METH_NOARGS, "get key list of " #name},          \
        {"get" #name "Size", getSize<&GameProfile::name>, METH_NOARGS, "get size of " #name}

// There is no Keys method here, as the valid indexes are simply 0 to size - 1.
#define LIST_METHODS(name)                                                                                     \
    {"get" #name, getListEntry<&GameProfile::name>, METH_O, #name " getter"},                                  \
        {"set" #name, KW(setListEntry<&GameProfile::name>), \
         METH_VARARGS | METH_KEYWORDS, #name " setter"},                                                       \
        {"get" #name "Size", getSize<&GameProfile::name>, METH_NOARGS, "get size of " #name}

PyMethodDef gameprofileMethods[] = {
    MAP_METHODS(Chapter),
    MAP_METHODS(UnlockedItems),
    MAP_METHODS(Game),
    MAP_METHODS(UnlockedChapters),
    LIST_METHODS(CognitiveProfile),
    LIST_METHODS(CognitiveHistory),
    {"unserialize", KW(gameprofile_unserialize),
     METH_VARARGS | METH_KEYWORDS, "unserialize the gameprofile"},
    {"serialize", gameprofile_serialize, METH_NOARGS, "serialize the gameprofile"},
    {nullptr, nullptr, 0, nullptr},
};

#undef MAP_METHODS
#undef LIST_METHODS

// Runs from gameProfile_new() and again as __init__, so creating an object normally builds two
// profiles and keeps the second. Calling __init__ later resets the object to the initial values.
int gameProfile_init(PyObject* self, PyObject*, PyObject*)
{
    GameProfileBinding* binding = reinterpret_cast<GameProfileBinding*>(self);
    GameProfile* fresh;
    try {
        fresh = new GameProfile;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    // Done only after the new profile exists, so a failed allocation keeps the old one. On the
    // first run the pointer is null, and deleting null does nothing.
    delete binding->profile;
    binding->profile = fresh;
    return 0;
}

// Creates the profile here and not only in __init__, so that a subclass which never calls the base
// __init__ still has one. tp_alloc() returns zeroed memory, which gives gameProfile_init() its
// null pointer.
PyObject* gameProfile_new(PyTypeObject* type, PyObject*, PyObject*)
{
    PyObject* self = type->tp_alloc(type, 0);
    if (self != nullptr && gameProfile_init(self, nullptr, nullptr) < 0) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

void gameProfile_dealloc(PyObject* self)
{
    GameProfileBinding* binding = reinterpret_cast<GameProfileBinding*>(self);
    delete binding->profile;
    binding->profile = nullptr;
    // Taken from the object's actual type, which may be a Python subclass with a different way of
    // freeing.
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

// Filled by a function that runs once at static initialization, so that slots are set by name and
// the others stay zero, which PyType_Ready() takes as not given or inherited.
PyTypeObject gameprofile_type = [] {
    PyTypeObject t;
    std::memset(&t, 0, sizeof(t));
    // The type is a static object, and this starting reference keeps its count from reaching zero.
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "vantor.GameProfile";
    t.tp_basicsize = sizeof(GameProfileBinding);
    // Py_TPFLAGS_BASETYPE is what lets Python code derive from the type.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "GameProfile object";
    t.tp_new = gameProfile_new;
    t.tp_init = gameProfile_init;
    t.tp_dealloc = gameProfile_dealloc;
    t.tp_getset = gameprofileGetSetters;
    t.tp_methods = gameprofileMethods;
    return t;
}();

// If the type cannot be made ready, the exception is cleared and logged and 0 is returned, so the
// module goes on without GameProfile. If adding it to the module fails, -1 is returned with the
// exception still set.
int addGameProfileType(PyObject* module)
{
    if (PyType_Ready(&gameprofile_type) < 0) {
        PyErr_Clear();
        TN_LOG_ERROR("GameProfile python type init failed");
        return 0;
    }
    return PyModule_AddObjectRef(module, "GameProfile", reinterpret_cast<PyObject*>(&gameprofile_type));
}

}  // namespace vantor
