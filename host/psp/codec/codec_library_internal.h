// The codec library (FFmpeg's decoders behind the ATRAC3plus and movie
// calls) is a shared library of its own, opened by the host on the first
// call that needs it. Its entries, its needs from the host, and the one
// function it exports.
#pragma once

#include <string>
#include <string_view>

#include "sce_atrac.h"
#include "sce_mpeg.h"

// X(result, name, parameters, arguments, result when the library can't be opened)
#define VANTOR_CODEC_ENTRIES(X)                                                                                      \
    X(int, sceAtracSetDataAndGetID, (void* buffer, SceSize size), (buffer, size), SCE_ATRAC_ERROR_UNKNOWN_FORMAT)     \
    X(int, sceAtracSetLoopNum, (int id, int loops), (id, loops), SCE_ATRAC_ERROR_BAD_ID)                             \
    X(int, sceAtracGetRemainFrame, (int id, int* remainFrames), (id, remainFrames), SCE_ATRAC_ERROR_BAD_ID)          \
    X(int, sceAtracDecodeData, (int id, short* out, int* samples, int* end, int* remainFrames),                     \
      (id, out, samples, end, remainFrames), SCE_ATRAC_ERROR_BAD_ID)                                                 \
    X(int, sceAtracGetStreamDataInfo,                                                                                \
      (int id, unsigned char** writePointer, SceSize* writableBytes, SceSize* readOffset),                           \
      (id, writePointer, writableBytes, readOffset), SCE_ATRAC_ERROR_BAD_ID)                                         \
    X(int, sceAtracAddStreamData, (int id, SceSize bytes), (id, bytes), SCE_ATRAC_ERROR_BAD_ID)                      \
    X(int, sceAtracGetInternalErrorInfo, (int id, int* error), (id, error), SCE_ATRAC_ERROR_BAD_ID)                  \
    X(int, sceAtracReleaseAtracID, (int id), (id), SCE_ATRAC_ERROR_BAD_ID)                                           \
    X(int, sceMpegInit, (void), (), SCE_MPEG_ERROR_NOT_INIT)                                                        \
    X(int, sceMpegFinish, (void), (), SCE_MPEG_ERROR_NOT_INIT)                                                      \
    X(int, sceMpegRingbufferQueryMemSize, (int packets), (packets), SCE_MPEG_ERROR_NOT_INIT)                         \
    X(int, sceMpegRingbufferConstruct,                                                                               \
      (SceMpegRingbuffer * ring, int packets, void* data, int size, sceMpegRingbufferCB callback, void* argument),   \
      (ring, packets, data, size, callback, argument), SCE_MPEG_ERROR_NOT_INIT)                                      \
    X(int, sceMpegRingbufferDestruct, (SceMpegRingbuffer * ring), (ring), SCE_MPEG_ERROR_NOT_INIT)                   \
    X(int, sceMpegRingbufferAvailableSize, (SceMpegRingbuffer * ring), (ring), SCE_MPEG_ERROR_NOT_INIT)              \
    X(int, sceMpegRingbufferPut, (SceMpegRingbuffer * ring, int packets, int available), (ring, packets, available), \
      SCE_MPEG_ERROR_NOT_INIT)                                                                                       \
    X(int, sceMpegQueryMemSize, (int mode), (mode), SCE_MPEG_ERROR_NOT_INIT)                                         \
    X(int, sceMpegCreate,                                                                                            \
      (SceMpeg * mpeg, void* data, int size, SceMpegRingbuffer* ring, int frameWidth, int mode, int ddrTop),         \
      (mpeg, data, size, ring, frameWidth, mode, ddrTop), SCE_MPEG_ERROR_NOT_INIT)                                   \
    X(int, sceMpegDelete, (SceMpeg * mpeg), (mpeg), SCE_MPEG_ERROR_NOT_INIT)                                         \
    X(int, sceMpegQueryStreamOffset, (SceMpeg * mpeg, void* header, int* offset), (mpeg, header, offset),            \
      SCE_MPEG_ERROR_NOT_INIT)                                                                                       \
    X(int, sceMpegQueryStreamSize, (void* header, int* size), (header, size), SCE_MPEG_ERROR_NOT_INIT)               \
    X(SceMpegStream*, sceMpegRegistStream, (SceMpeg * mpeg, int type, int channel), (mpeg, type, channel), nullptr)  \
    X(int, sceMpegUnRegistStream, (SceMpeg * mpeg, SceMpegStream* stream), (mpeg, stream), SCE_MPEG_ERROR_NOT_INIT)  \
    X(void*, sceMpegMallocAvcEsBuf, (SceMpeg * mpeg), (mpeg), nullptr)                                               \
    X(int, sceMpegFreeAvcEsBuf, (SceMpeg * mpeg, void* buffer), (mpeg, buffer), SCE_MPEG_ERROR_NOT_INIT)             \
    X(int, sceMpegInitAu, (SceMpeg * mpeg, void* esBuffer, SceMpegAu* au), (mpeg, esBuffer, au),                     \
      SCE_MPEG_ERROR_NOT_INIT)                                                                                       \
    X(int, sceMpegQueryAtracEsSize, (SceMpeg * mpeg, int* esSize, int* outSize), (mpeg, esSize, outSize),            \
      SCE_MPEG_ERROR_NOT_INIT)                                                                                       \
    X(int, sceMpegGetAvcAu, (SceMpeg * mpeg, SceMpegStream* stream, SceMpegAu* au, int* attribute),                  \
      (mpeg, stream, au, attribute), SCE_MPEG_ERROR_NOT_INIT)                                                        \
    X(int, sceMpegGetAtracAu, (SceMpeg * mpeg, SceMpegStream* stream, SceMpegAu* au, void* attribute),               \
      (mpeg, stream, au, attribute), SCE_MPEG_ERROR_NOT_INIT)                                                        \
    X(int, sceMpegAvcDecode, (SceMpeg * mpeg, SceMpegAu* au, int frameWidth, void* buffer, int* pictures),           \
      (mpeg, au, frameWidth, buffer, pictures), SCE_MPEG_ERROR_NOT_INIT)                                             \
    X(int, sceMpegAvcDecodeStop, (SceMpeg * mpeg, int frameWidth, void* buffer, int* pictures),                      \
      (mpeg, frameWidth, buffer, pictures), SCE_MPEG_ERROR_NOT_INIT)                                                 \
    X(int, sceMpegAvcDecodeFlush, (SceMpeg * mpeg), (mpeg), SCE_MPEG_ERROR_NOT_INIT)                                 \
    X(int, sceMpegAtracDecode, (SceMpeg * mpeg, SceMpegAu* au, void* output, int init), (mpeg, au, output, init),    \
      SCE_MPEG_ERROR_NOT_INIT)

namespace psp::codec {

// What the library takes from the host: the common entry hook (call counts
// and injected faults) every entry opens with.
struct Host {
    // A result other than 0 ends the call at once: the movie calls return it unchanged, or null
    // where they return a pointer, before they look at an argument or change any state. On the
    // host's side this points to a small function that goes on to psp::host::enter; in the library
    // psp::host::enter is itself a wrapper that comes back through here, so the decoders call the
    // same name on either side. No entry may run before vantorCodecOpen has kept the host.
    int (*enter)(const char* function, std::string_view key);
    // The library's own psp::host::hexKey forwards here, as its enter does. The string is made on
    // the host's side and released by the library, so both have to share one C++ runtime and its
    // allocator.
    std::string (*hexKey)(unsigned value);
};

// The library's functions as the host calls them. One list yields three things: the fields here,
// their assignment in vantorCodecOpen and the forwarders in codec_loader.cpp, so a call added to
// the list reaches all of them. The order of the list is also the layout of this struct, so host
// and library have to be built from the same list. The loader starts with null pointers and calls
// through them only when the library was opened; otherwise a forwarder gives its fallback.
struct Entries {
// Makes a pointer of each line: X(int, sceAtracReleaseAtracID, (int id), ...) becomes int
// (*sceAtracReleaseAtracID)(int id). The parameters bring their own parentheses. The arguments and
// the fallback matter only to the forwarders, but the macro has to accept all five.
#define VANTOR_CODEC_FIELD(result, name, parameters, arguments, fallback) result(*name) parameters;
    VANTOR_CODEC_ENTRIES(VANTOR_CODEC_FIELD)
#undef VANTOR_CODEC_FIELD
    // The test control API's counts of movie decoders and demuxer opens,
    // and its switch of the music decoder's loops.
    int (*mpegInstances)();
    // The control functions are not in the list: a new one needs its own line in vantorCodecOpen
    // and its own forwarder in the loader. For both counts the host answers 0 by itself while the
    // library is unopened, since nothing can have been counted yet.
    int (*atracDemuxerOpens)();
    // Unlike the counts, this call opens the library when it is not open yet, because the host
    // keeps no copy of the setting. When the library can't be opened, the setting is dropped.
    void (*setAtracPlainLoops)(bool plain);
};

}  // namespace psp::codec

// The library's one exported function: keeps `host`, fills `entries`.
extern "C" void vantorCodecOpen(const psp::codec::Host* host, psp::codec::Entries* entries);
