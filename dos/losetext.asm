; LOSETEXT: a DOS program that loses known texts the way a crashed editor
; would, for trying out and testing a capture of the machine:
;   - in conventional memory, all freed when it ends: a letter in its own
;     memory just past its PSP, a report 24 KB above its PSP, a note in a
;     block it allocates at the top of conventional memory (last fit), each
;     framed by bytes that are no text, and whatever words follow the
;     program's name on its command line, which DOS keeps in its PSP;
;   - one at the start of a 16 KB XMS block it never frees and leaves locked
;     once, the rest of the block zeros; a second block of 4 KB holds no text
;     and is left unlocked;
;   - one in a 3-page EMS handle it never deallocates, crossing from page 0
;     into page 1, framed in front, zeros behind.
; Every text holds the words "blue heron over the mill pond". It prints what
; it did, a line each:
;   PSP pppp eeee             its PSP and environment segments
;   XMS hhhh aaaaaaaa k l     handle, locked address, size KB, lock count
;   EMS hh p                  handle, pages
;   XMSFREE k                 the XMS free memory left, in KB
;   EMSFREE p                 the EMS pages left free
; then the drivers' state as it leaves them (the lines of /S but the last),
; then for each text in conventional memory
;   LOW aaaaa name            its linear address (note, letter, report, tail)
; The first word of the command line may be an option:
;   /S  change nothing and print the state a capture must leave as it found
;       it: the XMS free memory and A20, the EMS free pages, handles and
;       mapping, and the largest free conventional block;
;   /D  lose the texts, then write conventional memory as it leaves it, from
;       address 0 up to the BIOS memory size, to LOSTMEM.BIN in the current
;       directory: what a capture run next finds there before DOS loads it.
; The texts are held XOR 5Ah in the program, so that its own image in memory
; does not hold them; the staging buffer is cleared after use.
; Exit code 0, or 1 when a driver is missing or a call fails.

cpu 386
bits 16
org 0x100

KEY             equ 0x5A
CONV_PARAS      equ 64                  ; 1 KB
LETTER_AT       equ 0x140               ; in the first KB after the PSP
REPORT_AT       equ 0x6000              ; 24 KB above the PSP
KEEP_PARAS      equ 0x1000              ; 64 KB: PSP, program, frames, stack
FRAME_END       equ 0xF000              ; the frames of 0xFF end here
XMS_TEXT_KB     equ 16
XMS_OTHER_KB    equ 4
EMS_PAGES       equ 3
EMS_TEXT_AT     equ 0x3F00              ; in page 0, running into page 1
STAGING         equ 0x8000              ; 16 KB, in this program's segment
EMS_MAP         equ 0xC000

%macro SECRET 1
  %strlen len %1
  %assign i 1
  %rep len
    %substr c %1 i
    db c ^ KEY
    %assign i i + 1
  %endrep
%endmacro

    jmp near start
; The first KB after the PSP, where the letter goes: no text around it.
    times 0x500 - 0x100 - ($ - $$) db 0xFF

start:
    mov ah, 0x4A                        ; keep 64 KB
    mov bx, KEEP_PARAS
    int 0x21
    jc failed
    cld
    mov ax, 0x4300
    int 0x2F
    cmp al, 0x80
    jne failed
    push es
    mov ax, 0x4310
    int 0x2F
    mov [xms], bx
    mov [xms + 2], es
    pop es
    mov ah, 0x40
    int 0x67
    test ah, ah
    jnz failed
    mov ah, 0x41
    int 0x67
    test ah, ah
    jnz failed
    mov [frame], bx

    ; The option, as the first word of the command line.
    mov si, 0x81
    movzx cx, byte [0x80]
.blank:
    jcxz lose
    lodsb
    dec cx
    cmp al, ' '
    je .blank
    cmp al, 9
    je .blank
    cmp al, '/'
    jne lose
    jcxz lose
    lodsb
    and al, 0xDF
    cmp al, 'S'
    je state
    cmp al, 'D'
    jne lose
    mov byte [dump], 1

lose:
    mov si, text_psp
    call print
    xor eax, eax
    mov ax, cs
    mov cx, 4
    call print_hex
    mov si, text_blank
    call print
    movzx eax, word [0x2C]
    call print_hex
    call print_crlf

    ; XMS: the text at the start of a block, moved in from the staging buffer.
    mov ah, 0x09
    mov dx, XMS_TEXT_KB
    call far [xms]
    cmp ax, 1
    jne failed
    mov [xms_text], dx
    mov ah, 0x09
    mov dx, XMS_OTHER_KB
    call far [xms]
    cmp ax, 1
    jne failed
    mov [xms_other], dx
    mov di, STAGING
    mov cx, XMS_TEXT_KB * 1024
    xor al, al
    rep stosb
    mov di, STAGING
    mov si, xms_text_secret
    mov cx, xms_length
    call reveal
    mov dx, [xms_text]
    mov dword [move_length], XMS_TEXT_KB * 1024
    call move_to_xms
    mov di, STAGING
    mov cx, XMS_TEXT_KB * 1024
    mov al, 0xFF
    rep stosb
    mov dx, [xms_other]
    mov dword [move_length], XMS_OTHER_KB * 1024
    call move_to_xms
    mov di, STAGING
    mov cx, XMS_TEXT_KB * 1024
    xor al, al
    rep stosb

    mov ah, 0x0C                        ; left locked
    mov dx, [xms_text]
    call far [xms]
    cmp ax, 1
    jne failed
    mov ax, [xms_text]
    mov cx, XMS_TEXT_KB
    mov si, 1
    call print_block
    mov ah, 0x0C
    mov dx, [xms_other]
    call far [xms]
    cmp ax, 1
    jne failed
    push dx
    push bx
    mov ah, 0x0D
    mov dx, [xms_other]
    call far [xms]
    cmp ax, 1
    pop bx
    pop dx
    jne failed
    mov ax, [xms_other]
    mov cx, XMS_OTHER_KB
    xor si, si
    call print_block

    ; EMS: three pages, the text across the first two, the mapping put back.
    mov ah, 0x43
    mov bx, EMS_PAGES
    int 0x67
    test ah, ah
    jnz failed
    mov [ems_handle], dx
    mov ax, 0x4E00
    mov di, EMS_MAP
    int 0x67
    test ah, ah
    jnz failed
    xor bx, bx
.page:
    push bx
    mov ax, 0x4400
    mov dx, [ems_handle]
    int 0x67
    pop bx
    test ah, ah
    jnz failed
    push es
    mov es, [frame]
    xor di, di
    mov cx, 0x4000
    xor al, al
    rep stosb
    pop es
    inc bx
    cmp bx, EMS_PAGES
    jb .page
    ; Pages 0 and 1 side by side in the frame.
    mov ax, 0x4400
    xor bx, bx
    mov dx, [ems_handle]
    int 0x67
    test ah, ah
    jnz failed
    mov ax, 0x4401
    mov bx, 1
    mov dx, [ems_handle]
    int 0x67
    test ah, ah
    jnz failed
    push es
    mov es, [frame]
    mov di, EMS_TEXT_AT - 64
    mov cx, 64
    mov al, 0xFF
    rep stosb
    mov si, ems_text_secret
    mov cx, ems_length
    call reveal
    pop es
    mov ax, 0x4E01
    mov si, EMS_MAP
    int 0x67
    test ah, ah
    jnz failed
    mov si, text_ems
    call print
    movzx eax, word [ems_handle]
    mov cx, 2
    call print_hex
    mov si, text_blank
    call print
    mov eax, EMS_PAGES
    call print_decimal
    call print_crlf
    ; The free memory left: in a pool shared by both drivers each answer
    ; counts the same bytes.
    mov ah, 0x08
    call far [xms]
    mov si, text_xms_free
    call print
    movzx eax, dx
    call print_decimal
    call print_crlf
    mov ah, 0x42
    int 0x67
    mov si, text_ems_free
    call print
    movzx eax, bx
    call print_decimal
    call print_crlf
    call print_state

    ; Conventional memory, last: a block from the top with the note, freed.
    mov ax, 0x5800
    int 0x21
    mov [strategy], ax
    mov ax, 0x5801
    mov bx, 2                           ; last fit
    int 0x21
    mov ah, 0x48
    mov bx, CONV_PARAS
    int 0x21
    pushf
    push ax
    mov ax, 0x5801
    mov bx, [strategy]
    int 0x21
    pop ax
    popf
    jc failed
    mov [conv_segment], ax
    push es
    mov es, ax
    xor di, di
    mov cx, CONV_PARAS * 16
    mov al, 0xFF
    rep stosb
    mov di, 64
    mov si, note_secret
    mov cx, note_length
    call reveal
    mov ah, 0x49                        ; ES = the block
    int 0x21
    pop es
    jc failed
    ; The letter just past the PSP, the report 24 KB above it, among bytes
    ; of 0xFF up to the stack (the staging buffer's zeros among them).
    mov di, program_end
    mov cx, FRAME_END - program_end
    mov al, 0xFF
    rep stosb
    mov di, LETTER_AT
    mov si, letter_secret
    mov cx, letter_length
    call reveal
    mov di, REPORT_AT
    mov si, report_secret
    mov cx, report_length
    call reveal
    movzx eax, word [conv_segment]
    shl eax, 4
    add eax, 64
    mov si, text_note
    call print_low
    mov ax, cs
    shl eax, 16
    shr eax, 12                         ; the PSP's linear address
    push eax
    add eax, LETTER_AT
    mov si, text_letter
    call print_low
    pop eax
    push eax
    add eax, REPORT_AT
    mov si, text_report
    call print_low
    pop eax
    add eax, 0x81
    mov si, text_tail
    call print_low
    cmp byte [dump], 0
    jne dump_memory
    mov ax, 0x4C00
    int 0x21

; print_low: "LOW", EAX as a linear address, the name at SI.
print_low:
    push si
    mov si, text_low
    call print
    mov cx, 5
    call print_hex
    mov si, text_blank
    call print
    pop si
    call print
    call print_crlf
    ret

; Conventional memory as this program leaves it, to LOSTMEM.BIN, 32 KB at a
; time; then the program ends. From the file's creation on nothing in memory
; changes but what DOS itself keeps there: the loop runs in registers, and
; its calls on a stack at the top of the program's own environment block,
; where a program DOS loads next gets its environment or its PSP, so that
; the pushes of those calls fall in memory the next load writes anyway.
dump_memory:
    mov ax, [0x2C]
    dec ax
    mov es, ax
    mov bx, [es:3]
    shl bx, 4
    inc ax
    cli
    mov ss, ax
    mov sp, bx
    sti
    push ds
    pop es
    mov ax, 0x40
    mov es, ax
    mov di, [es:0x13]
    shl di, 6                           ; the end, KB to paragraphs
    push ds
    pop es
    mov ah, 0x3C
    xor cx, cx
    mov dx, name_dump
    int 0x21
    jc failed
    mov bx, ax
    xor bp, bp                          ; the segment written next
.chunk:
    mov ax, di
    sub ax, bp
    jbe .close
    cmp ax, 0x800
    jbe .length
    mov ax, 0x800
.length:
    mov cx, ax
    shl cx, 4
    xor dx, dx
    mov ah, 0x40
    mov ds, bp
    int 0x21
    push cs
    pop ds
    jc failed
    cmp ax, cx
    jne failed
    add bp, 0x800
    jmp .chunk
.close:
    mov ah, 0x3E
    int 0x21
    jc failed
    mov ax, 0x4C00
    int 0x21

; The state a capture leaves as it found it.
state:
    call print_state
    mov ah, 0x48
    mov bx, 0xFFFF
    int 0x21
    mov si, text_state_conv
    call print
    movzx eax, bx
    mov cx, 4
    call print_hex
    call print_crlf
    mov ax, 0x4C00
    int 0x21

; print_state: the drivers' state, four lines.
print_state:
    mov ah, 0x08
    call far [xms]
    push dx
    push ax
    mov si, text_state_xms
    call print
    pop ax
    movzx eax, ax
    call print_decimal
    mov si, text_blank
    call print
    pop ax
    movzx eax, ax
    call print_decimal
    mov ah, 0x07
    call far [xms]
    mov si, text_state_a20
    call print
    movzx eax, ax
    call print_decimal
    call print_crlf
    mov ah, 0x42
    int 0x67
    push dx
    push bx
    mov si, text_state_ems
    call print
    pop ax
    movzx eax, ax
    call print_decimal
    mov si, text_blank
    call print
    pop ax
    movzx eax, ax
    call print_decimal
    call print_crlf
    mov ah, 0x4D
    mov di, EMS_MAP
    int 0x67
    mov si, text_state_handles
    call print
    mov cx, bx
    shl cx, 2
    mov si, EMS_MAP
    call print_bytes
    mov ax, 0x4E03
    int 0x67
    movzx cx, al
    mov ax, 0x4E00
    mov di, EMS_MAP
    push cx
    int 0x67
    pop cx
    mov si, text_state_map
    call print
    mov si, EMS_MAP
    call print_bytes
    ret

failed:
    push cs
    pop ds
    mov si, text_failed
    call print
    mov ax, 0x4C01
    int 0x21

; reveal: CX bytes at SI, decoded, to ES:DI.
reveal:
    lodsb
    xor al, KEY
    stosb
    loop reveal
    ret

; move_to_xms: the staging buffer to offset 0 of handle DX, move_length bytes.
move_to_xms:
    mov word [move_source_handle], 0
    mov word [move_source], STAGING
    mov [move_source + 2], cs
    mov [move_dest_handle], dx
    mov dword [move_dest], 0
    mov si, move_length
    mov ah, 0x0B
    call far [xms]
    cmp ax, 1
    jne failed
    ret

; print_block: AX = handle, CX = KB, SI = lock count left, DX:BX = address.
print_block:
    push si
    push cx
    push dx
    push bx
    push ax
    mov si, text_xms
    call print
    pop ax
    movzx eax, ax
    mov cx, 4
    call print_hex
    mov si, text_blank
    call print
    pop bx
    pop dx
    mov ax, dx
    shl eax, 16
    mov ax, bx
    mov cx, 8
    call print_hex
    mov si, text_blank
    call print
    pop cx
    movzx eax, cx
    call print_decimal
    mov si, text_blank
    call print
    pop si
    movzx eax, si
    call print_decimal
    call print_crlf
    ret

; print_bytes: CX bytes at SI in hexadecimal, then the line's end.
print_bytes:
    jcxz .done
    push cx
    movzx eax, byte [si]
    mov cx, 2
    call print_hex
    pop cx
    inc si
    loop print_bytes
.done:
    call print_crlf
    ret

%include "print.inc"

text_psp            db "PSP ", 0
text_low            db "LOW ", 0
text_letter         db "letter", 0
text_report         db "report", 0
text_note           db "note", 0
text_tail           db "tail", 0
name_dump           db "LOSTMEM.BIN", 0
text_xms            db "XMS ", 0
text_xms_free       db "XMSFREE ", 0
text_ems            db "EMS ", 0
text_ems_free       db "EMSFREE ", 0
text_blank          db " ", 0
text_state_xms      db "XMS free ", 0
text_state_a20      db " A20 ", 0
text_state_ems      db "EMS free ", 0
text_state_handles  db "EMS handles ", 0
text_state_map      db "EMS map ", 0
text_state_conv     db "conventional largest ", 0
text_failed         db "LOSETEXT: a driver is missing or a call failed", 13, 10, 0

letter_secret:
    SECRET "Dear Agnes, the garden is white with frost this morning and I saw the blue heron over the mill pond again, standing quite still by the reeds. Your father sends his love and asks whether you will come home for the harvest supper."
    db 13 ^ KEY, 10 ^ KEY
letter_length equ $ - letter_secret
report_secret:
    SECRET "Report of the water bailiff, third quarter: the sluice gates were greased in August, the eel traps are sound, and the blue heron over the mill pond has taken most of the young trout again."
    db 13 ^ KEY, 10 ^ KEY
report_length equ $ - report_secret
note_secret:
    SECRET "Note to self: ask the miller about the blue heron over the mill pond, buy lamp oil and string, and post the letter to Agnes before Thursday."
    db 13 ^ KEY, 10 ^ KEY
note_length equ $ - note_secret
xms_text_secret:
    SECRET "Chapter four. When the miller woke he saw the blue heron over the mill pond and knew that the long dry summer had broken at last, for the bird came only with the rain."
    db 13 ^ KEY, 10 ^ KEY
xms_length equ $ - xms_text_secret
ems_text_secret:
    SECRET "Notes for the parish newsletter: a reader reports the blue heron over the mill pond each evening this week, and the footpath by the weir is closed until the bridge is mended. Volunteers for the spring fair should give their names to the vicar before Easter, and cakes may be left at the school on the Friday morning."
    db 13 ^ KEY, 10 ^ KEY
ems_length equ $ - ems_text_secret

align 4
xms                 dd 0
move_length         dd 0
move_source_handle  dw 0
move_source         dd 0
move_dest_handle    dw 0
move_dest           dd 0
frame               dw 0
strategy            dw 0
conv_segment        dw 0
dump                db 0
xms_text            dw 0
xms_other           dw 0
ems_handle          dw 0

program_end:
; The program ends below the report (a negative count is an error).
times -(($ - $$) + 0x100 > REPORT_AT) db 0
