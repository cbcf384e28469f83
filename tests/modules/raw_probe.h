// A probe for what a module puts on its own buses before the engine's summing
// clamps them (the clamp turns a NaN into 0 V and cuts everything to 9.99 V,
// so a recorder after summing cannot see either fault). The probe is ticked
// in the slot after the module under test: at tickOut it reads the watched
// buses as the modules before it left them.
#pragma once

#include <SDL2/SDL_events.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "module_bench.h"

struct raw_probe : module_state {
    vob panel{};
    std::vector<int> buses;
    long nonfinite = 0;            // samples that were not a finite number
    double peak = 0.0;             // largest magnitude of the finite ones
    std::vector<double> recorded;  // the first watched bus; reserved up front
};

inline int raw_probe_engage(void* target, int action, SDL_Event* event)
{
    auto* p = static_cast<raw_probe*>(target);
    if (action != ENGAGE_TICK || !event || event->user.type != tickOut)
        return 0;
    for (size_t i = 0; i < p->buses.size(); ++i) {
        const double v = *bus[p->buses[i]];
        if (!std::isfinite(v))
            ++p->nonfinite;
        else
            p->peak = std::max(p->peak, std::fabs(v));
        if (i == 0 && p->recorded.size() < p->recorded.capacity())
            p->recorded.push_back(v);
    }
    return 0;
}

class ProbeBench : public ModuleBench {
protected:
    std::vector<std::unique_ptr<raw_probe>> probes;

    void TearDown() override
    {
        ModuleBench::TearDown();
        probes.clear();
    }

    // A constant voltage on bus b with the column `column` of `face` on it
    // (an upper column for buses 1..20, a lower one for 21..40).
    stub_module* feed(vob* face, int column, int b, double volts)
    {
        stub_module* s = source(b, volts);
        if (b <= 20)
            set_upper_connection(face, column, b);
        else
            set_low_connection(face, column, b);
        return s;
    }

    // A probe in the next cabinet slot: make it after the module it watches.
    raw_probe* probe(std::initializer_list<int> watched, size_t record = 0)
    {
        auto p = std::make_unique<raw_probe>();
        p->kind = KIND_1005;  // ticked at tickOut (not a 1002 or a 1102)
        p->running = 1;
        p->panel.kind = VOB_PANEL;
        p->panel.engage = raw_probe_engage;
        p->panel.panel.module = p.get();
        p->face = &p->panel;
        p->buses = watched;
        p->recorded.reserve(record);
        if (nmodules < NSLOTS)
            modules[nmodules++] = p.get();
        else
            ADD_FAILURE() << "no cabinet slot left for a probe";
        probes.push_back(std::move(p));
        return probes.back().get();
    }
};

// The level glide's curve after n steps of 3/256 from a settled level, with
// the polynomial stand-in for e^-t that the glides use (a cubic raised to the
// 32nd power), written out here from its coefficients.
inline double glide_at(double from, double to, int steps)
{
    const double t = steps * (3.0 / 256.0);
    const double p = ((5.949053e-6 * -t + 4.8274797e-4) * -t + 0.031261317) * -t + 0.99999636;
    return to - (to - from) * (1.0 + t) * std::pow(p, 32);
}
