// The build step that seals a file for the integrity check, and a verifier
// for installed files.
//
//   zyl_integrity_seal seal FILE     appends (or replaces) the trailer record
//   zyl_integrity_seal verify FILE   prints the record and the check's verdict
//
// The record goes at the very end of the file and its one region covers
// every byte before it, headers included. Sealing computes the HMAC with
// libcrypto, then checks the sealed file with the module's own check, so
// every build cross-checks the module's HMAC; a file that fails is removed
// rather than left looking built. Exit status: 0 success or intact, 1
// failure, 2 wrong use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "integrity/ZYL_integrity_check.h"
#include "integrity/ZYL_integrity_key.h"
#include "integrity/ZYL_integrity_trailer.h"
#include "toolkit/kit_reference_hmac.h"

namespace {

// The sealed file must stay below 2 GiB, the largest the check reads.
constexpr uint64_t largest_sealed_size = 0x7fffffff;

int fail(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "zyl_integrity_seal: %s: %s\n", path.c_str(), why.c_str());
  return 1;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  bytes.clear();
  uint8_t chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > largest_sealed_size) {
      std::fclose(f);
      why = "file of 2 GiB or more";
      return false;
    }
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) why = "read error";
  return ok;
}

bool ends_in_record(const std::vector<uint8_t>& bytes) {
  return bytes.size() > ZYL_integrity_record_size &&
         std::memcmp(bytes.data() + bytes.size() - ZYL_integrity_record_size, integrity_trailer_magic,
                     sizeof integrity_trailer_magic) == 0;
}

int seal(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_whole_file(path, bytes, why)) return fail(path, why);
  // A record already at the end is replaced, so sealing twice changes nothing.
  const std::size_t body = ends_in_record(bytes) ? bytes.size() - ZYL_integrity_record_size : bytes.size();
  if (body == 0) return fail(path, "empty file");
  if (body + ZYL_integrity_record_size > largest_sealed_size) return fail(path, "file of 2 GiB or more");

  integrity_trailer_record record{};
  std::memcpy(record.magic, integrity_trailer_magic, sizeof record.magic);
  record.record_size = ZYL_integrity_record_size;
  record.version = ZYL_integrity_record_version;
  record.digest_length = ZYL_sha256_digest_size;
  record.region_count = 1;
  record.regions[0] = {0, uint32_t(body)};
  if (!kit_reference_hmac_sha256(integrity_hmac_key, sizeof integrity_hmac_key, bytes.data(), body,
                                 record.digest))
    return fail(path, "libcrypto's HMAC failed");

  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return fail(path, std::strerror(errno));
  const bool written = std::fseek(f, long(body), SEEK_SET) == 0 &&
                       std::fwrite(&record, sizeof record, 1, f) == 1;
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    return fail(path, "can't write the record; file removed");
  }
  ZYL_integrity_check check;
  if (check.check_file(path.c_str()) != 1) {
    std::remove(path.c_str());
    return fail(path, "the module's own check refuses the sealed file (its HMAC disagrees with "
                      "libcrypto's); file removed");
  }
  return 0;
}

int verify(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(path, std::strerror(errno));
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::printf("%s: %ld bytes\n", path.c_str(), size);
  auto work = std::make_unique<integrity_work_area>();
  uint32_t offset = 0;
  if (size >= 0 && uint64_t(size) <= largest_sealed_size &&
      ZYL_find_integrity_trailer(uint32_t(size), ZYL_read_from_file, f, work.get(), &offset)) {
    integrity_trailer_record record;
    std::memcpy(&record, work->record_copy, sizeof record);
    std::printf("record at offset %u: size %u, version %u, digest length %u, %u regions\n", offset,
                record.record_size, unsigned(record.version), unsigned(record.digest_length),
                record.region_count);
    for (uint32_t i = 0; i < record.region_count && i < ZYL_integrity_max_regions; ++i)
      std::printf("  region %u: offset %u, length %u\n", i, record.regions[i].offset,
                  record.regions[i].length);
  } else {
    std::printf("no record found\n");
  }
  std::fclose(f);
  ZYL_integrity_check check;
  const bool intact = check.check_file(path.c_str()) == 1;
  std::printf("integrity check: %s\n", intact ? "passed" : "FAILED");
  return intact ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "seal") return seal(argv[2]);
  if (mode == "verify") return verify(argv[2]);
  std::fprintf(stderr, "usage: %s seal|verify FILE\n", argc > 0 ? argv[0] : "zyl_integrity_seal");
  return 2;
}
