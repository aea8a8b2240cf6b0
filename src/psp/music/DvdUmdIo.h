#pragma once

#include "sce_types.h"

namespace vantor {

// Disc opens and reads of the music, one at a time under
// "UMD_MUSIC_IO_SEMA": they wait for a readable disc and try again what
// failed while the disc was out; any other failure is returned.
int DvdUmdIoInit();
int DvdUmdIoTerm();
SceUID DvdUmdRetryOpen(const char* path, int flags, int mode);
int DvdUmdRetryRead(SceUID fd, void* buffer, unsigned int size);

}  // namespace vantor
