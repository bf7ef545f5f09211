; PILKCAP: captures a DOS machine for PILK. Run at the DOS prompt, it writes
; into the current directory
;   MEMORY.BIN   the machine's memory as a raw image, byte k at linear
;                address k: the first megabyte as the CPU reads it, all
;                extended memory through the BIOS block move (INT 15h
;                AH=87h), then the pages of every EMS handle and the free
;                EMS pages, 16 KB each, copied out through the EMS driver;
;   MACHINE.JSN  a machine snapshot (format 2, docs/machine-snapshots.md):
;                the BIOS memory size, the A20 line, every XMS block as the
;                driver answers for it, the XMS driver's free memory, the EMS
;                handles and free pages as their places in MEMORY.BIN, and
;                the memory this program itself lay in while it read.
; The free memory is learnt by taking it: the largest free XMS block is
; allocated and locked until none is left, then the free EMS pages still free
; are allocated; everything is given back before the snapshot is written.
; Where one pool serves both drivers, the XMS driver takes it all first, so
; each free byte is described once.
;
; DOS loads only the loader the DOS programs share (loader.inc): an MZ
; executable of one page that asks for no memory beyond it (minimum and
; maximum allocation 0), so that DOS gives it the largest free block and
; loads it at the top of that block; below it DOS writes only the
; environment copy, the PSP and their control blocks over the memory a
; program has just freed. The loader puts this program into a free upper
; memory block when there is one, and else just below itself. The buffers
; and the stack lie in the program's image, and no block is resized (a
; resize would write a control block into the freed memory). Loaded with LH
; where DOS loads it into upper memory, it writes nothing into conventional
; memory.
;
; Exit codes: 0 the capture is complete; 1 it did not start (no 386, a
; capture already here, more handles or pieces than the tables hold, an
; image over 4 GB); 2 a file could not be created, written or renamed (a
; full disk); 3 an XMS driver call failed; 4 an EMS driver call failed; 5 the
; BIOS block move failed; 6 Ctrl+C or Ctrl+Break. With any code but 0 no
; MEMORY.BIN or MACHINE.JSN of this run is left behind, and the memory it
; held is given back.

cpu 386
bits 16

; The image, 24 KB, addressed from offset 0 of its own segment (CS, DS, ES
; and SS alike): code and data up to CODE_LIMIT, then the tables, the
; block-move buffer and the stack, which the file holds as zeros.
CODE_LIMIT      equ 0x1800
XMS_BLOCKS      equ 0x1800          ; handle w, address d, size KB w, locks b, pad b
XMS_BLOCK_SIZE  equ 10
MAX_BLOCKS      equ 512
FREE_PIECES     equ 0x2C00          ; handle w, address d, size KB w, locked b, pad b
FREE_PIECE_SIZE equ 10
MAX_PIECES      equ 64
EMS_LIST        equ 0x2E80          ; handle w, pages w (the driver's AH=4Dh table)
MAX_EMS_HANDLES equ 256
EMS_MAP         equ 0x3280          ; the mapping context, saved by AH=4Eh
OUT_BUFFER      equ 0x3380
OUT_SIZE        equ 0x400
GDT             equ 0x3780          ; INT 15h AH=87h descriptor table, 48 bytes
E820_BUFFER     equ 0x37B0
TABLES_END      equ 0x3800
MOVE_BUFFER     equ 0x3800
MOVE_SIZE       equ 0x2000
STACK_TOP       equ 0x6000
IMAGE_SIZE      equ STACK_TOP

%define PROGRAM_NAME "PILKCAP"
IMAGE_FILE_BYTES equ file_image_end - start
IMAGE_PARAGRAPHS equ IMAGE_SIZE / 16
IMAGE_SP        equ STACK_TOP
IMAGE_IP        equ start
%include "loader.inc"

%include "require_386.inc"

cpu 386
section image progbits follows=loader align=16 vstart=0

EMS_PAGE        equ 16384

%macro CHECK_BREAK 0
    cmp byte [interrupted], 0
    jne fail_break
%endmacro

start:
    ; The loader starts it with DS and ES at its PSP, DX at the loader.
    mov [cs:psp_segment], ds
    mov [cs:loader_segment], dx
    push cs
    pop ds
    push cs
    pop es
    call require_386
    cld
    mov di, CODE_LIMIT
    mov cx, TABLES_END - CODE_LIMIT
    xor al, al
    rep stosb
    call note_footprint
    ; Ctrl+C only sets a flag (the loops stop cleanly); a critical disk error
    ; fails the call, which is then reported. DOS puts both back at exit.
    mov ax, 0x2523
    mov dx, on_break
    int 0x21
    mov ax, 0x2524
    mov dx, on_critical_error
    int 0x21

    mov si, text_banner
    call print

    ; A capture already here is never overwritten.
    mov dx, name_memory
    call file_exists
    jnc fail_exists
    mov dx, name_machine
    call file_exists
    jnc fail_exists

    push es
    mov ax, 0x40
    mov es, ax
    mov ax, [es:0x13]
    pop es
    mov [bios_kb], ax

    call detect_xms
    call detect_ems
    call detect_a20
    call detect_memory_end
    call census_xms_blocks
    call take_xms_free
    call census_ems
    call take_ems_free
    call place_image
    call write_image
    call give_back
    cmp byte [give_back_failed], 0
    jne fail_give_back
    call write_snapshot
    call print_summary
    mov ax, 0x4C00
    int 0x21

; ---------------------------------------------------------------- start-up

require_386:
    REQUIRE_386 .old
    ret
.old:
    mov si, text_no386
    call print
    mov ax, 0x4C01
    int 0x21

on_break:
    mov byte [cs:interrupted], 1
    iret

on_critical_error:
    mov al, 3                       ; fail the call
    iret

; file_exists: DX -> name; CF clear when it exists.
file_exists:
    mov ax, 0x4300
    int 0x21
    ret

; Where DOS and the loader put this program, recorded in the snapshot as
; linear ranges [from, end): the environment copy and the PSP, each with its
; control block in front of it, the loader at the top of the PSP's block,
; and the program: below the loader in the same block, or in an upper
; memory block of its own with that block's control block. A free control
; block right behind the environment or the upper memory block is DOS's
; too: it split a free block for it. An environment without a control
; block of this program's (none, or one that is not a DOS block) is left
; out.
note_footprint:
    push es
    movzx eax, word [psp_segment]
    dec ax
    shl eax, 4
    mov [footprint_psp], eax
    add eax, 16 + 256
    mov [footprint_psp + 4], eax
    movzx eax, word [loader_segment]
    shl eax, 4
    mov [footprint_loader], eax
    add eax, LOADER_BYTES
    mov [footprint_loader + 4], eax
    mov es, [psp_segment]
    mov ax, [es:0x2C]
    test ax, ax
    jz .image
    dec ax
    mov es, ax
    call is_block
    jne .image
    mov bx, [psp_segment]
    cmp [es:1], bx
    jne .image
    call block_range
    mov [footprint_environment], eax
    mov [footprint_environment + 4], edx
.image:
    mov ax, cs
    add ax, IMAGE_PARAGRAPHS
    cmp ax, [loader_segment]
    je .below_loader
    mov ax, cs
    dec ax
    mov es, ax
    call block_range
    jmp .program
.below_loader:
    xor eax, eax
    mov ax, cs
    shl eax, 4
    mov edx, eax
    add edx, IMAGE_SIZE
.program:
    mov [footprint_image], eax
    mov [footprint_image + 4], edx
    pop es
    ret

; block_range: ES = a control block; EAX, EDX = the linear range of the
; block with it, and with a free control block right behind it.
block_range:
    push es
    xor eax, eax
    mov ax, es
    shl eax, 4
    movzx edx, word [es:3]
    inc edx
    shl edx, 4
    add edx, eax
    mov bx, es
    add bx, [es:3]
    inc bx
    mov es, bx
    call is_block
    jne .done
    cmp word [es:1], 0
    jne .done
    add edx, 16
.done:
    pop es
    ret

; is_block: ZF set when ES:0 holds a control block's type, M or Z.
is_block:
    cmp byte [es:0], 'M'
    je .done
    cmp byte [es:0], 'Z'
.done:
    ret

; ----------------------------------------------------------------- drivers

detect_xms:
    mov ax, 0x4300
    int 0x2F
    cmp al, 0x80
    jne .none
    push es
    mov ax, 0x4310
    int 0x2F
    mov [xms_entry], bx
    mov [xms_entry + 2], es
    pop es
    mov byte [xms_present], 1
    mov ah, 0x00
    call far [xms_entry]
    mov [xms_version], ax
.none:
    ret

; xms_call: calls the driver with AH and the other registers as set; jumps
; to the failure when it does not answer AX=1.
xms_call:
    mov [failed_function], ah
    call far [xms_entry]
    cmp ax, 1
    jne .failed
    ret
.failed:
    mov [failed_code], bl
    jmp fail_xms

; ems_call: INT 67h with AH and the other registers as set; jumps to the
; failure unless AH=0 comes back.
ems_call:
    mov [failed_function], ah
    int 0x67
    test ah, ah
    jnz .failed
    ret
.failed:
    mov [failed_code], ah
    jmp fail_ems

; The EMS driver is there when the INT 67h vector's segment holds a device
; header named EMMXXXX0; its header segment is that segment.
detect_ems:
    push es
    xor ax, ax
    mov es, ax
    mov ax, [es:0x67 * 4 + 2]
    mov [ems_header], ax
    mov es, ax
    mov si, ems_device_name
    mov di, 10
    mov cx, 8
    repe cmpsb
    pop es
    jne .none
    mov byte [ems_present], 1
    mov ah, 0x40                    ; status
    call ems_call
    mov ah, 0x41                    ; page frame
    call ems_call
    mov [ems_frame], bx
    mov ax, 0x4E03                  ; size of the mapping context
    call ems_call
    mov [ems_map_size], al
    mov ax, 0x4E00                  ; save the mapping context
    mov di, EMS_MAP
    call ems_call
    mov byte [ems_map_saved], 1
.none:
    ret

; The A20 line as the XMS driver reports it, or else by the wrap: with A20
; off, FFFF:0010 and up reads the bytes at 0000:0000 and up.
detect_a20:
    cmp byte [xms_present], 0
    je .wrap
    mov ah, 0x07
    call far [xms_entry]
    cmp ax, 1
    je .on
    test bl, bl
    jnz .wrap                       ; the driver cannot tell
    ret
.wrap:
    cli
    push ds
    push es
    xor ax, ax
    mov ds, ax
    dec ax
    mov es, ax
    mov si, 0x7DFE
    mov ax, [si]
    cmp ax, [es:si + 0x10]
    jne .wrap_on                    ; different bytes: no wrap
    not word [si]                   ; the same: see whether the other follows
    mov bx, [es:si + 0x10]
    not word [si]
    cmp ax, bx
    jne .wrap_off                   ; it followed: the same byte, wrapped
.wrap_on:
    pop es
    pop ds
    sti
.on:
    mov byte [a20_on], 1
    ret
.wrap_off:
    pop es
    pop ds
    sti
    ret

; raise_end: EAX, a memory end some source reports; the highest one wins.
raise_end:
    cmp eax, [memory_end]
    jbe .keep
    mov [memory_end], eax
.keep:
    ret

; The end of physical memory: the highest answer of the CMOS, INT 15h
; AH=88h, E801h, E820h and the XMS driver's function 88h (an XMS driver
; makes INT 15h AH=88h answer 0, and not every BIOS knows E801h or E820h).
detect_memory_end:
    mov dword [memory_end], 0x100000
    cli
    mov al, 0x31
    out 0x70, al
    in al, 0x71
    mov ah, al
    mov al, 0x30
    out 0x70, al
    in al, 0x71
    sti
    movzx eax, ax
    shl eax, 10
    add eax, 0x100000
    call raise_end

    mov ah, 0x88
    clc
    int 0x15
    jc .no88
    movzx eax, ax
    shl eax, 10
    add eax, 0x100000
    call raise_end
.no88:
    mov ax, 0xE801
    xor bx, bx
    xor cx, cx
    xor dx, dx
    clc
    int 0x15
    jc .no801
    mov si, cx
    or si, dx
    jz .e801_ax                     ; some BIOSes answer in AX/BX only
    mov ax, cx
    mov bx, dx
.e801_ax:
    push bx
    movzx eax, ax
    shl eax, 10
    add eax, 0x100000
    call raise_end
    pop bx
    movzx eax, bx
    test eax, eax
    jz .no801
    cmp eax, 0xFEFF                 ; 16 MB + 64 KB each, below 4 GB
    jbe .e801_high
    mov eax, 0xFEFF
.e801_high:
    shl eax, 16
    add eax, 0x1000000
    call raise_end
.no801:
    xor ebx, ebx
    mov byte [e820_rounds], 0
.e820:
    push es
    mov eax, 0xE820
    mov edx, 0x534D4150             ; 'SMAP'
    mov ecx, 24
    mov di, E820_BUFFER
    clc
    int 0x15
    pop es
    jc .no820
    cmp eax, 0x534D4150
    jne .no820
    cmp dword [E820_BUFFER + 16], 1 ; usable RAM
    jne .e820_next
    cmp dword [E820_BUFFER + 4], 0
    jne .e820_next                  ; above 4 GB
    mov eax, [E820_BUFFER]
    add eax, [E820_BUFFER + 8]
    jc .e820_top
    cmp dword [E820_BUFFER + 12], 0
    je .e820_end
.e820_top:
    mov eax, 0xFFFFFC00
.e820_end:
    push ebx
    call raise_end
    pop ebx
.e820_next:
    inc byte [e820_rounds]
    cmp byte [e820_rounds], 64
    jae .no820
    test ebx, ebx
    jnz .e820
.no820:
    cmp byte [xms_present], 0
    je .rounded
    cmp word [xms_version], 0x0300
    jb .rounded
    mov ah, 0x88
    mov bl, 0
    call far [xms_entry]
    test bl, bl
    jnz .rounded
    mov eax, ecx
    add eax, 1
    jnc .xms_end
    mov eax, 0xFFFFFC00
.xms_end:
    call raise_end
.rounded:
    ; Whole KB, below 4 GB.
    mov eax, [memory_end]
    cmp eax, 0xFFFFFC00
    jbe .kb
    mov eax, 0xFFFFFC00
.kb:
    and eax, 0xFFFFFC00
    mov [memory_end], eax
    ret

; Every XMS handle number is asked with function 0Eh; each block found is
; locked once to learn its address and unlocked again, so its lock count is
; as it was.
census_xms_blocks:
    cmp byte [xms_present], 0
    je .done
    mov word [probe_handle], 1
.probe:
    test byte [probe_handle], 0xFF
    jnz .ask
    CHECK_BREAK
.ask:
    mov ah, 0x0E
    mov dx, [probe_handle]
    call far [xms_entry]
    cmp ax, 1
    jne .next
    mov ax, [block_count]
    cmp ax, MAX_BLOCKS
    jae fail_blocks
    imul di, ax, XMS_BLOCK_SIZE
    add di, XMS_BLOCKS
    mov ax, [probe_handle]
    mov [di], ax
    mov [di + 6], dx
    mov [di + 8], bh
    inc word [block_count]
.next:
    inc word [probe_handle]
    jnz .probe

    xor cx, cx
.address:
    cmp cx, [block_count]
    jae .done
    imul si, cx, XMS_BLOCK_SIZE
    add si, XMS_BLOCKS
    push cx
    push si
    mov ah, 0x0C
    mov dx, [si]
    mov [failed_function], ah
    call far [xms_entry]
    pop si
    cmp ax, 1
    jne .unlocked
    mov [si + 2], bx
    mov [si + 4], dx
    mov ah, 0x0D
    mov dx, [si]
    push si
    call xms_call
    pop si
    pop cx
    inc cx
    jmp .address
.unlocked:
    ; A block of 0 KB holds no byte: when the driver will not lock it, it
    ; is placed at the start of extended memory.
    pop cx
    cmp word [si + 6], 0
    jne .lock_failed
    mov dword [si + 2], 0x110000
    inc cx
    jmp .address
.lock_failed:
    mov [failed_code], bl
    jmp fail_xms
.done:
    ret

; xms_largest_free: EAX = the largest free block in KB (function 88h from
; XMS 3.0 on, which is not cut to 16 bits, else 08h).
xms_largest_free:
    cmp word [xms_version], 0x0300
    jb .old
    mov ah, 0x88
    mov bl, 0
    call far [xms_entry]
    test bl, bl
    jz .done
.old:
    mov ah, 0x08
    call far [xms_entry]
    movzx eax, ax
.done:
    ret

; The free XMS memory as the driver hands it out: its largest free block,
; allocated and locked for its address, until none is left.
take_xms_free:
    cmp byte [xms_present], 0
    je .done
.next:
    CHECK_BREAK
    call xms_largest_free
    test eax, eax
    jz .done
    cmp eax, 0xFFFF
    jbe .size
    mov eax, 0xFFFF
.size:
    mov bx, [piece_count]
    cmp bx, MAX_PIECES
    jae fail_pieces
    imul di, bx, FREE_PIECE_SIZE
    add di, FREE_PIECES
    mov [di + 6], ax
    mov dx, ax
    mov ah, 0x09
    push di
    call xms_call
    pop di
    mov [di], dx
    inc word [piece_count]          ; from now on it is given back at the end
    mov ah, 0x0C
    push di
    call xms_call
    pop di
    mov [di + 2], bx
    mov [di + 4], dx
    mov byte [di + 8], 1
    jmp .next
.done:
    mov ax, [piece_count]
    mov [pieces_taken], ax
    ret

; The EMS handles and their page counts (function 4Dh).
census_ems:
    cmp byte [ems_present], 0
    je .done
    mov ah, 0x4B
    call ems_call
    cmp bx, MAX_EMS_HANDLES
    ja fail_ems_handles
    mov ah, 0x4D
    mov di, EMS_LIST
    call ems_call
    cmp bx, MAX_EMS_HANDLES
    ja fail_ems_handles
    mov [ems_count], bx
.done:
    ret

; The free EMS pages that are still free once the XMS driver's free memory is
; held, allocated under one handle to be copied.
take_ems_free:
    cmp byte [ems_present], 0
    je .done
    CHECK_BREAK
    mov ah, 0x42
    call ems_call
    test bx, bx
    jz .done
    mov [ems_free_pages], bx
    mov ah, 0x43
    call ems_call
    mov [ems_free_handle], dx
    mov byte [ems_free_held], 1
.done:
    ret

; ------------------------------------------------------------------- image

; The image ends where the memory ends, or further where an XMS block or a
; free piece says so; the EMS pages follow it.
place_image:
    xor cx, cx
.blocks:
    cmp cx, [block_count]
    jae .pieces
    imul si, cx, XMS_BLOCK_SIZE
    add si, XMS_BLOCKS
    call raise_to_piece
    inc cx
    jmp .blocks
.pieces:
    xor cx, cx
.piece:
    cmp cx, [piece_count]
    jae .ems
    imul si, cx, FREE_PIECE_SIZE
    add si, FREE_PIECES
    call raise_to_piece
    inc cx
    jmp .piece
.ems:
    xor cx, cx
    xor eax, eax
.count:
    cmp cx, [ems_count]
    jae .counted
    mov si, cx
    shl si, 2
    movzx edx, word [EMS_LIST + si + 2]
    add eax, edx
    inc cx
    jmp .count
.counted:
    movzx edx, word [ems_free_pages]
    add eax, edx
    mov [ems_total_pages], eax
    mov ebx, EMS_PAGE
    mul ebx
    add eax, [memory_end]
    adc edx, 0
    jnz fail_too_large
    mov [image_end], eax
    ret

; raise_to_piece: SI -> a table entry (address at +2, KB at +6).
raise_to_piece:
    movzx eax, word [si + 6]
    shl eax, 10
    add eax, [si + 2]
    jc fail_too_large
    add eax, 1023
    jc fail_too_large
    and eax, 0xFFFFFC00
    jmp raise_end

; write_out: BX = file, DS:DX -> bytes, CX = count; a short write is a full
; disk.
write_out:
    mov ah, 0x40
    int 0x21
    jc .failed
    cmp ax, cx
    jne .full
    ret
.failed:
    mov [cs:failed_code], al
    push cs
    pop ds
    jmp fail_write
.full:
    push cs
    pop ds
    jmp fail_full

write_image:
    mov ah, 0x5B                    ; create, never over a file
    xor cx, cx
    mov dx, name_memory
    int 0x21
    jc fail_create_memory
    mov [memory_file], ax
    mov byte [memory_created], 1
    mov byte [memory_open], 1

    ; The first megabyte as the CPU reads it.
    mov word [segment_cursor], 0
.low:
    CHECK_BREAK
    mov bx, [memory_file]
    mov cx, 0x8000
    xor dx, dx
    push ds
    mov ds, [segment_cursor]
    call write_out
    pop ds
    add word [segment_cursor], 0x800
    jnz .low

    ; Extended memory through the BIOS block move, 32 KB at a time.
    mov dword [copy_cursor], 0x100000
.extended:
    CHECK_BREAK
    mov eax, [memory_end]
    sub eax, [copy_cursor]
    jbe .ems
    cmp eax, MOVE_SIZE
    jbe .length
    mov eax, MOVE_SIZE
.length:
    mov cx, ax
    mov eax, [copy_cursor]
    call block_move
    mov bx, [memory_file]
    mov dx, MOVE_BUFFER
    call write_out
    movzx eax, cx
    add [copy_cursor], eax
    jmp .extended

    ; The EMS pages, handle by handle, then the free ones, each mapped into
    ; the first page of the frame and copied from there.
.ems:
    xor cx, cx
.handle:
    cmp cx, [ems_count]
    jae .free
    mov si, cx
    shl si, 2
    mov dx, [EMS_LIST + si]
    mov bx, [EMS_LIST + si + 2]
    push cx
    call copy_ems_handle
    pop cx
    inc cx
    jmp .handle
.free:
    cmp byte [ems_free_held], 0
    je .close
    mov dx, [ems_free_handle]
    mov bx, [ems_free_pages]
    call copy_ems_handle
.close:
    call restore_ems_map
    mov ah, 0x3E
    mov bx, [memory_file]
    int 0x21
    jc fail_write
    mov byte [memory_open], 0
    ret

; block_move: EAX = linear source, CX = bytes (even, at most MOVE_SIZE) into
; MOVE_BUFFER.
block_move:
    push cx
    mov [copy_source], eax
    mov word [GDT + 0x10], 0xFFFF
    mov [GDT + 0x12], ax
    shr eax, 16
    mov [GDT + 0x14], al
    mov byte [GDT + 0x15], 0x93
    mov byte [GDT + 0x16], 0
    mov [GDT + 0x17], ah
    xor eax, eax
    mov ax, cs
    shl eax, 4
    add eax, MOVE_BUFFER
    mov word [GDT + 0x18], 0xFFFF
    mov [GDT + 0x1A], ax
    shr eax, 16
    mov [GDT + 0x1C], al
    mov byte [GDT + 0x1D], 0x93
    mov byte [GDT + 0x1E], 0
    mov [GDT + 0x1F], ah
    shr cx, 1
    mov si, GDT
    mov ah, 0x87
    clc
    int 0x15
    pop cx
    jc .failed
    test ah, ah
    jnz .failed
    ret
.failed:
    mov [failed_code], ah
    jmp fail_move

; copy_ems_handle: DX = handle, BX = its pages.
copy_ems_handle:
    mov [copy_handle], dx
    mov [copy_pages], bx
    mov word [copy_page], 0
.page:
    mov ax, [copy_page]
    cmp ax, [copy_pages]
    jae .done
    CHECK_BREAK
    mov byte [ems_map_changed], 1
    mov bx, ax
    mov dx, [copy_handle]
    mov ax, 0x4400
    call ems_call
    mov bx, [memory_file]
    mov cx, EMS_PAGE
    xor dx, dx
    push ds
    mov ds, [ems_frame]
    call write_out
    pop ds
    inc word [copy_page]
    jmp .page
.done:
    ret

restore_ems_map:
    cmp byte [ems_map_changed], 0
    je .done
    mov byte [ems_map_changed], 0
    mov ax, 0x4E01
    mov si, EMS_MAP
    int 0x67
    test ah, ah
    jz .done
    mov byte [give_back_failed], 4
.done:
    ret

; give_back: unlocks and frees the free XMS memory held, deallocates the free
; EMS pages held, puts the EMS mapping back; anything that fails is noted in
; give_back_failed (3 XMS, 4 EMS). Safe to call twice.
give_back:
    call restore_ems_map
.piece:
    cmp word [piece_count], 0
    je .ems
    dec word [piece_count]
    imul si, [piece_count], FREE_PIECE_SIZE
    add si, FREE_PIECES
    cmp byte [si + 8], 0
    je .free
    mov byte [si + 8], 0
    mov ah, 0x0D
    mov dx, [si]
    push si
    call far [xms_entry]
    pop si
    cmp ax, 1
    je .free
    mov byte [give_back_failed], 3
.free:
    mov ah, 0x0A
    mov dx, [si]
    call far [xms_entry]
    cmp ax, 1
    je .piece
    mov byte [give_back_failed], 3
    jmp .piece
.ems:
    cmp byte [ems_free_held], 0
    je .done
    mov byte [ems_free_held], 0
    mov ah, 0x45
    mov dx, [ems_free_handle]
    int 0x67
    test ah, ah
    jz .done
    mov byte [give_back_failed], 4
.done:
    ret

; ---------------------------------------------------------------- snapshot

; emit: AL into the snapshot's buffer, written out when full.
emit:
    push bx
    mov bx, [out_length]
    mov [OUT_BUFFER + bx], al
    inc bx
    mov [out_length], bx
    pop bx
    cmp word [out_length], OUT_SIZE
    je flush
    ret

flush:
    push ax
    push bx
    push cx
    push dx
    mov bx, [snapshot_file]
    mov cx, [out_length]
    mov dx, OUT_BUFFER
    jcxz .empty
    call write_out
.empty:
    mov word [out_length], 0
    pop dx
    pop cx
    pop bx
    pop ax
    ret

; emit_text: SI -> zero-terminated text.
emit_text:
    push ax
    push si
.next:
    lodsb
    test al, al
    jz .done
    call emit
    jmp .next
.done:
    pop si
    pop ax
    ret

; emit_formatted: the number_text up to DI.
emit_formatted:
    push ax
    push si
    mov si, number_text
.next:
    cmp si, di
    jae .done
    lodsb
    call emit
    jmp .next
.done:
    pop si
    pop ax
    ret

; emit_hex: EAX as "0x" and CX digits, in quotes.
emit_hex:
    push di
    push ax
    mov al, '"'
    call emit
    mov al, '0'
    call emit
    mov al, 'x'
    call emit
    pop ax
    mov di, number_text
    call format_hex
    call emit_formatted
    mov al, '"'
    call emit
    pop di
    ret

; emit_decimal: EAX in decimal.
emit_decimal:
    push di
    mov di, number_text
    call format_decimal
    call emit_formatted
    pop di
    ret

; emit_key: SI -> text, then a decimal EAX.
emit_key_decimal:
    call emit_text
    jmp emit_decimal

; emit_list_gap: before list entry CX: a comma after the one before, then a
; new line and the indent at SI.
emit_list_gap:
    jcxz .first
    push ax
    mov al, ','
    call emit
    pop ax
.first:
    call emit_text
    ret

; emit_list_end: after a list of CX entries, the closing bracket (on its own
; line, indented by SI, when the list is not empty).
emit_list_end:
    jcxz .empty
    call emit_text
.empty:
    push ax
    mov al, ']'
    call emit
    pop ax
    ret

; emit_pages: a run of EBX pages from the image place EAX, as a list.
emit_pages:
    push ax
    mov al, '['
    call emit
    pop ax
    test ebx, ebx
    jz .close
    mov si, json_from
    call emit_text
    mov cx, 8
    call emit_hex
    mov si, json_count
    call emit_text
    push eax
    mov eax, ebx
    call emit_decimal
    pop eax
    mov si, json_run_end
    call emit_text
.close:
    push ax
    mov al, ']'
    call emit
    pop ax
    ret

; The snapshot goes to MACHINE.$$$ and is renamed to MACHINE.JSN once it is
; whole.
write_snapshot:
    mov ah, 0x3C
    xor cx, cx
    mov dx, name_temp
    int 0x21
    jc fail_create_snapshot
    mov [snapshot_file], ax
    mov byte [snapshot_open], 1
    mov byte [snapshot_created], 1

    mov si, json_head
    call emit_text
    movzx eax, word [bios_kb]
    call emit_decimal
    mov si, json_a20
    call emit_text
    mov si, json_false
    cmp byte [a20_on], 0
    je .a20
    mov si, json_true
.a20:
    call emit_text

    mov si, json_xms
    call emit_text
    cmp byte [xms_present], 0
    jne .xms
    mov si, json_null
    call emit_text
    jmp .ems
.xms:
    mov si, json_open
    call emit_text
    cmp dword [memory_end], 0x110000
    jbe .blocks
    mov si, json_extended
    call emit_text
    mov eax, 0x110000
    mov cx, 8
    call emit_hex
    mov si, json_extended_end
    call emit_text
    mov eax, [memory_end]
    call emit_hex
    mov si, json_extended_close
    call emit_text
.blocks:
    mov si, json_blocks
    call emit_text
    xor cx, cx
.block:
    cmp cx, [block_count]
    jae .blocks_end
    mov si, json_item
    call emit_list_gap
    imul bx, cx, XMS_BLOCK_SIZE
    add bx, XMS_BLOCKS
    push cx
    mov si, json_handle
    call emit_text
    movzx eax, word [bx]
    mov cx, 4
    call emit_hex
    mov si, json_address
    call emit_text
    mov eax, [bx + 2]
    mov cx, 8
    call emit_hex
    mov si, json_size
    movzx eax, word [bx + 6]
    call emit_key_decimal
    mov si, json_locks
    movzx eax, byte [bx + 8]
    call emit_key_decimal
    mov si, json_item_end
    call emit_text
    pop cx
    inc cx
    jmp .block
.blocks_end:
    mov si, json_list_close
    call emit_list_end
    mov si, json_free
    call emit_text
    ; The pieces were given back; their entries stay in the table.
    xor cx, cx
.piece:
    cmp cx, [pieces_taken]
    jae .pieces_end
    mov si, json_item
    call emit_list_gap
    imul bx, cx, FREE_PIECE_SIZE
    add bx, FREE_PIECES
    push cx
    mov si, json_address_first
    call emit_text
    mov eax, [bx + 2]
    mov cx, 8
    call emit_hex
    mov si, json_size
    movzx eax, word [bx + 6]
    call emit_key_decimal
    mov si, json_item_end
    call emit_text
    pop cx
    inc cx
    jmp .piece
.pieces_end:
    mov si, json_list_close
    call emit_list_end
    mov si, json_close
    call emit_text

.ems:
    mov si, json_ems
    call emit_text
    cmp byte [ems_present], 0
    jne .ems_driver
    mov si, json_null
    call emit_text
    jmp .end
.ems_driver:
    mov si, json_open
    call emit_text
    mov si, json_ems_header
    call emit_text
    movzx eax, word [ems_header]
    mov cx, 4
    call emit_hex
    mov si, json_handles
    call emit_text
    mov eax, [memory_end]
    mov [copy_cursor], eax
    xor cx, cx
.handle:
    cmp cx, [ems_count]
    jae .handles_end
    mov si, json_item
    call emit_list_gap
    push cx
    mov si, cx
    shl si, 2
    mov si, [EMS_LIST + si]
    mov [copy_handle], si
    mov si, json_handle
    call emit_text
    movzx eax, word [copy_handle]
    mov cx, 2
    call emit_hex
    mov si, json_pages
    call emit_text
    pop cx
    push cx
    mov si, cx
    shl si, 2
    movzx ebx, word [EMS_LIST + si + 2]
    mov eax, [copy_cursor]
    call emit_pages
    shl ebx, 14
    add [copy_cursor], ebx
    mov si, json_item_end
    call emit_text
    pop cx
    inc cx
    jmp .handle
.handles_end:
    mov si, json_list_close
    call emit_list_end
    mov si, json_free_pages
    call emit_text
    mov eax, [copy_cursor]
    movzx ebx, word [ems_free_pages]
    call emit_pages
    mov si, json_close
    call emit_text
.end:
    call emit_capture
    mov si, json_tail
    call emit_text
    call flush

    mov ah, 0x3E
    mov bx, [snapshot_file]
    int 0x21
    jc fail_write
    mov byte [snapshot_open], 0
    mov ah, 0x56
    mov dx, name_temp
    mov di, name_machine
    int 0x21
    jc fail_rename
    mov byte [snapshot_created], 0
    ret

; The capture's own entry: this program and the memory it lay in.
emit_capture:
    mov si, json_capture
    call emit_text
    xor cx, cx
    cmp dword [footprint_environment + 4], 0
    je .psp
    mov si, json_environment
    mov bx, footprint_environment
    call emit_range
    inc cx
.psp:
    mov si, json_psp
    mov bx, footprint_psp
    call emit_range
    inc cx
    mov si, json_loader
    mov bx, footprint_loader
    call emit_range
    inc cx
    mov si, json_image
    mov bx, footprint_image
    call emit_range
    mov si, json_capture_close
    jmp emit_text

; emit_range: a footprint entry, CX entries before it; SI -> its name, BX ->
; its from and end.
emit_range:
    push si
    mov si, json_item
    call emit_list_gap
    pop si
    push cx
    call emit_text
    mov si, json_from_key
    call emit_text
    mov eax, [bx]
    mov cx, 8
    call emit_hex
    mov si, json_end_key
    call emit_text
    mov eax, [bx + 4]
    call emit_hex
    mov si, json_item_end
    call emit_text
    pop cx
    ret

print_summary:
    mov si, text_wrote
    call print
    mov eax, [image_end]
    shr eax, 10
    call print_decimal
    mov si, text_kb_memory
    call print
    mov eax, [memory_end]
    mov cx, 8
    call print_hex
    mov si, text_then
    call print
    mov eax, [ems_total_pages]
    mov si, word_ems_page
    call print_count
    mov si, text_machine
    call print
    cmp byte [xms_present], 0
    je .no_xms
    mov si, text_xms
    call print
    movzx eax, word [block_count]
    mov si, word_block
    call print_count
    mov si, text_comma
    call print
    xor eax, eax
    xor cx, cx
.sum:
    cmp cx, [pieces_taken]
    jae .summed
    imul si, cx, FREE_PIECE_SIZE
    movzx edx, word [FREE_PIECES + si + 6]
    add eax, edx
    inc cx
    jmp .sum
.summed:
    call print_decimal
    mov si, text_kb_free
    call print
    movzx eax, word [pieces_taken]
    mov si, word_piece
    call print_count
    mov si, text_semicolon
    call print
    jmp .ems
.no_xms:
    mov si, text_no_xms
    call print
.ems:
    cmp byte [ems_present], 0
    je .no_ems
    mov si, text_ems
    call print
    movzx eax, word [ems_count]
    mov si, word_handle
    call print_count
    mov si, text_comma
    call print
    movzx eax, word [ems_free_pages]
    mov si, word_free_page
    call print_count
    call print_crlf
    ret
.no_ems:
    mov si, text_no_ems
    call print
    ret

; print_count: EAX and the word at SI, with an s unless EAX is 1.
print_count:
    call print_decimal
    push si
    mov si, text_blank
    call print
    pop si
    call print
    cmp eax, 1
    je .one
    mov si, text_s
    call print
.one:
    ret

; ---------------------------------------------------------------- failures

fail_exists:
    mov si, text_exists
    mov al, 1
    jmp fail
fail_blocks:
    mov si, text_blocks_full
    mov al, 1
    jmp fail
fail_pieces:
    mov si, text_pieces_full
    mov al, 1
    jmp fail
fail_ems_handles:
    mov si, text_ems_full
    mov al, 1
    jmp fail
fail_too_large:
    mov si, text_too_large
    mov al, 1
    jmp fail
fail_create_memory:
    mov si, text_create_memory
    mov al, 2
    jmp fail
fail_create_snapshot:
    mov si, text_create_snapshot
    mov al, 2
    jmp fail
fail_write:
    mov si, text_write
    mov al, 2
    jmp fail
fail_full:
    mov si, text_full
    mov al, 2
    jmp fail
fail_rename:
    mov si, text_rename
    mov al, 2
    jmp fail
fail_xms:
    mov si, text_xms_failed
    call print_driver_failure
    mov al, 3
    jmp fail_printed
fail_ems:
    mov si, text_ems_failed
    call print_driver_failure
    mov al, 4
    jmp fail_printed
fail_move:
    mov si, text_move_failed
    call print
    mov eax, [copy_source]
    mov cx, 8
    call print_hex
    mov si, text_error
    call print
    movzx eax, byte [failed_code]
    mov cx, 2
    call print_hex
    mov si, text_error_end
    call print
    mov al, 5
    jmp fail_printed
fail_break:
    mov si, text_break
    mov al, 6
    jmp fail
fail_give_back:
    mov al, [give_back_failed]      ; its message comes at the end
    jmp fail_printed

; print_driver_failure: SI -> which driver; the function and the error code.
print_driver_failure:
    call print
    movzx eax, byte [failed_function]
    mov cx, 2
    call print_hex
    mov si, text_error
    call print
    movzx eax, byte [failed_code]
    call print_hex
    mov si, text_error_end
    call print
    ret

; fail: SI -> the message, AL = exit code. Gives back what is held and
; removes what this run wrote.
fail:
    push cs
    pop ds
    push cs
    pop es
    call print
fail_printed:
    push cs
    pop ds
    push cs
    pop es
    mov [exit_code], al
    call give_back
    cmp byte [memory_open], 0
    je .memory_closed
    mov ah, 0x3E
    mov bx, [memory_file]
    int 0x21
.memory_closed:
    cmp byte [memory_created], 0
    je .snapshot
    mov ah, 0x41
    mov dx, name_memory
    int 0x21
.snapshot:
    cmp byte [snapshot_open], 0
    je .snapshot_closed
    mov ah, 0x3E
    mov bx, [snapshot_file]
    int 0x21
.snapshot_closed:
    cmp byte [snapshot_created], 0
    je .exit
    mov ah, 0x41
    mov dx, name_temp
    int 0x21
.exit:
    cmp byte [give_back_failed], 0
    je .quit
    mov si, text_give_back
    call print
.quit:
    mov si, text_nothing
    call print
    mov ah, 0x4C
    mov al, [exit_code]
    int 0x21

%include "print.inc"

; -------------------------------------------------------------------- data

text_banner          db "PILKCAP 1.2: capturing this machine's memory for PILK", 13, 10, 0
text_no386           db "PILKCAP: needs a 386 or later", 13, 10, 0
text_exists          db "PILKCAP: MEMORY.BIN or MACHINE.JSN is already here; move it away or run PILKCAP in another directory", 13, 10, 0
text_blocks_full     db "PILKCAP: more XMS blocks than PILKCAP can list", 13, 10, 0
text_pieces_full     db "PILKCAP: the free XMS memory lies in more pieces than PILKCAP can list", 13, 10, 0
text_ems_full        db "PILKCAP: more EMS handles than an EMS driver can have", 13, 10, 0
text_too_large       db "PILKCAP: the memory image would be larger than 4 GB", 13, 10, 0
text_create_memory   db "PILKCAP: cannot create MEMORY.BIN", 13, 10, 0
text_create_snapshot db "PILKCAP: cannot create MACHINE.$$$", 13, 10, 0
text_write           db "PILKCAP: cannot write to the disk", 13, 10, 0
text_full            db "PILKCAP: the disk is full", 13, 10, 0
text_rename          db "PILKCAP: cannot rename MACHINE.$$$ to MACHINE.JSN", 13, 10, 0
text_xms_failed      db "PILKCAP: the XMS driver failed function ", 0
text_ems_failed      db "PILKCAP: the EMS driver failed function ", 0
text_move_failed     db "PILKCAP: the BIOS block move (INT 15h AH=87h) failed at address ", 0
text_error           db "h (error ", 0
text_error_end       db "h)", 13, 10, 0
text_break           db "PILKCAP: interrupted", 13, 10, 0
text_give_back       db "PILKCAP: could not give back all the memory it held", 13, 10, 0
text_nothing         db "PILKCAP: no capture written", 13, 10, 0
text_wrote           db "MEMORY.BIN: ", 0
text_kb_memory       db " KB: memory up to 0x", 0
text_then            db ", then ", 0
text_machine         db 13, 10, "MACHINE.JSN: ", 0
text_xms             db "XMS ", 0
text_comma           db ", ", 0
text_semicolon       db "; ", 0
text_kb_free         db " KB free in ", 0
text_no_xms          db "no XMS driver; ", 0
text_ems             db "EMS ", 0
text_no_ems          db "no EMS driver", 13, 10, 0
text_blank           db " ", 0
text_s               db "s", 0
word_ems_page        db "EMS page", 0
word_block           db "block", 0
word_piece           db "piece", 0
word_handle          db "handle", 0
word_free_page       db "free page", 0

name_memory          db "MEMORY.BIN", 0
name_machine         db "MACHINE.JSN", 0
name_temp            db "MACHINE.$$$", 0
ems_device_name      db "EMMXXXX0"

json_head            db "{", 13, 10, '  "format": 2,', 13, 10, '  "image": "MEMORY.BIN",', 13, 10
                     db '  "bios_memory_kb": ', 0
json_a20             db ",", 13, 10, '  "a20_enabled": ', 0
json_true            db "true", 0
json_false           db "false", 0
json_null            db "null", 0
json_xms             db ",", 13, 10, '  "xms": ', 0
json_ems             db ",", 13, 10, '  "ems": ', 0
json_open            db "{", 13, 10, 0
json_close           db 13, 10, "  }", 0
json_extended        db '    "extended_memory": { "start": ', 0
json_extended_end    db ', "end": ', 0
json_extended_close  db " },", 13, 10, 0
json_blocks          db '    "blocks": [', 0
json_free            db ",", 13, 10, '    "free": [', 0
json_item            db 13, 10, "      ", 0
json_list_close      db 13, 10, "    ", 0
json_handle          db '{ "handle": ', 0
json_address         db ', "address": ', 0
json_address_first   db '{ "address": ', 0
json_size            db ', "size_kb": ', 0
json_locks           db ', "lock_count": ', 0
json_item_end        db " }", 0
json_ems_header      db '    "header_segment": ', 0
json_handles         db ",", 13, 10, '    "handles": [', 0
json_pages           db ', "pages": ', 0
json_free_pages      db ",", 13, 10, '    "free_pages": ', 0
json_from            db '{ "from": ', 0
json_count           db ', "count": ', 0
json_run_end         db " }", 0
json_capture         db ",", 13, 10, '  "capture": {', 13, 10, '    "program": "PILKCAP 1.2",', 13, 10
                     db '    "footprint": [', 0
json_environment     db '{ "what": "environment"', 0
json_psp             db '{ "what": "PSP"', 0
json_loader          db '{ "what": "loader"', 0
json_image           db '{ "what": "program"', 0
json_from_key        db ', "from": ', 0
json_end_key         db ', "end": ', 0
json_capture_close   db 13, 10, "    ]", 13, 10, "  }", 0
json_tail            db 13, 10, "}", 13, 10, 0

align 4
xms_entry            dd 0
footprint_environment dd 0, 0        ; linear from, end; 0, 0 when left out
footprint_psp        dd 0, 0
footprint_loader     dd 0, 0
footprint_image      dd 0, 0
memory_end           dd 0
image_end            dd 0
ems_total_pages      dd 0
copy_cursor          dd 0
copy_source          dd 0
xms_version          dw 0
psp_segment          dw 0
loader_segment       dw 0
bios_kb              dw 0
probe_handle         dw 0
block_count          dw 0
piece_count          dw 0
pieces_taken         dw 0
ems_header           dw 0
ems_frame            dw 0
ems_count            dw 0
ems_free_pages       dw 0
ems_free_handle      dw 0
memory_file          dw 0
snapshot_file        dw 0
segment_cursor       dw 0
copy_handle          dw 0
copy_pages           dw 0
copy_page            dw 0
out_length           dw 0
xms_present          db 0
ems_present          db 0
a20_on               db 0
ems_map_size         db 0
ems_map_saved        db 0
ems_map_changed      db 0
ems_free_held        db 0
memory_created       db 0
memory_open          db 0
snapshot_created     db 0
snapshot_open        db 0
give_back_failed     db 0
failed_function      db 0
failed_code          db 0
exit_code            db 0
interrupted          db 0
e820_rounds          db 0

file_image_end:

; Code and data stay below the tables (a negative count is an error); the
; tables, the buffer and the stack are the rest of the image, which the
; file does not hold.
absolute 0
    times CODE_LIMIT - IMAGE_FILE_BYTES resb 1
