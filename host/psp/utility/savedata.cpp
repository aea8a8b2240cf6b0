// The save-data utility's work: saves as folders "ms0:/PSP/SAVEDATA/<game
// name><save name>/" holding the data file in plain bytes, the private
// PARAM.INI and the picture and sound files. Every file is written to a new
// file of the file layer's own and renamed into place, so a save is never
// half written and no other file is touched.
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "psp/psp_internal.h"
#include "psp_host.h"
#include "sce_io.h"
#include "utility_internal.h"

namespace psp::host::utility {
namespace {

// Runs one save-data request from the caller's parameter block and leaves the outcome as a result
// code in that same block. The entry point hands the block to a dispatcher, which takes the
// dialog's answer, checks for the stick and the game name, and then picks the handler for the
// mode. The handlers build paths from this root and share the helpers for name checks, whole-file
// reads and replace-by-rename writes. PARAM.INI ties them together: saving updates it, loading
// shows its titles, and the file listing takes its secure and normal names from it.
const char* const kRoot = "ms0:/PSP/SAVEDATA/";

// The low part of a result code. These values are ORed with the group bits 0x20, 0x40 and 0x80, so
// each must stay below 0x20 or the two parts would run into each other.
enum Failure {
    NO_MS = 0x1,
    EJECT_MS = 0x2,
    NO_SPACE = 0x3,
    PROTECTED = 0x4,
    ACCESS_ERROR = 0x5,
    DATA_BROKEN = 0x6,
    NO_DATA = 0x7,
    BAD_PARAM = 0x8,
    NO_FILE = 0x9,
};

// The modes not named here (plain data reads and writes, the two listings and unknown modes) share
// the group 0x20.
int group(int mode) {
    switch (mode) {
        case SCE_UTILITY_SAVEDATA_AUTOLOAD:
        case SCE_UTILITY_SAVEDATA_LOAD:
        case SCE_UTILITY_SAVEDATA_LISTLOAD: return 0x00;
        case SCE_UTILITY_SAVEDATA_AUTOSAVE:
        case SCE_UTILITY_SAVEDATA_SAVE:
        case SCE_UTILITY_SAVEDATA_LISTSAVE: return 0x80;
        case SCE_UTILITY_SAVEDATA_DELETE: return 0x40;
        case SCE_UTILITY_SAVEDATA_SIZES: return 0xC0;
        default: return 0x20;
    }
}

// For example, a full stick during an autosave gives 0x80 | 0x3, so the base code ends in 0x83;
// the same failure while only writing data gives 0x23.
int resultCode(int mode, int failure) { return SCE_UTILITY_SAVEDATA_RESULT_BASE | group(mode) | failure; }

// The failure a file call's error stands for.
int failureOf(int error) {
    // Only three errors have a failure of their own; whatever else a file call returns, a missing
    // path included, is reported as an access error.
    if (error == SCE_ERROR_ERRNO_ENODEV) return EJECT_MS;
    if (error == SCE_ERROR_ERRNO_ENOSPC) return NO_SPACE;
    if (error == SCE_ERROR_ERRNO_EROFS) return PROTECTED;
    return ACCESS_ERROR;
}

// A terminated, non-empty name of one path component.
bool component(const char* field, std::size_t size, std::string& out) {
    // A length equal to the field's size means no terminator was found inside the field, so the
    // name is refused rather than cut. The checks on dots and both slashes keep the joined path
    // inside the save root.
    std::size_t n = strnlen(field, size);
    if (n == 0 || n == size) return false;
    out.assign(field, n);
    if (out == "." || out == "..") return false;
    return out.find_first_of("/\\") == std::string::npos;
}

// The lock covers just this one look at the stick and is released before the file calls start, so
// a stick pulled later shows up as an error of those calls.
bool stickThere() {
    std::lock_guard g(kernelMutex());
    return stickPresent();
}

// Any failure to get the status counts as "not there", and the two optional outputs are then left
// untouched. Callers that need a folder must also test the flag, since a plain file of that name
// exists too.
bool exists(const std::string& path, bool* folder = nullptr, SceIoStat* out = nullptr) {
    SceIoStat st;
    if (sceIoGetstat(path.c_str(), &st) < 0) return false;
    if (folder) *folder = (st.st_mode & SCE_STM_FDIR) != 0;
    if (out) *out = st;
    return true;
}

// Reads a whole file; a negative error, else 0.
int readFile(const std::string& path, std::string& out, std::size_t limit) {
    SceUID fd = sceIoOpen(path.c_str(), SCE_O_RDONLY, 0);
    if (fd < 0) return fd;
    out.clear();
    char chunk[4096];
    for (;;) {
        int n = sceIoRead(fd, chunk, sizeof chunk);
        if (n < 0) {
            sceIoClose(fd);
            return n;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        // The limit is tested after a chunk is added, so the text can pass it by up to one chunk
        // of 4096 bytes. Reading then stops and still returns 0, with the text cut short.
        if (out.size() > limit) break;
    }
    sceIoClose(fd);
    return 0;
}

// Writes `path` through a new file and a rename; the old file stays whole
// until the new one is complete. A negative error, else 0.
int writeFileAtomic(const std::string& path, const void* data, std::size_t size, long stopAfter = -1) {
    // The file layer picks the temporary name and writes it here; the same buffer is needed later
    // for the rename or, after an error, for the removal.
    char temp[PSP_HOST_REPLACEMENT_PATH_SIZE];
    SceUID fd = pspHostOpenReplacement(path.c_str(), temp, sizeof temp);
    if (fd < 0) return fd;
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        std::size_t want = std::min<std::size_t>(size - done, 0x10000);
        // With a stop after 70000 bytes and 100000 to write in full chunks, the first 65536 bytes
        // go out whole, the second chunk is cut to 4464 and the process ends. The rename is never
        // reached, so the file at the real path keeps its old content. A negative stop turns this
        // off, and one at or past the size never triggers.
        if (stopAfter >= 0 && done + want > static_cast<std::size_t>(stopAfter)) {
            want = static_cast<std::size_t>(stopAfter) - done;
            if (want > 0) sceIoWrite(fd, bytes + done, static_cast<SceSize>(want));
            _exit(137);  // the power went in the middle of the write
        }
        int n = sceIoWrite(fd, bytes + done, static_cast<SceSize>(want));
        // A write that takes no bytes is turned into an I/O error; otherwise the loop would never
        // advance. A short write is fine, as the next round goes on from what was taken.
        if (n <= 0) {
            error = n < 0 ? n : SCE_ERROR_ERRNO_EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The file is closed even after a failed write, and a failed close counts as a failed write.
    // The rename comes only after a clean close, so an incomplete file never replaces the old one.
    int closed = sceIoClose(fd);
    if (!error && closed < 0) error = closed;
    if (!error) error = sceIoRename(temp, path.c_str());
    if (error < 0) {
        sceIoRemove(temp);
        return error;
    }
    return 0;
}

int makeFolder(const std::string& path) {
    int r = sceIoMkdir(path.c_str(), 0777);
    // A folder that is already there counts as success, so saving again into the same save works.
    return r == SCE_ERROR_ERRNO_EEXIST ? 0 : r;
}

std::string folderOf(const std::string& game, const std::string& save) { return kRoot + game + save; }

void copyText(char* field, std::size_t size, const std::string& text) {
    // Clearing the whole field first leaves no old bytes behind the new text and guarantees the
    // terminator, since at most size - 1 bytes are copied. Longer text is cut; the size must be at
    // least 1.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// Unlike the name check, this accepts a field without a terminator and takes it whole.
std::string fieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

ParamFile readParam(const std::string& folder) {
    std::string bytes;
    // A missing or unreadable file gives an empty record, so a save's first write and a load
    // without PARAM.INI both carry on.
    if (readFile(folder + "/" + kParamFileName, bytes, 1 << 20) < 0) return {};
    return parseParamFile(bytes);
}

// Overwrites the request's title fields in every case: with an empty record the old texts are
// cleared.
void showParam(SceUtilitySavedataParam& p, const ParamFile& f) {
    copyText(p.systemFile.title, sizeof p.systemFile.title, f.title);
    copyText(p.systemFile.savedataTitle, sizeof p.systemFile.savedataTitle, f.savedataTitle);
    copyText(p.systemFile.detail, sizeof p.systemFile.detail, f.detail);
    p.systemFile.parentalLevel = static_cast<unsigned char>(f.parentalLevel);
}

// The save names of the request's list, each a valid component; false
// when a name of the list is not.
bool listNames(const SceUtilitySavedataParam& p, std::vector<std::string>& out) {
    if (!p.saveNameList) return false;
    for (int i = 0; i < 100; ++i) {
        const char* entry = p.saveNameList[i];
        // An empty entry ends the list. A list that starts with one is refused, and so is one with
        // no empty entry among its first 100, which leaves 99 names at most.
        if (entry[0] == '\0') return !out.empty();
        std::string name;
        if (!component(entry, SCE_UTILITY_SAVEDATA_SAVENAME_SIZE, name)) return false;
        out.push_back(name);
    }
    return false;
}

// Pairs a file name in the save folder with the request's member for it, so that saving, the name
// check and the file listing all run from one table.
struct Files {
    const char* name;
    SceUtilitySavedataFileData SceUtilitySavedataParam::*data;
};
const Files kArtwork[] = {
    {"ICON0.PNG", &SceUtilitySavedataParam::icon0},
    {"ICON1.PMF", &SceUtilitySavedataParam::icon1},
    {"PIC1.PNG", &SceUtilitySavedataParam::pic1},
    {"SND0.AT3", &SceUtilitySavedataParam::snd0},
};

// A name the save's own files use (any case: the stick's names are found
// regardless of case): a data file of that name would be overwritten.
bool reserved(const std::string& file) {
    auto same = [&](const char* name) { return strcasecmp(file.c_str(), name) == 0; };
    if (same(kParamFileName)) return true;
    for (const Files& art : kArtwork) {
        if (same(art.name)) return true;
    }
    return false;
}

// Checks the request before touching the stick, then writes the data file, the artwork and
// PARAM.INI in that order. Each file is replaced as a unit, but the set is not: a failure returns
// at once and keeps the files already written.
int save(SceUtilitySavedataParam& p, const std::string& game) {
    const int mode = p.mode;
    std::string saveName;
    if (mode == SCE_UTILITY_SAVEDATA_LISTSAVE) {
        // The player picks: headless, the first free name, else the first.
        std::vector<std::string> names;
        if (!listNames(p, names)) return resultCode(mode, BAD_PARAM);
        saveName = names.front();
        for (auto& n : names) {
            if (!exists(folderOf(game, n))) {
                saveName = n;
                break;
            }
        }
        // The chosen name goes back into the request, so the caller can see which save was
        // written.
        copyText(p.saveName, sizeof p.saveName, saveName);
    } else if (!component(p.saveName, sizeof p.saveName, saveName)) {
        return resultCode(mode, BAD_PARAM);
    }
    std::string file;
    // The size check keeps the write from reading past the end of the caller's buffer.
    if (!component(p.fileName, sizeof p.fileName, file) || reserved(file) || !p.dataBuf ||
        p.dataSize > p.dataBufSize)
        return resultCode(mode, BAD_PARAM);

    std::string folder = folderOf(game, saveName);
    // Parents come first, because each folder is made by a single call that does not create the
    // ones above it.
    for (const std::string& f : {std::string("ms0:/PSP"), std::string("ms0:/PSP/SAVEDATA"), folder}) {
        if (int r = makeFolder(f)) return resultCode(mode, failureOf(r));
    }
    // Only the data file's write is given the stop; the artwork and PARAM.INI writes below use the
    // default, which is none.
    if (int r = writeFileAtomic(folder + "/" + file, p.dataBuf, p.dataSize, takeStopInSave()))
        return resultCode(mode, failureOf(r));
    for (const Files& art : kArtwork) {
        const SceUtilitySavedataFileData& d = p.*(art.data);
        // Artwork the request leaves out is skipped, so a picture or sound from an earlier save
        // stays in the folder.
        if (!d.buf || d.size == 0) continue;
        if (int r = writeFileAtomic(folder + "/" + art.name, d.buf, std::min(d.size, d.bufSize)))
            return resultCode(mode, failureOf(r));
    }
    // The old record is read first so that the names of the save's other data files survive; only
    // the titles, the level and this file's entry change.
    ParamFile param = readParam(folder);
    param.title = fieldText(p.systemFile.title, sizeof p.systemFile.title);
    param.savedataTitle = fieldText(p.systemFile.savedataTitle, sizeof p.systemFile.savedataTitle);
    param.detail = fieldText(p.systemFile.detail, sizeof p.systemFile.detail);
    param.parentalLevel = p.systemFile.parentalLevel;
    auto& list = mode == SCE_UTILITY_SAVEDATA_WRITEDATA ? param.normal : param.secure;
    auto& other = mode == SCE_UTILITY_SAVEDATA_WRITEDATA ? param.secure : param.normal;
    // A file is in one list only: writing it in the other mode moves its name across, and the
    // search below avoids a duplicate when it is saved again.
    other.erase(std::remove(other.begin(), other.end(), file), other.end());
    if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
    std::string text = formatParamFile(param);
    if (int r = writeFileAtomic(folder + "/" + kParamFileName, text.data(), text.size()))
        return resultCode(mode, failureOf(r));
    return 0;
}

int load(SceUtilitySavedataParam& p, const std::string& game) {
    const int mode = p.mode;
    std::string saveName;
    if (mode == SCE_UTILITY_SAVEDATA_LISTLOAD) {
        // The player picks: headless, the newest save of the list.
        std::vector<std::string> names;
        if (!listNames(p, names)) return resultCode(mode, BAD_PARAM);
        bool found = false;
        ScePspDateTime newest{};
        for (auto& n : names) {
            SceIoStat st;
            bool folder = false;
            if (!exists(folderOf(game, n), &folder, &st) || !folder) continue;
            auto key = [](const ScePspDateTime& d) {
                return std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond);
            };
            // The times compare from year down to microsecond. Only a strictly newer save replaces
            // the choice, so of two equal times the one earlier in the list wins.
            if (!found || key(st.sce_st_mtime) > key(newest)) {
                newest = st.sce_st_mtime;
                saveName = n;
                found = true;
            }
        }
        if (!found) return resultCode(mode, NO_DATA);
        copyText(p.saveName, sizeof p.saveName, saveName);
    } else if (!component(p.saveName, sizeof p.saveName, saveName)) {
        return resultCode(mode, BAD_PARAM);
    }
    std::string file;
    if (!component(p.fileName, sizeof p.fileName, file) || !p.dataBuf) return resultCode(mode, BAD_PARAM);

    std::string folder = folderOf(game, saveName);
    bool isFolder = false;
    if (!exists(folder, &isFolder) || !isFolder) return resultCode(mode, NO_DATA);
    SceIoStat st;
    bool fileIsFolder = false;
    if (!exists(folder + "/" + file, &fileIsFolder, &st) || fileIsFolder) return resultCode(mode, NO_FILE);
    // A file of exactly the buffer's size is accepted. A larger one is refused before the read,
    // with the buffer untouched.
    if (st.st_size > static_cast<SceInt64>(p.dataBufSize)) return resultCode(mode, DATA_BROKEN);

    SceUID fd = sceIoOpen((folder + "/" + file).c_str(), SCE_O_RDONLY, 0);
    if (fd < 0) return resultCode(mode, failureOf(fd));
    std::size_t done = 0;
    char* out = static_cast<char*>(p.dataBuf);
    int error = 0;
    while (done < p.dataBufSize) {
        // One read may return less than asked for, so the loop goes on until the end of the file,
        // an error or a full buffer.
        int n = sceIoRead(fd, out + done, p.dataBufSize - static_cast<SceSize>(done));
        if (n < 0) error = n;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A full buffer does not show whether the file ended there, so one more byte is tried. If it
    // arrives, -1 marks the case, and the partial data is wiped before the call reports broken
    // data.
    if (!error && done == p.dataBufSize) {
        // The file grew past the buffer since it was measured.
        char probe;
        if (sceIoRead(fd, &probe, 1) > 0) error = -1;
    }
    sceIoClose(fd);
    if (error == -1) {
        std::memset(p.dataBuf, 0, p.dataBufSize);
        return resultCode(mode, DATA_BROKEN);
    }
    if (error) return resultCode(mode, failureOf(error));
    // The size reported is what was actually read, not what was measured before opening.
    p.dataSize = static_cast<SceSize>(done);
    showParam(p, readParam(folder));
    return 0;
}

int remove(SceUtilitySavedataParam& p, const std::string& game) {
    std::string saveName;
    if (!component(p.saveName, sizeof p.saveName, saveName)) return resultCode(p.mode, BAD_PARAM);
    std::string folder = folderOf(game, saveName);
    bool isFolder = false;
    if (!exists(folder, &isFolder) || !isFolder) return resultCode(p.mode, NO_DATA);
    SceUID d = sceIoDopen(folder.c_str());
    if (d < 0) return resultCode(p.mode, failureOf(d));
    // The names are gathered first and deleted after the scan is closed, so the folder does not
    // change while it is being read. Subfolders are not gathered.
    std::vector<std::string> names;
    SceIoDirent e;
    for (;;) {
        std::memset(&e, 0, sizeof e);
        if (sceIoDread(d, &e) <= 0) break;
        if (!(e.d_stat.st_mode & SCE_STM_FDIR)) names.push_back(e.d_name);
    }
    sceIoDclose(d);
    for (auto& n : names) {
        if (int r = sceIoRemove((folder + "/" + n).c_str())) return resultCode(p.mode, failureOf(r));
    }
    if (int r = sceIoRmdir(folder.c_str())) return resultCode(p.mode, failureOf(r));
    return 0;
}

int sizes(SceUtilitySavedataParam& p) {
    if (!p.freeInfo) return resultCode(p.mode, BAD_PARAM);
    char host[4096];
    struct statvfs vfs;
    if (pspHostRealPath("ms0:/", host, sizeof host) < 0 || ::statvfs(host, &vfs) != 0)
        return resultCode(p.mode, ACCESS_ERROR);
    const unsigned cluster = 32768;
    // Counts the blocks an ordinary user may still fill, not all free ones. The 64-bit product is
    // capped when stored, as the fields hold 32 bits.
    unsigned long long freeBytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    unsigned long long kb = freeBytes / 1024;
    p.freeInfo->clusterSize = cluster;
    p.freeInfo->freeClusters = static_cast<SceUInt32>(std::min<unsigned long long>(freeBytes / cluster, 0xFFFFFFFFu));
    p.freeInfo->freeKb = static_cast<SceUInt32>(std::min<unsigned long long>(kb, 0xFFFFFFFFu));
    char text[32];
    // The unit grows so that the number keeps at most five digits: 99999 KB prints as "99999KB",
    // while 100000 KB prints as "97MB".
    if (kb < 100000) std::snprintf(text, sizeof text, "%lluKB", kb);
    else if (kb / 1024 < 100000) std::snprintf(text, sizeof text, "%lluMB", kb / 1024);
    else std::snprintf(text, sizeof text, "%lluGB", std::min(kb / (1024 * 1024), 99999ULL));
    copyText(p.freeInfo->freeText, sizeof p.freeInfo->freeText, text);
    return 0;
}

int list(SceUtilitySavedataParam& p, const std::string& game) {
    if (!p.idList || (p.idList->maxCount && !p.idList->entries)) return resultCode(p.mode, BAD_PARAM);
    p.idList->resultCount = 0;
    SceUID d = sceIoDopen(kRoot);
    if (d < 0) return 0;  // no save folder yet: nothing to list
    SceIoDirent e;
    for (;;) {
        std::memset(&e, 0, sizeof e);
        if (sceIoDread(d, &e) <= 0) break;
        std::string name = e.d_name;
        // Keeps folders whose name starts with the game name and has something after it. For the
        // game "GAME1", the folder "GAME1SLOT" is listed as "SLOT" and "GAME1" alone is passed
        // over.
        if (!(e.d_stat.st_mode & SCE_STM_FDIR) || name.size() <= game.size() || name.compare(0, game.size(), game))
            continue;
        std::string suffix = name.substr(game.size());
        // A suffix must leave room for its terminator. Once the table is full, further saves are
        // dropped without an error.
        if (suffix.size() >= SCE_UTILITY_SAVEDATA_SAVENAME_SIZE || p.idList->resultCount >= p.idList->maxCount)
            continue;
        SceUtilitySavedataIdEntry& out = p.idList->entries[p.idList->resultCount++];
        std::memset(&out, 0, sizeof out);
        out.mode = e.d_stat.st_mode;
        out.ctime = e.d_stat.sce_st_ctime;
        out.atime = e.d_stat.sce_st_atime;
        out.mtime = e.d_stat.sce_st_mtime;
        copyText(out.name, sizeof out.name, suffix);
    }
    sceIoDclose(d);
    return 0;
}

int files(SceUtilitySavedataParam& p, const std::string& game) {
    SceUtilitySavedataFileList* fl = p.fileList;
    if (!fl) return resultCode(p.mode, BAD_PARAM);
    std::string saveName;
    if (!component(p.saveName, sizeof p.saveName, saveName)) return resultCode(p.mode, BAD_PARAM);
    std::string folder = folderOf(game, saveName);
    bool isFolder = false;
    if (!exists(folder, &isFolder) || !isFolder) return resultCode(p.mode, NO_DATA);
    ParamFile param = readParam(folder);
    fl->secureCount = fl->normalCount = fl->systemCount = 0;
    // Adds one file to a table. A name recorded in PARAM.INI whose file is gone is left out, as is
    // anything for a null or full table, so the counts give the entries filled, not those found.
    auto add = [&](SceUtilitySavedataFileEntry* table, SceUInt32 max, SceUInt32& count, const std::string& name) {
        SceIoStat st;
        if (!table || count >= max || !exists(folder + "/" + name, nullptr, &st)) return;
        SceUtilitySavedataFileEntry& out = table[count++];
        std::memset(&out, 0, sizeof out);
        out.mode = st.st_mode;
        out.size = st.st_size;
        out.ctime = st.sce_st_ctime;
        out.atime = st.sce_st_atime;
        out.mtime = st.sce_st_mtime;
        copyText(out.name, sizeof out.name, name);
    };
    for (auto& n : param.secure) add(fl->secure, fl->maxSecure, fl->secureCount, n);
    for (auto& n : param.normal) add(fl->normal, fl->maxNormal, fl->normalCount, n);
    add(fl->system, fl->maxSystem, fl->systemCount, kParamFileName);
    for (const Files& art : kArtwork) add(fl->system, fl->maxSystem, fl->systemCount, art.name);
    return 0;
}

int run(SceUtilitySavedataParam& p) {
    const int mode = p.mode;
    // The answer is taken before any check, so even a request that later fails uses one up. A
    // given code is returned as it is, without looking at the stick or the request.
    Answer answer = nextAnswer();
    if (answer.type == Answer::Code) return answer.code;
    if (answer.type != Answer::Yes) return 1;  // the player backed out
    if (!stickThere()) return resultCode(mode, NO_MS);
    std::string game;
    // The verdict on the game name is kept until after the first switch, because the free-space
    // query needs no name and a delete with an empty one counts as backing out, not as a bad
    // request.
    bool hasGame = component(p.gameName, sizeof p.gameName, game);
    switch (mode) {
        case SCE_UTILITY_SAVEDATA_SIZES: return sizes(p);
        case SCE_UTILITY_SAVEDATA_DELETE:
            // Without a game name the player would pick a save: headless, nobody does.
            if (p.gameName[0] == '\0') return 1;
            break;
        default: break;
    }
    if (!hasGame) return resultCode(mode, BAD_PARAM);
    switch (mode) {
        case SCE_UTILITY_SAVEDATA_AUTOSAVE:
        case SCE_UTILITY_SAVEDATA_SAVE:
        case SCE_UTILITY_SAVEDATA_LISTSAVE:
        case SCE_UTILITY_SAVEDATA_WRITEDATA: return save(p, game);
        case SCE_UTILITY_SAVEDATA_AUTOLOAD:
        case SCE_UTILITY_SAVEDATA_LOAD:
        case SCE_UTILITY_SAVEDATA_LISTLOAD:
        case SCE_UTILITY_SAVEDATA_READDATA: return load(p, game);
        case SCE_UTILITY_SAVEDATA_DELETE: return remove(p, game);
        case SCE_UTILITY_SAVEDATA_LIST: return list(p, game);
        case SCE_UTILITY_SAVEDATA_FILES: return files(p, game);
        default: return resultCode(mode, BAD_PARAM);
    }
}

}  // namespace

// The pointer must be to a save-data parameter block. The handlers write into it too, so the
// chosen name, sizes and lists are in place when the result is set.
void saveDataWork(void* params) {
    auto& p = *static_cast<SceUtilitySavedataParam*>(params);
    p.common.result = run(p);
}

}  // namespace psp::host::utility
