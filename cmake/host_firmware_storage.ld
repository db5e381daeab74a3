/* The firmware's static storage (its libraries' data and zero-initialised
   sections) in one range of the host program, kept in the file as its
   power-up image: the simulated board copies the range at start and puts it
   back at a power cycle, so a board can be powered up again in the same
   process. Added to the default script (INSERT); before .data, so that these
   input sections are taken here and not by the default .data and .bss. */
SECTIONS
{
  amp_firmware_storage : ALIGN(64)
  {
    amp_firmware_storage_begin = .;
    *libboard.a:*(.data .data.* .bss .bss.*)
    *libcorvel.a:*(.data .data.* .bss .bss.*)
    *libacquisition.a:*(.data .data.* .bss .bss.*)
    *libdisplay.a:*(.data .data.* .bss .bss.*)
    amp_firmware_storage_end = .;
  }
}
INSERT BEFORE .data;
