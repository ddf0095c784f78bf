// The two records in which a sector cipher reaches the disk encryption
// product: the 184-byte table of plain functions the client copies and calls
// itself, and the 340-byte descriptor that entry 0 copies out (each pre-boot
// image carries the same descriptor). Every offset and size is fixed.
//
// Calling order: describe (context_size, min_key_length, block_size),
// allocate a context of context_size bytes, set_key (or copy_key_context),
// any number of transforms, clear_key before the context is released.
// The entries take no lock, keep nothing between calls and never throw;
// transforms only read the context, so calls sharing one may run at once.
#pragma once
#include <cstddef>
#include <cstdint>

// Algorithm ids; the pre-boot images are selected by the same ids.
enum : uint32_t {
  ZYL_DISK_ALG_RC5_12 = 0,
  ZYL_DISK_ALG_RC5_18 = 1,
  ZYL_DISK_ALG_KVAES_256_CBC = 17,
  ZYL_DISK_ALG_AES_256_CBC = 18,
};

// Little-endian on the wire; the module runs on x86-64 only.
struct disk_alg_descriptor {
  uint32_t alg_id;
  char16_t name[128];  // UTF-16LE, NUL-padded
  uint32_t key_length;
  uint16_t min_key_length;
  uint16_t max_key_length;
  uint16_t block_size;
  uint16_t context_size;
  uint16_t reserved_word;
  uint16_t aux_word;
  uint8_t reserved_bytes[64];
};

static_assert(sizeof(disk_alg_descriptor) == 340, "descriptor size");
static_assert(offsetof(disk_alg_descriptor, name) == 0x004, "name");
static_assert(offsetof(disk_alg_descriptor, key_length) == 0x104, "key_length");
static_assert(offsetof(disk_alg_descriptor, min_key_length) == 0x108, "min_key_length");
static_assert(offsetof(disk_alg_descriptor, max_key_length) == 0x10A, "max_key_length");
static_assert(offsetof(disk_alg_descriptor, block_size) == 0x10C, "block_size");
static_assert(offsetof(disk_alg_descriptor, context_size) == 0x10E, "context_size");
static_assert(offsetof(disk_alg_descriptor, reserved_word) == 0x110, "reserved_word");
static_assert(offsetof(disk_alg_descriptor, aux_word) == 0x112, "aux_word");
static_assert(offsetof(disk_alg_descriptor, reserved_bytes) == 0x114, "reserved_bytes");

// Arguments shared by the entries: encrypt nonzero encrypts, zero decrypts;
// ctx is the key context of context_size bytes; sector numbers are 32-bit
// and a run of sectors is numbered first_sector, first_sector + 1, ...;
// when src and dst differ the input is first copied to dst (the buffers may
// overlap) and dst is then transformed in place; reserved is never read.
extern "C" {
typedef disk_alg_descriptor* (*disk_alg_describe_fn)(disk_alg_descriptor* out);
typedef uint32_t (*disk_alg_set_key_fn)(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                        uint8_t* ctx);
typedef uint32_t (*disk_alg_clear_key_fn)(uint8_t* ctx);
typedef uint32_t (*disk_alg_transform_buffer_fn)(uint8_t encrypt, const uint8_t* ctx,
                                                 uint32_t sector, uint32_t len, uint8_t* buf);
typedef uint32_t (*disk_alg_transform_sectors_fn)(uint8_t encrypt, const uint8_t* ctx,
                                                  uint32_t first_sector, uint32_t sector_size,
                                                  uint32_t count, uint8_t* buf);
typedef uint32_t (*disk_alg_copy_key_context_fn)(uint32_t n, const uint8_t* src, uint32_t capacity,
                                                 uint8_t* ctx);
typedef uint32_t (*disk_alg_transform_with_iv_fn)(uint8_t encrypt, const uint8_t* ctx,
                                                  uint32_t iv_len, const uint8_t* iv, uint32_t len,
                                                  uint32_t count, const uint8_t* src, uint8_t* dst);
typedef uint32_t (*disk_alg_transform_buffer_ex_fn)(uint8_t encrypt, const uint8_t* ctx,
                                                    uint32_t sector, uint32_t len, uint8_t* buf,
                                                    uint32_t reserved);
typedef uint32_t (*disk_alg_transform_sectors_ex_fn)(uint8_t encrypt, const uint8_t* ctx,
                                                     uint32_t first_sector, uint32_t sector_size,
                                                     uint32_t count, const uint8_t* src,
                                                     uint8_t* dst, uint32_t reserved);
// Reads no argument; always 0xcc030003 (ZYL_E_DISK_NOT_SUPPORTED).
typedef uint32_t (*disk_alg_unsupported_fn)();
}

// 23 entries of 8 bytes; an entry a cipher does not provide is null.
struct disk_alg_method_table {
  disk_alg_describe_fn describe;                          // 0: copies the descriptor, returns out
  disk_alg_set_key_fn set_key;                            // 1: status
  disk_alg_clear_key_fn clear_key;                        // 2: zeroes context_size bytes
  disk_alg_transform_buffer_fn transform_buffer;          // 3: entry 8 with reserved 0
  disk_alg_transform_sectors_fn transform_sectors;        // 4: entry 9 with src = dst = buf
  disk_alg_copy_key_context_fn copy_key_context;          // 5: min(n, capacity) bytes as they are
  void* entry_6;                                          // 6: empty
  disk_alg_transform_with_iv_fn transform_with_iv;        // 7: status
  disk_alg_transform_buffer_ex_fn transform_buffer_ex;    // 8
  disk_alg_transform_sectors_ex_fn transform_sectors_ex;  // 9
  disk_alg_unsupported_fn unsupported;                    // 10
  void* entries_11_to_22[12];                             // empty
};

static_assert(sizeof(disk_alg_method_table) == 184, "method table size");
static_assert(offsetof(disk_alg_method_table, set_key) == 0x08, "entry 1");
static_assert(offsetof(disk_alg_method_table, clear_key) == 0x10, "entry 2");
static_assert(offsetof(disk_alg_method_table, transform_buffer) == 0x18, "entry 3");
static_assert(offsetof(disk_alg_method_table, transform_sectors) == 0x20, "entry 4");
static_assert(offsetof(disk_alg_method_table, copy_key_context) == 0x28, "entry 5");
static_assert(offsetof(disk_alg_method_table, entry_6) == 0x30, "entry 6");
static_assert(offsetof(disk_alg_method_table, transform_with_iv) == 0x38, "entry 7");
static_assert(offsetof(disk_alg_method_table, transform_buffer_ex) == 0x40, "entry 8");
static_assert(offsetof(disk_alg_method_table, transform_sectors_ex) == 0x48, "entry 9");
static_assert(offsetof(disk_alg_method_table, unsupported) == 0x50, "entry 10");
static_assert(offsetof(disk_alg_method_table, entries_11_to_22) == 0x58, "entries 11 to 22");
