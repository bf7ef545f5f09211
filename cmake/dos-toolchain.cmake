# The DOS target: 16-bit real-mode code for a 386 (32-bit operands and
# addresses with prefixes, no floating point), no C library, linked by GNU
# ld with src/dos/pilk.ld into an MZ executable. The tools are found by the
# main build and handed over; by name otherwise.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

if(NOT PILK_DOS_CXX)
  find_program(PILK_DOS_CXX NAMES clang++-14 clang++ REQUIRED)
endif()
if(NOT PILK_DOS_LD)
  find_program(PILK_DOS_LD NAMES ld.bfd ld REQUIRED)
endif()
if(NOT PILK_DOS_NASM)
  find_program(PILK_DOS_NASM NAMES nasm REQUIRED)
endif()

set(CMAKE_CXX_COMPILER ${PILK_DOS_CXX})
set(CMAKE_CXX_COMPILER_TARGET i386-unknown-none-elf)
set(CMAKE_ASM_NASM_COMPILER ${PILK_DOS_NASM})
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
set(CMAKE_LINKER ${PILK_DOS_LD})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# clang's default processor for -m16 is a 686, whose CMOV hangs a 386.
# Thread-local storage, exceptions, run-time type information and guarded
# statics need a run-time library the program does not have.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -mno-80387 -mno-mmx -mno-sse -ffreestanding -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-pic \
-ffunction-sections -fdata-sections -nostdinc++ -nostdlibinc")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> -m elf_i386 <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
