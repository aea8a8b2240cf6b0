// Drives the system save-data utility for the scripts: one request at a
// time, stepped once per frame, then read out through the result getters.
#pragma once

#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "psp/Singleton.h"
#include "sce_utility_dialogs.h"

namespace vantor {

class SaveDataManager
    : public tn::util::Singleton<SaveDataManager, tn::util::DefaultCreationPolicy<SaveDataManager>> {
public:
    // Request types (the scripts' SDU_NONE .. SDU_LIST_USERID).
    enum Type {
        NONE = 0,
        LIST_LOAD = 1,
        LIST_SAVE = 2,
        LOAD = 3,
        SAVE = 4,
        DELETE = 5,
        LIST_FILES = 6,
        NORMAL_LOAD = 7,
        NORMAL_SAVE = 8,
        AUTOSAVE = 9,
        CHECK_SIZE = 10,
        LIST_USERID = 11,
    };
    static const int DEFAULT_SIZE = 0x100000;
    static const int USER_DIR_COUNT = 20;

    SaveDataManager();
    ~SaveDataManager() override;

    // 0 when started or when there was nothing to start, -1 when refused
    // (a save without data, a request still running, or the utility did not
    // start). Texts and names
    // are copied within their fields; null ones take the defaults.
    int start(int type, const char* buffer, int size, const char* filename, const char* userId,
              const char* title, const char* saveGameName, const char* details);
    // Once per frame: 1 exactly once per request, when the utility is down.
    int update();

    bool hasReturnedValue();
    // The data of the last request; the pointers live until the buffer is
    // released or the next start.
    void getLoadBuffer(char** buffer, int& size, char** folderName, char** fileName);
    bool hasReturnedFileList() const;
    bool hasReturnedUserIdList() const;
    bool hasReturnedFreeSize() const;
    void getFileList(std::list<std::string>& names) const;
    // tm_year is the full year, tm_mon the month 1 to 12.
    void getUserIdList(std::list<std::string>& names, std::list<tm>& dates) const;
    void getFreeSize(int& kilobytes, std::string& text) const;
    void getInfo(std::string& title, std::string& saveTitle, std::string& detail) const;
    bool hasReturnedError() const;
    int getErrorCode() const;
    int AllocateLoadBuffer(int size);
    int deleteLoadBuffer();

    // Diagnostics at level 1: the last file list, save list and free space,
    // and the system-file texts (update logs these after each request).
    void show_list_files_result() const;
    void show_userId_list() const;
    void show_freeSize() const;
    void show_systemFileParam() const;

private:
    void releaseLock();

    bool shutdownPending;
    bool lockHeld;
    // Started and not yet reported done: the utility uses the block.
    bool running;
    std::unique_ptr<char[]> dataBuffer;
    char userDirNames[USER_DIR_COUNT + 1][SCE_UTILITY_SAVEDATA_SAVENAME_SIZE];
    SceUtilitySavedataParam params;
    SceUtilitySavedataNewData newData;
    std::unique_ptr<SceUtilitySavedataFileEntry[]> secureFiles, normalFiles, systemFiles;
    SceUtilitySavedataFileList fileListInfo;
    std::unique_ptr<SceUtilitySavedataIdEntry[]> idListEntries;
    SceUtilitySavedataIdList idListInfo;
    SceUtilitySavedataFreeInfo msFreeInfo;
};

}  // namespace vantor
