// The device folders of the file targets, in the process's temporary
// folder: files that name their device, links that lead inside and outside,
// and files outside every device.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz_base.h"
#include "pspcontrol/control.h"
#include "sce_io.h"

namespace fuzzio {

namespace fs = std::filesystem;

inline void file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline fs::path root() { return fuzzenv::temporaryFolder(); }

// The folders of "ms0:" and "host0:", made anew.
inline void makeWritable() {
    fs::path ms = root() / "ms0", host = root() / "host0";
    fs::remove_all(ms);
    fs::remove_all(host);
    file(ms / "b.txt", "ms0");
    file(ms / "Dir" / "C.txt", "ms0");
    file(host / "c.txt", "host0");
    file(host / "sub" / "d.txt", "host0");
    fs::create_directory_symlink("../host0", ms / "tohost");
    fs::create_symlink("../nothing", ms / "dangling");
    fs::create_symlink("../b.txt", ms / "Dir" / "up.txt");
    fs::create_directory_symlink("../outdir", ms / "out");
    fs::create_symlink("c.txt", host / "inner.txt");
    fs::create_directory_symlink(".", host / "self");
    fs::create_directory_symlink(root(), host / "root");
    fs::create_directory_symlink(root() / "outdir", host / "outdir");
}

// Every folder, once a process, and the working folder "host0:/".
inline void makeDevices() {
    static bool done = [] {
        fs::path disc = root() / "disc0";
        file(root() / "outside.txt", "outside");
        file(root() / "outdir" / "secret.txt", "outside");
        file(disc / "PSP_GAME" / "USRDIR" / "a.txt", "disc0");
        file(disc / "PSP_GAME" / "PARAM.SFO", "disc0");
        fs::create_directory_symlink("../outdir", disc / "up");
        fs::create_symlink("../outside.txt", disc / "PSP_GAME" / "uplink.txt");
        makeWritable();
        psp::control::setSetting("VANTOR_DISC0_DIR", (root() / "disc0").string());
        psp::control::setSetting("VANTOR_MS0_DIR", (root() / "ms0").string());
        psp::control::setSetting("VANTOR_HOST0_DIR", (root() / "host0").string());
        if (sceIoChdir("host0:/") < 0) abort();
        return true;
    }();
    (void)done;
}

// The device a console path names by the folder behind it ("host0" for a
// relative path: the working folder's), or "tty" for a console device.
inline std::string_view deviceOf(std::string_view path) {
    size_t colon = path.find(':');
    size_t slash = path.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return "host0";
    std::string_view name = path.substr(0, colon);
    if (name == "umd0") return "disc0";
    if (name == "fatms0") return "ms0";
    if (name.substr(0, 3) == "tty") return "tty";
    return name;
}

}  // namespace fuzzio
