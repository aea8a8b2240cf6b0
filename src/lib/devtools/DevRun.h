// Developer tools that run scripts: a file through the interpreter, or the
// engine's entry with a command line.
#pragma once

namespace vantor {

void runPythonFile(const char* path);
int runVantor(int argc, char** argv);

} // namespace vantor
