// Full-screen movies, as the engine offers them; the console side plays them.
#pragma once

namespace vantor {

// Plays the movie at path to its end, a skip button, a suspend or quit.
void playVideo(const char* path, bool loop);
// The movie sound volume, clamped to [0, 1].
void setVideoVolume(float volume);
float getVideoVolume();

}  // namespace vantor
