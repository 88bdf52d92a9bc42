// Forced into every firmware source of the fuzz build (-include): the
// firmware's writable globals go into sections of their own, so that a fuzz
// target can put them back to their load-time values before each input
// (see firmware_state.h). The names are not C identifiers on purpose: the
// address sanitizer then still guards these globals with red zones.
#pragma clang section bss = ".fkbss" data = ".fkdata"
