// ".fat" containers: many small files packed behind one checksummed directory.
//
// Layout (little-endian u32):
//   0   checksum = DJBHash(file + 4, size - 4, 256)
//   4   "FATFILE!"
//   12  version (0 or 1)
//   16  number of members N
//   20  directory offset
//   dir N x 136: name[128] (NUL-terminated), offset (from file start), size
#pragma once

#include <cstdint>
#include <vector>

namespace fatFileMaker {

class FatFile {
public:
    struct FatFileHeaderEntry {
        char name[128];
        uint32_t offset;
        uint32_t size;
    };
    static_assert(sizeof(FatFileHeaderEntry) == 136, "directory entry is 136 bytes");

    enum EOpenMode {
        OPEN_READ = 0,
        OPEN_CREATE = 0x202,
    };

    // Reader results.
    enum {
        FAT_OK = 0,
        FAT_IO_ERROR = 1,
        FAT_NO_MEMORY = 2,
        FAT_BAD_FORMAT = 3,
        FAT_BAD_VERSION = 4,
        FAT_CORRUPTED = 5,
    };

    static constexpr uint32_t HEADER_SIZE = 24;
    static constexpr uint32_t ENTRY_SIZE = 136;
    static constexpr uint32_t NAME_SIZE = 128;
    // Largest length the 256-sample checksum covers exactly.
    static constexpr uint32_t MAX_HASHED_LENGTH = 8421504;
    static constexpr uint32_t MAX_FILE_SIZE = MAX_HASHED_LENGTH + 4;

    FatFile();
    virtual ~FatFile();

    FatFile(const FatFile&) = delete;
    FatFile& operator=(const FatFile&) = delete;

    int attach(const void* data, unsigned int size);
    int open(const char* path, EOpenMode mode);
    // Writes a container opened for creation; false when that write failed.
    bool close();
    int initializeFilesList(const char* path, const void* data, unsigned int size);

    unsigned int getFilesCount() const { return static_cast<unsigned int>(entries.size()); }
    const char* getFileName(unsigned int i) const;
    unsigned int getFileSize(unsigned int i) const;
    const void* getFileContent(unsigned int i) const;
    int findFile(const char* name) const;
    unsigned int getTotalFilesSize() const;
    unsigned int getSaveFilesCurrentSize() const;

    static unsigned int DJBHash(const char* data, unsigned int length, unsigned int samples);

    // Writer.
    int addFile(const char* path);
    int createFatFileContent();
    bool isAppendMode() const { return appendMode; }
    void setAppendMode(bool on) { appendMode = on; }

private:
    int parse(unsigned int size);
    void freeContent();

    char path[256];
    std::vector<FatFileHeaderEntry> entries;
    EOpenMode mode;
    bool appendMode;
    int fd;
    const unsigned char* content;
    unsigned int contentSize;
    bool ownsContent;
};

} // namespace fatFileMaker
