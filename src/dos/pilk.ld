/* PILK.EXE: an MZ header, then one 64 KB segment that is code, data and
   stack (CS = DS = ES = SS). The file holds the code, the constants and
   the initialised data; the header asks DOS for exactly the memory of the
   variables and the stack beyond them (minimum = maximum allocation), so
   that DOS gives the program no more than it uses: the first free block
   that fits, or an upper memory block under LH. start.asm clears the
   variables. No relocations: the code knows its segment from CS.
   STACK_BYTES is given on the command line. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(start)

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                        /* MZ */
    SHORT(__file_bytes % 512)            /* bytes in the last page */
    SHORT((__file_bytes + 511) / 512)    /* pages of 512 bytes */
    SHORT(0)                             /* relocations */
    SHORT(2)                             /* header paragraphs */
    SHORT(__extra_paragraphs)            /* minimum allocation */
    SHORT(__extra_paragraphs)            /* maximum allocation: no more */
    SHORT(0)                             /* SS, from the image's segment */
    SHORT(__stack_top)                   /* SP */
    SHORT(0)                             /* checksum */
    SHORT(start)                         /* IP */
    SHORT(0)                             /* CS, from the image's segment */
    SHORT(0x1C)                          /* relocation table */
    SHORT(0)                             /* overlay */
    LONG(0)
  }

  .image 0 : AT(32)
  {
    *(.text.start)
    *(.text .text.*)
    __code_end = .;
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
    __load_end = .;
  }

  .bss (NOLOAD) :
  {
    __variables_start = .;
    /* The program's data segment starts a paragraph, so that its far
       pointers are its segment and the offsets of its fields. */
    __data_segment = .;
    *(.bss.DS)
    __data_segment_end = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __variables_end = .;
    __stack_bottom = .;
    . += STACK_BYTES;
    __stack_top = .;
    __image_end = .;
  }
  __file_bytes = 32 + __load_end;
  __extra_paragraphs = (__image_end - __load_end) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.llvm_addrsig) *(.linker-options) }
}

ASSERT(__data_segment_end > __data_segment, "the program's data segment (.bss.DS) is not in the image")
ASSERT(__data_segment % 16 == 0, "the program's data segment does not start a paragraph")
ASSERT(__image_end <= 0xFFF0, "code, data and stack exceed one 64 KB segment")
