// When a failed read of game data is worth another try.
#pragma once

#include <string>

namespace vantor {

// True (after a short wait) when a read of `path` failed because the disc is
// out: the data come from the disc, the path is on it and no quit was asked.
// False means: give up now.
bool waitToRetryDiscRead(const std::string& path);

} // namespace vantor
