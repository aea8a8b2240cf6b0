// The sdl library's side of the host: its drivers go to the host in one
// table, and their lines about the display go back to the host.
#include "sdl_library_internal.h"

namespace backend {

extern const VideoDriver kVideoSdl;
extern const InputDriver kInputSdl;
extern const AudioDriver kAudioSdl;

namespace {

const sdl::Host* g_host = nullptr;

}  // namespace

void noDisplay(bool required, const char* reason) { g_host->noDisplay(required, reason); }

}  // namespace backend

extern "C" __attribute__((visibility("default"))) void vantorSdlOpen(const backend::sdl::Host* host,
                                                                     backend::sdl::Drivers* drivers)
{
    backend::g_host = host;
    *drivers = {&backend::kVideoSdl, &backend::kInputSdl, &backend::kAudioSdl};
}
