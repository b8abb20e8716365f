// crush.cpp — CRUSH: sample-rate reduction (holding samples) and bit reduction
// (fewer levels), balanced by Y.
#include <cmath>

#include "engine/fx/fx.h"

// Frames since the held sample was taken, and the held sample.
namespace {
struct Crush {
    int count;
    float hold;
};
}  // namespace

static Crush st;

void fx_crush_reset(void) { st = Crush{}; }
int fx_crush_sound(void) { return sound(st.hold); }

float fx_crush(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;  // the centre still quantises to 256 levels
    st.count++;
    int hold = static_cast<int>((1 - c.y) * a * 30);
    if (hold >= st.count) return st.hold;
    st.count = 0;
    float levels = (1 - a * (0.7f * c.y + 0.3f)) * 254 + 2;
    st.hold = std::round(in * levels) / levels;
    return st.hold;
}
