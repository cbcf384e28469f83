// Power supply 1002: switches every module and the sound on and off.
#pragma once

#include "engine/module.h"

void make_m1002(vob* face);
void free_m1002(vob* face);

// The power operations, also called by the shell through the record's table.
void m1002_power_on(module_state* m);
void m1002_power_off(module_state* m);

// Face children.
enum : int {
    M1002_LAMP_A = 2,
    M1002_LAMP_B = 3,
    M1002_ON = 4,   // the on control; its state is the saved power setting
    M1002_OFF = 5,
};
