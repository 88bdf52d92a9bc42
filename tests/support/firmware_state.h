// Load-time state of the firmware for programs that run firmware code more
// than once in one process: the test programs (every test) and the fuzz
// targets (every input).
//
// The native link puts every writable firmware global into two sections
// (initialised data, zeroed data; cmake/native_firmware_data.ld).
// firmware_state_snapshot() copies the initialised ones aside, and
// firmware_state_restore() copies them back and zeroes the rest, the seam's
// board binding included. Together with a fresh simulated board, this makes
// a run depend on its own inputs alone, whatever ran before it.
#pragma once

// Takes the snapshot, once; later calls keep the first. Call it before any
// firmware code has run.
void firmware_state_snapshot();

// Puts every firmware global back to its load-time value (taking the
// snapshot first if nobody has).
void firmware_state_restore();
