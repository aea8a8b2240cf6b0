// Rendering kit: basic types, errors, memory, free lists and growable lists.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t RkBool;
typedef float RkReal;
typedef int32_t RkInt32;
typedef uint32_t RkUInt32;
typedef int16_t RkInt16;
typedef uint16_t RkUInt16;
typedef uint8_t RkUInt8;
typedef char RkChar;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Colour with 8-bit channels; packed into a 32-bit word, red is the lowest byte.
struct RkRGBA {
    RkUInt8 red;
    RkUInt8 green;
    RkUInt8 blue;
    RkUInt8 alpha;
};

struct RkRGBAReal {
    RkReal red;
    RkReal green;
    RkReal blue;
    RkReal alpha;
};

// ---------------------------------------------------------------- errors
// The kit's own plug-in number for errors it records itself.
enum { rkKITPLUGINID = 0 };

enum RkErrorCode : RkInt32 {
    rkERRNOERROR = 0,
    rkERRVERSION = (RkInt32)0x80000004,      // chunk version outside the accepted window
    rkERRNOMEM = (RkInt32)0x80000013,        // memory for a string could not be allocated
    rkERRREAD = (RkInt32)0x8000001A,         // a chunk header or record could not be read in full
};

struct RkError {
    RkInt32 pluginID;
    RkInt32 errorCode;
};

// Records an error; returns the record given.
RkError* RkErrorSet(RkError* code);
// Copies the last recorded error into `code` (plug-in 0 / code 0 when none).
RkError* RkErrorGet(RkError* code);
// Forgets the last recorded error.
void RkErrorClear();

// ---------------------------------------------------------------- debug messages
enum RkDebugType {
    rkNADEBUGTYPE = 0,
    rkDEBUGASSERT = 1,
    rkDEBUGERROR = 2,
    rkDEBUGMESSAGE = 3,
    rkDEBUGTRACE = 4,
};

typedef void (*RkDebugHandler)(RkDebugType type, const RkChar* message);

// Installs a handler for the kit's debug messages; returns the previous one.
// Without a handler messages are dropped.
RkDebugHandler RkDebugSetHandler(RkDebugHandler handler);
// Sends a message to the installed handler (formatted as "<source>: <message>").
void RkDebugSendMessage(RkDebugType type, const RkChar* source, const RkChar* message);

// ---------------------------------------------------------------- memory
// Hints are accepted and ignored. Memory from these functions is released with RkFree.
void* RkMalloc(size_t size, RkUInt32 hint);
void* RkCalloc(size_t count, size_t size, RkUInt32 hint);
void* RkRealloc(void* block, size_t size, RkUInt32 hint);
void RkFree(void* block);

// ---------------------------------------------------------------- free lists
// Fixed-size records allocated in blocks; a record never moves while allocated.
struct RkFreeList;

// entrySize > 0; alignment a power of two up to 16 (0 = default); numBlocksToPrealloc
// blocks of entriesPerBlock records are made at once. inPlace must be null.
RkFreeList* RkFreeListCreateAndPreallocateSpace(RkInt32 entrySize, RkInt32 entriesPerBlock,
                                                RkInt32 alignment, RkInt32 numBlocksToPrealloc,
                                                RkFreeList* inPlace, RkUInt32 hint);
RkFreeList* RkFreeListCreate(RkInt32 entrySize, RkInt32 entriesPerBlock, RkInt32 alignment,
                             RkUInt32 hint);
// Releases the list and every record still allocated from it.
RkBool RkFreeListDestroy(RkFreeList* list);
void* RkFreeListAlloc(RkFreeList* list, RkUInt32 hint);
RkFreeList* RkFreeListFree(RkFreeList* list, void* entry);
// Number of records currently allocated.
RkInt32 RkFreeListGetNumUsed(const RkFreeList* list);

// ---------------------------------------------------------------- growable lists
// Contiguous array of fixed-size entries; entries may move when the list grows.
namespace rk {
struct _rkSList;
_rkSList* _rkSListCreate(RkInt32 entrySize, RkUInt32 hint = 0);
// Appends one (or n) uninitialised entries; returns the first new entry, null on failure.
void* _rkSListGetNewEntry(_rkSList* list, RkUInt32 hint = 0);
void* _rkSListGetNewEntries(_rkSList* list, RkInt32 n, RkUInt32 hint = 0);
void* _rkSListGetArray(_rkSList* list);
RkInt32 _rkSListGetNumEntries(const _rkSList* list);
// Entry i, null when i is out of range.
void* _rkSListGetEntry(_rkSList* list, RkInt32 i);
// One past the last entry.
void* _rkSListGetEnd(_rkSList* list);
// Drops every entry (the list stays usable).
_rkSList* _rkSListEmpty(_rkSList* list);
// Releases the list and hands back its entries as a plain array (freed with RkFree);
// null when the list was empty.
void* _rkSListToArray(_rkSList* list);
RkBool _rkSListDestroy(_rkSList* list);
}  // namespace rk
typedef rk::_rkSList RkSList;
