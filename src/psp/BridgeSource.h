// Where the libc bridge finds the files it serves from memory. The start-up
// installs the source; without one the bridge serves console files only.
#pragma once

#include <string>

namespace vantor {

// A read-only file held in memory; deleting it closes it.
class BridgeStream {
public:
    virtual ~BridgeStream() = default;
    virtual int read(void* destination, unsigned int count) = 0;
    virtual long seekAbs(long offset) = 0;
    virtual unsigned int getPosition() const = 0;
    virtual unsigned int getSize() const = 0;
};

// Both return 0 when the source holds the file, anything else when not.
struct BridgeSource {
    int (*open)(const std::string& path, BridgeStream** out);
    int (*size)(const std::string& path, unsigned int* out);
};

// Set once at start-up (or by a test); null: console files only.
void setBridgeSource(const BridgeSource* source);
const BridgeSource* getBridgeSource();

} // namespace vantor
