// The profile image reader, against a model of the image read here apart
// from it: the magic "TnFNWKpr", the int32 revision 2, the uint32 checksum
// of the payload (h = h x 33 + byte as a signed char from 5381, bit 31
// cleared), then the 25 properties in their order: floats, int32s, bytes
// (bools), strings (uint32 length, bytes), an int64, the maps (uint32
// count, then key and value: int32 -> 28-byte chapter, string -> byte,
// int32 -> 32-byte game, string -> int32) and two lists of floats. The
// result code is the model's: 402 for an image that ends before 16 bytes
// or inside a property, 403 another magic, 404 another revision, 405 a
// checksum that does not match. Every field of the profile is the
// model's, also after a 402 (the properties before the one that ended
// hold their new values; a string cut short keeps its old one); a map
// entry whose key the map holds keeps its value (the first of two equal
// keys wins), a list gets the floats appended. The input is read twice
// into one profile (the second read keeps the keys and appends the
// lists), and what the profile then writes is an image the model reads
// as the profile's fields.
//
// The input's first byte chooses the image: odd, the rest of the input
// with its checksum (bytes 12 to 15) made that of its payload, so that a
// changed payload is read; even, the rest as it stands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GameProfile.h"
#include "fuzz_base.h"

namespace {

// The profile as the model holds it: records as their bytes.
struct Model {
    float music = 1.0f, sound = 1.0f;
    int32_t dollars = 0, dollarsPC = 0;
    uint8_t pc = 0;
    int32_t minCount = 0, maxCount = 0;
    uint8_t autoSave = 0;
    std::string slot = "DATA00", language = "english";
    float played = 0.0f, playedPC = 0.0f;
    int32_t games = 0, gamesPC = 0, silver = 0, gold = 0, silverMS = 0, goldMS = 0;
    int64_t created = 0;
    std::map<int32_t, std::string> chapters;  // 28 bytes each
    std::map<std::string, uint8_t> items;
    std::map<int32_t, std::string> gameRecords;  // 32 bytes each
    std::map<std::string, int32_t> unlockedChapters;
    std::vector<float> cognitive, history;
};

uint32_t checksum(const uint8_t* p, size_t n) {
    uint32_t h = 5381;
    for (size_t i = 0; i < n; ++i) h = h * 33u + uint32_t(int32_t(int8_t(p[i])));
    return h & 0x7fffffffu;
}

// Reads the image's little-endian fields; a read past the end fails it.
struct Cursor {
    const uint8_t* data;
    size_t size, at = 0;
    bool take(void* out, size_t n) {
        if (size - at < n) {
            at = size;
            return false;
        }
        std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
    template <typename T>
    bool get(T& out) {
        T v;
        if (!take(&v, sizeof v)) return false;
        out = v;
        return true;
    }
    // A string whose bytes are not all there leaves `out` as it was.
    bool string(std::string& out) {
        uint32_t n;
        if (!get(n)) return false;
        if (size - at < n) {
            at = size;
            return false;
        }
        out.assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return true;
    }
    bool bytes(std::string& out, size_t n) {
        out.resize(n);
        return take(out.data(), n);
    }
};

template <typename K, typename V, typename F, typename G>
bool map(Cursor& c, std::map<K, V>& m, F key, G value) {
    uint32_t count;
    if (!c.get(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        K k{};
        V v{};
        if (!key(k) || !value(v)) return false;
        m.emplace(k, v);
    }
    return true;
}

bool list(Cursor& c, std::vector<float>& l) {
    uint32_t count;
    if (!c.get(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        float f;
        if (!c.get(f)) return false;
        l.push_back(f);
    }
    return true;
}

// Reads the image into `m` as the format says; the result code.
int read(const uint8_t* data, size_t size, Model& m) {
    if (size < 8) return 402;
    if (std::memcmp(data, "TnFNWKpr", 8) != 0) return 403;
    Cursor c{data, size, 8};
    int32_t revision;
    uint32_t stored;
    if (!c.get(revision)) return 402;
    if (revision != 2) return 404;
    if (!c.get(stored)) return 402;
    if (checksum(data + 16, size - 16) != stored) return 405;
    auto i32 = [&](int32_t& v) { return c.get(v); };
    auto str = [&](std::string& v) { return c.string(v); };
    const bool ok = c.get(m.music) && c.get(m.sound) && c.get(m.dollars) && c.get(m.dollarsPC) && c.get(m.pc) &&
                    c.get(m.minCount) && c.get(m.maxCount) && c.get(m.autoSave) && c.string(m.slot) &&
                    c.string(m.language) && c.get(m.played) && c.get(m.playedPC) && c.get(m.games) &&
                    c.get(m.gamesPC) && c.get(m.silver) && c.get(m.gold) && c.get(m.silverMS) && c.get(m.goldMS) &&
                    c.get(m.created) &&
                    map(c, m.chapters, i32, [&](std::string& v) { return c.bytes(v, 28); }) &&
                    map(c, m.items, str, [&](uint8_t& v) { return c.get(v); }) &&
                    map(c, m.gameRecords, i32, [&](std::string& v) { return c.bytes(v, 32); }) &&
                    map(c, m.unlockedChapters, str, i32) && list(c, m.cognitive) && list(c, m.history);
    return ok ? 0 : 402;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T>
T at(const std::string& record, size_t offset) {
    T v;
    std::memcpy(&v, record.data() + offset, sizeof v);
    return v;
}

// Each field of the profile against the model; `when` says which read.
void compare(const vantor::GameProfile& p, const Model& m, const char* when) {
    auto fail = [&](const char* field, const std::string& got, const std::string& want) {
        fuzzenv::fail("%s: %s is %s, the image gives %s", when, field, got.c_str(), want.c_str());
    };
    auto num = [](auto v) { return std::to_string(v); };
    auto floats = [&](const char* field, float got, float want) {
        if (!sameFloat(got, want)) fail(field, num(got), num(want));
    };
    auto ints = [&](const char* field, long long got, long long want) {
        if (got != want) fail(field, num(got), num(want));
    };
    auto strings = [&](const char* field, const std::string& got, const std::string& want) {
        if (got != want) fail(field, "'" + got.substr(0, 40) + "'", "'" + want.substr(0, 40) + "'");
    };
    floats("musicMasterVolume", p.musicMasterVolume.value, m.music);
    floats("soundMasterVolume", p.soundMasterVolume.value, m.sound);
    ints("dollars", p.dollars.value, m.dollars);
    ints("dollarsPC", p.dollarsPC.value, m.dollarsPC);
    ints("hasBeenConnectedToPCTool", uint8_t(p.hasBeenConnectedToPCTool.value), m.pc);
    ints("minCountPlayed", p.minCountPlayed.value, m.minCount);
    ints("maxCountPlayed", p.maxCountPlayed.value, m.maxCount);
    ints("autoSave", uint8_t(p.autoSave.value), m.autoSave);
    strings("saveSlot", p.saveSlot.value, m.slot);
    strings("language", p.language.value, m.language);
    floats("totalPlayedTime", p.totalPlayedTime.value, m.played);
    floats("totalPlayedTimePC", p.totalPlayedTimePC.value, m.playedPC);
    ints("totalGamePlayed", p.totalGamePlayed.value, m.games);
    ints("totalGamePlayedPC", p.totalGamePlayedPC.value, m.gamesPC);
    ints("silverStarCount", p.silverStarCount.value, m.silver);
    ints("goldStarCount", p.goldStarCount.value, m.gold);
    ints("silverStarCountOnMS", p.silverStarCountOnMS.value, m.silverMS);
    ints("goldStarCountOnMS", p.goldStarCountOnMS.value, m.goldMS);
    ints("creationDate", p.creationDate.value, m.created);
    auto keys = [&](const char* field, size_t got, size_t want) { ints(field, static_cast<long long>(got), static_cast<long long>(want)); };
    keys("the number of chapters", p.Chapter.value.size(), m.chapters.size());
    for (const auto& [key, record] : m.chapters) {
        auto it = p.Chapter.value.find(key);
        if (it == p.Chapter.value.end()) fail("a chapter", "missing", "chapter " + num(key));
        const vantor::ChapterData& c = it->second;
        const std::string name = "chapter " + num(key) + "'s ";
        const char* flags[9] = {"unlocked", "won", "wonInEasy", "wonInHard", "wonInCrazy",
                                "perfect", "perfectInEasy", "perfectInHard", "perfectInCrazy"};
        const char got[9] = {c.unlocked, c.won, c.wonInEasy, c.wonInHard, c.wonInCrazy,
                             c.perfect, c.perfectInEasy, c.perfectInHard, c.perfectInCrazy};
        for (int f = 0; f < 9; ++f) ints((name + flags[f]).c_str(), uint8_t(got[f]), uint8_t(record[f]));
        ints((name + "highScoreInEasy").c_str(), c.highScoreInEasy, at<int32_t>(record, 12));
        ints((name + "highScore").c_str(), c.highScore, at<int32_t>(record, 16));
        ints((name + "highScoreInHard").c_str(), c.highScoreInHard, at<int32_t>(record, 20));
        ints((name + "highScoreInCrazy").c_str(), c.highScoreInCrazy, at<int32_t>(record, 24));
    }
    keys("the number of unlocked items", p.UnlockedItems.value.size(), m.items.size());
    for (const auto& [key, value] : m.items) {
        auto it = p.UnlockedItems.value.find(key);
        if (it == p.UnlockedItems.value.end()) fail("an unlocked item", "missing", "'" + key.substr(0, 40) + "'");
        ints(("item '" + key.substr(0, 40) + "'").c_str(), uint8_t(it->second), value);
    }
    keys("the number of game records", p.Game.value.size(), m.gameRecords.size());
    for (const auto& [key, record] : m.gameRecords) {
        auto it = p.Game.value.find(key);
        if (it == p.Game.value.end()) fail("a game record", "missing", "game " + num(key));
        const vantor::GameData& g = it->second;
        const std::string name = "game " + num(key) + "'s ";
        ints((name + "date").c_str(), g.date, at<int64_t>(record, 0));
        ints((name + "lastRatingDate").c_str(), g.lastRatingDate, at<int64_t>(record, 8));
        ints((name + "countPlayed").c_str(), g.countPlayed, at<int32_t>(record, 16));
        ints((name + "highScore").c_str(), g.highScore, at<int32_t>(record, 20));
        ints((name + "rating").c_str(), g.rating, at<int32_t>(record, 24));
        ints((name + "unlocked").c_str(), uint8_t(g.unlocked), uint8_t(record[28]));
        ints((name + "hasSilverStar").c_str(), uint8_t(g.hasSilverStar), uint8_t(record[29]));
        ints((name + "hasGoldStar").c_str(), uint8_t(g.hasGoldStar), uint8_t(record[30]));
    }
    keys("the number of unlocked chapters", p.UnlockedChapters.value.size(), m.unlockedChapters.size());
    for (const auto& [key, value] : m.unlockedChapters) {
        auto it = p.UnlockedChapters.value.find(key);
        if (it == p.UnlockedChapters.value.end()) fail("an unlocked chapter", "missing", "'" + key.substr(0, 40) + "'");
        ints(("unlocked chapter '" + key.substr(0, 40) + "'").c_str(), it->second, value);
    }
    const std::vector<float>* lists[2] = {&p.CognitiveProfile.value, &p.CognitiveHistory.value};
    const std::vector<float>* wanted[2] = {&m.cognitive, &m.history};
    const char* names[2] = {"CognitiveProfile", "CognitiveHistory"};
    for (int l = 0; l < 2; ++l) {
        keys((std::string("the length of ") + names[l]).c_str(), lists[l]->size(), wanted[l]->size());
        for (size_t i = 0; i < wanted[l]->size(); ++i)
            floats((std::string(names[l]) + "[" + num(i) + "]").c_str(), (*lists[l])[i], (*wanted[l])[i]);
    }
}

int readProfile(vantor::GameProfile& profile, const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::in | std::ios::binary);
    return profile.read(in);
}

}  // namespace

// What the profile writes, read by the model as the profile's fields.
std::string writeBack(const vantor::GameProfile& profile, const char* when) {
    std::stringstream image(std::ios::in | std::ios::out | std::ios::binary);
    if (int written = profile.write(image)) fuzzenv::fail("%s: a profile was not written: %d", when, written);
    const std::string bytes = image.str();
    Model back;
    const int again = read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back);
    if (again != 0) fuzzenv::fail("%s: the image a profile writes (%zu bytes) reads with %d", when, bytes.size(), again);
    compare(profile, back, when);
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    fuzzenv::quietLog();
    if (length < 1) return 0;
    std::vector<uint8_t> image(input + 1, input + length);
    if ((input[0] & 1) && image.size() >= 16) {
        const uint32_t sum = checksum(image.data() + 16, image.size() - 16);
        for (int i = 0; i < 4; ++i) image[12 + size_t(i)] = uint8_t(sum >> (8 * i));
    }
    const uint8_t* data = image.data();
    const size_t size = image.size();
    vantor::GameProfile profile;
    Model model;
    const int want = read(data, size, model);
    const int got = readProfile(profile, data, size);
    if (got != want) fuzzenv::fail("an image of %zu bytes read with %d; the model gives %d", size, got, want);
    compare(profile, model, "read once");
    if (want != 0 && want != 402) return 0;
    const std::string bytes = writeBack(profile, "written back");
    if (want == 0) fuzzenv::reached("a profile read and written back");
    if (want == 402) fuzzenv::reached("an image ending inside a property read");
    if (want == 0 && bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0)
        fuzzenv::reached("a profile written back as it was");
    // Read again into the same profile: maps keep their keys, lists grow.
    read(data, size, model);
    readProfile(profile, data, size);
    compare(profile, model, "read twice");
    writeBack(profile, "read twice and written back");
    return 0;
}
