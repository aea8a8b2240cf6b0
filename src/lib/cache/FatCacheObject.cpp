/*
 * Turns a cached file into a set of cached members. When a buffer arrives, the object registers
 * itself in the cache, parses the bytes through a new FatFile, and on success gives each listed
 * file its own CacheObject below this one. The cache mutex is held from registration to the last
 * log line. A buffer that cannot be attached is logged and leaves the object registered, with no
 * members added.
 */
#include "lib/cache/FatCacheObject.h"

#include <cstdio>
#include <string>

#include "lib/Buffer.h"
#include "FatFile.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheLog.h"

namespace vantor {

FatCacheObject* FatCacheObject::create(const std::string& url)
{
    return new FatCacheObject(url);
}

// fatFile stays null until a buffer arrives, so getFatFile() can return null.
FatCacheObject::FatCacheObject(const std::string& url) : CacheObject(url), fatFile(nullptr) {}

FatCacheObject::~FatCacheObject()
{
    delete fatFile;
}

void FatCacheObject::onSetBuffer()
{
    Cache* cache = Cache::getInstance();
    // Nobody may unload the container while its members are registered.
    Lock guard(cache->getMutex());
    cache->addObject(this);

    // If a buffer is set again, the old FatFile goes first: pointers taken from getFatFile()
    // before this call are then no longer valid.
    delete fatFile;
    fatFile = new fatFileMaker::FatFile();
    Buffer* buffer = lock();
    int res = buffer != nullptr ? fatFile->attach(buffer->getData(), buffer->getSize())
                                : static_cast<int>(fatFileMaker::FatFile::FAT_IO_ERROR);
    if (res != fatFileMaker::FatFile::FAT_OK) {
        const void* address = buffer != nullptr ? buffer->getData() : nullptr;
        switch (res) {
        case fatFileMaker::FatFile::FAT_NO_MEMORY:
            CACHE_LOG_AS("onSetBuffer", 0, "TARNEL ERROR: ",
                         "Cannot attach memory buffer to FatFile instance. Not Enough Memory");
            break;
        case fatFileMaker::FatFile::FAT_BAD_FORMAT: {
            CACHE_LOG_AS("onSetBuffer", 0, "TARNEL ERROR: ",
                         "BAD FILE FORMAT: Cannot Attach Memory Buffer %p to FatFile Instance.", address);
            // Only attach() reports a bad format, and it ran on a non-null buffer, so buffer needs
            // no check here.
            unsigned int n = buffer->getSize() < 16 ? buffer->getSize() : 16;
            const unsigned char* bytes = static_cast<const unsigned char*>(buffer->getData());
            std::string hex, text;
            for (unsigned int i = 0; i < n; ++i) {
                // Two hex digits, a space and the terminator fill the four chars: byte 10 becomes
                // "0A ".
                char cell[4];
                std::snprintf(cell, sizeof(cell), "%02X ", bytes[i]);
                hex += cell;
                // A zero byte would end the string at the %s below, so it is shown as a dot.
                text += bytes[i] == 0 ? '.' : static_cast<char>(bytes[i]);
            }
            CACHE_LOG_AS("onSetBuffer", 1, "", "MemoryBuffer First %d Bytes:", 16);
            CACHE_LOG_AS("onSetBuffer", 1, "", "--- %s", hex.c_str());
            CACHE_LOG_AS("onSetBuffer", 1, "", "--- %s", text.c_str());
            break;
        }
        case fatFileMaker::FatFile::FAT_BAD_VERSION:
            CACHE_LOG_AS("onSetBuffer", 0, "TARNEL ERROR: ",
                         "UNSUPPORTED FILE VERSION: Cannot Attach Memory Buffer %p to FatFile Instance.", address);
            break;
        case fatFileMaker::FatFile::FAT_CORRUPTED:
            CACHE_LOG_AS("onSetBuffer", 0, "TARNEL ERROR: ",
                         "CORRUPTED FILE: Cannot Attach Memory Buffer %p to FatFile Instance.", address);
            break;
        default:
            CACHE_LOG_AS("onSetBuffer", 0, "TARNEL ERROR: ",
                         "UNEXPECTED ERROR: Cannot Attach Memory Buffer %p to FatFile Instance.", address);
            break;
        }
    }
    if (buffer != nullptr)
        unlock();
    // Set on every call, so a failed buffer after a good one turns isAttached() back to false.
    attached = res == fatFileMaker::FatFile::FAT_OK;

    if (res == fatFileMaker::FatFile::FAT_OK) {
        for (unsigned int i = 0; i < fatFile->getFilesCount(); ++i) {
            Buffer* view = new Buffer(const_cast<void*>(fatFile->getFileContent(i)), fatFile->getFileSize(i), false);
            CacheObject* member = CacheObject::create(std::string("data/") + fatFile->getFileName(i));
            addSubObject(member);
            member->setBuffer(view);
        }
    }
    CACHE_LOG_AS("onSetBuffer", 1, "", "finished loading of '%s'", getUrl().c_str());
}

} // namespace vantor
