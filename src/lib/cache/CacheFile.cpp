/*
 * Reads a cached buffer like a file, with a position that stays between 0 and the buffer's size.
 * The buffer arrives already locked, and closing the file, at the latest in the destructor,
 * releases that lock by path through the facade.
 */
#include "lib/cache/CacheFile.h"

#include <cstring>

#include "lib/Buffer.h"
#include "lib/cache/CacheFacade.h"

namespace vantor {

CacheFile::CacheFile(Buffer* buffer, const char* url) : buffer(buffer), position(0), url(url), closed(false) {}

CacheFile::~CacheFile()
{
    close();
}

unsigned int CacheFile::getSize() const
{
    return buffer != nullptr ? buffer->getSize() : 0;
}

int CacheFile::read(void* destination, unsigned int count)
{
    if (closed)
        return -1;
    if (count == 0 || destination == nullptr)
        return 0;
    unsigned int size = getSize();
    // Limits the read to what is left: with size 10, position 8 and count 5, n is 2, and the next
    // read returns 0 for the end.
    unsigned int n = position < size ? size - position : 0;
    if (count < n)
        n = count;
    if (n > 0)
        std::memcpy(destination, static_cast<const char*>(buffer->getData()) + position, n);
    position += n;
    return static_cast<int>(n);
}

long CacheFile::seekAbs(long offset)
{
    if (closed)
        return -1;
    unsigned int size = getSize();
    // Positions outside the buffer are clamped, not refused: with size 10, -3 gives 0 and 25 gives
    // 10. Negative values are handled first, since the unsigned cast below would turn them into
    // huge ones.
    if (offset < 0)
        position = 0;
    else if (static_cast<unsigned long>(offset) > size)
        position = size;
    else
        position = static_cast<unsigned int>(offset);
    return static_cast<long>(position);
}

void CacheFile::close()
{
    // The destructor calls this again after an explicit close. A second closeBuffer could release
    // a lock that another reader of the same path holds.
    if (closed)
        return;
    CacheFacade::getInstance()->closeBuffer(url);
    closed = true;
}

} // namespace vantor
