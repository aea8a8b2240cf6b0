/*
 * Chooses between the disc and the development host as the source of game data and prepares file
 * access to match. init tries the disc through initUmd unless the host is forced, publishes the
 * result in dataSource, then sets the caller's working directory and rebuilds the file cache.
 * setIoMode has to come before init, which is where the mode takes effect. Other threads call
 * setCwdForThisThread themselves once the source is known.
 */
#include "psp/PspUmdManager.h"

#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"
#include "sce_io.h"
#include "sce_umd.h"

tagQDIO_CACHE* theCache = nullptr;

namespace vantor {

namespace {

const char* const kUmdDataFolder = "disc0:/PSP_GAME/USRDIR/";
const char* const kHostDataFolder = "host0:";

struct DriveStateInfo {
    const char* name;
    int bit;
};

// Indexed directly by DriveState, so the rows must keep the enum's order: DRIVE_STATE_READABLE is
// 3 and picks the fourth row.
const DriveStateInfo kDriveStates[] = {
    {"DRIVE_STATE_MEDIA_OUT", SCE_UMD_MEDIA_OUT},
    {"DRIVE_STATE_MEDIA_IN", SCE_UMD_MEDIA_IN},
    {"DRIVE_STATE_MEDIA_CHANGED", SCE_UMD_MEDIA_CHANGED},
    {"DRIVE_STATE_READABLE", SCE_UMD_READY},
};

}  // namespace

PspUmdManager::PspUmdManager() : ioMode(IO_MODE_AUTO), dataSource(DATA_SOURCE_NONE), initialized(false), umdActivated(false)
{
}

PspUmdManager::~PspUmdManager()
{
    if (initialized) {
        shutdown();
    }
}

void PspUmdManager::setIoMode(IoMode mode)
{
    ioMode = mode;
}

void PspUmdManager::init()
{
    // Held to the end of init, so the console does not suspend halfway through activating the
    // drive.
    PowerLocker locker;

    int mode = ioMode;
    if (mode == IO_MODE_HOST) {
        initialized = true;
        // Stored after initialized, with release order: a thread that reads this source through
        // getDataSource also sees initialized as true.
        dataSource.store(DATA_SOURCE_HOST, std::memory_order_release);
    } else if (initUmd()) {
        initialized = true;
        dataSource.store(DATA_SOURCE_UMD, std::memory_order_release);
    } else if (mode == IO_MODE_UMD_REQUIRED) {
        TN_LOG_FATAL("UMD was required but its initialization failed.");
    } else {
        // In automatic mode a missing disc, a failed activation and a failed wait all end here, on
        // the host.
        initialized = true;
        dataSource.store(DATA_SOURCE_HOST, std::memory_order_release);
    }

    setCwdForThisThread();

    // Sector paths only make sense for data read from the disc: on host runs
    // every path opens by name.
    qdIoClearCache(nullptr);
    theCache = nullptr;
    if (getDataSource() == DATA_SOURCE_UMD) {
        theCache = qdIoFillCache("/", nullptr, 1);
    }
}

bool PspUmdManager::initUmd()
{
    // Without a disc, automatic mode gives up at once, while the required mode blocks until one is
    // inserted.
    if (sceUmdCheckMedium() == 0) {
        if (ioMode != IO_MODE_UMD_REQUIRED) {
            TN_LOG(1, "No UMD found. Defaulting to host.");
            return false;
        }
        TN_LOG(1, "Waiting for an UMD...");
        if (sceUmdWaitDriveStat(SCE_UMD_MEDIA_IN) < 0) {
            TN_LOG_ERROR("sceUmdWaitDriveStat(SCE_UMD_MEDIA_IN) failed.");
            return false;
        }
    }

    TN_LOG(1, "UMD disc detected, activating UMD...");
    if (sceUmdActivate(1, "disc0:") < 0) {
        TN_LOG_WARNING("UMD activation failed.");
        return false;
    }

    // Set before the wait for readability: if that wait fails and init falls back to the host,
    // shutdown still knows that the drive must be deactivated.
    umdActivated = true;
    TN_LOG(1, "Waiting for UMD to be readable...");
    if (sceUmdWaitDriveStat(SCE_UMD_READY) < 0) {
        TN_LOG_ERROR("sceUmdWaitDriveStat() failed.");
        return false;
    }
    return true;
}

void PspUmdManager::setCwdForThisThread()
{
    int result;
    switch (getDataSource()) {
    case DATA_SOURCE_UMD:
        result = sceIoChdir(kUmdDataFolder);
        if (result < 0) {
            TN_LOG_ERROR("sceIoChdir(\"disc0:/PSP_GAME/USRDIR/\") failed! (err:0x%X)", static_cast<unsigned>(result));
        } else {
            TN_LOG(1, "Now using UMD for IO for this thread.");
        }
        break;
    case DATA_SOURCE_HOST:
        result = sceIoChdir(kHostDataFolder);
        if (result < 0) {
            TN_LOG_ERROR("sceIoChdir(\"host0:\") failed! (err:0x%X)", static_cast<unsigned>(result));
        } else {
            TN_LOG(1, "Now using host for IO for this thread.");
        }
        break;
    default:
        // Reached before init has chosen a source; the directory stays as it was.
        TN_LOG_WARNING("Tried to set this thread's CWD while IO is not initialized");
        break;
    }
}

void PspUmdManager::waitForDriveState(DriveState state) const
{
    // Returns at once on host runs that never activated the drive, where no state change is worth
    // waiting for.
    if (!umdActivated) {
        return;
    }
    if (state < DRIVE_STATE_MEDIA_OUT || state > DRIVE_STATE_READABLE) {
        return;
    }
    const DriveStateInfo& info = kDriveStates[state];
    TN_LOG(1, "Waiting for drive state: %s", info.name);
    sceUmdWaitDriveStat(info.bit);
    TN_LOG(1, "Drive state is now %s", info.name);
}

void PspUmdManager::deactivateUmd()
{
    TN_LOG(1, "Deactivating UMD.");
    if (sceUmdDeactivate(2, "disc0:") < 0) {
        TN_LOG_WARNING("UMD deactivation failed!");
        return;
    }
    // Left true when deactivation fails, so a later shutdown tries again.
    umdActivated = false;
}

void PspUmdManager::shutdown()
{
    // A second call, such as the destructor's after an explicit one, skips a drive that is already
    // deactivated.
    if (initialized && umdActivated) {
        deactivateUmd();
    }
    qdIoClearCache(nullptr);
    theCache = nullptr;
}

}  // namespace vantor
