; The RC5-18 pre-boot image: 18 rounds, subkeys S[0] to S[31] of the window
; (rounds 16 to 18 take S[0] to S[5] again), the window moving 24 bytes per
; block. The routine's entry and calling convention are described at the
; top of ZYL_preboot_entry.inc.

%include "ZYL_preboot_constants.inc"

%define CIPHER_CONTEXT_SIZE ZYL_RC5_18_CONTEXT_SIZE
%define CIPHER_MIN_KEY_LENGTH ZYL_RC5_18_MIN_KEY_LENGTH
%define RC5_ROUNDS 18
%define RC5_SUBKEY_MASK 31
%define RC5_WINDOW_STEP 24

%include "ZYL_preboot_rc5.inc"

ZYL_DATA_BEGIN
DATA_LABEL descriptor
    ZYL_DESCRIPTOR_RC5_18
DATA_LABEL tail_register_init
    ZYL_RC5_18_TAIL_REGISTER_INIT

ZYL_PREBOOT_IMAGE_END
