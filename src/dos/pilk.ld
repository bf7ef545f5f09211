/* The program of PILK.EXE: one 64 KB segment that is code, data and stack
   (CS = DS = ES = SS), from offset 0. Its file image (pilk.img, put into
   PILK.EXE behind the loader, loader.asm) holds the code, the constants
   and the initialised data; the variables and the stack follow them in
   memory, and start.asm clears the variables. No relocations: the code
   knows its segment from CS. STACK_BYTES is given on the command line. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(start)

SECTIONS
{
  .image 0 : AT(0)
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
  dos_image_end = __image_end;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.llvm_addrsig) *(.linker-options) }
}

ASSERT(__data_segment_end > __data_segment, "the program's data segment (.bss.DS) is not in the image")
ASSERT(__data_segment % 16 == 0, "the program's data segment does not start a paragraph")
ASSERT(__image_end <= 0xFFF0, "code, data and stack exceed one 64 KB segment")
