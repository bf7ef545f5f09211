; PILK.EXE's loader: what DOS loads of PILK.EXE. Its MZ header asks for no
; memory beyond it (minimum and maximum allocation 0), so DOS gives the
; program the largest free block and loads these few hundred bytes at its
; top; below them only DOS's control blocks, the environment copy and the
; PSP are written, at the block's bottom. The loader then puts the program
; itself (the rest of the file: its code and initial data) into a free
; upper memory block when one is large enough, and else just below itself,
; at the top of the block, and starts it as DOS starts an EXE (DS = ES =
; the PSP, SS:SP at the top of its stack, CS:IP at its entry). The blocks
; are the program's: DOS frees them when it ends.
; Assembled with -D IMAGE_FILE="pilk.img" and image.inc, written by
; sizes.cmake, which gives
;   IMAGE_FILE_BYTES  the program's bytes in the file (code, constants, data)
;   IMAGE_PARAGRAPHS  its memory with its variables and stack, in paragraphs
;   IMAGE_SP          the top of its stack, IMAGE_IP its entry

cpu 8086
bits 16

%include "image.inc"

LOADER_STACK equ 64
; The header and the loader fill one page of the file exactly: DOSBox loads
; whole pages of a load module whatever the last page's count says.
LOADER_BYTES equ 512 - 32

section header start=0
    dw "MZ"
    dw file_bytes % 512                 ; bytes in the last page
    dw (file_bytes + 511) / 512         ; pages of the load module's file
    dw 0                                ; relocations
    dw 2                                ; header paragraphs
    dw 0                                ; minimum allocation
    dw 0                                ; maximum allocation: load high
    dw 0                                ; SS, from the load segment
    dw stack_top                        ; SP
    dw 0                                ; checksum
    dw entry                            ; IP
    dw 0                                ; CS, from the load segment
    dw 0x1C                             ; relocation table
    dw 0                                ; overlay
    dd 0

section loader follows=header vstart=0 align=16

entry:
    cld
    mov bx, es                          ; the PSP
    push cs
    pop ds
    mov [psp], bx
    call upper_block
    test ax, ax
    jnz .load
    ; Below the loader, in the block DOS gave: above the PSP's 256 bytes.
    mov ax, cs
    sub ax, IMAGE_PARAGRAPHS
    jc no_memory
    mov bx, [psp]
    add bx, 0x10
    cmp ax, bx
    jb no_memory
.load:
    mov [target], ax
    call load_image
    ; Start the program.
    mov ax, [target]
    mov bx, [psp]
    cli
    mov ss, ax
    mov sp, IMAGE_SP
    sti
    push ax
    mov cx, IMAGE_IP
    push cx
    mov ds, bx
    mov es, bx
    retf

; AX = a free upper memory block of IMAGE_PARAGRAPHS, the program's now,
; or 0. DOS's strategy and its upper memory link are put back as they were.
upper_block:
    mov ax, 0x5800
    int 0x21
    mov [strategy], ax
    mov ax, 0x5802
    int 0x21
    mov [link], al
    xor ax, ax
    mov [found], ax
    mov ax, 0x5803
    mov bx, 1
    int 0x21
    jc .none                            ; no upper memory
    mov ax, 0x5801
    mov bx, 0x40                        ; upper memory only, first fit
    int 0x21
    jc .restore
    mov ah, 0x48
    mov bx, IMAGE_PARAGRAPHS
    int 0x21
    jc .restore
    cmp ax, 0xA000
    jae .keep
    mov es, ax                          ; conventional after all: not wanted
    mov ah, 0x49
    int 0x21
    jmp .restore
.keep:
    mov [found], ax
.restore:
    mov ax, 0x5801
    mov bx, [strategy]
    int 0x21
    mov ax, 0x5803
    xor bh, bh
    mov bl, [link]
    int 0x21
.none:
    mov ax, [found]
    ret

; Reads the program from PILK.EXE (the environment's last string names
; it, from DOS 3 on) into [target]:0000.
load_image:
    mov es, [psp]
    mov ax, [es:0x2C]
    test ax, ax
    jz no_file
    mov es, ax
    xor di, di
    xor al, al
    mov cx, 0x8000
.variable:
    cmp byte [es:di], 0
    je .path
    repne scasb                         ; past one NAME=VALUE string
    jcxz no_file
    jmp .variable
.path:
    add di, 3                           ; the zero, the count of strings
    push ds
    push es
    pop ds
    mov dx, di
    mov ax, 0x3D00
    int 0x21
    pop ds
    jc no_file
    mov bx, ax
    mov ax, 0x4200
    xor cx, cx
    mov dx, file_bytes_aligned
    int 0x21
    jc read_failed
    mov ah, 0x3F
    mov cx, IMAGE_FILE_BYTES
    push ds
    mov ds, [target]
    xor dx, dx
    int 0x21
    pop ds
    jc read_failed
    cmp ax, IMAGE_FILE_BYTES
    jne read_failed
    mov ah, 0x3E
    int 0x21
    ret

no_memory:
    mov dx, text_no_memory
    jmp refuse
no_file:
    mov dx, text_no_file
    jmp refuse
read_failed:
    mov dx, text_read_failed
refuse:
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C01
    int 0x21

IMAGE_KB equ (IMAGE_PARAGRAPHS * 16 + 1023) / 1024
text_no_memory: db "PILK needs ", '0' + IMAGE_KB / 10, '0' + IMAGE_KB % 10, " KB of free memory.", 13, 10, "$"
text_no_file: db "PILK cannot open PILK.EXE itself.", 13, 10, "$"
text_read_failed: db "PILK cannot read PILK.EXE itself.", 13, 10, "$"

psp: dw 0
target: dw 0
found: dw 0
strategy: dw 0
link: db 0

    align 2
    times LOADER_STACK db 0
stack_top:
%if stack_top - entry > LOADER_BYTES
  %error "the loader is larger than one page of the file"
%endif
    times LOADER_BYTES - (stack_top - entry) db 0
loader_end:

file_bytes equ 32 + (loader_end - entry)
file_bytes_aligned equ file_bytes

section program follows=loader align=16
    incbin IMAGE_FILE
