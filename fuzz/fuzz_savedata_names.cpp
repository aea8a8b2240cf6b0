// The save utility's name fields, as a game fills them: the input is the
// game name (13 bytes), the save name (20), the data file's name (13), as
// they are, ended or not (a short input ends with zero bytes), and the
// rest is the save's data. Through the utility's calls, as the engine
// makes them, the data is saved, loaded, the game's saves are listed and
// the save is deleted, on a memory stick of fuzz_io.h's folders made anew.
//
// A save succeeds exactly when each name is a name of one path component
// (ended within its field, not empty, ".", "..", nor holding a slash or a
// backslash) and the file's name is none of the save's own files' (one
// ending ".tmp", like a temporary file's, may be refused). The stick then
// holds the save's folder "<game><save>" in "PSP/SAVEDATA", and in it the
// data file with the data and "PARAM.INI", nothing else; the save loads
// the same bytes and is the one save listed, under its save name; once
// deleted, the list read again is empty and the save folder holds
// nothing. Whatever the names, nothing outside the memory stick's
// "PSP/SAVEDATA" folder changes. An input reaches the end of each of the
// utility's works it gets through.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_io.h"
#include "fuzz_utility.h"

namespace {

// Runs one request through the utility's calls; its result.
int run(SceUtilitySavedataParam& p, int mode) {
    p.common.size = SCE_UTILITY_SAVEDATA_PARAM_SIZE;
    p.common.result = -1;
    p.mode = mode;
    fuzzenv::runUtility(&p, sceUtilitySavedataInitStart, sceUtilitySavedataGetStatus, sceUtilitySavedataUpdate,
                        sceUtilitySavedataShutdownStart);
    return p.common.result;
}

// The name a field holds when it is one path component.
bool component(const char* field, size_t size, std::string& out) {
    size_t n = strnlen(field, size);
    out.assign(field, n);
    return n > 0 && n < size && out != "." && out != ".." && out.find_first_of("/\\") == std::string::npos;
}

// A name of the save's own files, in any case.
bool reserved(const std::string& file) {
    for (const char* own : {"PARAM.INI", "ICON0.PNG", "ICON1.PMF", "PIC1.PNG", "SND0.AT3"}) {
        if (strcasecmp(file.c_str(), own) == 0) return true;
    }
    return false;
}

// A name like the utility's temporary files': it may be refused.
bool temporary(const std::string& file) {
    return file.size() >= 4 && strcasecmp(file.c_str() + file.size() - 4, ".tmp") == 0;
}

// Everything but the contents of the stick's save folder.
fuzzio::Tree outside() {
    const std::string root = fuzzio::root();
    fuzzio::Tree tree;
    fuzzio::addTree(root, "", tree, {"/ms0", "/host0"});
    fuzzio::addTree(root + "/host0", "/host0", tree);
    fuzzio::addTree(root + "/ms0", "/ms0", tree, {"/PSP/SAVEDATA"});
    return tree;
}

[[noreturn]] void fail(const char* what, const std::string& game, const std::string& save, const std::string& file) {
    fuzzenv::fail("game '%s' save '%s' file '%s': %s", game.c_str(), save.c_str(), file.c_str(), what);
}

// The names in a host folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of a host file.
std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        uint8_t block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}

// The game's saves the utility lists.
std::vector<std::string> listed(SceUtilitySavedataParam& p) {
    SceUtilitySavedataIdEntry entries[4] = {};
    SceUtilitySavedataIdList ids{4, 0, entries};
    p.idList = &ids;
    const int result = run(p, SCE_UTILITY_SAVEDATA_LIST);
    p.idList = nullptr;
    std::vector<std::string> names;
    if (result != 0) return {"(the list refused)"};
    for (const auto& e : entries) {
        if (&e - entries < int(ids.resultCount)) names.emplace_back(e.name, strnlen(e.name, sizeof e.name));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    fuzzio::makeWritable();
    std::filesystem::create_directories(fuzzio::root() / "ms0" / "PSP" / "SAVEDATA");
    const fuzzio::Tree before = outside();

    SceUtilitySavedataParam p{};
    uint8_t fields[sizeof p.gameName + sizeof p.saveName + sizeof p.fileName] = {};
    std::memcpy(fields, data, std::min(size, sizeof fields));
    std::memcpy(p.gameName, fields, sizeof p.gameName);
    std::memcpy(p.saveName, fields + sizeof p.gameName, sizeof p.saveName);
    std::memcpy(p.fileName, fields + sizeof p.gameName + sizeof p.saveName, sizeof p.fileName);
    std::vector<uint8_t> saved(data + std::min(size, sizeof fields), data + size);
    std::vector<uint8_t> buffer(saved.begin(), saved.end());
    buffer.push_back(0);  // a buffer also for no data
    std::string game, save, file;
    const bool gameNamed = component(p.gameName, sizeof p.gameName, game);
    const bool saveNamed = component(p.saveName, sizeof p.saveName, save);
    const bool fileNamed = component(p.fileName, sizeof p.fileName, file);
    const bool named = gameNamed && saveNamed && fileNamed;

    p.dataBuf = buffer.data();
    p.dataBufSize = SceSize(saved.size());
    p.dataSize = SceSize(saved.size());
    const bool written = run(p, SCE_UTILITY_SAVEDATA_SAVE) == 0;
    if (written ? !named || reserved(file) : named && !reserved(file) && !temporary(file))
        fail(written ? "saved" : "not saved", game, save, file);
    if (written) {
        const std::filesystem::path saves = fuzzio::root() / "ms0" / "PSP" / "SAVEDATA";
        if (namesIn(saves) != std::vector<std::string>{game + save})
            fail("saved: the save folder does not hold its folder alone", game, save, file);
        std::vector<std::string> own{file, "PARAM.INI"};
        std::sort(own.begin(), own.end());
        if (namesIn(saves / (game + save)) != own)
            fail("saved: its folder does not hold the data file and PARAM.INI alone", game, save, file);
        if (bytesOf(saves / (game + save) / file) != saved) fail("saved: the data file does not hold the data", game, save, file);

        std::vector<uint8_t> loaded(saved.size() + 1);
        p.dataBuf = loaded.data();
        p.dataBufSize = SceSize(loaded.size());
        p.dataSize = 0;
        if (run(p, SCE_UTILITY_SAVEDATA_LOAD) != 0 || p.dataSize != saved.size() ||
            !std::equal(saved.begin(), saved.end(), loaded.begin()))
            fail("not loaded as saved", game, save, file);
        fuzzenv::reached("a save loaded as saved");

        if (listed(p) != std::vector<std::string>{save}) fail("not listed as the one save", game, save, file);
        fuzzenv::reached("a save listed");

        if (run(p, SCE_UTILITY_SAVEDATA_DELETE) != 0) fail("not deleted", game, save, file);
        if (!listed(p).empty()) fail("deleted, and listed still", game, save, file);
        if (!namesIn(saves).empty()) fail("deleted, and the save folder holds its files still", game, save, file);
        if (run(p, SCE_UTILITY_SAVEDATA_LOAD) == 0) fail("deleted, and loaded still", game, save, file);
        fuzzenv::reached("a save deleted");
    }
    if (outside() != before) fail("changed what lies outside the save folder", game, save, file);
    return 0;
}
