; LOSETEXT: a DOS program that loses known texts the way a crashed editor
; would, for testing a capture of the machine:
;   - one in conventional memory it allocates high (last fit) and frees,
;     framed by bytes that are no text;
;   - one at the start of a 16 KB XMS block it never frees and leaves locked
;     once, the rest of the block zeros; a second block of 4 KB holds no text
;     and is left unlocked;
;   - one in a 3-page EMS handle it never deallocates, crossing from page 0
;     into page 1, framed in front, zeros behind.
; It prints what the drivers told it, a line each:
;   CONV ssss pppp            segment and paragraphs of the freed block
;   XMS hhhh aaaaaaaa k l     handle, locked address, size KB, lock count
;   XMSFREE k                 the XMS free memory left, in KB
;   EMS hh p                  handle, pages
;   EMSFREE p                 the EMS pages left free
; With /S it changes nothing and prints the state a capture must leave as it
; found it: the XMS free memory and A20, the EMS free pages, handles and
; mapping, and the largest free conventional block.
; The texts are held XOR 5Ah in the program, so that its own image in memory
; does not hold them; the staging buffer is cleared after use.
; Exit code 0, or 1 when a driver is missing or a call fails.

cpu 386
bits 16
org 0x100

KEY             equ 0x5A
CONV_PARAS      equ 64                  ; 1 KB
XMS_TEXT_KB     equ 16
XMS_OTHER_KB    equ 4
EMS_PAGES       equ 3
EMS_TEXT_AT     equ 0x3F00              ; in page 0, running into page 1
STAGING         equ 0x4000              ; 16 KB, in this program's segment
EMS_MAP         equ 0x8000

%macro SECRET 1
  %strlen len %1
  %assign i 1
  %rep len
    %substr c %1 i
    db c ^ KEY
    %assign i i + 1
  %endrep
%endmacro

start:
    mov ah, 0x4A                        ; keep 64 KB
    mov bx, 0x1000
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

    ; /S anywhere on the command line: the state only.
    mov si, 0x81
    movzx cx, byte [0x80]
.argument:
    jcxz lose
    lodsb
    and al, 0xDF
    cmp al, 'S'
    je state
    loop .argument

lose:
    ; Conventional memory: a block from the top, the text, freed.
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
    mov si, conv_text
    mov cx, conv_length
    call reveal
    mov ah, 0x49                        ; ES = the block
    int 0x21
    pop es
    jc failed
    mov si, text_conv
    call print
    movzx eax, word [conv_segment]
    mov cx, 4
    call print_hex
    mov si, text_blank
    call print
    mov eax, CONV_PARAS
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
    mov ax, 0x4C00
    int 0x21

; The state a capture leaves as it found it.
state:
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

text_conv           db "CONV ", 0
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

conv_text:
    SECRET "Dear Agnes, the garden is white with frost this morning and I saw the blue heron over the mill pond again, standing quite still by the reeds. Your father sends his love and asks whether you will come home for the harvest supper."
    db 13 ^ KEY, 10 ^ KEY
conv_length equ $ - conv_text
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
xms_text            dw 0
xms_other           dw 0
ems_handle          dw 0

times (STAGING - 0x100 - ($ - $$)) >>> 63 db 0
