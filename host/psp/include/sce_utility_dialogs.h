/* System utility: the save-data dialog and the message dialog. One utility
   runs at a time: InitStart (status 1), GetStatus moves it to 2, Update in
   2 does the work after some frames and moves it to 3, ShutdownStart moves
   3 to 4, GetStatus then gives 4 once and 0 afterwards. */
#ifndef VANTOR_HOST_PSP_SCE_UTILITY_DIALOGS_H
#define VANTOR_HOST_PSP_SCE_UTILITY_DIALOGS_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

#define SCE_UTILITY_STATUS_NONE       0
#define SCE_UTILITY_STATUS_INITIALIZE 1
#define SCE_UTILITY_STATUS_RUNNING    2
#define SCE_UTILITY_STATUS_FINISHED   3
#define SCE_UTILITY_STATUS_SHUTDOWN   4

#define SCE_UTILITY_ERROR_INVALID_STATUS     ((int)0x80110001)
#define SCE_UTILITY_ERROR_INVALID_PARAM_ADDR ((int)0x80110002)
#define SCE_UTILITY_ERROR_INVALID_PARAM_SIZE ((int)0x80110004)

#define SCE_UTILITY_LANG_ENGLISH 1
#define SCE_UTILITY_LANG_FRENCH  2
#define SCE_UTILITY_LANG_SPANISH 3
#define SCE_UTILITY_LANG_GERMAN  4
#define SCE_UTILITY_LANG_ITALIAN 5

/* The head of every utility parameter block. */
typedef struct SceUtilityDialogCommon {
    SceSize size;       /* the whole block */
    int language;
    int buttonSwap;
    int graphicsThread; /* priorities of the utility's threads */
    int accessThread;
    int fontThread;
    int soundThread;
    int result;         /* written by the utility */
    int reserved[4];
} SceUtilityDialogCommon;

/* ---- save data ---- */
#define SCE_UTILITY_SAVEDATA_PARAM_SIZE 1536

#define SCE_UTILITY_SAVEDATA_AUTOLOAD 0
#define SCE_UTILITY_SAVEDATA_AUTOSAVE 1
#define SCE_UTILITY_SAVEDATA_LOAD     2
#define SCE_UTILITY_SAVEDATA_SAVE     3
#define SCE_UTILITY_SAVEDATA_LISTLOAD 4
#define SCE_UTILITY_SAVEDATA_LISTSAVE 5
#define SCE_UTILITY_SAVEDATA_DELETE   7
#define SCE_UTILITY_SAVEDATA_SIZES    8
#define SCE_UTILITY_SAVEDATA_LIST     11
#define SCE_UTILITY_SAVEDATA_FILES    12
#define SCE_UTILITY_SAVEDATA_WRITEDATA 14
#define SCE_UTILITY_SAVEDATA_READDATA 16

#define SCE_UTILITY_SAVEDATA_GAMENAME_SIZE 13
#define SCE_UTILITY_SAVEDATA_SAVENAME_SIZE 20
#define SCE_UTILITY_SAVEDATA_FILENAME_SIZE 13
#define SCE_UTILITY_SAVEDATA_TITLE_SIZE    128
#define SCE_UTILITY_SAVEDATA_DETAIL_SIZE   1024
#define SCE_UTILITY_SAVEDATA_KEY_SIZE      16

/* Results: 0 done, 1 cancelled by the player, else 0x801103gd with the
   group g (0 load, 8 save, 4 delete, C sizes, 2 single files and lists)
   and the failure d (1 no memory stick, 2 removed, 3 no space, 5 access
   error, 6 damaged data or too large for the buffer, 7 no data, 8 bad
   parameter, 9 no file, B internal). */
#define SCE_UTILITY_SAVEDATA_RESULT_BASE ((int)0x80110300)

typedef struct SceUtilitySavedataFileData {
    void* buf;
    SceSize bufSize;
    SceSize size;   /* 0: no such file */
} SceUtilitySavedataFileData;

typedef struct SceUtilitySavedataSystemFile {
    char title[SCE_UTILITY_SAVEDATA_TITLE_SIZE];
    char savedataTitle[SCE_UTILITY_SAVEDATA_TITLE_SIZE];
    char detail[SCE_UTILITY_SAVEDATA_DETAIL_SIZE];
    unsigned char parentalLevel;
    unsigned char reserved[3];
} SceUtilitySavedataSystemFile;

typedef struct SceUtilitySavedataNewData {
    SceUtilitySavedataFileData icon0;
    char* title;
} SceUtilitySavedataNewData;

/* One file of a save (80 bytes). */
typedef struct SceUtilitySavedataFileEntry {
    SceUInt32 mode;
    SceUInt32 reserved;
    SceInt64 size;
    ScePspDateTime ctime;
    ScePspDateTime atime;
    ScePspDateTime mtime;
    char name[16];
} SceUtilitySavedataFileEntry;

typedef struct SceUtilitySavedataFileList {
    SceUInt32 maxSecure;
    SceUInt32 maxNormal;
    SceUInt32 maxSystem;
    SceUInt32 secureCount;
    SceUInt32 normalCount;
    SceUInt32 systemCount;
    SceUtilitySavedataFileEntry* secure;
    SceUtilitySavedataFileEntry* normal;
    SceUtilitySavedataFileEntry* system;
} SceUtilitySavedataFileList;

/* One save of the game (72 bytes): the save name without the game name. */
typedef struct SceUtilitySavedataIdEntry {
    SceUInt32 mode;
    ScePspDateTime ctime;
    ScePspDateTime atime;
    ScePspDateTime mtime;
    char name[SCE_UTILITY_SAVEDATA_SAVENAME_SIZE];
} SceUtilitySavedataIdEntry;

typedef struct SceUtilitySavedataIdList {
    SceUInt32 maxCount;
    SceUInt32 resultCount;
    SceUtilitySavedataIdEntry* entries;
} SceUtilitySavedataIdList;

typedef struct SceUtilitySavedataFreeInfo {
    SceUInt32 clusterSize;
    SceUInt32 freeClusters;
    SceUInt32 freeKb;
    char freeText[16];  /* at most 8 characters */
} SceUtilitySavedataFreeInfo;

typedef struct SceUtilitySavedataParam {
    SceUtilityDialogCommon common;
    int mode;
    int overwrite;
    char gameName[SCE_UTILITY_SAVEDATA_GAMENAME_SIZE];
    char saveName[SCE_UTILITY_SAVEDATA_SAVENAME_SIZE];
    char fileName[SCE_UTILITY_SAVEDATA_FILENAME_SIZE];
    char (*saveNameList)[SCE_UTILITY_SAVEDATA_SAVENAME_SIZE]; /* ends with an empty name */
    void* dataBuf;
    SceSize dataBufSize;
    SceSize dataSize;  /* bytes to save; the bytes loaded */
    SceUtilitySavedataSystemFile systemFile;
    SceUtilitySavedataFileData icon0;
    SceUtilitySavedataFileData icon1;
    SceUtilitySavedataFileData pic1;
    SceUtilitySavedataFileData snd0;
    SceUtilitySavedataNewData* newData;
    unsigned char key[SCE_UTILITY_SAVEDATA_KEY_SIZE]; /* accepted, not used for encryption */
    int multiStatus;
    SceUtilitySavedataFileList* fileList;
    SceUtilitySavedataIdList* idList;
    SceUtilitySavedataFreeInfo* freeInfo;
} SceUtilitySavedataParam;

int sceUtilitySavedataInitStart(SceUtilitySavedataParam* params);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataUpdate(int frames);
int sceUtilitySavedataShutdownStart(void);

/* ---- message dialog ---- */
#define SCE_UTILITY_MSGDIALOG_PARAM_SIZE 580
#define SCE_UTILITY_MSGDIALOG_MODE_ERROR 0
#define SCE_UTILITY_MSGDIALOG_MODE_TEXT  1
#define SCE_UTILITY_MSGDIALOG_TEXT_SIZE  512

#define SCE_UTILITY_MSGDIALOG_OPTION_TEXT          0x001
#define SCE_UTILITY_MSGDIALOG_OPTION_YESNO         0x010
#define SCE_UTILITY_MSGDIALOG_OPTION_DEFAULT_NO    0x100

#define SCE_UTILITY_MSGDIALOG_BUTTON_YES 1
#define SCE_UTILITY_MSGDIALOG_BUTTON_NO  2
#define SCE_UTILITY_MSGDIALOG_BUTTON_ESC 3

typedef struct SceUtilityMsgDialogParam {
    SceUtilityDialogCommon common;
    int mode;
    int errorValue;
    char message[SCE_UTILITY_MSGDIALOG_TEXT_SIZE];
    int options;
    int buttonPressed;  /* written by the utility */
    int reserved;
} SceUtilityMsgDialogParam;

int sceUtilityMsgDialogInitStart(SceUtilityMsgDialogParam* params);
int sceUtilityMsgDialogGetStatus(void);
int sceUtilityMsgDialogUpdate(int frames);
int sceUtilityMsgDialogShutdownStart(void);

SCE_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(SceUtilityDialogCommon) == 48, "common block");
static_assert(sizeof(SceUtilitySavedataParam) == SCE_UTILITY_SAVEDATA_PARAM_SIZE, "save-data block");
static_assert(sizeof(SceUtilityMsgDialogParam) == SCE_UTILITY_MSGDIALOG_PARAM_SIZE, "message block");
static_assert(sizeof(SceUtilitySavedataFileEntry) == 80, "file entry");
static_assert(sizeof(SceUtilitySavedataIdEntry) == 72, "save entry");
#endif

#endif
