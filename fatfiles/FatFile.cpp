/*
 * Reads and builds single-file containers that hold many small files behind one directory. For
 * reading, the container is taken into memory whole, or borrowed from the caller, and its header,
 * checksum and directory are checked before lookups serve pointers into that block. For writing,
 * adding a file only records its name and size; the bytes are read from the named paths and the
 * container is laid out, hashed and written when it is closed. Both directions share one entry
 * list and one content block, so starting anything new closes what was open first.
 */
#include "FatFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fatFileMaker {

namespace {

const char kMagic[8] = {'F', 'A', 'T', 'F', 'I', 'L', 'E', '!'};

// Copies through memcpy because the address may be unaligned, for instance in a caller's buffer.
uint32_t rd32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the engine only runs on little-endian hosts
}

void wr32(unsigned char* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Rounds up to the next multiple of 4: 301 becomes 304, and 304 stays as it is.
uint32_t align4(uint64_t v)
{
    return static_cast<uint32_t>((v + 3) & ~uint64_t(3));
}

bool readAll(int fd, unsigned char* dst, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, dst + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the requested size counts as failure too, as when the file shrank
        // after its size was taken.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* src, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, src + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FatFile::FatFile()
    : mode(OPEN_READ), appendMode(false), fd(-1), content(nullptr), contentSize(0), ownsContent(false)
{
    path[0] = '\0';
}

// The result of close() is dropped here, so a writer that must know whether the container was
// written has to call close() itself.
FatFile::~FatFile()
{
    close();
}

void FatFile::freeContent()
{
    if (ownsContent)
        std::free(const_cast<unsigned char*>(content));
    content = nullptr;
    contentSize = 0;
    ownsContent = false;
}

// The buffer is borrowed, not copied: it must stay alive and unchanged until the next close(),
// open() or attach().
int FatFile::attach(const void* data, unsigned int size)
{
    close();
    return initializeFilesList(nullptr, data, size);
}

int FatFile::open(const char* filePath, EOpenMode openMode)
{
    // Must come before mode is replaced, since close() decides by the old mode whether a pending
    // container still has to be written.
    close();
    mode = openMode;
    if (filePath == nullptr)
        return FAT_IO_ERROR;

    if (openMode == OPEN_READ) {
        fd = ::open(filePath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fd = -1;
            return FAT_IO_ERROR;
        }
        std::snprintf(path, sizeof(path), "%s", filePath);
        return initializeFilesList(path, nullptr, 0);
    }
    if (openMode != OPEN_CREATE)
        return FAT_IO_ERROR;

    std::vector<FatFileHeaderEntry> kept;
    // The old directory has to be read before O_TRUNC below empties the file. Only names, sizes
    // and offsets are carried over; the old content block is released by close().
    if (appendMode) {
        mode = OPEN_READ;
        // This nested call sets mode to OPEN_READ, which keeps the close() after it from writing
        // the container; OPEN_CREATE is restored afterwards.
        int res = open(filePath, OPEN_READ);
        if (res != FAT_OK)
            return res;
        kept = entries;
        close();
        // Back to data-area offsets, as addFile() counts while writing.
        uint32_t base = kept.empty() ? 0 : kept.front().offset;
        for (auto& e : kept)
            e.offset -= base;
        mode = OPEN_CREATE;
    }

    fd = ::open(filePath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fd = -1;
        return FAT_IO_ERROR;
    }
    std::snprintf(path, sizeof(path), "%s", filePath);
    entries = std::move(kept);
    return FAT_OK;
}

bool FatFile::close()
{
    bool ok = true;
    if (fd != -1) {
        // Runs while the descriptor and the entries still exist, as it needs both.
        if (mode == OPEN_CREATE)
            ok = createFatFileContent() == 1;
        if (::close(fd) != 0)
            ok = false;
        fd = -1;
    }
    entries.clear();
    freeContent();
    return ok;
}

int FatFile::initializeFilesList(const char* /*filePath*/, const void* data, unsigned int size)
{
    // Null data or a zero size means reading from fd instead, so attach() with either ends in
    // FAT_IO_ERROR because it has just closed the descriptor.
    if (data == nullptr || size == 0) {
        struct stat st;
        if (fd == -1 || ::fstat(fd, &st) != 0 || st.st_size < 0) {
            close();
            return FAT_IO_ERROR;
        }
        if (static_cast<uint64_t>(st.st_size) > MAX_FILE_SIZE) {
            close();
            return FAT_CORRUPTED;
        }
        size = static_cast<unsigned int>(st.st_size);
        // An empty file still asks for 1 byte, because malloc(0) may return null and would pass
        // for lack of memory; parse() then reports it as FAT_CORRUPTED.
        auto* block = static_cast<unsigned char*>(std::malloc(size ? size : 1));
        if (block == nullptr) {
            close();
            return FAT_NO_MEMORY;
        }
        content = block;
        contentSize = size;
        ownsContent = true;
        if (!readAll(fd, block, size)) {
            close();
            return FAT_IO_ERROR;
        }
    } else {
        content = static_cast<const unsigned char*>(data);
        contentSize = size;
        ownsContent = false;
    }

    int res = parse(size);
    if (res != FAT_OK)
        close();
    return res;
}

int FatFile::parse(unsigned int size)
{
    if (size < HEADER_SIZE)
        return FAT_CORRUPTED;
    // Tested before the checksum, so a file of another type gives FAT_BAD_FORMAT rather than
    // FAT_CORRUPTED.
    if (std::memcmp(content + 4, kMagic, sizeof(kMagic)) != 0)
        return FAT_BAD_FORMAT;
    if (rd32(content + 12) >= 2)
        return FAT_BAD_VERSION;
    if (size - 4 > MAX_HASHED_LENGTH)
        return FAT_CORRUPTED;
    if (DJBHash(reinterpret_cast<const char*>(content + 4), size - 4, 256) != rd32(content))
        return FAT_CORRUPTED;

    uint64_t count = rd32(content + 16);
    uint64_t dirOffset = rd32(content + 20);
    // Computed in 64 bits: a huge count times 136 would wrap in 32 bits and slip under size.
    if (dirOffset + count * ENTRY_SIZE > size)
        return FAT_CORRUPTED;

    std::vector<FatFileHeaderEntry> list;
    list.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        FatFileHeaderEntry e;
        std::memcpy(&e, content + dirOffset + i * ENTRY_SIZE, sizeof(e));
        // Names are later used as C strings, so a NUL must lie within the 128 bytes.
        if (std::memchr(e.name, 0, NAME_SIZE) == nullptr)
            return FAT_CORRUPTED;
        // This bound is what lets getFileContent() add the offset without checking it again.
        if (static_cast<uint64_t>(e.offset) + e.size > size)
            return FAT_CORRUPTED;
        list.push_back(e);
    }
    entries.insert(entries.end(), list.begin(), list.end());
    return FAT_OK;
}

const char* FatFile::getFileName(unsigned int i) const
{
    return i < entries.size() ? entries[i].name : nullptr;
}

unsigned int FatFile::getFileSize(unsigned int i) const
{
    return i < entries.size() ? entries[i].size : 0;
}

// The pointer leads into the shared block, is not NUL-terminated and dies with close(). While a
// container is being built it is null until the block exists.
const void* FatFile::getFileContent(unsigned int i) const
{
    if (i >= entries.size() || content == nullptr)
        return nullptr;
    return content + entries[i].offset;
}

int FatFile::findFile(const char* name) const
{
    if (name == nullptr)
        return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (std::strcmp(entries[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

unsigned int FatFile::getTotalFilesSize() const
{
    unsigned int total = 0;
    for (const auto& e : entries)
        total += e.size;
    return total;
}

// End of the last entry, which addFile() uses as the next offset; padding between members is not
// counted while adding.
unsigned int FatFile::getSaveFilesCurrentSize() const
{
    if (entries.empty())
        return 0;
    return entries.back().offset + entries.back().size;
}

unsigned int FatFile::DJBHash(const char* data, unsigned int length, unsigned int samples)
{
    if (length == 0 || samples == 0)
        return 0;
    // Position in 24.8 fixed point. With 256 samples the step equals length: for 1024 bytes the
    // indexes are 0, 4, 8 up to 1020, while for 20 bytes each byte is sampled 12 or 13 times.
    uint32_t step = (length * 256u) / samples;
    uint32_t h = 5381;
    uint32_t pos = 0;
    for (unsigned int i = 0; i < samples; ++i) {
        int32_t index = static_cast<int32_t>(pos) >> 8;
        // Positions leave the byte range only for lengths beyond MAX_HASHED_LENGTH.
        int32_t byte = (index >= 0 && static_cast<uint32_t>(index) < length)
                           ? static_cast<signed char>(data[index])
                           : 0;
        h = h * 33u + static_cast<uint32_t>(byte);
        pos += step;
    }
    return h & 0x7fffffffu;
}

int FatFile::addFile(const char* filePath)
{
    if (filePath == nullptr)
        return 0;
    FatFileHeaderEntry e;
    std::memset(&e, 0, sizeof(e));
    std::strncpy(e.name, filePath, NAME_SIZE - 1);
    // A name already listed counts as success and is not added twice; this holds in read mode as
    // well.
    if (findFile(e.name) >= 0)
        return 1;
    if (fd == -1 || mode != OPEN_CREATE)
        return 0;
    struct stat st;
    // Checks the stored name, cut to 127 characters, since that is the path createFatFileContent()
    // opens later.
    if (::stat(e.name, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > MAX_FILE_SIZE)
        return 0;
    e.size = static_cast<uint32_t>(st.st_size);
    e.offset = getSaveFilesCurrentSize();
    entries.push_back(e);
    return 1;
}

int FatFile::createFatFileContent()
{
    if (fd == -1 || mode != OPEN_CREATE)
        return 0;

    // Final layout: directory at 24, members 4-aligned after it.
    uint64_t end = HEADER_SIZE + uint64_t(ENTRY_SIZE) * entries.size();
    std::vector<uint32_t> offsets;
    offsets.reserve(entries.size());
    for (const auto& e : entries) {
        uint64_t at = align4(end);
        offsets.push_back(static_cast<uint32_t>(at));
        end = at + e.size;
        // Checked for each member, which also keeps the offsets within 32 bits.
        if (end > MAX_FILE_SIZE)
            return 0;
    }

    freeContent();
    // Zeroed memory makes the padding between members the same on every run, and with it the
    // checksum.
    auto* out = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(end)));
    if (out == nullptr)
        return 0;
    content = out;
    contentSize = static_cast<unsigned int>(end);
    ownsContent = true;

    std::memcpy(out + 4, kMagic, sizeof(kMagic));
    wr32(out + 12, 1);
    wr32(out + 16, static_cast<uint32_t>(entries.size()));
    wr32(out + 20, HEADER_SIZE);
    for (size_t i = 0; i < entries.size(); ++i) {
        FatFileHeaderEntry e = entries[i];
        e.offset = offsets[i];
        std::memcpy(out + HEADER_SIZE + i * ENTRY_SIZE, &e, sizeof(e));

        FILE* in = std::fopen(e.name, "rb");
        if (in == nullptr)
            return 0;
        size_t got = e.size ? std::fread(out + e.offset, 1, e.size, in) : 0;
        std::fclose(in);
        // A source that has shrunk since addFile() fails the whole write; of one that has grown,
        // only the recorded size is taken.
        if (got != e.size)
            return 0;
    }
    // Updated only after every member has loaded, so a failure above leaves the entries' offsets
    // as they were.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].offset = offsets[i];
    // Comes last because it covers everything after its own 4 bytes, directory and members
    // included.
    wr32(out, DJBHash(reinterpret_cast<const char*>(out + 4), contentSize - 4, 256));

    if (::lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    return writeAll(fd, out, contentSize) ? 1 : 0;
}

} // namespace fatFileMaker
