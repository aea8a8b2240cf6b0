/*
 * Turns a profile into a byte image and back, and moves that image to and from a file. save() and
 * load() hold the whole image in memory and leave its layout to write() and read(). Those two
 * handle the header themselves, then let each registered property handle its own bytes in
 * registration order. The payload carries no names or tags, so that order is part of the format.
 */
#include "GameProfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>

#include "CheckSum.h"
#include "psp/LibcBridge.h"
#include "psp/MemStickManager.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

const std::string GameProfile::magic = "TnFNWKpr";
std::vector<Property*>* GameProfile::currentProperties = nullptr;

template <>
void serialize<std::string>(std::iostream& out, const std::string& value)
{
    uint32_t length = static_cast<uint32_t>(value.size());
    serialize(out, length);
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
}

template <>
void unserialize<std::string>(std::istream& in, std::string& value)
{
    uint32_t length = 0;
    unserialize(in, length);
    if (!in) {
        return;
    }
    std::string read;
    char chunk[4096];
    while (read.size() < length) {
        // A length of 5000 is read as 4096 bytes and then 904, so memory grows only with data that
        // really arrived.
        std::streamsize want = static_cast<std::streamsize>(std::min<size_t>(sizeof chunk, length - read.size()));
        in.read(chunk, want);
        read.append(chunk, static_cast<size_t>(in.gcount()));
        if (in.gcount() < want) {
            return;  // the stream is failed: the value stays as it was
        }
    }
    value.swap(read);
}

Property::Property()
{
    // A PropertyList must have been constructed before this runs, as the pointer is null until
    // then.
    GameProfile::currentProperties->push_back(this);
}

int FloatListProperty::write(std::iostream& stream) const
{
    uint32_t count = static_cast<uint32_t>(value.size());
    serialize(stream, count);
    if (failed(stream)) {
        return 402;
    }
    for (float f : value) {
        serialize(stream, f);
        if (failed(stream)) {
            return 402;
        }
    }
    return 0;
}

int FloatListProperty::read(std::istream& stream)
{
    uint32_t count = 0;
    unserialize(stream, count);
    if (ended(stream)) {
        return 402;
    }
    // Nothing is reserved for count up front: a count larger than the data ends at the first
    // missing float.
    for (uint32_t i = 0; i < count; ++i) {
        float f = 0.0f;
        unserialize(stream, f);
        if (ended(stream)) {
            return 402;
        }
        value.push_back(f);
    }
    return 0;
}

GameProfile::GameProfile() {}

namespace {

bool bad(const std::ios& s)
{
    return s.bad() || s.fail();
}

bool badOrEnded(const std::ios& s)
{
    // A read sets eof only when it asks for more bytes than remain, so a field that ends exactly
    // on the last byte still passes.
    return s.bad() || s.fail() || s.eof();
}

}  // namespace

int GameProfile::write(std::iostream& out) const
{
    out.write(magic.data(), static_cast<std::streamsize>(magic.size()));
    if (bad(out)) {
        return RESULT_STREAM;
    }
    serialize(out, revision);
    if (bad(out)) {
        return RESULT_STREAM;
    }

    // The payload is built apart: its checksum stands before it.
    std::stringstream payload(std::ios::in | std::ios::out | std::ios::binary);
    for (const Property* property : properties) {
        if (property->write(payload) != 0) {
            return RESULT_STREAM;
        }
    }
    const std::string bytes = payload.str();
    uint32_t checksum = computeCheckSum(bytes.data(), static_cast<unsigned int>(bytes.size()));
    serialize(out, checksum);
    if (bad(out)) {
        return RESULT_STREAM;
    }
    TN_LOG(1, "tmpOutStream.str().size() = %d", static_cast<int>(bytes.size()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bad(out) ? RESULT_STREAM : RESULT_OK;
}

int GameProfile::read(std::istream& in)
{
    char head[8];
    in.read(head, sizeof head);
    if (badOrEnded(in)) {
        return RESULT_STREAM;
    }
    // head has no terminating zero, so its length is passed along with it.
    if (magic.compare(0, magic.size(), head, sizeof head) != 0) {
        return RESULT_MAGIC;
    }
    int32_t fileRevision = 0;
    unserialize(in, fileRevision);
    if (badOrEnded(in)) {
        return RESULT_STREAM;
    }
    // Tested before the checksum, so an image of another revision reports 404 whatever its payload
    // holds.
    if (fileRevision != revision) {
        TN_LOG_ERROR("Invalid profile (rev in file=%d, this code rev=%d)", fileRevision, revision);
        return RESULT_REVISION;
    }
    uint32_t stored = 0;
    unserialize(in, stored);
    if (badOrEnded(in)) {
        return RESULT_STREAM;
    }

    // The payload's first byte: in an image that begins at position 0 this is 16, after 8 bytes of
    // magic, 4 of revision and 4 of checksum.
    std::istream::pos_type start = in.tellg();
    if (computeCheckSum(in, 0) != stored) {
        return RESULT_CHECKSUM;
    }
    // Summing to the end left eof and fail set, and seekg() does nothing on a failed stream, so
    // the flags go first.
    in.clear();
    in.seekg(start);
    if (badOrEnded(in)) {
        return RESULT_STREAM;
    }

    for (Property* property : properties) {
        if (property->read(in) != 0) {
            return RESULT_STREAM;
        }
    }
    return RESULT_OK;
}

namespace {

struct FileCloser {
    // unique_ptr calls this only for a non-null pointer, so a failed open closes nothing and every
    // later return in load() closes the file.
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

// The image goes to a new file of its own, renamed over `path` once it is
// whole: a save cut short, or one that runs out of room, leaves the old file.
int GameProfile::save(const std::string& path) const
{
    std::stringstream image(std::ios::in | std::ios::out | std::ios::binary);
    int result = write(image);
    if (result != RESULT_OK) {
        return result;
    }
    const std::string bytes = image.str();
    // replaceFile() is given the size as an int, so a larger image is refused before the cast
    // could change its value.
    if (bytes.size() > INT32_MAX) {
        return RESULT_STREAM;
    }
    // Lives until the function returns, so it spans the whole file replacement.
    PowerLocker power;
    try {
        MemStickManager::getInstance()->replaceFile(path.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    } catch (const MemStickManager::MemStickExceptionOpen&) {
        return RESULT_OPEN;
    } catch (const MemStickManager::MemStickException&) {
        return RESULT_STREAM;
    }
    return RESULT_OK;
}

int GameProfile::load(const std::string& path)
{
    std::unique_ptr<FILE, FileCloser> file(bridgeFopen(path.c_str(), "rb"));
    if (!file) {
        return RESULT_OPEN;
    }
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.append(chunk, n);
    }
    // fread() returns 0 both at the end of the file and on an error; only ferror() tells them
    // apart.
    if (std::ferror(file.get())) {
        return RESULT_STREAM;
    }
    std::istringstream image(bytes, std::ios::in | std::ios::binary);
    return read(image);
}

}  // namespace vantor
