// The controller reader: one sample per frame, the stick shaped into two
// axes with a dead zone, and button masks answered from that sample.
#pragma once

#include "psp/Singleton.h"

namespace vantor {

class VantorInput : public tn::util::Singleton<VantorInput> {
public:
    VantorInput();
    ~VantorInput() override;

    virtual void getAxes(float& x, float& y);

    // Puts the controller in analog sampling mode.
    void initInput();
    // Takes this frame's sample and shapes its axes.
    void update();
    bool readKeyState(int mask);
    void setUseAnalogForDigital(bool use);
    // Nothing to dispatch on this platform.
    void dispatchMessages();

    // The axes of the current sample, as update() shaped them.
    static float getXAxis();
    static float getYAxis();
    // The button bits of the current sample.
    static unsigned int getButtons();

    bool useAnalogForDigital;
    float threshold;
};

}  // namespace vantor
