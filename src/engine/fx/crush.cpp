// crush.cpp — CRUSH: sample-rate reduction (holding samples) and bit reduction
// (fewer levels), balanced by Y.
#include <cmath>

#include "engine/fx/fx.h"

int crush_count = 0;
float crush_hold = 0;

float fx_crush(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;  // the centre still quantises to 256 levels
    crush_count++;
    int hold = static_cast<int>((1 - c.y) * a * 30);
    if (hold >= crush_count) return crush_hold;
    crush_count = 0;
    float levels = (1 - a * (0.7f * c.y + 0.3f)) * 254 + 2;
    crush_hold = std::round(in * levels) / levels;
    return crush_hold;
}
