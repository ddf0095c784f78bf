// Constants of the sector schemes. The pre-boot images carry the same values,
// so this header is the one place they are defined: change one here and the
// images must be rebuilt from it, or disks written by one side no longer
// read on the other.
//
// The values are the leading hexadecimal digits of the fraction of pi, taken
// in order, so that nothing about them is hidden.
#pragma once
#include <cstdint>

// Start of the KVAES-256-CBC tail register (16 bytes).
inline constexpr uint8_t kvaes_tail_register_init[16] = {
    0x24, 0x3f, 0x6a, 0x88, 0x85, 0xa3, 0x08, 0xd3, 0x13, 0x19, 0x8a, 0x2e, 0x03, 0x70, 0x73, 0x44,
};

// XORed into the sector number to seed the second chain word of RC5-18 and
// RC5-12.
inline constexpr uint32_t rc5_chain_constant = 0xa4093822u;

// Start of the RC5 tail registers (8 bytes): by design the first 8 bytes of
// the KVAES one, for both RC5 ciphers.
inline constexpr unsigned rc5_tail_register_bytes = 8;
inline constexpr const uint8_t* rc5_18_tail_register_init = kvaes_tail_register_init;
inline constexpr const uint8_t* rc5_12_tail_register_init = kvaes_tail_register_init;
