/* Native programs: the firmware's data (its globals and constants, compiled
   into sections of their own by -fdata-sections) gathered into output
   sections of their own, so that the simulated board's DMA engines reach exactly the
   firmware's data and nothing else of the host program: they may read its
   constants and read and write its globals (the image table, which the
   target links into its image, among them). The same bounds give the
   globals whose load-time values the test programs and fuzz targets put
   back between tests and inputs. Used on top of the linker's default
   script. The firmware libraries are named flashkiln_firmware*; the
   native mains are object libraries. */
SECTIONS
{
  .flashkiln_firmware_rodata :
  {
    __flashkiln_firmware_rodata_start = .;
    *libflashkiln_firmware*.a:*(.rodata .rodata.*)
    */flashkiln_*main*.dir/*(.rodata .rodata.*)
    */flashkiln_demo_native.dir/*(.rodata .rodata.*)
    __flashkiln_firmware_rodata_end = .;
  }
}
INSERT AFTER .rodata;
SECTIONS
{
  .flashkiln_firmware_data :
  {
    __flashkiln_firmware_data_start = .;
    *libflashkiln_firmware*.a:*(.data .data.*)
    *libflashkiln_firmware*.a:*(.flashkiln_image_table)
    */flashkiln_*main*.dir/*(.data .data.*)
    */flashkiln_demo_native.dir/*(.data .data.*)
    __flashkiln_firmware_data_end = .;
  }
}
INSERT AFTER .data;
SECTIONS
{
  .flashkiln_firmware_bss :
  {
    __flashkiln_firmware_bss_start = .;
    *libflashkiln_firmware*.a:*(.bss .bss.*)
    */flashkiln_*main*.dir/*(.bss .bss.*)
    */flashkiln_demo_native.dir/*(.bss .bss.*)
    __flashkiln_firmware_bss_end = .;
  }
}
INSERT BEFORE .bss;
