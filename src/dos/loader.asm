; PILK.EXE: the loader the DOS programs share, then the program's file image.
; Assembled with -D IMAGE_FILE="pilk.img" and image.inc, written by
; sizes.cmake.

%include "image.inc"
%define PROGRAM_NAME "PILK"
%include "loader.inc"

section program follows=loader align=16
    incbin IMAGE_FILE
