// The codec library's side of the host: the entry hook goes back to the
// host that opened it, and its entries go to the host in one table.
#include "psp/codec/codec_library_internal.h"
#include "psp/psp_internal.h"
#include "pspcontrol/control_mpeg.h"

namespace psp::host {

namespace {

const codec::Host* g_host = nullptr;

}  // namespace

int enter(const char* function, std::string_view key) { return g_host->enter(function, key); }

std::string hexKey(unsigned value) { return g_host->hexKey(value); }

}  // namespace psp::host

extern "C" __attribute__((visibility("default"))) void vantorCodecOpen(const psp::codec::Host* host,
                                                                       psp::codec::Entries* entries)
{
    psp::host::g_host = host;
#define VANTOR_CODEC_TAKE(result, name, parameters, arguments, fallback) entries->name = &::name;
    VANTOR_CODEC_ENTRIES(VANTOR_CODEC_TAKE)
#undef VANTOR_CODEC_TAKE
    entries->mpegInstances = &psp::control::mpegInstances;
    entries->atracDemuxerOpens = &psp::control::atracDemuxerOpens;
    entries->setAtracPlainLoops = &psp::control::setAtracPlainLoops;
}
