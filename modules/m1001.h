// Blank panel 1001: fills a slot and does nothing.
#pragma once

#include "engine/module.h"

void make_m1001(vob* face);
void free_m1001(vob* face);
