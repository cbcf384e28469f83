// The scheduler as its drivers see it: the console runs each finished line
// as the main task and gives the scheduler passes until the main task is
// done; between key presses it gives passes so that started tasks go on.
//
// A console line, in order:
//   spawn_maintask(Z, line_block);          // the line becomes the main task's body
//   while (!maintask_dead(Z)) {
//       run_scheduler_once(Z);               // may throw (below)
//       ... check for Esc: kill_maintask(Z) and report ...
//   }
//   // the line's value is in register 0 of Z (Z->base[0])
//
// run_scheduler_once throws a zarn_jump to the innermost jump frame of the
// driving state: an error (or no memory, ...) of the main task with its own
// code, JUMP_HALT for halt in any task, JUMP_QUIT for quit in the main task.
// An error of another task is reported through sys-utils/print-last-error
// and only ends that task.
#pragma once

#include <cstdint>

struct interpreter_state;
struct block_instance;

// Make `body` the main task's body (compiled afresh from its head) and put
// the main task on the ready list. A main task still on a list from an
// earlier run is taken off it first, so it is never on two lists.
void spawn_maintask(interpreter_state* Z, block_instance* body);

// One pass: wake the sleepers whose time has come, then give every ready
// task one slice. With nothing ready it sleeps 1 ms.
void run_scheduler_once(interpreter_state* Z);

// Whether the main task has finished its body or was killed.
bool maintask_dead(const interpreter_state* Z);

// Mark the main task dead and take it off its list (Esc while a line runs).
void kill_maintask(interpreter_state* Z);

// For its lifetime, says whether the driver gives the scheduler its passes
// back to back, doing nothing between them. A task alone on the lists then
// starts its next slice where it stands instead of giving the processor to
// a pass that would only hand it back. The console, which looks for Esc
// between passes, says no.
class back_to_back_passes {
public:
    back_to_back_passes(interpreter_state* Z, bool on);
    ~back_to_back_passes();
    back_to_back_passes(const back_to_back_passes&) = delete;
    back_to_back_passes& operator=(const back_to_back_passes&) = delete;

private:
    interpreter_state* Z_;
    bool saved_;
};
