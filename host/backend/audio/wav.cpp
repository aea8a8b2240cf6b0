// Audio driver writing one 16-bit stereo WAV per output channel
// ("channel<N>.wav" in the folder given). A file is made with its header,
// and the header is brought up to date after every block, so the files are
// whole even when the process ends without closing them. A write that
// fails (a full disk, the file-size limit) ends that channel's capture with
// one line: the header counts the whole frames that are in the file, never
// more, and a file whose header cannot be written whole is not left.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "backend/driver.h"

namespace backend {

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kFrameBytes = 4;
// The header's sizes are 32-bit: RIFF's size (36 + data) must fit.
constexpr uint32_t kMaxDataBytes = (0xFFFFFFFFu - 36) / kFrameBytes * kFrameBytes;

struct WavFile {
    int fd = -1;
    uint32_t dataBytes = 0;
    bool stopped = false;  // nothing more is written to it
};

struct WavState {
    std::mutex mutex;
    std::string dir;
    int rate = 44100;
    std::vector<WavFile> files;
};

WavState& state()
{
    static WavState* s = new WavState;
    return *s;
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Writes `size` bytes at `offset`; the count written, less than `size` on a
// failure, whose errno stays set.
size_t writeAt(int fd, const void* data, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, static_cast<const char*>(data) + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool writeHeader(int fd, int rate, uint32_t dataBytes)
{
    unsigned char h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, static_cast<uint32_t>(rate));
    put32(h + 28, static_cast<uint32_t>(rate) * kFrameBytes);
    put16(h + 32, kFrameBytes);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    return writeAt(fd, h, sizeof h, 0) == sizeof h;
}

std::string channelPath(const WavState& s, int channel)
{
    return s.dir + "/channel" + std::to_string(channel) + ".wav";
}

// Ends the channel's capture with one line saying why and where.
void stop(const WavState& s, WavFile& w, int channel, const char* why)
{
    w.stopped = true;
    if (w.fd < 0) {
        std::fprintf(stderr, "audio: cannot write %s (%s): no capture is kept\n", channelPath(s, channel).c_str(), why);
        return;
    }
    std::fprintf(stderr, "audio: cannot write %s (%s): its capture stops at %.3f s\n", channelPath(s, channel).c_str(),
                 why, static_cast<double>(w.dataBytes / kFrameBytes) / s.rate);
}

bool wavOpen(const std::string& arg, int channels, int rate)
{
    WavState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (arg.empty() || channels <= 0) {
        return false;
    }
    s.dir = arg;
    s.rate = rate;
    s.files.assign(static_cast<size_t>(channels), WavFile{});
    return true;
}

// The channel's file, made at its first frames; null when its capture
// stopped (or stops now) or there is no such channel.
WavFile* channelFile(WavState& s, int channel)
{
    if (channel < 0 || channel >= static_cast<int>(s.files.size())) {
        return nullptr;
    }
    WavFile& w = s.files[static_cast<size_t>(channel)];
    if (w.stopped) {
        return nullptr;
    }
    if (w.fd < 0) {
        w.fd = ::open(channelPath(s, channel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (w.fd < 0) {
            stop(s, w, channel, std::strerror(errno));
            return nullptr;
        }
        w.dataBytes = 0;
        if (!writeHeader(w.fd, s.rate, 0)) {
            const int error = errno;
            ::unlink(channelPath(s, channel).c_str());
            ::close(w.fd);
            w.fd = -1;
            stop(s, w, channel, std::strerror(error));
            return nullptr;
        }
    }
    return &w;
}

// Adds `bytes` of frames after the file's data, as far as a WAV file holds
// them: `put(bytes, offset)` puts them there and returns the count put
// (less on a failure, errno set).
template <class Put>
void append(const WavState& s, WavFile& w, int channel, uint64_t bytes, Put put)
{
    const bool full = bytes > kMaxDataBytes - w.dataBytes;
    if (full) {
        bytes = kMaxDataBytes - w.dataBytes;
    }
    size_t written = put(static_cast<size_t>(bytes), kHeaderBytes + static_cast<off_t>(w.dataBytes));
    const int error = errno;
    // Only whole frames count; a part of one is cut off again.
    w.dataBytes += static_cast<uint32_t>(written / kFrameBytes * kFrameBytes);
    if (written < bytes) {
        // Where the cut fails, the bytes past the counted data stay behind it.
        (void)!::ftruncate(w.fd, kHeaderBytes + static_cast<off_t>(w.dataBytes));
    }
    const bool headed = writeHeader(w.fd, s.rate, w.dataBytes);
    if (written < bytes) {
        stop(s, w, channel, std::strerror(error));
    } else if (!headed) {
        stop(s, w, channel, std::strerror(errno));
    } else if (full) {
        stop(s, w, channel, "a WAV file holds 4 GiB");
    }
}

void wavPlay(int channel, const int16_t* frames, int count)
{
    WavState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    WavFile* w = count > 0 ? channelFile(s, channel) : nullptr;
    if (w != nullptr) {
        // Samples are stored little-endian, as on the hosts this runs on.
        append(s, *w, channel, static_cast<uint64_t>(count) * kFrameBytes,
               [&](size_t bytes, off_t offset) { return writeAt(w->fd, frames, bytes, offset); });
    }
}

// Silence: the file grows by that many zeros, which take no room on disk.
void wavSilence(int channel, uint64_t count)
{
    WavState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    WavFile* w = count > 0 ? channelFile(s, channel) : nullptr;
    if (w != nullptr) {
        // No more than the file holds, and one frame to tell that it is full.
        const uint64_t frames = std::min<uint64_t>(count, kMaxDataBytes / kFrameBytes + 1);
        append(s, *w, channel, frames * kFrameBytes, [&](size_t bytes, off_t offset) -> size_t {
            int rc;
            while ((rc = ::ftruncate(w->fd, offset + static_cast<off_t>(bytes))) != 0 && errno == EINTR) {
            }
            return rc == 0 ? bytes : 0;
        });
    }
}

void wavClose()
{
    WavState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (WavFile& w : s.files) {
        if (w.fd >= 0) {
            ::close(w.fd);
        }
    }
    s.files.clear();
}

}  // namespace

extern const AudioDriver kAudioWav = {"wav", wavOpen, wavPlay, wavClose, wavSilence};

}  // namespace backend
