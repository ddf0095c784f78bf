// The 252-byte trailer record that seals a file, the search that finds it
// and the verification of the regions it lists. Every integer in the record
// is little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "integrity/ZYL_hmac_sha256.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is read in host order");

// "TlxIntegrityChk" and its NUL.
extern const uint8_t integrity_trailer_magic[16];

inline constexpr uint32_t ZYL_integrity_record_size = 252;
inline constexpr uint16_t ZYL_integrity_record_version = 1;
inline constexpr uint32_t ZYL_integrity_max_regions = 20;

struct integrity_region {
  uint32_t offset;  // file position of the region's first byte
  uint32_t length;
};

struct integrity_trailer_record {
  uint8_t magic[16];
  uint32_t record_size;    // 252
  uint16_t version;        // 1
  uint16_t digest_length;  // leading bytes of digest that are compared, 1 to 32
  uint8_t digest[64];
  uint32_t region_count;  // 0 to 20
  integrity_region regions[ZYL_integrity_max_regions];
};
static_assert(sizeof(integrity_trailer_record) == ZYL_integrity_record_size, "file format");
static_assert(offsetof(integrity_trailer_record, digest) == 24, "file format");
static_assert(offsetof(integrity_trailer_record, region_count) == 88, "file format");
static_assert(offsetof(integrity_trailer_record, regions) == 92, "file format");

inline constexpr uint32_t ZYL_integrity_chunk_size = 8192;

// What verification works in: one block, whatever the size of the file.
struct integrity_work_area {
  hmac_sha256_ctx hmac;
  uint8_t record_copy[ZYL_integrity_record_size];
  uint8_t computed_digest[64];
  uint8_t chunk_buffer[ZYL_integrity_chunk_size];
};
static_assert(sizeof(integrity_work_area) == 8972, "the work area's documented size");

// Non-zero only when exactly `length` bytes from `offset` were placed in buf.
using integrity_read_fn = int (*)(void* ctx, uint32_t offset, uint32_t length, uint8_t* buf);

uint32_t ZYL_integrity_work_area_size() noexcept;

// The record nearest the end of the file_size bytes that `read` delivers:
// the first of the candidates file_size - 252, then each lower offset down
// to 253 (file_size - 252 alone when that is 253 or less), at which a
// 252-byte read succeeds and starts with the magic. On success the
// record's bytes are in work->record_copy and its offset in *offset; the
// chunk buffer is used as scratch.
bool ZYL_find_integrity_trailer(uint32_t file_size, integrity_read_fn read, void* ctx,
                                integrity_work_area* work, uint32_t* offset) noexcept;

// 1 when the record found holds the HMAC-SHA-256, under the module's
// integrity key, of the regions it lists; 0 in every other case. `area`
// must hold area_size >= 8972 bytes aligned for integrity_work_area; it is
// zeroed first and left holding the work.
int ZYL_verify_integrity_trailer(uint32_t file_size, integrity_read_fn read, void* ctx, uint8_t* area,
                                 uint32_t area_size) noexcept;

// The readers: ctx is an open FILE, or an integrity_data_source.
int ZYL_read_from_file(void* ctx, uint32_t offset, uint32_t length, uint8_t* buf) noexcept;
int ZYL_read_from_source(void* ctx, uint32_t offset, uint32_t length, uint8_t* buf) noexcept;
