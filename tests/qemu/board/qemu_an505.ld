/* Our QEMU board: the image laid out as on the device, but in the emulated
   mps2-an505's secure SSRAM1 (4 MB at 0x10000000), where the board boots. */
MEMORY
{
  IMAGE (rwx) : ORIGIN = 0x10000000, LENGTH = 0x270000
}
_Heap_Size = 0x1F8640;
/* Boot-flag memory in the board's other SRAM. */
__bkp_start__ = 0x38000000;
INCLUDE image_sections.ld
