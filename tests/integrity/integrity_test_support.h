// Synthetic files for the integrity tests: bytes with a trailer record
// placed where a case wants it, its digest from libcrypto's HMAC under the
// module's key; and a byte source over such bytes that can be told to fail.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "ZYLi_integrity.h"
#include "integrity/ZYL_integrity_key.h"
#include "integrity/ZYL_integrity_trailer.h"

inline std::vector<uint8_t> reference_hmac(const uint8_t* key, std::size_t key_len, const uint8_t* data,
                                           std::size_t n) {
  static const uint8_t nothing = 0;
  std::vector<uint8_t> mac(32);
  std::size_t written = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, key_len, data ? data : &nothing, n,
                 mac.data(), mac.size(), &written) ||
      written != 32)
    throw std::runtime_error("libcrypto HMAC failed");
  return mac;
}

class synthetic_file {
 public:
  using edit_fn = std::function<void(integrity_trailer_record&)>;

  // `size` pseudo-random bytes (no copy of the magic among them).
  explicit synthetic_file(std::size_t size, uint32_t seed = 1) : bytes(size) {
    for (uint8_t& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t(seed >> 16);
    }
  }

  // Writes a record at `at` holding the HMAC of the regions' bytes as they
  // are now; `edit` then changes what a case needs.
  synthetic_file& record(uint32_t at, const std::vector<integrity_region>& regions, const edit_fn& edit = {}) {
    integrity_trailer_record r{};
    std::memcpy(r.magic, integrity_trailer_magic, sizeof r.magic);
    r.record_size = ZYL_integrity_record_size;
    r.version = ZYL_integrity_record_version;
    r.digest_length = 32;
    r.region_count = uint32_t(regions.size());
    std::vector<uint8_t> message;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (i < ZYL_integrity_max_regions) r.regions[i] = regions[i];
      const integrity_region& g = regions[i];
      if (uint64_t(g.offset) + g.length <= bytes.size())
        message.insert(message.end(), bytes.begin() + g.offset, bytes.begin() + g.offset + g.length);
    }
    const std::vector<uint8_t> mac =
        reference_hmac(integrity_hmac_key, sizeof integrity_hmac_key, message.data(), message.size());
    std::memcpy(r.digest, mac.data(), mac.size());
    if (edit) edit(r);
    if (bytes.size() < at + sizeof r) bytes.resize(at + sizeof r);
    std::memcpy(bytes.data() + at, &r, sizeof r);
    return *this;
  }
  // A record at the very end covering everything before it, as the
  // sealing tool writes it.
  synthetic_file& seal() { return record(uint32_t(bytes.size()), {{0, uint32_t(bytes.size())}}); }
  synthetic_file& flip(std::size_t at) {
    bytes.at(at) ^= 0x01;
    return *this;
  }
  synthetic_file& append(std::size_t n, uint8_t value = 0x5a) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  synthetic_file& put_magic(std::size_t at) {
    std::memcpy(bytes.data() + at, integrity_trailer_magic, sizeof integrity_trailer_magic);
    return *this;
  }

  std::vector<uint8_t> bytes;
};

// A source over bytes held in memory. Reads past the end fail; `fails`
// and `throws` pick reads that fail or throw; `declared_size` (when set)
// is what size() reports, the bytes beyond those held reading as zero.
class memory_source : public integrity_data_source {
 public:
  using read_rule = std::function<bool(uint32_t offset, uint32_t length)>;

  explicit memory_source(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  void add_ref() override { throw std::logic_error("the check must not add a reference"); }
  void release() override { throw std::logic_error("the check must not release the source"); }
  int read(uint32_t offset, uint32_t length, uint8_t* buf) override {
    ++reads;
    if (offset < lowest_offset_read) lowest_offset_read = offset;
    if (throws && throws(offset, length)) throw std::runtime_error("unreadable");
    if (fails && fails(offset, length)) return 0;
    if (uint64_t(offset) + length > size_of()) return 0;
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = uint64_t(offset) + i;
      buf[i] = at < bytes.size() ? bytes[at] : 0;
    }
    return 1;
  }
  uint32_t size() override {
    if (size_throws) throw std::runtime_error("no size");
    return uint32_t(size_of());
  }

  std::vector<uint8_t> bytes;
  read_rule fails;
  read_rule throws;
  bool size_throws = false;
  uint64_t declared_size = 0;
  int reads = 0;
  uint32_t lowest_offset_read = UINT32_MAX;

 private:
  uint64_t size_of() const { return declared_size ? declared_size : bytes.size(); }
};
