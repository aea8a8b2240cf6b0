// Test control API, codec part: the movie and music decoders.
#pragma once

namespace psp::control {

// Movie decoders created and not yet deleted.
int mpegInstances();

// Times the music decoder opened a file's demuxer (at its start, and again
// at each pass of a loop it does not hold in memory).
int atracDemuxerOpens();
// Plain: a looping file is decoded anew at every pass, never replayed from
// its kept frames; both give the same samples.
void setAtracPlainLoops(bool plain);

// While held, the codec library's opening (the first music or movie call)
// waits once the library is about to be opened, a minute at most: a slow
// disk, as the tests make it.
void holdCodecOpening(bool held);
// Opens the codec library now, on the calling thread, as the first music or
// movie call would; whether it is open.
void openCodec();
bool codecOpen();

}  // namespace psp::control
