/* The image's sections in address order, in one region IMAGE that ends at
   _estack: vectors, code, read-only data, constructor and destructor arrays,
   data (run in place: loaded where it lives), zero-initialised data, then the
   heap and, at the very end, the main stack. The board's script defines IMAGE,
   _Heap_Size and includes this file. */
ENTRY(Reset_Handler)

_Min_Stack_Size = 0x400;
_estack = ORIGIN(IMAGE) + LENGTH(IMAGE);
__heap_end__ = _estack - _Min_Stack_Size;
__heap_start__ = __heap_end__ - _Heap_Size;

SECTIONS
{
  .isr_vector : { __image_start__ = .; KEEP(*(.isr_vector)) } > IMAGE

  .text : ALIGN(4)
  {
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > IMAGE

  .rodata : ALIGN(4) { *(.rodata .rodata.*) . = ALIGN(4); } > IMAGE

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > IMAGE
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } > IMAGE

  .preinit_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > IMAGE
  .init_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > IMAGE
  .fini_array : ALIGN(4)
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > IMAGE

  .data : ALIGN(8)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > IMAGE
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start__ = .;
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
    _ebss = .;
  } > IMAGE

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(__bss_end__ <= __heap_start__, "the image overlaps the heap: it has outgrown its budget")
ASSERT(__heap_start__ % 8 == 0, "the heap must start 8-aligned")
ASSERT(ADDR(.isr_vector) == ORIGIN(IMAGE), "the vector table must open the image")
