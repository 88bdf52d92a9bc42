/* Bounds of the firmware's writable globals in a fuzz target (see
   firmware_sections.h), added to the linker's default script. */
SECTIONS
{
  .fkdata : { __fk_data_start = .; KEEP(*(.fkdata)) __fk_data_end = .; }
}
INSERT AFTER .data;
SECTIONS
{
  .fkbss (NOLOAD) : { __fk_bss_start = .; *(.fkbss) __fk_bss_end = .; }
}
INSERT AFTER .bss;
