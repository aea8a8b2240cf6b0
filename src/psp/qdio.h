#pragma once

// Disc file-name cache: the hash, first sector and size of every file of the
// disc, so that opening a known path reads its sectors directly.

#include <sys/stat.h>

#include <string>

#include "sce_types.h"

struct tagQDIO_CACHE_ENTRY {
    unsigned int hash;
    unsigned int lbn;
    unsigned int size;
};

struct tagQDIO_CACHE {
    int count;      // files in the table
    int capacity;   // entries allocated, not counting the zeroed last one
    tagQDIO_CACHE_ENTRY* entries;  // capacity + 1, sorted by hash after a fill
};

typedef unsigned int (*QdIoHashFunction)(const char* name);
typedef void* (*QdIoAllocFunction)(size_t size);
typedef void (*QdIoFreeFunction)(void* block);
typedef void (*QdIoSortFunction)(tagQDIO_CACHE* cache);

// Longest path the walk builds (characters, without the terminator).
const int QDIO_MAX_PATH = 255;

unsigned int qdIoHash(const char* name);

void qdIoSetHashFunction(QdIoHashFunction hash);
void qdIoSetMemoryManager(QdIoAllocFunction alloc, QdIoFreeFunction release);
void qdIoSetCacheSort(QdIoSortFunction sort);

tagQDIO_CACHE* qdIoFillCache(const char* root, tagQDIO_CACHE* cache, int recurse);
int qdIoCountFiles(const char* dir, int recurse);
// Writes one entry per file of dir from out on, never at or past end;
// returns the entry after the last one written.
tagQDIO_CACHE_ENTRY* qdIoCacheDir(const char* dir, tagQDIO_CACHE_ENTRY* out, int recurse,
                                  const tagQDIO_CACHE_ENTRY* end);
void qdIoClearCache(tagQDIO_CACHE* cache);
tagQDIO_CACHE* qdIoGetCache();
void qdIoSetCache(tagQDIO_CACHE* cache);
int qdIoGetNumFiles();
int qdIoGetAllocatedBytes();
void qdIoSortCache(tagQDIO_CACHE* cache);

tagQDIO_CACHE_ENTRY* qdIoFindFile(const char* path);
tagQDIO_CACHE_ENTRY* qdIoFindHash(unsigned int hash);
tagQDIO_CACHE_ENTRY* qdIoFindHashB(unsigned int hash, tagQDIO_CACHE_ENTRY* entries);
int qdIoFindCacheCollide();
tagQDIO_CACHE_ENTRY* qdIoGetCachedName(const char* path, char* out);
const char* qdIoGetCachedNameA(const char* path);

SceUID qdIoOpen(const char* path, int flags, int mode);
SceUID qdIoOpenAsync(const char* path, int flags, int mode);
int qdIoStat(const char* path, struct stat* st);

void qdIoResetStatDuration();
float qdIoGetStatDuration();

bool isPathFrom(std::string device, std::string path);
