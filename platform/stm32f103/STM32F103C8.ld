/* Memory layout of the STM32F103C8: 64 KiB flash, 20 KiB RAM. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 20K
}

/* The stack grows down from the top of RAM. */
_estack = ORIGIN(RAM) + LENGTH(RAM);

/* Room kept free above the static data: the least stack the firmware needs,
   768 B against a computed worst case (main loop and nested interrupts) of
   about 480 B, which the emulator's figures check against this reservation.
   No heap: nothing in the image allocates (checked at the end). */
_Min_Heap_Size = 0;
_Min_Stack_Size = 0x300;

SECTIONS
{
  /* Vector table: must be the first thing in flash. */
  .isr_vector :
  {
    . = ALIGN(4);
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } >FLASH

  /* The image's version text, at a fixed place right after the vector table
     (0x080000EC while the table has its 59 entries) and of a fixed size, so no
     version moves the code. Only read from outside: strings, gdb, st-flash read. */
  .version :
  {
    KEEP(*(.amp_version))
  } >FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text)
    *(.text*)
    *(.glue_7)
    *(.glue_7t)
    *(.eh_frame)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    _etext = .;
  } >FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata)
    *(.rodata*)
    . = ALIGN(4);
  } >FLASH

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } >FLASH

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } >FLASH

  .preinit_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } >FLASH

  .init_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } >FLASH

  .fini_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } >FLASH

  /* Initialised data: lives in RAM, its image follows the code in flash. */
  _sidata = LOADADDR(.data);
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } >RAM AT> FLASH

  .bss :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } >RAM

  /* Reservation only: RAM overflows at link time if heap + stack do not fit. */
  ._user_heap_stack (NOLOAD) :
  {
    . = ALIGN(8);
    PROVIDE(end = .);
    PROVIDE(_end = .);
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
    . = ALIGN(8);
  } >RAM

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(_ebss + _Min_Heap_Size + _Min_Stack_Size <= _estack,
       "RAM: static data leave less than the reserved heap and stack")
ASSERT(_sidata + (_edata - _sdata) <= ORIGIN(FLASH) + LENGTH(FLASH),
       "FLASH: the initialised-data image does not fit")
ASSERT(amp_vector_table == ORIGIN(FLASH), "the vector table is not at the start of flash")
ASSERT(amp_firmware_version == ADDR(.isr_vector) + SIZEOF(.isr_vector),
       "the version record does not follow the vector table")
/* The image neither allocates nor uses the C library's formatted printing:
   linking either in fails here rather than at run time in a heap of 0 bytes. */
ASSERT(!DEFINED(malloc) && !DEFINED(_malloc_r) && !DEFINED(_sbrk) && !DEFINED(_sbrk_r),
       "the image must not allocate: something pulled in malloc or _sbrk")
ASSERT(!DEFINED(_svfprintf_r) && !DEFINED(_vfprintf_r) && !DEFINED(_printf_i),
       "the image must not use the C library's printf family")
