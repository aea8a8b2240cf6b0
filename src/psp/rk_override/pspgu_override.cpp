// The display-list layer's buffer swap, with the swap and display hooks.
#include <cstdint>

#include "psp/PspTarnelLog.h"
#include "psp/PspVolatileMemManager.h"
#include "rk/rkdriver.h"
#include "psp/rk_override/callbacks_entries.h"
#include "sce_display.h"
#include "sce_kernel.h"

unsigned RkPspDLSwapBuffers() {
    RkPspGfx& gfx = g_pspGfx;
    const unsigned drawn = gfx.drawOffset;
    gfx.drawOffset = gfx.displayOffset;
    gfx.displayOffset = drawn;
    if (!gfx.displayEnabled) return gfx.drawOffset;

    auto* vram = static_cast<std::uint8_t*>(gfx.vramBase);
    if (SwapBufferCallback hook = getSwapBufferCallback()) {
        vantor::lockPspVolatileMemory();
        void* work = vantor::allocAlignedPspVolatileMemory(64, vantor::kRkWorkBufferSize);
        if (!work) {
            TN_LOG_ERROR("Couldn't allocate RK work buffer!");
        } else {
            sceKernelDcacheWritebackInvalidateAll();
            sceDmacMemcpy(work, vram + gfx.displayOffset, vantor::kRkWorkBufferSize);
            hook(static_cast<std::uint32_t*>(work), 512, 480, 272);
            sceKernelDcacheWritebackInvalidateAll();
            sceDmacMemcpy(vram + gfx.displayOffset, work, vantor::kRkWorkBufferSize);
            vantor::releasePspVolatileMemory(work);
        }
        vantor::unlockPspVolatileMemory();
    }
    // A display hook that reads the buffer asks for graphics memory first
    // (sceGeEdramGetAddr), which writes out what the show left for later.
    if (DisplaySetFrameBufferCallback hook = getDisplaySetFrameBufferCallback())
        hook(gfx.vramBase, gfx.displayOffset, gfx.bufferWidth, gfx.pixelFormat);
    sceDisplaySetFrameBuf(vram + gfx.displayOffset, int(gfx.bufferWidth), int(gfx.pixelFormat), 0);
    return gfx.drawOffset;
}
