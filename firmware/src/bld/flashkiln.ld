/*
 * Link map of the target image. The host loads the image whole at
 * 0xc0100000 and starts it at its first word, so the vector table comes
 * first and the initialised data lies inside the loaded bytes (there is no
 * copy step). Everything after .data (.bss, stacks, page tables) is NOLOAD:
 * it takes no room in the .bin and the reset path sets it up.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(flashkiln_start)
/* The vector table lives in the firmware library; pull it in. */
EXTERN(flashkiln_start)

MEMORY
{
    /* DRAM from the load address up to the result record. */
    IMAGE (rwx) : ORIGIN = 0xc0100000, LENGTH = 0xc1a00000 - 0xc0100000
}

/* Fixed DRAM places outside the image, filled at run time. */
__flashkiln_result  = 0xc1a00000;
__flashkiln_command = 0xc1a10000;
__bld_hugebuf       = 0xc1b00000;

SECTIONS
{
    .text : {
        __BEGIN_FIRMWARE_IMAGE__ = .;
        KEEP(*(.flashkiln_start))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > IMAGE

    .rodata : ALIGN(4) {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
    } > IMAGE

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > IMAGE
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > IMAGE

    /* Nothing calls static constructors; the firmware must have none. */
    .init_array : { *(.preinit_array* .init_array* .ctors*) } > IMAGE
    ASSERT(SIZEOF(.init_array) == 0, "the firmware must not have static constructors")

    /*
     * ==== Embedded partition images and their image table ====
     * The programmer's image table object (.flashkiln_image_table) lies
     * here inside the loaded bytes; a packer finds it by its signature and
     * fills in begin/end, and appends the images behind the program at
     * 0xc0200000. .flashkiln_images* stays for images linked in directly;
     * __END_FIRMWARE_IMAGE__ marks the table unless the object that
     * provides it defines the symbol itself.
     */
    .images : ALIGN(4) {
        __flashkiln_images_start = .;
        KEEP(*(.flashkiln_images*))
        . = ALIGN(4);
        PROVIDE(__END_FIRMWARE_IMAGE__ = .);
        KEEP(*(.flashkiln_image_table*))
        . = ALIGN(4);
        __flashkiln_images_end = .;
    } > IMAGE

    /* Initialised data, right after the image and loaded with it. */
    .data : ALIGN(4) {
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end = .;
    } > IMAGE
    __flashkiln_image_end = .;

    /* Zeroed word by word by the reset path; both ends word aligned (the
       end to 8 so that the stacks above stay 8-byte aligned). */
    .bss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > IMAGE

    /* Mode stacks, in ascending order; each grows down from its end, and
       each end is the next one's start. */
    .stacks (NOLOAD) : {
        __und_stack_start = .;
        . += 0x100;
        __und_stack_end = .;
        __abt_stack_start = .;
        . += 0x100;
        __abt_stack_end = .;
        __irq_stack_start = .;
        . += 0x2000;
        __irq_stack_end = .;
        __fiq_stack_start = .;
        . += 0x100;
        __fiq_stack_end = .;
        __svc_stack_start = .;
        . += 0x100;
        __svc_stack_end = .;
        __sys_stack_start = .;
        . += 0x8000;
        __sys_stack_end = .;
    } > IMAGE

    /* Translation tables: first level 16 KB aligned, the coarse table for
       the top megabyte 16 KB after it (1 KB aligned as a consequence). */
    .pagetables (NOLOAD) : ALIGN(0x4000) {
        __pagetable_main = .;
        . += 0x4000;
        __pagetable_hv = .;
        . += 0x400;
    } > IMAGE
    __flashkiln_noload_end = .;

    ASSERT(__pagetable_main % 0x4000 == 0, "first-level table must be 16 KB aligned")
    ASSERT(__pagetable_hv % 0x400 == 0, "coarse table must be 1 KB aligned")
    ASSERT(__BEGIN_FIRMWARE_IMAGE__ == 0xc0100000, "image must start at 0xc0100000")
    /* The embedded images start at 0xc0200000, behind the program's run-time
       regions; a packer appends them to the linked program. */
    ASSERT(__flashkiln_noload_end <= 0xc0200000, "program and its run-time regions must end below 0xc0200000")

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /DISCARD/ : { *(.comment) *(.note .note.*) }
}
