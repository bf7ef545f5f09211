; The DOS platform's ways into the machine: software interrupts and the far
; call into the XMS driver with a register file, far memory reads, and the
; handlers of INT 23h (the break key), INT 24h (critical errors) and INT 0.
; Called from the C++ code, which is 16-bit code with 32-bit operands: a
; call pushes a 32-bit return address, arguments sit in 32-bit slots, and
; EBX, ESI, EDI, EBP, DS and ES are kept. CS = DS = ES = SS throughout.

cpu 386
bits 16

extern DosBreakKey
extern DosDivideError

global dos_interrupt
global dos_far_call
global dos_peek
global dos_far_read
global dos_code_segment
global dos_break_handler
global dos_critical_handler
global dos_divide_handler
global dos_critical_error

; The register file (dos::Regs).
R_AX equ 0
R_BX equ 2
R_CX equ 4
R_DX equ 6
R_SI equ 8
R_DI equ 10
R_DS equ 12
R_ES equ 14
R_FLAGS equ 16

section .text.dos_stubs progbits alloc exec nowrite align=1

; Loads the register file at [cs:regs] into the registers.
%macro LOAD_REGS 0
    mov si, [cs:regs]
    mov ax, [si + R_AX]
    mov bx, [si + R_BX]
    mov cx, [si + R_CX]
    mov dx, [si + R_DX]
    mov di, [si + R_DI]
    mov es, [si + R_ES]
    push word [si + R_DS]
    mov si, [si + R_SI]
    pop ds
%endmacro

; Stores the registers and the flags into the register file at [cs:regs].
%macro STORE_REGS 0
    pushf
    push ds
    push si
    mov si, cs
    mov ds, si
    mov si, [regs]
    mov [si + R_AX], ax
    mov [si + R_BX], bx
    mov [si + R_CX], cx
    mov [si + R_DX], dx
    mov [si + R_DI], di
    mov [si + R_ES], es
    pop word [si + R_SI]
    pop word [si + R_DS]
    pop word [si + R_FLAGS]
%endmacro

; Saves what the C++ code keeps, before a stub's own work.
%macro ENTER 0
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push ds
    push es
    cld
%endmacro

%macro LEAVE 0
    pop es
    pop ds
    pop edi
    pop esi
    pop ebx
    pop ebp
    o32 ret
%endmacro

; void dos_interrupt(uint32 vector, Regs* regs): the handler the interrupt
; table names for the vector, called as INT calls it: the flags pushed,
; interrupts off.
dos_interrupt:
    ENTER
    movzx bx, byte [ebp + 8]
    shl bx, 2
    xor ax, ax
    mov es, ax
    mov eax, [es:bx]
    mov [cs:target], eax
    mov ax, [ebp + 12]
    mov [cs:regs], ax
    LOAD_REGS
    pushf
    cli
    call far [cs:target]
    STORE_REGS
    LEAVE

; void dos_far_call(uint32 entry, Regs* regs): a far call to entry (offset
; in the low word, segment in the high word), as the XMS driver is called.
dos_far_call:
    ENTER
    mov eax, [ebp + 8]
    mov [cs:target], eax
    mov ax, [ebp + 12]
    mov [cs:regs], ax
    LOAD_REGS
    call far [cs:target]
    STORE_REGS
    LEAVE

; uint32 dos_peek(uint32 segment, uint32 offset): the byte there.
dos_peek:
    mov ax, [esp + 4]
    mov fs, ax
    movzx edx, word [esp + 8]
    movzx eax, byte [fs:edx]
    o32 ret

; void dos_far_read(uint32 segment, uint32 offset, void* out, uint32 count):
; count bytes (at most 0xFFFF) from segment:offset on, the offset counting
; on modulo 64 KB, into the program's segment at out.
dos_far_read:
    ENTER
    mov si, [ebp + 12]
    mov di, [ebp + 16]
    mov cx, [ebp + 20]
    mov ds, [ebp + 8]
    rep movsb
    LEAVE

; uint32 dos_code_segment(): CS.
dos_code_segment:
    xor eax, eax
    mov ax, cs
    o32 ret

; INT 23h: DOS has seen the break key during one of its functions and
; written ^C. The stack is the program's; the end runs from here.
dos_break_handler:
    cld
    mov ax, cs
    mov ds, ax
    mov es, ax
    movzx esp, sp
    call dword DosBreakKey

; INT 24h: a critical error (a drive not ready, a write-protected disk).
; No DOS function may be called here: the error is noted and the function
; told to fail, so that it returns the error to the program.
dos_critical_handler:
    push ax
    mov ax, di
    xor ah, ah
    inc ax
    mov [cs:dos_critical_error], ax
    pop ax
    mov al, 3
    iret

; INT 0: a division by zero or a quotient too large, in the program.
dos_divide_handler:
    cld
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov ss, ax
    movzx esp, sp
    call dword DosDivideError

section .bss.dos_stubs nobits alloc noexec write align=4
target: resd 1
regs: resw 1
dos_critical_error: resw 1
