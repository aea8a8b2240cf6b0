#pragma once

#include <string>

namespace vantor {

// The file, function and current line of the innermost running script
// frame; false when no script runs on this thread.
bool readScriptFrame(std::string& container, std::string& caller, int& line);

}  // namespace vantor
