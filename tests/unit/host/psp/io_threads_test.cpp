#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "psp_host.h"
#include "psp_test_env.h"

namespace {

using PspFiles = PspTest;

std::string readAll(SceUID fd) {
    std::string out;
    char buf[64];
    int n;
    while ((n = sceIoRead(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(PspFiles, WriteReadSeekOnTheMemoryStick) {
    ASSERT_EQ(sceIoMkdir("ms0:/PSP", 0777), 0);
    SceUID fd = sceIoOpen("ms0:/PSP/log.txt", SCE_O_RDWR | SCE_O_CREAT | SCE_O_TRUNC, 0777);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sceIoWrite(fd, "hello world", 11), 11);
    EXPECT_EQ(sceIoLseek(fd, 6, SCE_SEEK_SET), 6);
    EXPECT_EQ(readAll(fd), "world");
    EXPECT_EQ(sceIoLseek(fd, -5, SCE_SEEK_END), 6);
    EXPECT_EQ(sceIoLseek(fd, 0, 7), SCE_ERROR_ERRNO_EINVAL);
    EXPECT_EQ(sceIoGetDevType(fd), SCE_DEV_TYPE_FILESYSTEM);
    EXPECT_EQ(sceIoClose(fd), 0);
    EXPECT_EQ(sceIoClose(fd), SCE_ERROR_ERRNO_EBADF);
    EXPECT_EQ(read(ms / "PSP/log.txt"), "hello world");
    fd = sceIoOpen("fatms0:/PSP/log.txt", SCE_O_WRONLY | SCE_O_APPEND, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sceIoWrite(fd, "!", 1), 1);
    sceIoClose(fd);
    EXPECT_EQ(read(ms / "PSP/log.txt"), "hello world!");
    EXPECT_EQ(sceIoRename("ms0:/PSP/log.txt", "old.txt"), 0);
    EXPECT_TRUE(fs::exists(ms / "PSP/old.txt"));
    EXPECT_EQ(sceIoRemove("ms0:/PSP/old.txt"), 0);
    EXPECT_EQ(sceIoRemove("ms0:/PSP/old.txt"), SCE_ERROR_ERRNO_ENOENT);
    EXPECT_EQ(sceIoRmdir("ms0:/PSP"), 0);
}

TEST_F(PspFiles, PathsNeverLeaveTheirDevice) {
    write(base / "secret.txt", "secret");
    write(ms / "ok.txt", "ok");
    fs::create_symlink(base / "secret.txt", ms / "out-link");
    fs::create_symlink(base, ms / "out-dir");
    fs::create_symlink(ms / "ok.txt", ms / "in-link");
    fs::create_symlink(base / "nowhere", ms / "dangling");
    struct Case {
        const char* path;
        int expected;  // >= 0: opens
    } cases[] = {
        {"ms0:/../secret.txt", SCE_ERROR_ERRNO_ENOENT},
        {"ms0:/../../etc/passwd", SCE_ERROR_ERRNO_ENOENT},
        {"ms0:/a/../../secret.txt", SCE_ERROR_ERRNO_ENOENT},
        {"ms0:/out-link", SCE_ERROR_ERRNO_ENOENT},
        {"ms0:/out-dir/secret.txt", SCE_ERROR_ERRNO_ENOENT},
        {"ms0:/in-link", 0},
        {"ms0:/./sub/../ok.txt", 0},
        {"ms0:/OK.TXT", 0},  // names match without case
        {"nodev0:/ok.txt", SCE_ERROR_ERRNO_ENOENT},
    };
    for (auto& c : cases) {
        SceUID fd = sceIoOpen(c.path, SCE_O_RDONLY, 0);
        if (c.expected >= 0) {
            EXPECT_GE(fd, 0) << c.path;
            EXPECT_EQ(readAll(fd), "ok") << c.path;
            sceIoClose(fd);
        } else {
            EXPECT_EQ(fd, c.expected) << c.path;
        }
    }
    EXPECT_EQ(sceIoOpen("ms0:/dangling", SCE_O_WRONLY | SCE_O_CREAT, 0777), SCE_ERROR_ERRNO_ENOENT);
    EXPECT_FALSE(fs::exists(base / "nowhere"));
    EXPECT_EQ(sceIoOpen("ms0:/out-dir/new.txt", SCE_O_WRONLY | SCE_O_CREAT, 0777), SCE_ERROR_ERRNO_ENOENT);
    EXPECT_FALSE(fs::exists(base / "new.txt"));
    EXPECT_EQ(sceIoRemove("ms0:/../secret.txt"), SCE_ERROR_ERRNO_ENOENT);
    EXPECT_TRUE(fs::exists(base / "secret.txt"));
    char real[512];
    EXPECT_EQ(pspHostRealPath("ms0:/../x", real, sizeof real), SCE_ERROR_ERRNO_ENOENT);
    ASSERT_GT(pspHostRealPath("ms0:/sub/x", real, sizeof real), 0);
    EXPECT_EQ(std::string(real), (fs::canonical(ms) / "sub/x").string());
}

TEST_F(PspFiles, TheDiscIsReadOnlyAndNeedsActivation) {
    write(disc / "PSP_GAME/USRDIR/data/a.txt", "disc data");
    EXPECT_EQ(sceIoOpen("disc0:/PSP_GAME/USRDIR/data/a.txt", SCE_O_RDONLY, 0), SCE_UMD_ERROR_NOT_READY);
    ASSERT_EQ(sceUmdCheckMedium(), 1);
    ASSERT_EQ(sceUmdActivate(1, "disc0:"), 0);
    EXPECT_EQ(sceUmdWaitDriveStat(SCE_UMD_READY), 0);
    SceUID fd = sceIoOpen("umd0:/PSP_GAME/USRDIR/data/a.txt", 0x000F0001, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), "disc data");
    struct Case {
        int flags;
    } writes[] = {{SCE_O_WRONLY}, {SCE_O_RDWR}, {SCE_O_RDONLY | SCE_O_CREAT}, {SCE_O_RDONLY | SCE_O_TRUNC}};
    for (auto& w : writes)
        EXPECT_EQ(sceIoOpen("disc0:/PSP_GAME/USRDIR/data/a.txt", w.flags, 0777), SCE_ERROR_ERRNO_EROFS) << w.flags;
    EXPECT_EQ(sceIoMkdir("disc0:/new", 0777), SCE_ERROR_ERRNO_EROFS);
    EXPECT_EQ(sceIoRemove("disc0:/PSP_GAME/USRDIR/data/a.txt"), SCE_ERROR_ERRNO_EROFS);
    EXPECT_EQ(sceIoWrite(fd, "x", 1), SCE_ERROR_ERRNO_EROFS);
    EXPECT_EQ(read(disc / "PSP_GAME/USRDIR/data/a.txt"), "disc data");
    // Taken out: opens and reads fail, also on the descriptor already open.
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("umd-out")));
    EXPECT_EQ(sceUmdCheckMedium(), 0);
    EXPECT_EQ(sceUmdGetDriveStat(), SCE_UMD_MEDIA_OUT);
    EXPECT_EQ(sceIoLseek(fd, 0, SCE_SEEK_SET), SCE_UMD_ERROR_NO_DISC);
    char c;
    EXPECT_EQ(sceIoRead(fd, &c, 1), SCE_UMD_ERROR_NO_DISC);
    EXPECT_EQ(sceIoOpen("disc0:/PSP_GAME/USRDIR/data/a.txt", SCE_O_RDONLY, 0), SCE_UMD_ERROR_NO_DISC);
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("umd-in")));
    EXPECT_EQ(sceIoLseek(fd, 0, SCE_SEEK_SET), 0);
    EXPECT_EQ(sceIoRead(fd, &c, 1), 1);
    sceIoClose(fd);
    EXPECT_EQ(sceUmdDeactivate(2, "disc0:"), 0);
    EXPECT_EQ(sceUmdGetDriveStat(), SCE_UMD_MEDIA_IN);
}

TEST_F(PspFiles, NoDiscFolderMeansNoDisc) {
    psp::control::setSetting("VANTOR_DISC0_DIR", (base / "missing").string());
    EXPECT_EQ(sceUmdCheckMedium(), 0);
    EXPECT_EQ(sceUmdActivate(1, "disc0:"), SCE_UMD_ERROR_NO_DISC);
    EXPECT_EQ(sceIoOpen("disc0:/x", SCE_O_RDONLY, 0), SCE_UMD_ERROR_NO_DISC);
    EXPECT_EQ(sceUmdGetDriveStat(), SCE_UMD_MEDIA_OUT);
}

TEST_F(PspFiles, AWaitForTheDriveCanBeCancelled) {
    psp::control::setSetting("VANTOR_DISC0_DIR", (base / "missing").string());
    std::atomic<int> r{1};
    std::thread t([&] { r = sceUmdWaitDriveStat(SCE_UMD_MEDIA_IN); });
    usleep(10000);
    EXPECT_EQ(r.load(), 1);
    // Cancel until the waiter has seen it (it may not have started waiting yet).
    EXPECT_TRUE(eventually([&] {
        EXPECT_EQ(sceUmdCancelWaitDriveStat(), 0);
        return r.load() != 1;
    }));
    t.join();
    EXPECT_EQ(r.load(), SCE_KERNEL_ERROR_WAIT_CANCEL);
}

TEST_F(PspFiles, SectorPathsOpenOnlyRegisteredFilesOfTheRightSize) {
    write(disc / "PSP_GAME/USRDIR/data/fonts/a.met", std::string(3000, 'a'));
    write(disc / "PSP_GAME/USRDIR/data/b.bin", "bbbb");
    ASSERT_EQ(sceUmdActivate(1, "disc0:"), 0);
    SceIoStat st;
    ASSERT_EQ(sceIoGetstat("disc0:/PSP_GAME/USRDIR/data/b.bin", &st), 0);
    unsigned lbnB = st.st_private[0];
    ASSERT_EQ(sceIoGetstat("disc0:/PSP_GAME/USRDIR/data/fonts/a.met", &st), 0);
    unsigned lbnA = st.st_private[0];
    // Sorted paths from 0x100, each file one or more 2048-byte sectors.
    EXPECT_EQ(lbnB, 0x100u);
    EXPECT_EQ(lbnA, 0x101u);
    EXPECT_EQ(st.st_size, 3000);
    char path[64];
    snprintf(path, sizeof path, "disc0:/sce_lbn0x%x_size0x%x", lbnA, 3000u);
    SceUID fd = sceIoOpen(path, SCE_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), std::string(3000, 'a'));
    EXPECT_EQ(sceIoLseek(fd, -10, SCE_SEEK_END), 2990);
    sceIoClose(fd);
    const char* refused[] = {"disc0:/sce_lbn0x101_size0x10", "disc0:/sce_lbn0x999_size0x4",
                             "disc0:/sce_lbn0x100_size0x4x"};
    for (auto p : refused) EXPECT_EQ(sceIoOpen(p, SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_ENOENT) << p;
    snprintf(path, sizeof path, "disc0:/sce_lbn0x%x_size0x4", lbnB);
    fd = sceIoOpen(path, SCE_O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    sceIoClose(fd);
    // Other devices report no sector.
    write(host / "h.txt", "h");
    ASSERT_EQ(sceIoGetstat("host0:h.txt", &st), 0);
    EXPECT_EQ(st.st_private[0], 0u);
    EXPECT_EQ(st.st_mode, SCE_STM_FREG | 0777);
}

TEST_F(PspFiles, ListingsAreOrderedAndCarryTheStickNames) {
    write(ms / "PSP/SAVEDATA/LongSaveName.bin", "12345");
    write(ms / "PSP/SAVEDATA/a.txt", "1");
    fs::create_directories(ms / "PSP/SAVEDATA/Dir");
    SceUID d = sceIoDopen("ms0:/PSP/SAVEDATA");
    ASSERT_GE(d, 0);
    struct Want {
        const char* name;
        const char* shortName;
        int type;
        SceOff size;
    } want[] = {{".", ".", SCE_STM_FDIR, 0},
                {"..", "..", SCE_STM_FDIR, 0},
                {"Dir", "DIR", SCE_STM_FDIR, 0},
                {"LongSaveName.bin", "LONGSA~1.BIN", SCE_STM_FREG, 5},
                {"a.txt", "A.TXT", SCE_STM_FREG, 1}};
    char priv[SCE_IO_MS_DIRENT_PRIVATE_SIZE];
    for (auto& w : want) {
        SceIoDirent e;
        std::memset(&e, 0, sizeof e);
        e.d_private = priv;
        ASSERT_GT(sceIoDread(d, &e), 0) << w.name;
        EXPECT_STREQ(e.d_name, w.name);
        EXPECT_EQ(e.d_stat.st_mode & SCE_STM_FMT, w.type) << w.name;
        EXPECT_EQ(e.d_stat.st_size, w.size) << w.name;
        EXPECT_EQ(e.d_private, priv);
        EXPECT_STREQ(priv, w.shortName);
        EXPECT_STREQ(priv + SCE_IO_MS_SHORT_NAME_SIZE, w.name);
    }
    SceIoDirent e{};
    EXPECT_EQ(sceIoDread(d, &e), 0);
    EXPECT_EQ(sceIoDclose(d), 0);
    // Links are listed as links, not followed.
    fs::create_symlink(base, ms / "PSP/link");
    d = sceIoDopen("ms0:/PSP");
    ASSERT_GE(d, 0);
    std::vector<std::pair<std::string, int>> seen;
    while (sceIoDread(d, &e) > 0) seen.emplace_back(e.d_name, e.d_stat.st_mode & SCE_STM_FMT);
    sceIoDclose(d);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                        {".", SCE_STM_FDIR}, {"..", SCE_STM_FDIR}, {"SAVEDATA", SCE_STM_FDIR}, {"link", SCE_STM_FLNK}}));
    EXPECT_EQ(sceIoDopen("ms0:/PSP/SAVEDATA/a.txt"), SCE_ERROR_ERRNO_ENOTDIR);
    EXPECT_EQ(sceIoDopen("ms0:/nothing"), SCE_ERROR_ERRNO_ENOENT);
}

TEST_F(PspFiles, ASlashPathIsAppendedToTheWorkingDirectory) {
    write(disc / "PSP_GAME/USRDIR/data/fonts/a.met", "m");
    ASSERT_EQ(sceUmdActivate(1, "disc0:"), 0);
    ASSERT_EQ(sceIoChdir("disc0:/PSP_GAME/USRDIR/"), 0);
    SceUID d = sceIoDopen("/data/fonts/");
    ASSERT_GE(d, 0);
    SceIoDirent e{};
    std::vector<std::string> names;
    while (sceIoDread(d, &e) > 0) names.push_back(e.d_name);
    sceIoDclose(d);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.met"}));
    SceIoStat st;
    EXPECT_EQ(sceIoGetstat("/data/fonts/a.met", &st), 0);
    EXPECT_EQ(sceIoGetstat("data/fonts/a.met", &st), 0);
}

// A relative device folder is taken from the folder the process started in:
// a script moving the process to another folder does not move the devices.
TEST_F(PspFiles, RelativeDeviceFoldersStayWhereTheProcessStarted) {
    fs::path start = fs::current_path();
    fs::path rel = fs::relative(host, start);
    ASSERT_FALSE(rel.empty());
    ASSERT_NE(rel.string()[0], '/');
    write(host / "here.txt", "here");
    psp::control::setSetting("VANTOR_HOST0_DIR", rel.string());
    fs::current_path(base / "ms0");
    SceUID fd = sceIoOpen("host0:/here.txt", SCE_O_RDONLY, 0);
    fs::current_path(start);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), "here");
    sceIoClose(fd);
    char folder[1024];
    ASSERT_GT(pspHostDeviceFolder("host0:", folder, sizeof folder), 0);
    EXPECT_EQ(fs::path(folder), start / rel);
}

TEST_F(PspFiles, StatDatesAreLocalCalendarTime) {
    write(host / "d.txt", "x");
    fs::last_write_time(host / "d.txt", fs::file_time_type::clock::now());
    SceIoStat st;
    ASSERT_EQ(sceIoGetstat("host0:/d.txt", &st), 0);
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    EXPECT_EQ(st.sce_st_mtime.year, t.tm_year + 1900);
    EXPECT_EQ(st.sce_st_mtime.month, t.tm_mon + 1);
    EXPECT_EQ(sceIoGetstat("host0:/none", &st), SCE_ERROR_ERRNO_ENOENT);
}

TEST_F(PspFiles, WorkingDirectoryIsPerThread) {
    write(host / "data/x.txt", "host x");
    char cwd[64];
    EXPECT_EQ(pspHostGetCwd(cwd, sizeof cwd), 0);
    EXPECT_EQ(sceIoOpen("data/x.txt", SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_ENOENT);  // no cwd yet
    ASSERT_EQ(sceIoChdir("host0:"), 0);
    SceUID fd = sceIoOpen("data/x.txt", SCE_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), "host x");
    sceIoClose(fd);
    ASSERT_EQ(sceIoChdir("data"), 0);
    EXPECT_GT(pspHostGetCwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "host0:data/");
    std::atomic<int> other{1};
    std::thread([&] { other = sceIoOpen("x.txt", SCE_O_RDONLY, 0); }).join();
    EXPECT_EQ(other.load(), SCE_ERROR_ERRNO_ENOENT);
    fd = sceIoOpen("x.txt", SCE_O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    sceIoClose(fd);
    EXPECT_EQ(sceIoChdir("host0:/missing"), SCE_ERROR_ERRNO_ENOENT);
}

TEST_F(PspFiles, StickOutMakesItsFilesFail) {
    write(ms / "f.txt", "f");
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("ms-out")));
    EXPECT_EQ(sceIoOpen("ms0:/f.txt", SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_ENODEV);
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("ms-in")));
    SceUID fd = sceIoOpen("ms0:/f.txt", SCE_O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    sceIoClose(fd);
    psp::control::setSetting("VANTOR_MS0_DIR", (base / "nostick").string());
    EXPECT_EQ(sceIoOpen("ms0:/f.txt", SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_ENODEV);
}

TEST_F(PspFiles, TtyAndStandardStreamsGoToTheKernelConsole) {
    psp::control::captureConsole(true);
    SceUID tty = sceIoOpen("tty3:", SCE_O_RDWR, 0);
    ASSERT_GE(tty, 0);
    EXPECT_EQ(sceIoGetDevType(tty), SCE_DEV_TYPE_CHARACTER);
    EXPECT_EQ(sceIoWrite(tty, "mem\n", 4), 4);
    EXPECT_EQ(sceIoWrite(sceKernelStderr(), "err\n", 4), 4);
    EXPECT_EQ(sceKernelPrintf("%.*s|%d\n", 3, "abcdef", 7), 6);
    EXPECT_EQ(psp::control::takeConsole(), "mem\nerr\nabc|7\n");
    EXPECT_EQ(sceIoClose(sceKernelStderr()), 0);  // stays open
    EXPECT_EQ(sceIoGetDevType(sceKernelStderr()), SCE_DEV_TYPE_CHARACTER);
    EXPECT_EQ(sceIoClose(tty), 0);
}

TEST_F(PspFiles, FdListAndAsyncResults) {
    write(host / "a", "abc");
    SceUID a = sceIoOpenAsync("host0:/a", SCE_O_RDONLY, 0);
    ASSERT_GE(a, 3);
    SceInt64 res = -1;
    EXPECT_EQ(sceIoPollAsync(a, &res), 0);
    EXPECT_EQ(res, a);
    char buf[8];
    EXPECT_EQ(sceIoReadAsync(a, buf, sizeof buf), 0);
    EXPECT_EQ(sceIoReadAsync(a, buf, sizeof buf), SCE_ERROR_ERRNO_ASYNC_BUSY);
    EXPECT_EQ(sceIoWaitAsync(a, &res), 0);
    EXPECT_EQ(res, 3);
    EXPECT_EQ(sceIoPollAsync(a, &res), SCE_KERNEL_ERROR_NOASYNC);
    SceUID b = sceIoOpen("host0:/a", SCE_O_RDONLY, 0);
    SceUID list[1];
    int total = 0;
    EXPECT_EQ(sceIoGetFdList(list, 1, &total), 1);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(list[0], a);
    sceIoClose(a);
    sceIoClose(b);
    EXPECT_EQ(sceIoGetFdList(list, 1, &total), 0);
    EXPECT_EQ(total, 0);
}

TEST_F(PspFiles, InjectedFailuresMatchAPathPrefix) {
    write(host / "data/x", "x");
    psp::control::inject("sceIoOpen", SCE_ERROR_ERRNO_EIO, 1, "host0:/data/");
    EXPECT_EQ(sceIoOpen("host0:/data/x", SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_EIO);
    SceUID fd = sceIoOpen("host0:/data/x", SCE_O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    sceIoClose(fd);
    EXPECT_EQ(psp::control::callCount("sceIoOpen"), 2u);
}

}  // namespace
