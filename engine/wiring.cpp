#include "engine/wiring.h"

#include <atomic>

#include "engine/engine.h"

void (*add_wires_hook)() = nullptr;

namespace {

int load(const int& cell) { return std::atomic_ref<int>(const_cast<int&>(cell)).load(std::memory_order_relaxed); }

void store(int& cell, int v, std::memory_order order)
{
    std::atomic_ref<int>(cell).store(v, order);
}

int rows_in_use() { return nbuses < NBUSES ? nbuses : NBUSES; }

// Appends v to row r unless the row (r itself included) already holds it.
// The new terminator goes in before the value.
void append(int r, int v)
{
    int* row = adds[r];
    int k = 0;
    while (k < ADDS_ROW) {
        const int x = load(row[k]);
        if (x == v)
            return;
        if (k > 0 && x == 0)
            break;
        ++k;
    }
    if (k + 1 >= ADDS_ROW)  // a full row: 20 wires join at most 21 buses
        return;
    store(row[k + 1], 0, std::memory_order_relaxed);
    store(row[k], v, std::memory_order_release);
}

// Appends to row r the bus `first` and then every member of first's list.
void append_group(int r, int first)
{
    append(r, first);
    for (int k = 1; k < ADDS_ROW; ++k) {
        const int v = load(adds[first][k]);
        if (v == 0)
            break;
        append(r, v);
    }
}

}  // namespace

void reset_adds()
{
    for (int r = 1; r < rows_in_use(); ++r) {
        store(adds[r][0], r, std::memory_order_relaxed);
        store(adds[r][1], 0, std::memory_order_release);
    }
}

void add_wires()
{
    if (add_wires_hook)
        add_wires_hook();
}

void join_buses(int a, int b)
{
    const int n = rows_in_use();
    if (a < 1 || a >= n || b < 1 || b >= n)
        return;
    // Every member of a's group takes b's group, every member of b's group
    // takes a's; then a and b themselves. The lists are read as they stand.
    for (int k = 1; k < ADDS_ROW; ++k) {
        const int m = load(adds[a][k]);
        if (m == 0)
            break;
        append_group(m, b);
    }
    for (int k = 1; k < ADDS_ROW; ++k) {
        const int m = load(adds[b][k]);
        if (m == 0)
            break;
        append_group(m, a);
    }
    append_group(a, b);
    append_group(b, a);
}
