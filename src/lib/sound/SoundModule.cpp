// Module functions: sound effects and background music.
#include "lib/sound/SoundModule.h"

#include <list>
#include <string>

#include "lib/python/Binding.h"
#include "lib/sound/Sound.h"
#include "lib/sound/SoundEngine.h"
#include "psp/MemStickManager.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "psp/music/StrFile.h"

namespace vantor {

namespace {

// Only stored here: vantor_playSound does not apply it, and C++ callers fetch it through
// vantor_getSoundMasterCoef_impl.
float soundMasterCoef = 1.0f;
// True until a vantor_playMusic call succeeds, and again from the start of a vantor_stopMusic
// call; vantor_toggleMusic leaves it alone.
bool musicWasStopped = true;
// The track asked for last and, below, its two volumes as asked for. vantor_playMusic compares all
// three, under the interpreter lock, to tell a repeated request.
std::string currentPlayedMusic;
float currentLeftVolume = 1.0f;
float currentRightVolume = 1.0f;
// Set (a threading.Event) when the running switch of track ends; null while
// no switch runs.
PyObject* pendingSwitch = nullptr;

SoundEngine* engine() { return SoundEngine::getInstance(); }

PyObject* newSwitchEvent()
{
    PyObject* threading = PyImport_ImportModule("threading");
    if (!threading) {
        return nullptr;
    }
    PyObject* event = PyObject_CallMethod(threading, "Event", nullptr);
    Py_DECREF(threading);
    return event;
}

PyObject* vantor_playSound(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"sound", "loop", "volume", "voiceGroup", "pitch", nullptr};
    PyObject* sound = nullptr;
    // Format b writes one unsigned char, hence the type. A value outside 0 to 255, such as
    // loop=256, raises OverflowError, which intRangeError turns into a TypeError.
    unsigned char loop = 0;
    float volume = 1.0f;
    int voiceGroup = 0;
    float pitch = 1.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|bfif", const_cast<char**>(keywords), &vantor_sound_type, &sound,
                                     &loop, &volume, &voiceGroup, &pitch)) {
        return intRangeError("playSound");
    }
    // A full group's voice is waited for without the interpreter lock.
    int id = engine()->playSound(*reinterpret_cast<Sound*>(sound), voiceGroup, loop != 0, volume, pitch,
                                 [](auto wait) { unlocked(wait); });
    // A failure is logged and the -1 goes back to the script as the id; no exception is raised.
    // The sound stays alive during the unlocked wait because the caller's arguments hold it.
    if (id == -1) {
        TN_LOG_ERROR("playSound() failed");
    }
    return PyLong_FromLong(id);
}

PyObject* vantor_setVoicePitch(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"soundId", "pitch", nullptr};
    int id = 0;
    float pitch = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "if", const_cast<char**>(keywords), &id, &pitch)) {
        return intRangeError("setVoicePitch");
    }
    if (engine()->setVoicePitch(id, pitch) == -1) {
        TN_LOG_ERROR("SoundEngine::instance().setVoicePitch() failed");
    }
    Py_RETURN_NONE;
}

PyObject* vantor_stopSound(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"playedSoundId", nullptr};
    int id = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "i", const_cast<char**>(keywords), &id)) {
        return intRangeError("stopSound");
    }
    if (engine()->stopSound(id) == -1) {
        TN_LOG_ERROR("SoundEngine::instance().stopSound() failed");
    }
    Py_RETURN_NONE;
}

PyObject* vantor_stopAllSounds(PyObject*, PyObject*)
{
    vantor_stopAllSoundsImpl();
    Py_RETURN_NONE;
}

PyObject* vantor_setSoundMasterVolume(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"voiceGroup", "soundMasterVolume", nullptr};
    int group = 0;
    float volume = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "if", const_cast<char**>(keywords), &group, &volume)) {
        return intRangeError("setSoundMasterVolume");
    }
    engine()->setSoundMasterVolume(group, volume);
    Py_RETURN_NONE;
}

PyObject* vantor_getSoundMasterVolume(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"voiceGroup", nullptr};
    int group = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "i", const_cast<char**>(keywords), &group)) {
        return intRangeError("getSoundMasterVolume");
    }
    return PyFloat_FromDouble(engine()->getSoundMasterVolume(group));
}

PyObject* vantor_setSoundMasterCoef(PyObject*, PyObject* value)
{
    double coef = PyFloat_AsDouble(value);
    // -1.0 is both a legal value and the error mark, so PyErr_Occurred decides: a coefficient of
    // -1.0 is stored, a str gives the TypeError.
    if (coef == -1.0 && PyErr_Occurred()) {
        return nullptr;
    }
    soundMasterCoef = static_cast<float>(coef);
    Py_RETURN_NONE;
}

PyObject* vantor_getSoundMasterCoef(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(vantor_getSoundMasterCoef_impl());
}

PyObject* vantor_debugSetSoundLogLevel(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"level", nullptr};
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "i", const_cast<char**>(keywords), &level)) {
        return intRangeError("debugSetSoundLogLevel");
    }
    engine()->setLogLevel(level);
    Py_RETURN_NONE;
}

// Starts a track, or leaves the player alone when the same request is already recorded. The first
// thread to record a request does the switch without the interpreter lock and sets an event at its
// end; a thread asking for the same meanwhile waits for that event, so it does not return before
// the switch is over.
PyObject* vantor_playMusic(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"path", "leftVolume", "rightVolume", nullptr};
    const char* path = nullptr;
    float left = 1.0f;
    float right = -1.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|ff", const_cast<char**>(keywords), &path, &left, &right)) {
        return nullptr;
    }
    // -1 stands for a right volume left out: playMusic("a", 0.5) plays at 0.5 on both sides.
    if (right == -1.0f) {
        right = left;
    }
    std::string track(path);
    // Compared and recorded in one turn of the interpreter: another thread
    // asking for the same track meanwhile finds it started.
    const auto playing = [&] {
        // The volumes belong to the request: the same track at 0.5 after 1.0 counts as another one
        // and is switched to again.
        return track == currentPlayedMusic && left == currentLeftVolume && right == currentRightVolume;
    };
    // Made first: making it runs Python code, where another thread may run.
    const bool other = !playing();
    PyObject* done = other ? newSwitchEvent() : nullptr;
    if (other && !done) {
        return nullptr;
    }
    // Asked again, since another thread may have recorded this request while the event was made;
    // the event is then dropped below. When none was made, no Python code ran since the first
    // test, so the answer is still yes and done is never null in this branch.
    if (!playing()) {
        currentPlayedMusic = track;
        currentLeftVolume = left;
        currentRightVolume = right;
        // pendingSwitch and done each own a reference. An event of an older switch that is
        // replaced here stays with the thread that made it, which still sets it for its waiters.
        Py_XSETREF(pendingSwitch, Py_NewRef(done));
        unlocked([&] { playMusic(track, left, right); });
        PyObject* set = PyObject_CallMethod(done, "set", nullptr);
        // During the unlocked switch another thread may have started one to a different track and
        // put its own event here; that one must stay.
        if (pendingSwitch == done) {
            Py_CLEAR(pendingSwitch);
        }
        Py_DECREF(done);
        if (!set) {
            return nullptr;
        }
        Py_DECREF(set);
    } else if (pendingSwitch) {
        // Another thread is switching to this very track: return once it
        // plays, as that thread does (a wait the game clock knows).
        Py_XDECREF(done);
        // The switching thread clears pendingSwitch when it ends, so the wait needs a reference of
        // its own.
        PyObject* other = Py_NewRef(pendingSwitch);
        PyObject* waited = PyObject_CallMethod(other, "wait", nullptr);
        Py_DECREF(other);
        if (!waited) {
            return nullptr;
        }
        Py_DECREF(waited);
    } else {
        Py_XDECREF(done);
    }
    musicWasStopped = false;
    Py_RETURN_NONE;
}

PyObject* vantor_stopMusic(PyObject*, PyObject*)
{
    musicWasStopped = true;
    unlocked([] { stopMusic(); });
    // With the name emptied, asking for the same track again starts it instead of counting as a
    // repeat.
    currentPlayedMusic.clear();
    Py_RETURN_NONE;
}

PyObject* vantor_musicWasStopped(PyObject*, PyObject*) { return PyLong_FromLong(musicWasStopped ? 1 : 0); }

PyObject* vantor_toggleMusic(PyObject*, PyObject*)
{
    toggleMusic();
    Py_RETURN_NONE;
}

PyObject* vantor_isMusicPlaying(PyObject*, PyObject*) { return PyBool_FromLong(isMusicPlaying()); }

PyObject* vantor_setMusicVolume(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"leftVolume", "rightVolume", nullptr};
    float left = 0.0f;
    float right = -1.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "f|f", const_cast<char**>(keywords), &left, &right)) {
        return nullptr;
    }
    if (right == -1.0f) {
        right = left;
    }
    setMusicVolume(left, right);
    Py_RETURN_NONE;
}

PyObject* vantor_getMusicVolume(PyObject*, PyObject*)
{
    float left = 0.0f;
    float right = 0.0f;
    getMusicVolume(left, right);
    return Py_BuildValue("(ff)", left, right);
}

PyObject* vantor_setMusicMasterVolume(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"musicMasterVolume", nullptr};
    float volume = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "f", const_cast<char**>(keywords), &volume)) {
        TN_LOG_ERROR("INVALID MusicMasterVolume Value!");
        return nullptr;
    }
    setMusicMasterVolume(volume);
    Py_RETURN_NONE;
}

PyObject* vantor_getMusicMasterVolume(PyObject*, PyObject*)
{
    float volume = 0.0f;
    getMusicMasterVolume(volume);
    return PyFloat_FromDouble(volume);
}

// Returns a tuple of names made from the at3 files found. A missing stick or a failed listing is
// no error for the script: it is logged, and the tuple holds whatever was collected in paths,
// possibly nothing. The C++ exceptions are caught here because they must not run through the
// interpreter's C frames.
PyObject* vantor_listDownloadedMusics(PyObject*, PyObject*)
{
    PowerLocker powerLock;
    std::list<std::string> paths;
    try {
        MemStickManager::getInstance()->listDir(kDownloadedMusicFolder, "at3", paths);
    } catch (const MemStickManager::MemStickExceptionNoMemStick&) {
        TN_LOG(1, "No memory stick inserted");
    } catch (const MemStickManager::MemStickExceptionListDir&) {
        TN_LOG(1, "Error listing music dir from memory stick");
    }
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(paths.size()));
    if (tuple == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "Couldn't allocate new tuple for music list");
        return nullptr;
    }
    Py_ssize_t i = 0;
    for (const std::string& path : paths) {
        PyObject* item = PyUnicode_FromString(downloadedMusicName(path).c_str());
        if (item == nullptr) {
            // Slots not filled yet are null, which the tuple's own release skips.
            Py_DECREF(tuple);
            PyErr_SetString(PyExc_MemoryError, "Couldn't allocate new string for music filename");
            return nullptr;
        }
        // The tuple takes over the reference to item.
        PyTuple_SET_ITEM(tuple, i++, item);
    }
    return tuple;
}

// The flags must match each function's parameters: KW wraps those that take a keyword dictionary,
// METH_O hands over the bare argument, and METH_NOARGS passes null as the second one. The all-null
// entry ends the table.
PyMethodDef soundMethods[] = {
    {"playMusic", KW(vantor_playMusic), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stopMusic", vantor_stopMusic, METH_NOARGS, nullptr},
    {"toggleMusic", vantor_toggleMusic, METH_NOARGS, nullptr},
    {"isMusicPlaying", vantor_isMusicPlaying, METH_NOARGS, nullptr},
    {"musicWasStopped", vantor_musicWasStopped, METH_NOARGS, nullptr},
    {"setMusicVolume", KW(vantor_setMusicVolume), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"getMusicVolume", vantor_getMusicVolume, METH_NOARGS, nullptr},
    {"setMusicMasterVolume", KW(vantor_setMusicMasterVolume), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"getMusicMasterVolume", vantor_getMusicMasterVolume, METH_NOARGS, nullptr},
    {"listDownloadedMusics", vantor_listDownloadedMusics, METH_NOARGS, nullptr},
    {"playSound", KW(vantor_playSound), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"setVoicePitch", KW(vantor_setVoicePitch), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stopSound", KW(vantor_stopSound), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stopAllSounds", vantor_stopAllSounds, METH_NOARGS, nullptr},
    {"setSoundMasterVolume", KW(vantor_setSoundMasterVolume), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"getSoundMasterVolume", KW(vantor_getSoundMasterVolume), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"setSoundMasterCoef", vantor_setSoundMasterCoef, METH_O, nullptr},
    {"getSoundMasterCoef", vantor_getSoundMasterCoef, METH_NOARGS, nullptr},
    {"debugSetSoundLogLevel", KW(vantor_debugSetSoundLogLevel), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

float vantor_getSoundMasterCoef_impl() { return soundMasterCoef; }

void vantor_stopAllSoundsImpl()
{
    if (SoundEngine::getInstance()->stopAllSounds() == -1) {
        TN_LOG_ERROR("SoundEngine::instance().stopAllSounds() failed");
    }
}

// The header's extern declaration gives this const object external linkage; a const at namespace
// scope would otherwise be private to its source file.
const ModulePart kSoundPart = {soundMethods, nullptr};

}  // namespace vantor
