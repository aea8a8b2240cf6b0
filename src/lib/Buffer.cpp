#include "lib/Buffer.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "psp/PspTarnelLog.h"

Buffer::Buffer() : data(nullptr), size(0), owned(false) {}

Buffer::Buffer(void* data, unsigned int size, bool owned) : data(data), size(size), owned(owned) {}

Buffer::Buffer(unsigned int size, int align) : data(nullptr), size(0), owned(false)
{
    allocate(size, align, "Buffer");
}

Buffer::Buffer(const Buffer& other) : data(other.data), size(other.size), owned(false) {}

Buffer::~Buffer()
{
    release();
}

void Buffer::allocate(unsigned int requested, int align, const char* function)
{
    data = memalign(static_cast<size_t>(align), requested);
    size = requested;
    owned = true;
    // A zero-byte block may legitimately come back null.
    if (data == nullptr && requested != 0) {
        ::tn::PspTarnelLog::getInstance().log("Failed to allocated buffer (size=%d align=%d)",
                                              ::tn::PspTarnelLog::OUTPUT_DEFAULT, 0, __FILE__, __LINE__,
                                              function, "TARNEL ERROR: ", static_cast<int>(requested), align);
    }
}

void Buffer::create(unsigned int requested, int align)
{
    release();
    allocate(requested, align, "create");
}

void Buffer::createCopy(const void* source, unsigned int requested, int align)
{
    create(requested, align);
    if (data != nullptr && requested != 0)
        std::memcpy(data, source, requested);
}

void Buffer::release()
{
    if (!owned || data == nullptr)
        return;
    std::free(data);
    data = nullptr;
    size = 0;
    owned = false;
}
