/*
 * Takes one controller sample at a time and answers stick and button queries from it. initInput()
 * selects analog sampling, then update() has to run once per frame: it peeks a sample and shapes
 * the stick into two axes. readKeyState() and the static getters read those stored values until
 * the next update(). The sample and the axes are variables of this file, not members.
 */
#include "lib/input/VantorInput.h"

#include <cmath>

#include "sce_ctrl.h"
#include "sce_power.h"

namespace vantor {

namespace {

SceCtrlData buf;
float xAxis = 0.0f;
float yAxis = 0.0f;

const unsigned int kHoldSwitch = 0x20000;
const float kDeadZone = 0.5f;

// Dead zone, then v * |v| so that small pushes stay small.
float shape(float v)
{
    // With v from -1 to 1, 0.49 gives 0, 0.5 gives 0.25 and -0.8 gives -0.64, so the sign survives
    // the squaring.
    if (std::fabs(v) < kDeadZone) {
        return 0.0f;
    }
    // A push beyond the dead zone counts as activity and resets the console's idle timers.
    sceKernelPowerTick(0);
    return v * std::fabs(v);
}

}  // namespace

VantorInput::VantorInput() : useAnalogForDigital(true), threshold(0.75f)
{
    buf.lx = SCE_CTRL_STICK_REST;
    buf.ly = SCE_CTRL_STICK_REST;
}

VantorInput::~VantorInput() {}

void VantorInput::initInput()
{
    sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG);
}

void VantorInput::update()
{
    sceCtrlPeekBufferPositive(&buf, 1);
    getAxes(xAxis, yAxis);
}

void VantorInput::getAxes(float& x, float& y)
{
    if (buf.buttons & kHoldSwitch) {
        x = 0.0f;
        y = 0.0f;
        return;
    }
    // Byte 127 is the centre: 255 gives 128 / 128 = 1.0 and 0 gives about -0.99. The y axis is
    // turned round so that up is positive.
    x = static_cast<float>(static_cast<int>(buf.lx) - 127) * 0.0078125f;
    y = static_cast<float>(127 - static_cast<int>(buf.ly)) * 0.0078125f;
    x = shape(x);
    y = shape(y);
}

bool VantorInput::readKeyState(int mask)
{
    bool down = (buf.buttons & static_cast<unsigned int>(mask)) != 0;
    // The threshold is compared with shaped axes, so 0.75 needs a raw push of about 0.87. The
    // stick can add a press but never hides a held button.
    if (useAnalogForDigital) {
        switch (mask) {
        case 0x10:
            down = down || yAxis > threshold;
            break;
        case 0x40:
            down = down || yAxis < -threshold;
            break;
        case 0x80:
            down = down || xAxis < -threshold;
            break;
        case 0x20:
            down = down || xAxis > threshold;
            break;
        default:
            break;
        }
    }
    return down;
}

void VantorInput::setUseAnalogForDigital(bool use)
{
    useAnalogForDigital = use;
}

void VantorInput::dispatchMessages() {}

float VantorInput::getXAxis()
{
    return xAxis;
}

float VantorInput::getYAxis()
{
    return yAxis;
}

unsigned int VantorInput::getButtons()
{
    return buf.buttons;
}

}  // namespace vantor
