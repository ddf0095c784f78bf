// The integrity check over arbitrary file contents, through both readers:
// a caller's source and a runtime stream.
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "integrity/ZYL_integrity_check.h"

namespace {

// Serves the fuzzer's input in place, without a copy, so it must not outlive the call that
// supplied the data.
class fuzz_source : public integrity_data_source {
 public:
  fuzz_source(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The source lives on the stack and isn't counted. A check that touched its references would
  // stop the run here.
  void add_ref() override { __builtin_trap(); }
  void release() override { __builtin_trap(); }
  int read(uint32_t offset, uint32_t length, uint8_t* buf) override {
    if (uint64_t(offset) + length > size_) return 0;
    std::memcpy(buf, data_ + offset, length);
    return 1;
  }
  uint32_t size() override { return uint32_t(size_); }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static ZYL_integrity_check check;
  fuzz_source source(data, size);
  const int from_source = check.check_source(&source);
  // An empty input is checked through the source only.
  if (size > 0) {
    // fmemopen wants writable memory.
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(copy, data, size);
    if (FILE* f = fmemopen(copy, size, "rb")) {
      // check_stream closes the stream, so there is no fclose here, and the buffer is freed only
      // after that.
      if (check.check_stream(f) != from_source) __builtin_trap();
    }
    std::free(copy);
  }
  return 0;
}
