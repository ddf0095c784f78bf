// The four sector ciphers' descriptors, the constants that describe each
// cipher to the disk product. The pre-boot images carry copies generated
// from these at build time, so this header is their one definition.
#pragma once
#include "ZYL_disk_alg_method_table.h"

inline constexpr disk_alg_descriptor aes_256_cbc_descriptor = {
    ZYL_DISK_ALG_AES_256_CBC, u"AES-256-CBC", 32, 32, 32, 16, 512, 0, 24, {}};
inline constexpr disk_alg_descriptor kvaes_256_cbc_descriptor = {
    ZYL_DISK_ALG_KVAES_256_CBC, u"KVAES-256-CBC", 32, 32, 32, 16, 512, 0, 24, {}};
inline constexpr disk_alg_descriptor rc5_18_descriptor = {
    ZYL_DISK_ALG_RC5_18, u"RC5-18", 8, 8, 128, 8, 256, 0, 4, {}};
inline constexpr disk_alg_descriptor rc5_12_descriptor = {
    ZYL_DISK_ALG_RC5_12, u"RC5-12", 8, 8, 128, 8, 256, 0, 4, {}};
