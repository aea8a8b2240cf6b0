// Hooks into the rendering kit's driver: the buffer swap and the matrix
// upload call them when they are set (null: none).
#pragma once

#include <cstdint>

#include "sce_types.h"

// The frame copy: 32-bit pixels, `stride` pixels from row to row.
typedef void (*SwapBufferCallback)(std::uint32_t* pixels, std::uint32_t stride, std::uint32_t width,
                                   std::uint32_t height);
// The display buffer about to be shown: the offset is from the VRAM base. A
// hook that reads or writes it asks for graphics memory first
// (sceGeEdramGetAddr), which writes out rows the show left unwritten.
typedef void (*DisplaySetFrameBufferCallback)(void* vramBase, std::uint32_t displayOffset,
                                              std::uint32_t bufferWidth, std::uint32_t pixelFormat);
typedef void (*MatrixCallback)(ScePspFMatrix4& matrix);

void setSwapBufferCallback(SwapBufferCallback hook);
void setDisplaySetFrameBufferCallback(DisplaySetFrameBufferCallback hook);
void setViewMatrixCallback(MatrixCallback hook);
void setProjectionMatrixCallback(MatrixCallback hook);
SwapBufferCallback getSwapBufferCallback();
DisplaySetFrameBufferCallback getDisplaySetFrameBufferCallback();
MatrixCallback getViewMatrixCallback();
MatrixCallback getProjectionMatrixCallback();
// The owner of the view and projection hooks says whether they change no
// matrix now (setting a hook takes that back): while both do nothing, or
// there are none, the upload is the kit's own (RkPspSetPlainUpload).
void setMatrixHooksIdle(bool idle);

// The driver's buffer swap with the hooks above.
unsigned RkPspDLSwapBuffers();

namespace vantor {

// The driver's matrix upload with the hooks above.
void _rkPspUpdateMatrix();

// Puts RkPspDLSwapBuffers and _rkPspUpdateMatrix in place of the kit's own.
void installRkDriverOverride();

// Bytes of the frame copy the swap hook works on: 512 x 272 pixels.
constexpr unsigned kRkWorkBufferSize = 0x88000;

}  // namespace vantor
