#include "engine/wiring.h"

#include "engine/engine.h"

void (*add_wires_hook)() = nullptr;

void reset_adds()
{
    for (int r = 1; r < nbuses && r < NBUSES; ++r) {
        adds[r][0] = r;
        adds[r][1] = 0;
    }
}

void add_wires()
{
    if (add_wires_hook)
        add_wires_hook();
}
