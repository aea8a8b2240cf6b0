// Audio driver writing one 16-bit stereo WAV per output channel
// ("channel<N>.wav" in the folder given). The headers are brought up to date
// after every block, so the files are whole even when the process ends
// without closing them.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "backend/driver.h"

namespace backend {

namespace {

struct WavFile {
    std::FILE* file = nullptr;
    uint32_t dataBytes = 0;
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

void writeHeader(std::FILE* f, int rate, uint32_t dataBytes)
{
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, static_cast<uint32_t>(rate));
    put32(h + 28, static_cast<uint32_t>(rate) * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f);
    std::fseek(f, 0, SEEK_END);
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

void wavPlay(int channel, const int16_t* frames, int count)
{
    WavState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (channel < 0 || channel >= static_cast<int>(s.files.size()) || count <= 0) {
        return;
    }
    WavFile& w = s.files[static_cast<size_t>(channel)];
    if (w.file == nullptr) {
        std::string path = s.dir + "/channel" + std::to_string(channel) + ".wav";
        w.file = std::fopen(path.c_str(), "wb");
        if (w.file == nullptr) {
            std::fprintf(stderr, "audio: cannot write %s\n", path.c_str());
            return;
        }
        w.dataBytes = 0;
        writeHeader(w.file, s.rate, 0);
    }
    // Samples are stored little-endian, as on the hosts this runs on.
    size_t bytes = static_cast<size_t>(count) * 4;
    std::fwrite(frames, 1, bytes, w.file);
    w.dataBytes += static_cast<uint32_t>(bytes);
    writeHeader(w.file, s.rate, w.dataBytes);
    std::fflush(w.file);
}

void wavClose()
{
    WavState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (WavFile& w : s.files) {
        if (w.file != nullptr) {
            std::fclose(w.file);
        }
    }
    s.files.clear();
}

}  // namespace

extern const AudioDriver kAudioWav = {"wav", wavOpen, wavPlay, wavClose};

}  // namespace backend
