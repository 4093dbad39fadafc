/* The updater image in the STM32U5's SRAM: loaded at 0x20000000 and run in
   place, ending with the main stack at 0x20270000. */
MEMORY
{
  IMAGE (rwx) : ORIGIN = 0x20000000, LENGTH = 0x270000
}
_Heap_Size = 0x1F8640;
/* The 2 KB of backup SRAM that keep the boot flags. */
__bkp_start__ = 0x40036400;
INCLUDE image_sections.ld
