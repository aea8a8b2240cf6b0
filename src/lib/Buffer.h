// A plain memory block: pointer, size and whether the block is owned.
#pragma once

class Buffer {
public:
    Buffer();
    // Wraps existing memory; owned memory must come from the C allocator.
    Buffer(void* data, unsigned int size, bool owned);
    // Allocates size bytes aligned to align (owned); data stays null on failure.
    Buffer(unsigned int size, int align);
    // A view: same data and size, never frees anything.
    Buffer(const Buffer& other);
    virtual ~Buffer();

    Buffer& operator=(const Buffer&) = delete;

    void create(unsigned int size, int align);
    void createCopy(const void* source, unsigned int size, int align);
    void release();

    void* getData() const { return data; }
    unsigned int getSize() const { return size; }
    bool isOwned() const { return owned; }

private:
    void allocate(unsigned int size, int align, const char* function);

    void* data;
    unsigned int size;
    bool owned;
};
