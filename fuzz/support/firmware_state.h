// Load-time state of the firmware for fuzz targets that run firmware code.
//
// libFuzzer feeds every input to one process, but each input must meet the
// firmware as a fresh load would: the fuzz build puts every writable
// firmware global into two sections (initialised data, zeroed data), and
// firmware_state_restore() copies the initialised ones back from a snapshot
// taken at the first call and zeroes the rest. Together with a fresh
// simulated board per input, this makes a run depend on the input alone.
#pragma once

// Puts every firmware global back to its load-time value.
void firmware_state_restore();
