// The sdl drivers as the host sees them: each opens the sdl library on
// first use and goes on in it. A window that is only probed for (no
// VANTOR_VIDEO) loads nothing when no screen can be there.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "backend/library.h"
#include "sdl_library_internal.h"
#include "sdl_loader_internal.h"

namespace backend {
namespace sdl {
namespace {

bool set(const char* value) { return value && *value; }

// A path that is missing or of another type counts as no socket. Nothing is connected to, so true
// means only that an attempt is worth making.
bool isSocket(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
}

// WAYLAND_SOCKET, when set, settles it at once. Otherwise the name must lead to a socket: an
// absolute one is tested as it stands, another is joined to runtimeDir, which must itself be
// absolute. With "/run/user/1000" and "wayland-1" the test is on /run/user/1000/wayland-1.
bool waylandMayOpen(const DisplayPlaces& p)
{
    if (set(p.waylandSocket)) return true;
    const char* name = p.wayland ? p.wayland : "wayland-0";
    if (name[0] == '/') return isSocket(name);
    return set(p.runtimeDir) && p.runtimeDir[0] == '/' && isSocket(std::string(p.runtimeDir) + "/" + name);
}

bool drmMayOpen(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "card", 4) == 0 && access((folder + "/" + e->d_name).c_str(), R_OK | W_OK) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

const Host kHost = {&noDisplay};

// Opened once, by whichever thread asks first; kept until the process ends.
// Null when the library did not open.
const Drivers* drivers()
{
    // The initialiser runs once and other threads wait for it, so none sees a half-filled table. A
    // failure is kept too: null stays the answer and the library is not tried again.
    static const Drivers* const loaded = [] () -> const Drivers* {
        static Drivers d{};
        auto* open = reinterpret_cast<decltype(&vantorSdlOpen)>(
            openLibraryEntry(VANTOR_SDL_LIBRARY, "vantorSdlOpen", "sdl"));
        if (!open) return nullptr;
        open(&kHost, &d);
        return &d;
    }();
    return loaded;
}

bool videoOpen(bool required)
{
    // The check is for probing only. A required window goes on to the library, so that a real
    // attempt decides.
    if (!required && !displayMayOpen(displayPlaces())) {
        noDisplay(false, "no X11 or Wayland display, no DRM device");
        return false;
    }
    const Drivers* d = drivers();
    if (!d) {
        noDisplay(required, "the sdl library did not open");
        return false;
    }
    return d->video->open(required);
}

void videoShow(const uint32_t* pixels, int width, int height, int stride)
{
    if (const Drivers* d = drivers()) d->video->show(pixels, width, height, stride);
}

bool videoPollClose()
{
    const Drivers* d = drivers();
    return d && d->video->pollClose();
}

void videoSetTitle(const char* title)
{
    const Drivers* d = drivers();
    // The loader's own table has a setTitle in any case, so a driver without one is told apart
    // here.
    if (d && d->video->setTitle) d->video->setTitle(title);
}

bool inputRead(PadInput& out)
{
    const Drivers* d = drivers();
    return d && d->input->read(out);
}

bool audioOpen(const std::string& arg, int channels, int rate)
{
    // Sound needs no screen, so the library is loaded without asking displayMayOpen.
    const Drivers* d = drivers();
    return d && d->audio->open(arg, channels, rate);
}

void audioPlay(int channel, const int16_t* frames, int count)
{
    if (const Drivers* d = drivers()) d->audio->play(channel, frames, count);
}

void audioClose()
{
    if (const Drivers* d = drivers()) d->audio->close();
}

}  // namespace

DisplayPlaces displayPlaces()
{
    // The strings belong to the environment and are not copied: use them before anything changes
    // it.
    return {std::getenv("SDL_VIDEODRIVER"), std::getenv("DISPLAY"), std::getenv("WAYLAND_SOCKET"),
            std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"), "/dev/dri"};
}

bool displayMayOpen(const DisplayPlaces& p)
{
    // The plain tests of variables come first, and folders are looked at only when those say
    // nothing. A set DISPLAY counts without being contacted.
    return set(p.videoDriver) || set(p.x11) || waylandMayOpen(p) || drmMayOpen(p.driFolder);
}

}  // namespace sdl

extern const VideoDriver kVideoSdlLoader = {"sdl", sdl::videoOpen, sdl::videoShow, sdl::videoPollClose,
                                            sdl::videoSetTitle};
extern const InputDriver kInputSdlLoader = {"sdl", sdl::inputRead};
extern const AudioDriver kAudioSdlLoader = {"sdl", sdl::audioOpen, sdl::audioPlay, sdl::audioClose,
                                          nullptr};

}  // namespace backend
