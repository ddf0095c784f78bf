#include "integrity/ZYL_integrity_trailer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ZYLi_integrity.h"
#include "integrity/ZYL_integrity_key.h"

const uint8_t integrity_trailer_magic[16] = {'T', 'l', 'x', 'I', 'n', 't', 'e', 'g',
                                             'r', 'i', 't', 'y', 'C', 'h', 'k', 0};

namespace {

// The lowest offset the search reaches when it walks: offsets up to 252 are
// taken only as the file's last record.
constexpr uint32_t lowest_walked_offset = ZYL_integrity_record_size + 1;

bool usable(const integrity_trailer_record& r) {
  if (r.record_size != ZYL_integrity_record_size || r.version != ZYL_integrity_record_version)
    return false;
  // The HMAC has 32 bytes and the record room for 20 regions: anything
  // beyond would be compared with, or read from, bytes outside them.
  if (r.digest_length == 0 || r.digest_length > ZYL_sha256_digest_size) return false;
  if (r.region_count > ZYL_integrity_max_regions) return false;
  uint64_t total = 0;
  for (uint32_t i = 0; i < r.region_count; ++i) total += r.regions[i].length;
  return total < ZYL_hmac_sha256_message_limit;
}

// Compares every byte, so the time taken tells nothing about where the
// digests first differ.
bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint8_t difference = 0;
  for (uint32_t i = 0; i < n; ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace

uint32_t ZYL_integrity_work_area_size() noexcept { return sizeof(integrity_work_area); }

bool ZYL_find_integrity_trailer(uint32_t file_size, integrity_read_fn read, void* ctx,
                                integrity_work_area* work, uint32_t* offset) noexcept {
  if (!read || !work || file_size < ZYL_integrity_record_size) return false;
  const uint32_t first = file_size - ZYL_integrity_record_size;
  const uint32_t last = first > lowest_walked_offset ? lowest_walked_offset : first;
  constexpr uint32_t magic_size = sizeof integrity_trailer_magic;
  // A candidate matches when a 252-byte read there succeeds and starts with
  // the magic. Rather than one read per candidate, the search reads a
  // window of candidates at once into the chunk buffer and makes the
  // 252-byte read only where the magic shows; a window that can't be read
  // is searched one candidate at a time.
  constexpr uint32_t window = ZYL_integrity_chunk_size - magic_size + 1;
  auto matches_at = [&](uint32_t p) {
    std::memset(work->record_copy, 0, ZYL_integrity_record_size);
    return read(ctx, p, ZYL_integrity_record_size, work->record_copy) &&
           std::memcmp(work->record_copy, integrity_trailer_magic, magic_size) == 0;
  };
  for (uint32_t high = first;; high -= window) {
    const uint32_t low = high - last < window ? last : high - window + 1;
    const bool window_read = read(ctx, low, high - low + magic_size, work->chunk_buffer);
    for (uint32_t p = high;; --p) {
      const bool magic_seen =
          !window_read || std::memcmp(work->chunk_buffer + (p - low), integrity_trailer_magic, magic_size) == 0;
      if (magic_seen && matches_at(p)) {
        if (offset) *offset = p;
        return true;
      }
      if (p == low) break;
    }
    if (low == last) return false;
  }
}

int ZYL_verify_integrity_trailer(uint32_t file_size, integrity_read_fn read, void* ctx, uint8_t* area,
                                 uint32_t area_size) noexcept {
  if (!area || !read || area_size < sizeof(integrity_work_area)) return 0;
  if (reinterpret_cast<uintptr_t>(area) % alignof(integrity_work_area) != 0) return 0;
  std::memset(area, 0, area_size);
  auto* work = new (area) integrity_work_area;

  uint32_t found_at = 0;
  if (!ZYL_find_integrity_trailer(file_size, read, ctx, work, &found_at) || found_at == 0)
    return 0;
  integrity_trailer_record record;
  std::memcpy(&record, work->record_copy, sizeof record);
  if (!usable(record)) return 0;

  ZYL_hmac_sha256_init(&work->hmac, integrity_hmac_key, sizeof integrity_hmac_key);
  for (uint32_t i = 0; i < record.region_count; ++i) {
    uint32_t o = record.regions[i].offset;
    uint32_t n = record.regions[i].length;
    while (n) {
      const uint32_t c = n < ZYL_integrity_chunk_size ? n : ZYL_integrity_chunk_size;
      if (!read(ctx, o, c, work->chunk_buffer)) return 0;
      ZYL_hmac_sha256_update(&work->hmac, work->chunk_buffer, c);
      n -= c;
      o += c;
    }
  }
  ZYL_hmac_sha256_final(&work->hmac, work->computed_digest, record.digest_length);
  return same_bytes(work->computed_digest, record.digest, record.digest_length) ? 1 : 0;
}

int ZYL_read_from_file(void* ctx, uint32_t offset, uint32_t length, uint8_t* buf) noexcept {
  auto* f = static_cast<std::FILE*>(ctx);
  if (!f || !buf) return 0;
  if (std::fseek(f, long(offset), SEEK_SET) != 0) return 0;
  // One item of `length` bytes: a short read is a failed read.
  return std::fread(buf, length, 1, f) == 1 ? 1 : 0;
}

int ZYL_read_from_source(void* ctx, uint32_t offset, uint32_t length, uint8_t* buf) noexcept {
  auto* source = static_cast<integrity_data_source*>(ctx);
  if (!source) return 0;
  try {
    return source->read(offset, length, buf) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
