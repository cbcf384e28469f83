// The JACK client "Zelrack": joins a running server (never starts one),
// registers "input_1", "output_1" and "midi_in", connects the audio ports to
// the first physical capture and playback ports and runs the engine block in
// the process callback with the server's block size.
#pragma once

#include <jack/jack.h>

extern jack_client_t* client;
extern jack_port_t* input_port1;
extern jack_port_t* output_port1;
extern jack_port_t* midi_port1;

// Opens and activates the client. Returns the server's block size, or -1
// when no server runs or the client cannot be set up (the client is closed
// again then, so no process callback runs beside the SDL devices).
int start_jack();
// Deactivates and closes the client; its process callback has stopped when
// this returns. A server that has gone (killed, crashed) or stops answering
// does not hold it up: after a short bound the client is left to close on a
// thread of its own, its process callback doing nothing from then on.
void stop_jack();
// True while the client is active and its server has not shut down: the
// process callback is running.
bool jack_running();

int process(jack_nframes_t nframes, void* arg);
void silent_jack_error_callback(const char* message);
void jack_shutdown(void* arg);
