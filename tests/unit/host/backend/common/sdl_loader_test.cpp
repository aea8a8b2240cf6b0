// Whether SDL is worth loading to look for a screen: only where one of its
// video drivers could find one.
#if VANTOR_HAVE_SDL

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/common/sdl_loader_internal.h"

namespace {

namespace fs = std::filesystem;
using backend::sdl::DisplayPlaces;

// A folder of the test's own: a runtime folder with a Wayland socket
// "wayland-0", a file "plain", and DRM folders with and without a card.
class DisplayProbe : public ::testing::Test {
protected:
    // The runtime folder has to exist before a socket can be bound inside it. The second socket
    // sits outside that folder, so only a whole path reaches it.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantor-display-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the root is taken from the pattern
        // only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "run");
        listen(root / "run" / "wayland-0");
        listen(root / "socket");
        std::ofstream(root / "run" / "plain") << "not a socket";
        fs::create_directories(root / "dri-card");
        std::ofstream(root / "dri-card" / "card0");
        fs::create_directories(root / "dri-render");
        std::ofstream(root / "dri-render" / "renderD128");
        run = (root / "run").string();
    }
    // Closing a Unix socket's descriptor leaves its file on disk; removing the whole folder
    // deletes those files too.
    void TearDown() override {
        for (int fd : sockets) close(fd);
        fs::remove_all(root);
    }
    // Only binds the socket, which is enough to make its file; nothing accepts connections. The
    // cases that expect true with these sockets therefore rest on the file being a socket, not on
    // a successful connect. A failed assertion here leaves this helper only, not SetUp.
    void listen(const fs::path& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // Stored before the checks below, so TearDown closes the descriptor even when the path is
        // too long or bind fails.
        sockets.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, to leave room for the terminating zero: a long temporary folder fails
        // here instead of binding a cut-off name.
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Nothing that could hold a screen.
    DisplayPlaces none() const { return {nullptr, nullptr, nullptr, nullptr, nullptr, (root / "no-dri").string()}; }

    fs::path root;
    // Kept as a member because the cases hold pointers into its characters.
    std::string run;
    std::vector<int> sockets;
};

TEST_F(DisplayProbe, OnlyWhereADriverCouldFindAScreen) {
    // A named string, as is the relative folder below: the places store bare c_str() pointers,
    // which must stay valid until the loop has run.
    const std::string socket = (root / "socket").string();
    // Wayland takes only an absolute runtime folder, even one that leads to a socket.
    const std::string relativeRun = fs::relative(run).string();
    struct Case {
        const char* what;
        DisplayPlaces places;
        bool mayOpen;
    };
    // Each case starts from places that offer nothing and changes only what it names, so a true
    // result can come from that change alone.
    auto with = [&](auto change) {
        DisplayPlaces p = none();
        change(p);
        return p;
    };
    // An empty driver or X11 name counts as none. Wayland differs: with no name given the default
    // socket is looked for, but an empty name finds nothing even though wayland-0 is in the
    // folder.
    const Case cases[] = {
        {"nothing", none(), false},
        {"a driver named", with([](DisplayPlaces& p) { p.videoDriver = "dummy"; }), true},
        {"an empty driver name", with([](DisplayPlaces& p) { p.videoDriver = ""; }), false},
        {"an X11 display", with([](DisplayPlaces& p) { p.x11 = ":0"; }), true},
        {"an empty X11 display", with([](DisplayPlaces& p) { p.x11 = ""; }), false},
        {"a Wayland socket handed down", with([](DisplayPlaces& p) { p.waylandSocket = "3"; }), true},
        {"Wayland's default socket", with([&](DisplayPlaces& p) { p.runtimeDir = run.c_str(); }), true},
        {"a named socket", with([&](DisplayPlaces& p) { p.runtimeDir = run.c_str(), p.wayland = "wayland-0"; }),
         true},
        {"a name with no socket", with([&](DisplayPlaces& p) { p.runtimeDir = run.c_str(), p.wayland = "other"; }),
         false},
        {"a name of a file", with([&](DisplayPlaces& p) { p.runtimeDir = run.c_str(), p.wayland = "plain"; }),
         false},
        {"an empty name", with([&](DisplayPlaces& p) { p.runtimeDir = run.c_str(), p.wayland = ""; }), false},
        {"a socket's whole path", with([&](DisplayPlaces& p) { p.wayland = socket.c_str(); }), true},
        {"a runtime folder not absolute", with([&](DisplayPlaces& p) { p.runtimeDir = relativeRun.c_str(); }),
         false},
        {"a DRM card", with([&](DisplayPlaces& p) { p.driFolder = (root / "dri-card").string(); }), true},
        {"a DRM render node only", with([&](DisplayPlaces& p) { p.driFolder = (root / "dri-render").string(); }),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(backend::sdl::displayMayOpen(c.places), c.mayOpen) << c.what;
}

// The places come from the environment and the system's DRM folder.
TEST_F(DisplayProbe, PlacesAreTheEnvironments) {
    setenv("WAYLAND_DISPLAY", "wl-named", 1);
    // Unset so that the null expected below does not depend on the environment the test was
    // started in.
    unsetenv("WAYLAND_SOCKET");
    const DisplayPlaces p = backend::sdl::displayPlaces();
    EXPECT_STREQ(p.wayland, "wl-named");
    EXPECT_EQ(p.waylandSocket, nullptr);
    EXPECT_EQ(p.driFolder, "/dev/dri");
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace

#endif  // VANTOR_HAVE_SDL
