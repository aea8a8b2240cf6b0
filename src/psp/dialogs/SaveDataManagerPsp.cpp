/*
 * Runs save-data requests through the console's save utility: load, save, delete, file and save
 * lists, and free space. start() fills the shared params block for the request type and launches
 * the utility, then the caller polls update() until it returns 1 and asks the hasReturned...()
 * methods which getter applies. The object owns the buffers and result tables that params points
 * to, so they must outlive the request. A power lock is taken in start() and given back when the
 * request ends or fails. One request runs at a time.
 */
#include "lib/profile/SaveDataManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/profile/UtilityHelper.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

// The sizes are separate variables because sizeof cannot be applied to an array declared without
// its length.
extern const unsigned char saveDataIcon0[];
extern const unsigned int saveDataIcon0Size;
extern const unsigned char saveDataIcon1[];
extern const unsigned int saveDataIcon1Size;
extern const unsigned char saveDataPic1[];
extern const unsigned int saveDataPic1Size;
extern const unsigned char saveDataSnd0[];
extern const unsigned int saveDataSnd0Size;
extern const unsigned char saveDataIconNew[];
extern const unsigned int saveDataIconNewSize;

namespace {

const char* const kGameName = "TQMR58213";
const char* const kDefaultUserId = "DATA00";
const char* const kSecureFile = "SECURE.BIN";
const char* const kPlainFile = "TOTO.BIN";
// Key of the secure data file; the host stores plain bytes.
const unsigned char kSecureFileId[SCE_UTILITY_SAVEDATA_KEY_SIZE] = {
    0x56, 0x41, 0x4E, 0x54, 0x4F, 0x52, 0x2D, 0x53, 0x41, 0x56, 0x45, 0x2D, 0x4B, 0x45, 0x59, 0x31,
};
// These limits size the entry arrays and are also what the utility is told it may fill; the two
// uses must stay equal.
const int kMaxSecure = 99;
const int kMaxNormal = 8192;
const int kMaxSystem = 5;

// System save mode of each request type (-1: nothing to start).
const int kModes[] = {
    -1,
    SCE_UTILITY_SAVEDATA_LISTLOAD,
    SCE_UTILITY_SAVEDATA_LISTSAVE,
    SCE_UTILITY_SAVEDATA_LOAD,
    SCE_UTILITY_SAVEDATA_SAVE,
    SCE_UTILITY_SAVEDATA_DELETE,
    SCE_UTILITY_SAVEDATA_FILES,
    SCE_UTILITY_SAVEDATA_READDATA,
    SCE_UTILITY_SAVEDATA_WRITEDATA,
    SCE_UTILITY_SAVEDATA_AUTOSAVE,
    SCE_UTILITY_SAVEDATA_SIZES,
    SCE_UTILITY_SAVEDATA_LIST,
};

// Copies at most size - 1 bytes and always terminates.
void copyField(char* field, size_t size, const char* text)
{
    // Clearing the whole field first leaves no remains of a longer earlier text; a null text gives
    // an empty field.
    std::memset(field, 0, size);
    if (text != nullptr) {
        std::memcpy(field, text, strnlen(text, size - 1));
    }
}

// A save or file name: one that does not fit with its terminator fills the
// whole field unterminated, which the utility refuses as a bad parameter,
// rather than being cut to the name of another save or file.
void copyName(char* field, size_t size, const char* name)
{
    // The name must not be null; callers put in a default first. For a field of 8 bytes a name of
    // 8 already counts as too long, while 7 leaves room for the terminator.
    std::memset(field, 0, size);
    std::memcpy(field, name, strnlen(name, size));
}

void setFile(SceUtilitySavedataFileData& file, const unsigned char* data, unsigned int size)
{
    // The utility's struct has a non-const pointer, hence the cast. Both sizes are equal because
    // the data fills its buffer exactly.
    file.buf = const_cast<unsigned char*>(data);
    file.bufSize = size;
    file.size = size;
}

// The request types that carry data from the caller; start() refuses these when there is nothing
// to write.
bool isSave(int type)
{
    return type == SaveDataManager::LIST_SAVE || type == SaveDataManager::SAVE ||
           type == SaveDataManager::NORMAL_SAVE || type == SaveDataManager::AUTOSAVE;
}

}  // namespace

// The tables live on the heap because 8192 file entries are too large for the object itself. The
// trailing () zeroes them, so reading them before any request finds empty names.
SaveDataManager::SaveDataManager()
    : shutdownPending(false),
      lockHeld(false),
      running(false),
      secureFiles(new SceUtilitySavedataFileEntry[kMaxSecure]()),
      normalFiles(new SceUtilitySavedataFileEntry[kMaxNormal]()),
      systemFiles(new SceUtilitySavedataFileEntry[kMaxSystem]()),
      idListEntries(new SceUtilitySavedataIdEntry[USER_DIR_COUNT]())
{
    std::memset(userDirNames, 0, sizeof userDirNames);
    for (int i = 0; i < USER_DIR_COUNT; ++i) {
        // Index 7 gives "DATA07". Index 0 gives the default user id, so a save made without a user
        // id also shows up in the list dialogs.
        std::snprintf(userDirNames[i], sizeof userDirNames[i], "DATA%02d", i);
    }
    std::memset(&params, 0, sizeof params);
    std::memset(&newData, 0, sizeof newData);
    // Describes the entry for a save that does not exist yet; start() attaches it to save requests
    // only.
    setFile(newData.icon0, saveDataIconNew, saveDataIconNewSize);
    newData.title = const_cast<char*>("");
    std::memset(&fileListInfo, 0, sizeof fileListInfo);
    fileListInfo.maxSecure = kMaxSecure;
    fileListInfo.maxNormal = kMaxNormal;
    fileListInfo.maxSystem = kMaxSystem;
    // The info block holds plain pointers into the arrays owned by this object, set once here and
    // reused by each file-list request.
    fileListInfo.secure = secureFiles.get();
    fileListInfo.normal = normalFiles.get();
    fileListInfo.system = systemFiles.get();
    std::memset(&idListInfo, 0, sizeof idListInfo);
    idListInfo.maxCount = USER_DIR_COUNT;
    idListInfo.entries = idListEntries.get();
    std::memset(&msFreeInfo, 0, sizeof msFreeInfo);
}

SaveDataManager::~SaveDataManager() {}

// The flag allows one unlock per lock, so this may be called on several paths of the same request.
// If an update fails and releases the lock, the later call on NONE does nothing.
void SaveDataManager::releaseLock()
{
    if (lockHeld) {
        lockHeld = false;
        PowerLocker::unlock();
    }
}

// Returns 0 when the request was started, but also for a type outside the valid range, where
// nothing runs; -1 means that it was refused or failed. The texts and the data are copied, so the
// caller may free them once this returns.
int SaveDataManager::start(int type, const char* buffer, int size, const char* filename, const char* userId,
                           const char* title, const char* saveGameName, const char* details)
{
    // Tested before anything is touched: the running utility still uses params and the data
    // buffer.
    if (running) {
        TN_LOG_ERROR("a save-data request is still running");
        return -1;
    }
    // From here on, a return that does not leave the utility running must call releaseLock()
    // first.
    PowerLocker::lock();
    lockHeld = true;

    shutdownPending = false;
    // Frees the previous request's data, so pointers obtained from getLoadBuffer() are no longer
    // valid after this.
    deleteLoadBuffer();
    // Also wipes the previous result code, mode and titles, so those must be read before the next
    // start().
    std::memset(&params, 0, sizeof params);
    params.common.size = sizeof params;
    params.common.language = UtilityHelper::getInstance()->getLanguageFlag();
    params.common.buttonSwap = 1;
    params.common.graphicsThread = 0x11;
    params.common.accessThread = 0x13;
    params.common.fontThread = 0x12;
    params.common.soundThread = 0x10;
    params.overwrite = 1;
    std::memcpy(params.key, kSecureFileId, sizeof params.key);

    // The caller's own size is kept because 0 is replaced below. A SAVE of size 0 would otherwise
    // pass as DEFAULT_SIZE and copy that many bytes from a buffer that does not hold them.
    const int requested = size;
    if (size == 0) {
        size = DEFAULT_SIZE;
    }
    if (type <= NONE || type > LIST_USERID) {
        releaseLock();
        return 0;
    }
    // A save needs its bytes: no buffer, or an empty one, saves nothing.
    if (size < 0 || (isSave(type) && (buffer == nullptr || requested == 0))) {
        if (isSave(type)) {
            TN_LOG_ERROR("save request without data");
        }
        releaseLock();
        return -1;
    }
    // The range check above keeps this index valid; the table must stay in the order of the
    // request types.
    params.mode = kModes[type];

    const bool withGameName = type != DELETE && type != CHECK_SIZE;
    if (withGameName) {
        copyField(params.gameName, sizeof params.gameName, kGameName);
    }
    // This first switch chooses which save the request is about: a list of candidates, a pattern
    // or a single name. The second one attaches the buffers.
    switch (type) {
    case LIST_LOAD:
    case LIST_SAVE:
        params.saveNameList = userDirNames;
        break;
    case LIST_USERID:
        copyField(params.saveName, sizeof params.saveName, "*");
        // The matches are written to idListEntries through this block, and getUserIdList() reads
        // them there.
        params.idList = &idListInfo;
        break;
    case CHECK_SIZE:
        params.freeInfo = &msFreeInfo;
        break;
    case DELETE:
        break;
    default:
        copyName(params.saveName, sizeof params.saveName, userId != nullptr ? userId : kDefaultUserId);
        break;
    }

    switch (type) {
    case LIST_FILES:
        params.multiStatus = 0;
        // Entries and counts are both reset, so a shorter list is not followed by names from an
        // earlier request.
        std::memset(secureFiles.get(), 0, sizeof(SceUtilitySavedataFileEntry) * kMaxSecure);
        std::memset(normalFiles.get(), 0, sizeof(SceUtilitySavedataFileEntry) * kMaxNormal);
        std::memset(systemFiles.get(), 0, sizeof(SceUtilitySavedataFileEntry) * kMaxSystem);
        fileListInfo.secureCount = fileListInfo.normalCount = fileListInfo.systemCount = 0;
        params.fileList = &fileListInfo;
        break;
    case LIST_LOAD:
    case LOAD:
    case NORMAL_LOAD:
        if (type == NORMAL_LOAD) {
            copyName(params.fileName, sizeof params.fileName, filename != nullptr ? filename : kSecureFile);
        } else {
            // The same fixed name that LIST_SAVE, SAVE and AUTOSAVE write, whatever filename was
            // passed in.
            copyField(params.fileName, sizeof params.fileName, kSecureFile);
        }
        // For a load, size is the room offered and not the length of the file. dataSize starts at
        // 0, and hasReturnedValue() takes a 0 there as nothing loaded.
        dataBuffer.reset(new char[static_cast<size_t>(size)]());
        params.dataBuf = dataBuffer.get();
        params.dataBufSize = static_cast<SceSize>(size);
        params.dataSize = 0;
        break;
    case LIST_SAVE:
    case SAVE:
    case NORMAL_SAVE:
    case AUTOSAVE:
        if (type == NORMAL_SAVE) {
            TN_LOG(1, "saving on  :  %s    ", filename != nullptr ? filename : kPlainFile);
            copyName(params.fileName, sizeof params.fileName, filename != nullptr ? filename : kPlainFile);
        } else {
            copyField(params.fileName, sizeof params.fileName, kSecureFile);
        }
        // The utility reads the data after start() has returned, so it gets a private copy. The
        // copy fills the whole block, which therefore needs no zeroing.
        dataBuffer.reset(new char[static_cast<size_t>(size)]);
        std::memcpy(dataBuffer.get(), buffer, static_cast<size_t>(size));
        params.dataBuf = dataBuffer.get();
        params.dataBufSize = static_cast<SceSize>(size);
        params.dataSize = static_cast<SceSize>(size);
        copyField(params.systemFile.title, sizeof params.systemFile.title, title);
        copyField(params.systemFile.savedataTitle, sizeof params.systemFile.savedataTitle, saveGameName);
        copyField(params.systemFile.detail, sizeof params.systemFile.detail, details);
        params.systemFile.parentalLevel = 5;
        params.newData = &newData;
        break;
    default:
        break;
    }
    // Requests that only list, delete or measure go without pictures and sound.
    if (type == LIST_LOAD || type == LIST_SAVE || type == LOAD || type == SAVE || type == NORMAL_LOAD ||
        type == NORMAL_SAVE || type == AUTOSAVE) {
        setFile(params.icon0, saveDataIcon0, saveDataIcon0Size);
        setFile(params.icon1, saveDataIcon1, saveDataIcon1Size);
        setFile(params.pic1, saveDataPic1, saveDataPic1Size);
        setFile(params.snd0, saveDataSnd0, saveDataSnd0Size);
    }

    int result = sceUtilitySavedataInitStart(&params);
    if (result != 0) {
        TN_LOG_ERROR("sceUtilitySavedataInitStart failed - 0x%X\n", static_cast<unsigned>(result));
        // running is still false here, so the caller may try again at once; the data buffer stays
        // until then.
        releaseLock();
        return -1;
    }
    running = true;
    return 0;
}

// Must be polled until it returns 1, which happens once per request, after the utility has shut
// down. Errors are logged and still return 0, so the caller learns of them from
// hasReturnedError().
int SaveDataManager::update()
{
    int status = sceUtilitySavedataGetStatus();
    switch (status) {
    case SCE_UTILITY_STATUS_RUNNING: {
        int result = sceUtilitySavedataUpdate(2);
        if (result != 0) {
            TN_LOG_ERROR("sceUtilitySavedataUpdate failed - 0x%X\n", static_cast<unsigned>(result));
            releaseLock();
        }
        return 0;
    }
    case SCE_UTILITY_STATUS_FINISHED: {
        int result = sceUtilitySavedataShutdownStart();
        if (result == 0) {
            // Set only when the shutdown was accepted, because the NONE branch reports the end of
            // a request on the strength of this flag.
            shutdownPending = true;
        } else {
            TN_LOG_ERROR("sceUtilitySavedataShutdownStart failed - 0x%X\n", static_cast<unsigned>(result));
            releaseLock();
        }
        show_systemFileParam();
        return 0;
    }
    case SCE_UTILITY_STATUS_NONE:
        // Cleared even without a pending shutdown: an idle utility no longer uses params, so
        // start() may fill it again.
        running = false;
        if (shutdownPending) {
            releaseLock();
            shutdownPending = false;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// Not a plain query: when there is no data to hand over it frees the buffer. Call it after
// update() has returned 1, since the utility may use the buffer until then. After a NORMAL_SAVE
// the mode is not in the list, so the saved copy is dropped and the result is false.
bool SaveDataManager::hasReturnedValue()
{
    switch (params.mode) {
    case SCE_UTILITY_SAVEDATA_LOAD:
    case SCE_UTILITY_SAVEDATA_SAVE:
    case SCE_UTILITY_SAVEDATA_LISTLOAD:
    case SCE_UTILITY_SAVEDATA_LISTSAVE:
    case SCE_UTILITY_SAVEDATA_READDATA:
        if (params.dataSize != 0 && dataBuffer) {
            return true;
        }
        break;
    default:
        break;
    }
    deleteLoadBuffer();
    return false;
}

void SaveDataManager::getLoadBuffer(char** buffer, int& size, char** folderName, char** fileName)
{
    *buffer = dataBuffer.get();
    // The number of bytes actually returned, not the room that was allocated. The pointers handed
    // out lead into this object, which keeps ownership, and they last until the next start() or
    // deleteLoadBuffer().
    size = static_cast<int>(params.dataSize);
    if (folderName != nullptr) {
        *folderName = params.saveName;
    }
    if (fileName != nullptr) {
        *fileName = params.fileName;
    }
}

// Like the two methods below, this tells which kind of request was prepared last, not whether it
// succeeded; the mode stays set until the next start().
bool SaveDataManager::hasReturnedFileList() const
{
    return params.mode == SCE_UTILITY_SAVEDATA_FILES;
}

bool SaveDataManager::hasReturnedUserIdList() const
{
    return params.mode == SCE_UTILITY_SAVEDATA_LIST;
}

bool SaveDataManager::hasReturnedFreeSize() const
{
    return params.mode == SCE_UTILITY_SAVEDATA_SIZES;
}

void SaveDataManager::getFileList(std::list<std::string>& names) const
{
    if (!hasReturnedFileList()) {
        return;
    }
    // The reported count is capped at the size of the array before it is used as a loop limit.
    SceUInt32 count = std::min<SceUInt32>(fileListInfo.normalCount, kMaxNormal);
    for (SceUInt32 i = 0; i < count; ++i) {
        // A name may fill its field without a terminator, so its length is bounded by the field.
        // Names are appended and the caller's existing entries stay.
        names.emplace_back(normalFiles[i].name, strnlen(normalFiles[i].name, sizeof normalFiles[i].name));
    }
}

// Adds one name and one date per save, in the same order, so the two lists match by position if
// they were equally long before.
void SaveDataManager::getUserIdList(std::list<std::string>& names, std::list<tm>& dates) const
{
    if (!hasReturnedUserIdList()) {
        return;
    }
    SceUInt32 count = std::min<SceUInt32>(idListInfo.resultCount, USER_DIR_COUNT);
    for (SceUInt32 i = 0; i < count; ++i) {
        const SceUtilitySavedataIdEntry& e = idListEntries[i];
        names.emplace_back(e.name, strnlen(e.name, sizeof e.name));
        tm date{};
        date.tm_year = e.mtime.year;
        date.tm_mon = e.mtime.month;
        date.tm_mday = e.mtime.day;
        date.tm_hour = e.mtime.hour;
        date.tm_min = e.mtime.minute;
        dates.push_back(date);
    }
}

// There is no check of the mode here. start() does not clear msFreeInfo, so this gives the answer
// of the last CHECK_SIZE, or 0 and an empty text before the first.
void SaveDataManager::getFreeSize(int& kilobytes, std::string& text) const
{
    kilobytes = static_cast<int>(msFreeInfo.freeKb);
    text.assign(msFreeInfo.freeText, strnlen(msFreeInfo.freeText, sizeof msFreeInfo.freeText));
}

// Reads the texts from params: those a save sent, or those the utility filled in.
void SaveDataManager::getInfo(std::string& title, std::string& saveTitle, std::string& detail) const
{
    const SceUtilitySavedataSystemFile& f = params.systemFile;
    title.assign(f.title, strnlen(f.title, sizeof f.title));
    saveTitle.assign(f.savedataTitle, strnlen(f.savedataTitle, sizeof f.savedataTitle));
    detail.assign(f.detail, strnlen(f.detail, sizeof f.detail));
}

// Results 0 and 1 both count as no error; any other value is one.
bool SaveDataManager::hasReturnedError() const
{
    unsigned result = static_cast<unsigned>(params.common.result);
    return result != 0 && result != 1;
}

int SaveDataManager::getErrorCode() const
{
    if (!hasReturnedError()) {
        return 0;
    }
    // The raw code is logged because the caller receives only the translated one.
    TN_LOG(1, "sce Error : 0x%X", static_cast<unsigned>(params.common.result));
    return UtilityHelper::getInstance()->sceToUtilityErrorCode(params.common.result);
}

// Refuses to replace an existing buffer. A size of 0 still allocates, so the buffer then counts as
// present. params is not updated, and the next start() frees the block.
int SaveDataManager::AllocateLoadBuffer(int size)
{
    if (dataBuffer || size < 0) {
        return -1;
    }
    dataBuffer.reset(new char[static_cast<size_t>(size)]());
    return 0;
}

// Clears the fields in params as well, so they never point at freed memory. The -1 just means that
// there was no buffer; start() and hasReturnedValue() ignore it.
int SaveDataManager::deleteLoadBuffer()
{
    params.dataBuf = nullptr;
    params.dataBufSize = 0;
    params.dataSize = 0;
    if (!dataBuffer) {
        return -1;
    }
    dataBuffer.reset();
    return 0;
}

void SaveDataManager::show_list_files_result() const
{
    struct Kind {
        const char* name;
        SceUInt32 count;
        SceUInt32 room;
        const SceUtilitySavedataFileEntry* entries;
    };
    // One table for the three kinds, so that each count stays next to the capacity and the array
    // it belongs to.
    const Kind kinds[] = {
        {"secure", fileListInfo.secureCount, kMaxSecure, secureFiles.get()},
        {"normal", fileListInfo.normalCount, kMaxNormal, normalFiles.get()},
        {"system", fileListInfo.systemCount, kMaxSystem, systemFiles.get()},
    };
    for (const Kind& k : kinds) {
        TN_LOG(1, "number of %s file : %d", k.name, static_cast<int>(k.count));
    }
    for (const Kind& k : kinds) {
        // The count is logged as reported, but the loop stops at the array's size: with 120 secure
        // files the log says 120 and names 99.
        for (SceUInt32 i = 0; i < std::min(k.count, k.room); ++i) {
            std::string name(k.entries[i].name, strnlen(k.entries[i].name, sizeof k.entries[i].name));
            TN_LOG(1, "%s file %d : %s", k.name, static_cast<int>(i), name.c_str());
        }
    }
}

void SaveDataManager::show_userId_list() const
{
    // This too is the reported number, which may be larger than the number of names listed below
    // it.
    TN_LOG(1, "number of savegames : %d", static_cast<int>(idListInfo.resultCount));
    SceUInt32 count = std::min<SceUInt32>(idListInfo.resultCount, USER_DIR_COUNT);
    for (SceUInt32 i = 0; i < count; ++i) {
        const SceUtilitySavedataIdEntry& e = idListEntries[i];
        std::string name(e.name, strnlen(e.name, sizeof e.name));
        TN_LOG(1, "save data name : %s", name.c_str());
    }
}

void SaveDataManager::show_freeSize() const
{
    // Copied into a string first, since %s needs a terminator and the field may be completely
    // full.
    std::string text(msFreeInfo.freeText, strnlen(msFreeInfo.freeText, sizeof msFreeInfo.freeText));
    TN_LOG(1, "free space on MS : %s", text.c_str());
}

void SaveDataManager::show_systemFileParam() const
{
    std::string title, saveTitle, detail;
    // getInfo() returns bounded copies, which makes the texts fit for %s.
    getInfo(title, saveTitle, detail);
    TN_LOG(1, "title of the game : %s", title.c_str());
    TN_LOG(1, "data title : %s", saveTitle.c_str());
    TN_LOG(1, "detail : %s", detail.c_str());
}

}  // namespace vantor
