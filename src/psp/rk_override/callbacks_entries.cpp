/*
 * Holds the four hooks and the idle word in plain variables that the setters write and the
 * driver's functions read through the getters. A change to a matrix hook or to the idle word goes
 * through tellKit, which decides anew whether the kit may upload plainly. Setting a matrix hook
 * clears the idle word, so an owner sets its hooks first and reports idle after.
 */
#include "psp/rk_override/callbacks_entries.h"

#include "rk/rkdriver.h"

namespace {

SwapBufferCallback callback_onSwapBuffer = nullptr;
DisplaySetFrameBufferCallback callback_onDisplaySetFrameBuffer = nullptr;
MatrixCallback callback_onSetViewMatrix = nullptr;
MatrixCallback callback_onSetProjectionMatrix = nullptr;
// The word of the hooks' owner that they change no matrix now.
bool matrixHooksIdle = false;

// The upload is the kit's own but for the hooks: plain while they do nothing.
void tellKit()
{
    RkPspSetPlainUpload((callback_onSetViewMatrix == nullptr && callback_onSetProjectionMatrix == nullptr) ||
                        matrixHooksIdle);
}

}  // namespace

void setSwapBufferCallback(SwapBufferCallback hook) { callback_onSwapBuffer = hook; }
void setDisplaySetFrameBufferCallback(DisplaySetFrameBufferCallback hook) { callback_onDisplaySetFrameBuffer = hook; }
void setViewMatrixCallback(MatrixCallback hook)
{
    callback_onSetViewMatrix = hook;
    matrixHooksIdle = false;
    tellKit();
}
void setProjectionMatrixCallback(MatrixCallback hook)
{
    callback_onSetProjectionMatrix = hook;
    matrixHooksIdle = false;
    tellKit();
}
void setMatrixHooksIdle(bool idle)
{
    matrixHooksIdle = idle;
    tellKit();
}
SwapBufferCallback getSwapBufferCallback() { return callback_onSwapBuffer; }
DisplaySetFrameBufferCallback getDisplaySetFrameBufferCallback() { return callback_onDisplaySetFrameBuffer; }
MatrixCallback getViewMatrixCallback() { return callback_onSetViewMatrix; }
MatrixCallback getProjectionMatrixCallback() { return callback_onSetProjectionMatrix; }

namespace vantor {

void installRkDriverOverride() {
    // Static, because the kit is given its address and the struct must outlive this call.
    static const RkPspDriver driver = {RkPspDLSwapBuffers, _rkPspUpdateMatrix};
    RkPspSetDriver(&driver);
    // Hooks may have been set before the driver was put in place.
    tellKit();
}

}  // namespace vantor
