; The AES-256-CBC pre-boot image: KOV_asm_crypt for the cipher the module
; always installs. The routine's entry and calling convention are described
; at the top of ZYL_preboot_entry.inc.
;
; Sector transform: the IV is encrypted under the data key, whole blocks go
; through CBC and a trailing partial block through CFB-8.
; transform_buffer: three passes with IV {sector, 0, 0, 0};
; transform_sectors: one pass per sector with IV {s, s, s, s}.

%include "ZYL_preboot_constants.inc"

%define CIPHER_CONTEXT_SIZE ZYL_AES_256_CBC_CONTEXT_SIZE
%define CIPHER_MIN_KEY_LENGTH ZYL_AES_256_CBC_MIN_KEY_LENGTH
%define CIPHER_BUFFER_PASSES 3

%include "ZYL_preboot_entry.inc"
%include "ZYL_preboot_aes256.inc"

cipher_write_key:
    jmp aes_setup_key

cipher_buffer_pass:
    AES_IV_WORDS [L_SECTOR], 0, 0, 0
    jmp sector_transform

cipher_run_sector:
    mov ebx, [L_SECTOR]
    AES_IV_WORDS ebx, ebx, ebx, ebx
    ; falls through

; [L_LEN] bytes at ES:[L_BUF] under the IV in L_IV.
sector_transform:
    COPY16 L_BLK, L_IV
    call aes_encrypt_blk                ; in both directions
    COPY16 L_CHAIN, L_BLK
    call aes_cbc_sector_blocks
    jz .done
    ; CFB-8 over the tail, from the chain the blocks left.
    COPY16 L_REG, L_CHAIN
.byte:
    COPY16 L_BLK, L_REG
    call aes_encrypt_blk
    XOR_TAIL_BYTE [L_BLK]
    ; R moves one byte towards its front and takes the ciphertext byte at R[15].
    mov eax, [L_REG]
    mov ebx, [L_REG + 4]
    shrd eax, ebx, 8
    mov [L_REG], eax
    mov eax, [L_REG + 8]
    shrd ebx, eax, 8
    mov [L_REG + 4], ebx
    mov ebx, [L_REG + 12]
    shrd eax, ebx, 8
    mov [L_REG + 8], eax
    shrd ebx, edx, 8
    mov [L_REG + 12], ebx
    inc di
    dec word [L_TAIL]
    jnz .byte
.done:
    ret

ZYL_DATA_BEGIN
DATA_LABEL descriptor
    ZYL_DESCRIPTOR_AES_256_CBC
ZYL_AES_TABLES

ZYL_PREBOOT_IMAGE_END
