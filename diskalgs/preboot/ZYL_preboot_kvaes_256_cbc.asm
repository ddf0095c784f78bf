; The KVAES-256-CBC pre-boot image. The routine's entry and calling
; convention are described at the top of ZYL_preboot_entry.inc.
;
; Sector transform: whole blocks through CBC from the IV itself, a trailing
; partial block through the scheme's tail register. transform_buffer: five
; passes with IV {sector x 4}; transform_sectors: one pass per sector with
; IV {s x 4}.

%include "ZYL_preboot_constants.inc"

%define CIPHER_CONTEXT_SIZE ZYL_KVAES_256_CBC_CONTEXT_SIZE
%define CIPHER_MIN_KEY_LENGTH ZYL_KVAES_256_CBC_MIN_KEY_LENGTH
%define CIPHER_BUFFER_PASSES 5

%include "ZYL_preboot_entry.inc"
%include "ZYL_preboot_aes256.inc"

cipher_write_key:
    jmp aes_setup_key

cipher_buffer_pass:
cipher_run_sector:
    mov ebx, [L_SECTOR]
    AES_IV_WORDS ebx, ebx, ebx, ebx
    ; [L_LEN] bytes at ES:[L_BUF] under the IV in L_IV.
    COPY16 L_CHAIN, L_IV
    call aes_cbc_sector_blocks
    jz .done
    COPY16 L_REG, tail_register_init
.byte:
    ; R := E(R XOR IV); the byte is XORed with R[15].
%assign zyl_k 0
%rep 4
    mov eax, [L_REG + 4 * zyl_k]
    xor eax, [L_IV + 4 * zyl_k]
    mov [L_BLK + 4 * zyl_k], eax
%assign zyl_k zyl_k + 1
%endrep
    call aes_encrypt_blk
    COPY16 L_REG, L_BLK
    XOR_TAIL_BYTE [L_REG + 15]
    ; R moves one byte towards its end and takes the ciphertext byte at R[0].
    mov eax, [L_REG + 12]
    mov ebx, [L_REG + 8]
    shld eax, ebx, 8
    mov [L_REG + 12], eax
    mov eax, [L_REG + 4]
    shld ebx, eax, 8
    mov [L_REG + 8], ebx
    mov ebx, [L_REG]
    shld eax, ebx, 8
    mov [L_REG + 4], eax
    shl ebx, 8
    mov bl, dl
    mov [L_REG], ebx
    inc di
    dec word [L_TAIL]
    jnz .byte
.done:
    ret

ZYL_DATA_BEGIN
DATA_LABEL descriptor
    ZYL_DESCRIPTOR_KVAES_256_CBC
DATA_LABEL tail_register_init
    ZYL_KVAES_TAIL_REGISTER_INIT
ZYL_AES_TABLES

ZYL_PREBOOT_IMAGE_END
