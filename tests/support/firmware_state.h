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
// firmware code has run and before anything is loaded into the globals
// (the image table of a program file): a program's main does it first
// thing, a fuzz target's LLVMFuzzerInitialize (fuzz/support).
void firmware_state_snapshot();

// Puts every firmware global back to its load-time value. Aborts when no
// snapshot was taken: one taken at the first restore would keep whatever
// the first test or input had loaded by then. Whatever a run loads into the
// globals (host_load_program) goes in after the restore, never before.
void firmware_state_restore();
