#pragma once

#include <atomic>

#include "psp/Singleton.h"
#include "psp/qdio.h"

namespace vantor {

// Decides once where the game data come from (the disc or the development
// host), activates the drive, sets the threads' working directory and fills
// the disc file-name cache.
class PspUmdManager : public tn::util::Singleton<PspUmdManager> {
public:
    enum IoMode {
        IO_MODE_AUTO = 0,          // the disc if one is present, else the host
        IO_MODE_UMD_REQUIRED = 1,  // wait for a disc
        IO_MODE_HOST = 2,
    };

    enum DataSource {
        DATA_SOURCE_NONE = 0,
        DATA_SOURCE_UMD = 1,
        DATA_SOURCE_HOST = 2,
    };

    enum DriveState {
        DRIVE_STATE_MEDIA_OUT = 0,
        DRIVE_STATE_MEDIA_IN = 1,
        DRIVE_STATE_MEDIA_CHANGED = 2,
        DRIVE_STATE_READABLE = 3,
    };

    PspUmdManager();
    ~PspUmdManager() override;

    void setIoMode(IoMode mode);
    int getDataSource() const { return dataSource.load(std::memory_order_acquire); }

    void init();
    void setCwdForThisThread();
    void waitForDriveState(DriveState state) const;
    bool initUmd();
    void deactivateUmd();
    void shutdown();

    bool isInitialized() const { return initialized.load(); }
    bool isUmdActivated() const { return umdActivated.load(); }

private:
    PspUmdManager(const PspUmdManager&) = delete;
    PspUmdManager& operator=(const PspUmdManager&) = delete;

    std::atomic<int> ioMode;
    std::atomic<int> dataSource;
    std::atomic<bool> initialized;
    std::atomic<bool> umdActivated;
};

}  // namespace vantor

// The disc file-name cache filled by init (null on host runs).
extern tagQDIO_CACHE* theCache;
