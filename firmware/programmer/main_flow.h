// The steps of the main programming pass, kept apart from main itself so
// that programs with a main of their own can link the firmware library.
#pragma once

#include <stdint.h>

#include "firmware/programmer/image_table.h"

// Embedded images lie behind the program and its run-time regions (from
// 0xc0200000) up to the result record; offsets from the load address.
#define FW_IMAGES_OFFSET 0x100000u
#define FW_IMAGE_AREA_SIZE (FLPROG_RESULT_ADDR - 0xc0100000u)

// Optional board hooks; absent in this build.
extern void hook_pre_flashkiln(uint32_t command_area) __attribute__((weak));
extern void hook_post_flashkiln(uint32_t command_area) __attribute__((weak));

// Clock and console bring-up, then the banner.
void flprog_console_init();

// 1 when the boot-media mask names a flash device the programmer can reach.
int flprog_mask_names_device(uint32_t mask);

// The end of a run whose boot medium names no device: nothing is brought
// up or programmed; the console says so and the result record carries
// FLPROG_RESULT_NO_DEVICE_MAGIC, each present image with code 1.
void flprog_no_device();

// Zeroes the result record and the programming log, then sets the magic.
void flprog_clear_records();

// Programs every present image of the image table: bst, then 2 to 14.
void flprog_program_embedded(uint32_t mask);

// Embedded length of a begin/end pair (signed; present when above 0).
int32_t flprog_embedded_len(uint32_t begin, uint32_t end);

// 0 when img_len of the header fits the embedded length, else prints why
// and returns -2 (the header must lie inside the embedded image).
int flprog_check_img_len(const uint8_t* image, uint32_t embedded_len);

// "------ Report ------" and the lines of ids 0 and 2..last_id.
void flprog_print_report(const prog_result_t* result, uint32_t last_id);

// The line of the first media partition whose log status is negative.
void flprog_print_media_line();
