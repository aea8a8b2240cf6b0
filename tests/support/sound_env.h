// Helpers of the sound tests: temporary folders, fixtures made by the
// project's tools, WAV captures and reference decodings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console_env.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_audio.h"
#include "sce_atrac.h"

namespace soundtest {

inline std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes, size_t from = 0)
{
    std::vector<int16_t> s((bytes.size() - from) / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<int16_t>(bytes[from + 2 * i] | bytes[from + 2 * i + 1] << 8);
    }
    return s;
}

// Runs tools/make_vag.py with the arguments; the file's bytes.
inline std::vector<uint8_t> makeVag(const std::string& path, const std::string& arguments)
{
    run("python3 " VANTOR_SOURCE_DIR "/tools/make_vag.py '" + path + "' " + arguments);
    return readFile(path);
}

// Runs tools/make_atrac3plus.py with the arguments (ATRAC3plus in RIFF/WAVE
// unless --raw); the file's bytes.
inline std::vector<uint8_t> makeAtrac3plus(const std::string& path, const std::string& arguments = "")
{
    run("python3 " VANTOR_SOURCE_DIR "/tools/make_atrac3plus.py '" + path + "' " + arguments);
    return readFile(path);
}

// FFmpeg's decoding of a file as 16-bit samples, with the channels it
// stores, or those `options` ask for ("-ac 2").
inline std::vector<int16_t> ffmpegDecode(const std::string& path, const std::string& options = "")
{
    return toSamples(std::vector<uint8_t>(
        [&] {
            std::string s = run("ffmpeg -v error -i '" + path + "' " + options + " -f s16le - 2>/dev/null");
            return std::vector<uint8_t>(s.begin(), s.end());
        }()));
}

// Frequency of the first of `channels` interleaved channels, from its
// rising zero crossings over the part that is not silent; 0 without two.
inline double toneFrequency(const std::vector<int16_t>& samples, size_t channels = 2)
{
    size_t first = 0, last = 0, rises = 0;
    for (size_t i = channels; i < samples.size(); i += channels) {
        if (samples[i - channels] < 0 && samples[i] >= 0) {
            if (rises == 0) first = i / channels;
            last = i / channels;
            ++rises;
        }
    }
    return rises < 2 ? 0.0 : double(rises - 1) * 44100.0 / double(last - first);
}

// The interleaved stereo samples of a 16-bit stereo WAV written by the
// wav driver (44-byte header).
inline std::vector<int16_t> wavSamples(const std::string& path)
{
    std::vector<uint8_t> bytes = readFile(path);
    if (bytes.size() < 44) {
        return {};
    }
    return toSamples(bytes, 44);
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/vantor_sound_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Fresh console state, the log captured, channels heard at once.
class SoundTest : public testsupport::ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        psp::control::setAudioRealtime(false);
        psp::control::setSasPlainMix(false);
    }
    void TearDown() override
    {
        psp::control::setAudioRealtime(true);
        ConsoleTest::TearDown();
    }
    std::string log() { return psp::control::takeConsole(); }
    TempDir dir;
};

// The 16-bit stereo samples of a whole file handed to the ATRAC decoder at
// once, the stream ending with it; a refused call is a test failure.
inline std::vector<int16_t> decodeWholeFile(std::vector<uint8_t>& file)
{
    std::vector<int16_t> decoded;
    int id = sceAtracSetDataAndGetID(file.data(), static_cast<SceSize>(file.size()));
    if (id < 0) {
        ADD_FAILURE() << "the decoder refused the file: " << std::hex << id;
        return decoded;
    }
    int end = 0;
    for (int calls = 0; !end && calls < 1000; ++calls) {
        std::vector<int16_t> out(2048 * 2);
        int samples = 0, remain = 0;
        int r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
        if (r != 0 && r != SCE_ATRAC_ERROR_NEED_DATA) {
            ADD_FAILURE() << "decoding failed: " << std::hex << r;
            break;
        }
        decoded.insert(decoded.end(), out.begin(), out.begin() + samples * 2);
        if (r == SCE_ATRAC_ERROR_NEED_DATA && sceAtracAddStreamData(id, 0) != 0) {  // the file ends here
            ADD_FAILURE() << "the end of the file was refused";
            break;
        }
    }
    EXPECT_EQ(end, 1);
    EXPECT_EQ(sceAtracReleaseAtracID(id), 0);
    return decoded;
}

}  // namespace soundtest
