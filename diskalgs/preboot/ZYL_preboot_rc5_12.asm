; The RC5-12 pre-boot image: 12 rounds, subkeys S[0] to S[25] of the window,
; the window moving back 24 bytes (forward 104) per block. The routine's
; entry and calling convention are described at the top of
; ZYL_preboot_entry.inc.

%include "ZYL_preboot_constants.inc"

%define CIPHER_CONTEXT_SIZE ZYL_RC5_12_CONTEXT_SIZE
%define CIPHER_MIN_KEY_LENGTH ZYL_RC5_12_MIN_KEY_LENGTH
%define RC5_ROUNDS 12
%define RC5_SUBKEY_MASK 63
%define RC5_WINDOW_STEP 104

%include "ZYL_preboot_rc5.inc"

ZYL_DATA_BEGIN
DATA_LABEL descriptor
    ZYL_DESCRIPTOR_RC5_12
DATA_LABEL tail_register_init
    ZYL_RC5_12_TAIL_REGISTER_INIT

ZYL_PREBOOT_IMAGE_END
