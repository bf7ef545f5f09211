; PILK.EXE's entry. DOS has loaded the image with CS = SS = the image's
; segment and SP at the top of its stack, DS = ES = the PSP. Checks for a
; 386, makes DS = ES = CS, clears the variables and the stack below SP
; (DOS leaves the memory beyond the file as it was), runs the static
; constructors and calls DosMain.

cpu 8086
bits 16

%include "require_386.inc"

extern DosMain
extern __init_array_start
extern __init_array_end
extern __variables_start
global start
global dos_start_psp

section .text.start progbits alloc exec nowrite align=1

start:
    mov [cs:dos_start_psp], ds
    REQUIRE_386 no_386

cpu 386
    cld
    mov ax, cs
    mov ds, ax
    mov es, ax
    movzx esp, sp
    xor ebp, ebp
    mov di, __variables_start
    mov cx, sp
    sub cx, 16
    sub cx, di
    xor al, al
    rep stosb
    mov si, __init_array_start
.constructors:
    cmp si, __init_array_end
    jae .main
    push si
    call dword [si]
    pop si
    add si, 4
    jmp .constructors
.main:
    call dword DosMain

cpu 8086
no_386:
    push cs
    pop ds
    mov dx, text_no_386
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C01
    int 0x21

section .rodata.start progbits alloc noexec nowrite align=1
text_no_386: db "PILK needs a 386 or later.", 13, 10, "$"

; In the file's data: the variables are cleared after it is set.
section .data.start progbits alloc noexec write align=2
dos_start_psp: dw 0
