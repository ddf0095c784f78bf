/*
 * Runs the trailer verification over a caller's data source, a path or an open stream. The two
 * path forms only open the file and pass it to check_stream, which owns it from then on. Both
 * check_source and check_stream run the self test, obtain a work area and learn the size before
 * verifying, and a failed step gives 0.
 */
#include "integrity/ZYL_integrity_check.h"

#include <cstdlib>

#include "core/object/ZYL_buffer.h"
#include "host/host_file.h"
#include "integrity/ZYL_hmac_sha256.h"
#include "integrity/ZYL_integrity_trailer.h"

namespace {

// Positions reach the runtime as signed 32-bit offsets in the design this
// check keeps to: files from 2 GiB on are refused rather than wrapped.
constexpr long largest_file_size = 0x7fffffffL;

#ifdef ZYL_TEST_SEAMS
std::atomic<bool> g_refuse_allocation{false};
#endif

// One check's work area: wiped and freed however the check ends, an
// exception of the source included.
class work_area {
 public:
  // A failed allocation leaves the block null, so users must test get() first.
  work_area() noexcept {
#ifdef ZYL_TEST_SEAMS
    if (g_refuse_allocation.load()) return;
#endif
    block_ = static_cast<uint8_t*>(std::malloc(ZYL_integrity_work_area_size()));
  }
  ~work_area() {
    if (!block_) return;
    // The area holds the padded HMAC key blocks, so it is cleared before the memory goes back to
    // the heap.
    ZYL_secure_zero(block_, ZYL_integrity_work_area_size());
    std::free(block_);
  }
  work_area(const work_area&) = delete;
  work_area& operator=(const work_area&) = delete;
  uint8_t* get() const noexcept { return block_; }

 private:
  uint8_t* block_ = nullptr;
};

class file_closer {
 public:
  explicit file_closer(std::FILE* f) noexcept : f_(f) {}
  ~file_closer() {
    if (f_) std::fclose(f_);
  }
  file_closer(const file_closer&) = delete;
  file_closer& operator=(const file_closer&) = delete;

 private:
  std::FILE* f_;
};

}  // namespace

// Reruns the test on every call; the checks act on the returned value, not the stored one.
int ZYL_integrity_check::self_test() {
  const int32_t result = ZYL_hmac_sha256_self_test();
  self_test_result_.store(result);
  return result;
}

int ZYL_integrity_check::check_source(integrity_data_source* source) {
  if (!source || !self_test()) return 0;
  work_area area;
  if (!area.get()) return 0;
  const uint32_t size = source->size();
  // `source` travels as a void pointer and ZYL_read_from_source casts it back to exactly this
  // type.
  return ZYL_verify_integrity_trailer(size, ZYL_read_from_source, source, area.get(),
                                      ZYL_integrity_work_area_size());
}

int ZYL_integrity_check::check_file(const char* path) {
  if (!path) return 0;
  std::FILE* f = host_file_open_read(path);
  return f ? check_stream(f) : 0;
}

int ZYL_integrity_check::check_file_wide(const char16_t* path) {
  if (!path) return 0;
  std::FILE* f = host_file_open_read_wide(path);
  return f ? check_stream(f) : 0;
}

int ZYL_integrity_check::check_stream(std::FILE* f) {
  if (!f) return 0;
  // Taken before the self test, so that a failure there also closes the file.
  file_closer closer(f);
  if (!self_test()) return 0;
  work_area area;
  if (!area.get() || std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(f);
  // ftell reports failure as -1. A size of 0x7fffffff still passes, and the cast below can't lose
  // bits.
  if (size < 0 || size > largest_file_size) return 0;
  return ZYL_verify_integrity_trailer(uint32_t(size), ZYL_read_from_file, f, area.get(),
                                      ZYL_integrity_work_area_size());
}

#ifdef ZYL_TEST_SEAMS
void ZYL_integrity_check_refuse_allocation(bool refuse) noexcept { g_refuse_allocation.store(refuse); }
#endif
