// The player profile: 25 self-registering properties written to and read
// from a checksummed byte image ("TnFNWKpr", revision, checksum, payload).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vantor {

// Integers and floats are copied byte for byte, so on a big-endian machine the same image would
// give other numbers.
static_assert(std::endian::native == std::endian::little, "the profile image is written as it lies in memory");

// One chapter's record, written and read as its 28 bytes.
struct ChapterData {
    char unlocked = 0;
    char won = 0;
    char wonInEasy = 0;
    char wonInHard = 0;
    char wonInCrazy = 0;
    char perfect = 0;
    char perfectInEasy = 0;
    char perfectInHard = 0;
    char perfectInCrazy = 0;
    // Fills the gap between the 9 flag bytes and the first int32 at offset 12. As a named, zeroed
    // member it gives the written bytes a fixed value, so equal records give equal checksums.
    char pad[3] = {0, 0, 0};
    int32_t highScoreInEasy = 0;
    int32_t highScore = 0;
    int32_t highScoreInHard = 0;
    int32_t highScoreInCrazy = 0;
};
// Pins the stored layout: 9 flags + 3 pad + 4 * 4 score bytes = 28. A member added or moved breaks
// the build here instead of silently changing the image.
static_assert(sizeof(ChapterData) == 28 && offsetof(ChapterData, highScoreInEasy) == 12 &&
              offsetof(ChapterData, highScoreInCrazy) == 24);

// One mini-game's record, written and read as its 32 bytes.
struct GameData {
    // The 64-bit members come first so that no hidden gap arises: 2 * 8 + 3 * 4 + 4 * 1 = 32
    // bytes.
    int64_t date = 0;
    int64_t lastRatingDate = 0;
    int32_t countPlayed = 0;
    int32_t highScore = 0;
    int32_t rating = 0;
    char unlocked = 0;
    char hasSilverStar = 0;
    char hasGoldStar = 0;
    char pad = 0;
};
static_assert(sizeof(GameData) == 32 && offsetof(GameData, countPlayed) == 16 && offsetof(GameData, unlocked) == 28);

// Value encoders: the value's bytes as they lie in memory; strings as a
// uint32 length and the bytes. They leave the stream checks to the caller.
template <typename T>
void serialize(std::iostream& out, const T& value)
{
    // Fits only types whose bytes are their whole value. A type that holds pointers needs its own
    // specialization, as std::string has.
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
void unserialize(std::istream& in, T& value)
{
    // A short read can leave value partly overwritten, so the property classes read into locals
    // and keep them only once the stream has been checked.
    in.read(reinterpret_cast<char*>(&value), sizeof(T));
}

// Both string specializations must be declared before the property templates below use them;
// otherwise the generic versions would be picked and would copy the string object itself.
template <>
void serialize<std::string>(std::iostream& out, const std::string& value);
// Reads the length, then at most that many bytes in chunks: a length beyond
// the data fails the stream without reserving memory for it.
template <>
void unserialize<std::string>(std::istream& in, std::string& value);

// One value in the payload. The constructor stores this object's address in the current list, so a
// property must stay where it was built; the implicit copy constructor registers nothing. write()
// and read() return 0 on success and 402 on a stream failure.
class Property {
public:
    Property();
    virtual int write(std::iostream& stream) const = 0;
    virtual int read(std::istream& stream) = 0;
    virtual ~Property() {}

protected:
    static bool failed(const std::ios& stream) { return stream.bad() || stream.fail(); }
    static bool ended(const std::ios& stream) { return failed(stream) || stream.eof(); }
};

template <typename T>
class ScalarProperty : public Property {
public:
    explicit ScalarProperty(const T& initial) : value(initial) {}
    int write(std::iostream& stream) const override
    {
        serialize(stream, value);
        return failed(stream) ? 402 : 0;
    }
    int read(std::istream& stream) override
    {
        // Read apart from value, so a failed read leaves the old value in place.
        T read{};
        unserialize(stream, read);
        if (ended(stream)) {
            return 402;
        }
        value = read;
        return 0;
    }
    T value;
};

// Entries are read into the map without emptying it: keys it holds keep
// their values, and the first of two equal keys wins.
template <typename K, typename V>
class MapProperty : public Property {
public:
    int write(std::iostream& stream) const override
    {
        uint32_t count = static_cast<uint32_t>(value.size());
        serialize(stream, count);
        if (failed(stream)) {
            return 402;
        }
        // std::map iterates in key order, so equal maps give the same bytes and checksum, whatever
        // order their entries were added in.
        for (const auto& [key, entry] : value) {
            serialize(stream, key);
            serialize(stream, entry);
            if (failed(stream)) {
                return 402;
            }
        }
        return 0;
    }
    int read(std::istream& stream) override
    {
        uint32_t count = 0;
        unserialize(stream, count);
        if (ended(stream)) {
            return 402;
        }
        for (uint32_t i = 0; i < count; ++i) {
            K key{};
            V entry{};
            unserialize(stream, key);
            unserialize(stream, entry);
            // One check covers both reads: once the key has failed, reading the entry does
            // nothing, and the incomplete pair is dropped.
            if (ended(stream)) {
                return 402;
            }
            value.emplace(std::move(key), entry);
        }
        return 0;
    }
    std::map<K, V> value;
};

// Floats read are appended to the list.
class FloatListProperty : public Property {
public:
    int write(std::iostream& stream) const override;
    int read(std::istream& stream) override;
    std::vector<float> value;
};

using ChapterMapProperty = MapProperty<int32_t, ChapterData>;
using ItemMapProperty = MapProperty<std::string, char>;
using GameMapProperty = MapProperty<int32_t, GameData>;
using ChapterUnlockMapProperty = MapProperty<std::string, int32_t>;

// Declares a class and a member of it. With dollars, ScalarProperty<int32_t> and 0 it makes class
// dollarsProp, whose constructor passes 0 to its base, and the member dollars. A trailing comma
// with nothing after it calls the base's default constructor.
#define VANTOR_PROFILE_PROPERTY(name, base, ...)   \
    class name##Prop : public base {               \
    public:                                        \
        name##Prop() : base(__VA_ARGS__) {}        \
    };                                             \
    name##Prop name

// The properties are plain members, and the list holds pointers to them, so write() and read() can
// walk them without knowing their types.
class GameProfile {
public:
    // Result codes of write, read, save and load.
    enum {
        RESULT_OK = 0,
        RESULT_OPEN = 400,
        RESULT_STREAM = 402,
        RESULT_MAGIC = 403,
        RESULT_REVISION = 404,
        RESULT_CHECKSUM = 405,
    };

    static const std::string magic;
    static constexpr int32_t revision = 2;
    // The list the properties under construction register in.
    static std::vector<Property*>* currentProperties;

    GameProfile();
    // A copied list would still point at the properties of the profile it came from, so copying is
    // ruled out.
    GameProfile(const GameProfile&) = delete;
    GameProfile& operator=(const GameProfile&) = delete;

    int write(std::iostream& out) const;
    int read(std::istream& in);
    int save(const std::string& path) const;
    int load(const std::string& path);

private:
    struct PropertyList : std::vector<Property*> {
        // Makes this list the target for the properties constructed after it.
        PropertyList() { GameProfile::currentProperties = this; }
    };

public:
    // Must stay declared ahead of the properties: members are constructed in declaration order,
    // and each property registers in the list that is current at that moment.
    PropertyList properties;

    // Declaration order is payload order. Adding, removing, moving or retyping a property changes
    // the layout, and only a new revision number makes read() refuse older images. With the
    // initial values below the payload is 111 bytes, 24 of them the zero counts of the six maps
    // and lists, and the whole image is 127.
    VANTOR_PROFILE_PROPERTY(musicMasterVolume, ScalarProperty<float>, 1.0f);
    VANTOR_PROFILE_PROPERTY(soundMasterVolume, ScalarProperty<float>, 1.0f);
    VANTOR_PROFILE_PROPERTY(dollars, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(dollarsPC, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(hasBeenConnectedToPCTool, ScalarProperty<char>, 0);
    VANTOR_PROFILE_PROPERTY(minCountPlayed, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(maxCountPlayed, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(autoSave, ScalarProperty<char>, 0);
    // Written as the length 6 in four bytes and then the six characters, 10 bytes in all.
    VANTOR_PROFILE_PROPERTY(saveSlot, ScalarProperty<std::string>, "DATA00");
    VANTOR_PROFILE_PROPERTY(language, ScalarProperty<std::string>, "english");
    VANTOR_PROFILE_PROPERTY(totalPlayedTime, ScalarProperty<float>, 0.0f);
    VANTOR_PROFILE_PROPERTY(totalPlayedTimePC, ScalarProperty<float>, 0.0f);
    VANTOR_PROFILE_PROPERTY(totalGamePlayed, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(totalGamePlayedPC, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(silverStarCount, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(goldStarCount, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(silverStarCountOnMS, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(goldStarCountOnMS, ScalarProperty<int32_t>, 0);
    VANTOR_PROFILE_PROPERTY(creationDate, ScalarProperty<int64_t>, 0);
    VANTOR_PROFILE_PROPERTY(Chapter, ChapterMapProperty, );
    VANTOR_PROFILE_PROPERTY(UnlockedItems, ItemMapProperty, );
    VANTOR_PROFILE_PROPERTY(Game, GameMapProperty, );
    VANTOR_PROFILE_PROPERTY(UnlockedChapters, ChapterUnlockMapProperty, );
    VANTOR_PROFILE_PROPERTY(CognitiveProfile, FloatListProperty, );
    VANTOR_PROFILE_PROPERTY(CognitiveHistory, FloatListProperty, );
};

#undef VANTOR_PROFILE_PROPERTY

}  // namespace vantor
