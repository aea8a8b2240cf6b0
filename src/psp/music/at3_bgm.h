#pragma once

#include "sce_types.h"

namespace vantor {

struct SceBGMArg;

// The music thread: streams the track of its SceBGMArg to wave channel 1,
// looping, until at3_bgm_play_end.
int at3_bgm_play(SceSize argumentSize, void* argument);
int init_atrac3plus(const char* path);
void play_atrac3plus(SceBGMArg* arg);
void release_arg();
// Mode 0 ends the stream after its current block.
int at3_bgm_play_end(int mode);
void resetEndFlag();

}  // namespace vantor
