// Libraries of this build opened at run time (SDL's drivers, FFmpeg's
// decoders), so that a run that needs none maps none of theirs.
#pragma once

namespace backend {

// The exported function `entry` of the library built at `built`: the
// library of that file name beside the executable (an installed or moved
// vantor) when there is one, else `built` itself. Null after one line on
// standard error naming the `what` library and why it did not open.
void* openLibraryEntry(const char* built, const char* entry, const char* what);

}  // namespace backend
