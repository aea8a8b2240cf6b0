/* Network libraries: common, ad-hoc, ad-hoc control, matching and game mode. */
#ifndef VANTOR_HOST_PSP_SCE_NET_H
#define VANTOR_HOST_PSP_SCE_NET_H

#include "sce_types.h"

/* Declares the network calls in layers: the common library, ad-hoc, ad-hoc control for joining
   groups, then matching and game mode on top. Ad-hoc, control and matching have their own Init and
   Term and their own codes for a missing or repeated Init, so a failure names the layer concerned.
   Control and matching report events through handlers the caller registers, while game mode is
   driven by Update calls on blocks registered beforehand. The records have fixed byte layouts, so
   field sizes and padding must stay as they are. */
SCE_EXTERN_C_BEGIN

#define SCE_NET_ERROR_ALREADY_INITIALIZED           ((int)0x80410001)
#define SCE_NET_ERROR_NOT_INITIALIZED               ((int)0x80410002)
#define SCE_NET_ADHOC_ERROR_INVALID_ARG             ((int)0x80410707)
#define SCE_NET_ADHOC_ERROR_NOT_CONNECTED           ((int)0x8041070B)
#define SCE_NET_ADHOC_ERROR_NOT_INITIALIZED         ((int)0x80410712)
#define SCE_NET_ADHOC_ERROR_ALREADY_INITIALIZED     ((int)0x80410713)
#define SCE_NET_ADHOC_ERROR_BUSY                    ((int)0x80410714)
#define SCE_NET_ADHOC_ERROR_TIMEOUT                 ((int)0x80410715)
#define SCE_NET_ADHOC_ERROR_NOT_CREATED             ((int)0x8041071B)
#define SCE_NET_ADHOC_MATCHING_ERROR_NOT_INITIALIZED     ((int)0x80410801)
#define SCE_NET_ADHOC_MATCHING_ERROR_ALREADY_INITIALIZED ((int)0x80410802)
#define SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ARG    ((int)0x80410804)
#define SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID     ((int)0x80410805)
#define SCE_NET_ADHOC_MATCHING_ERROR_ID_NOT_AVAIL   ((int)0x80410806)
#define SCE_NET_ADHOC_MATCHING_ERROR_IS_RUNNING     ((int)0x80410808)
#define SCE_NET_ADHOC_MATCHING_ERROR_NOT_RUNNING    ((int)0x80410809)
#define SCE_NET_ADHOC_MATCHING_ERROR_UNKNOWN_TARGET ((int)0x8041080C)
#define SCE_NET_ADHOC_MATCHING_ERROR_TARGET_NOT_READY ((int)0x8041080D)
#define SCE_NET_ADHOC_MATCHING_ERROR_EXCEED_MAXNUM  ((int)0x8041080E)
#define SCE_NET_ADHOC_MATCHING_ERROR_OPTLEN_TOO_LONG ((int)0x80410810)
#define SCE_NET_ADHOCCTL_ERROR_ALREADY_CONNECTED    ((int)0x80410B02)
#define SCE_NET_ADHOCCTL_ERROR_WLAN_SWITCH_OFF      ((int)0x80410B03)
#define SCE_NET_ADHOCCTL_ERROR_INVALID_ARG          ((int)0x80410B04)
#define SCE_NET_ADHOCCTL_ERROR_TIMEOUT              ((int)0x80410B05)
#define SCE_NET_ADHOCCTL_ERROR_ALREADY_INITIALIZED  ((int)0x80410B07)
#define SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED      ((int)0x80410B08)
#define SCE_NET_ADHOCCTL_ERROR_DISCONNECTED         ((int)0x80410B09)
#define SCE_NET_ADHOCCTL_ERROR_NO_ENTRY             ((int)0x80410B0C)
#define SCE_NET_ADHOCCTL_ERROR_PARENT_DISCONNECTED  ((int)0x80410B0E)
#define SCE_NET_ADHOCCTL_ERROR_BUSY                 ((int)0x80410B10)
#define SCE_NET_ADHOCCTL_ERROR_HANDLER_MAX          ((int)0x80410B12)
#define SCE_NET_ADHOCCTL_ERROR_NOT_ENTER_GAMEMODE   ((int)0x80410B13)
#define SCE_NET_ADHOC_ERROR_GAMEMODE_LOST           ((int)0x80410D14)

#define SCE_NET_ADHOCCTL_EVENT_ERROR      0
#define SCE_NET_ADHOCCTL_EVENT_CONNECT    1
#define SCE_NET_ADHOCCTL_EVENT_DISCONNECT 2
#define SCE_NET_ADHOCCTL_EVENT_SCAN       3
#define SCE_NET_ADHOCCTL_EVENT_GAMEMODE   4

#define SCE_NET_ADHOC_MATCHING_MODE_P2P 3

#define SCE_NET_ADHOC_MATCHING_EVENT_HELLO       1
#define SCE_NET_ADHOC_MATCHING_EVENT_REQUEST     2
#define SCE_NET_ADHOC_MATCHING_EVENT_LEAVE       3
#define SCE_NET_ADHOC_MATCHING_EVENT_DENY        4
#define SCE_NET_ADHOC_MATCHING_EVENT_CANCEL      5
#define SCE_NET_ADHOC_MATCHING_EVENT_ACCEPT      6
#define SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED 7
#define SCE_NET_ADHOC_MATCHING_EVENT_TIMEOUT     8
#define SCE_NET_ADHOC_MATCHING_EVENT_ERROR       9
#define SCE_NET_ADHOC_MATCHING_EVENT_BYE         10

#define SCE_NET_ADHOCCTL_GROUPNAME_LEN 8
#define SCE_NET_ADHOCCTL_NICKNAME_LEN  128
#define SCE_NET_ADHOCCTL_GAMETYPE_GAMEMODE 1
#define SCE_NET_ADHOC_GAMEMODE_MAX_MEMBERS 16

typedef struct SceNetEtherAddr {
    /* Bytes only, so the record has alignment 1 and no padding: an array of 16 members takes 96
       bytes. */
    uint8_t data[6];
} SceNetEtherAddr;

/* Product identity: type, then the nine characters of the title id. */
typedef struct SceNetAdhocctlAdhocId {
    int32_t type;
    /* The nine characters fill the array and leave no room for a terminator, so compare or copy it
       by length, not as a C string. */
    char product[9];
    /* Brings the record to 4 + 9 + 3 = 16 bytes. */
    uint8_t padding[3];
} SceNetAdhocctlAdhocId;

/* A name of eight characters uses the whole array and then has no terminator; readers must stop
   after SCE_NET_ADHOCCTL_GROUPNAME_LEN bytes. */
typedef struct SceNetAdhocctlGroupName {
    char data[SCE_NET_ADHOCCTL_GROUPNAME_LEN];
} SceNetAdhocctlGroupName;

/* 152-byte record of a peer heard in the group; the nickname is at byte 4. */
typedef struct SceNetAdhocctlPeerInfo {
    /* A 32-bit word and not a pointer: on a 64-bit host a pointer would take 8 bytes and push the
       nickname away from byte 4. */
    uint32_t next;
    char nickname[SCE_NET_ADHOCCTL_NICKNAME_LEN];
    uint8_t macAddr[6];
    /* Fills 4 + 128 + 6 = 138 up to 144, a multiple of 8, so lastRecv is aligned and the record
       ends at 152. */
    uint8_t padding[6];
    uint64_t lastRecv;
} SceNetAdhocctlPeerInfo;

/* Filled by sceNetAdhocGameModeUpdateReplica; two 32-bit fields and one of 64 bits make the 16
   bytes given in size. */
typedef struct SceNetAdhocGameModeOptData {
    int32_t size;     /* 16 */
    int32_t newData;  /* 1 when the call brought a new block */
    uint64_t time;    /* microseconds, when that block arrived */
} SceNetAdhocGameModeOptData;

/* `arg` is the pointer given to sceNetAdhocctlAddHandler. `event` is one of the
   SCE_NET_ADHOCCTL_EVENT_ values, and `error` gives the reason with an error event. */
typedef void (*SceNetAdhocctlHandler)(int event, int error, void* arg);
/* Carries no user pointer, so a handler serving several matchings has to tell them apart by `id`.
   Its event numbers overlap those of the control handler: 1 is HELLO here but CONNECT there, so
   the two must not share one switch. */
typedef void (*SceNetAdhocMatchingHandler)(int id, int event, SceNetEtherAddr* peer, int optlen, void* opt);

/* The common library comes up first and goes down last, after the ad-hoc layers that rest on it. */
int sceNetInit(int poolSize, int calloutPriority, int calloutStack, int netintrPriority, int netintrStack);
int sceNetTerm(void);
int sceNetGetLocalEtherAddr(SceNetEtherAddr* addr);
/* "xx:xx:xx:xx:xx:xx", lower case, 18 bytes with the terminator. */
void sceNetEtherNtostr(const SceNetEtherAddr* addr, char* text);

int sceNetAdhocInit(void);
int sceNetAdhocTerm(void);

/* The product identity keeps titles apart: consoles meet in a group only when they run with the
   same one. */
int sceNetAdhocctlInit(int stackSize, int priority, const SceNetAdhocctlAdhocId* adhocId);
int sceNetAdhocctlTerm(void);
/* Returns the handler's id, which sceNetAdhocctlDelHandler needs, or a negative code; keep it, as
   the function pointer cannot be used for removal. */
int sceNetAdhocctlAddHandler(SceNetAdhocctlHandler handler, void* arg);
int sceNetAdhocctlDelHandler(int id);
int sceNetAdhocctlConnect(const SceNetAdhocctlGroupName* groupName);
int sceNetAdhocctlDisconnect(void);
/* `size` is the room at `info` in bytes, 152 for one record. */
int sceNetAdhocctlGetPeerInfo(const SceNetEtherAddr* addr, int size, SceNetAdhocctlPeerInfo* info);
/* `members` points to `num` addresses in a row, and SCE_NET_ADHOC_GAMEMODE_MAX_MEMBERS sets the
   limit at 16. */
int sceNetAdhocctlCreateEnterGameMode(const SceNetAdhocctlGroupName* groupName, int gameType, int num,
                                      const SceNetEtherAddr* members, SceUInt timeout, int flag);
/* The joining side names only the console that created the group, by its address; the member list
   is given on the creating side. */
int sceNetAdhocctlJoinEnterGameMode(const SceNetAdhocctlGroupName* groupName, const SceNetEtherAddr* host,
                                    SceUInt timeout, int flag);
int sceNetAdhocctlExitGameMode(void);

int sceNetAdhocMatchingInit(int poolSize);
int sceNetAdhocMatchingTerm(void);
/* Returns the id that the other matching calls take and that the handler receives. Creating does
   not start anything: sceNetAdhocMatchingStart does. */
int sceNetAdhocMatchingCreate(int mode, int maxPeers, int port, int bufSize, SceUInt helloInterval,
                              SceUInt keepAliveInterval, int initCount, SceUInt rexmtInterval,
                              SceNetAdhocMatchingHandler handler);
/* The `optLen` bytes at `opt` are the data sent along with the hello messages;
   sceNetAdhocMatchingSetHelloOpt replaces them later. */
int sceNetAdhocMatchingStart(int id, int evthPriority, int evthStack, int inthPriority, int inthStack,
                             int optLen, void* opt);
int sceNetAdhocMatchingStop(int id);
/* Undoes Create as Stop undoes Start, so a running matching is stopped first. */
int sceNetAdhocMatchingDelete(int id);
int sceNetAdhocMatchingSetHelloOpt(int id, int optLen, void* opt);
int sceNetAdhocMatchingSelectTarget(int id, const SceNetEtherAddr* target, int optLen, void* opt);
int sceNetAdhocMatchingCancelTarget(int id, const SceNetEtherAddr* target);

/* Registers the block this console sends out. There is no id, so a console has one master block at
   a time. */
int sceNetAdhocGameModeCreateMaster(void* data, SceSize size);
/* Takes no buffer: it works on the block registered with CreateMaster, which must therefore stay
   valid until DeleteMaster. */
int sceNetAdhocGameModeUpdateMaster(void);
int sceNetAdhocGameModeDeleteMaster(void);
/* Registers where the block of the console at `mac` is to be put and returns the id for the two
   calls below; `data` must stay valid until the replica is deleted. */
int sceNetAdhocGameModeCreateReplica(const SceNetEtherAddr* mac, void* data, SceSize size);
/* Look at newData before using the block: 0 means that nothing new came since the last call. */
int sceNetAdhocGameModeUpdateReplica(int id, SceNetAdhocGameModeOptData* opt);
int sceNetAdhocGameModeDeleteReplica(int id);

SCE_EXTERN_C_END

#endif
