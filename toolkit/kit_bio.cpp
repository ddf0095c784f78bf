// Memory BIOs: byte streams that belong to no context.
#include <climits>

#include "toolkit/kit_internal.h"

using kit_internal::no_algorithm;

kit_bio* kit_bio_new_memory(void) {
  if (kit_internal::seam_enter("bio_new_memory", no_algorithm) == kit_internal::fault::fail) return nullptr;
  return new (std::nothrow) kit_bio;
}

kit_result kit_bio_free(kit_bio* bio) {
  KIT_SEAM("bio_free", no_algorithm);
  delete bio;
  return KIT_OK;
}

// Returns the number of bytes stored, or -1. Lengths above INT32_MAX are refused because that
// count could not be returned.
int32_t kit_bio_write(kit_bio* bio, const uint8_t* data, uint32_t length) {
  if (kit_internal::seam_enter("bio_write", no_algorithm) == kit_internal::fault::fail) return -1;
  if (!bio || !data || length > INT32_MAX) return -1;
  try {
    bio->bytes.append(data, length);
  } catch (...) {
    return -1;
  }
  return static_cast<int32_t>(length);
}

// Takes bytes from the front and removes them: with 10 pending and room for 4, it returns 4 and
// leaves 6. An empty BIO gives 0, not -1. The seam's answer is kept because a corrupt fault can
// only be applied once the bytes are in out.
int32_t kit_bio_read(kit_bio* bio, uint8_t* out, uint32_t room) {
  const kit_internal::fault f = kit_internal::seam_enter("bio_read", no_algorithm);
  if (f == kit_internal::fault::fail) return -1;
  if (!bio || !out || room > INT32_MAX) return -1;
  size_t n = bio->bytes.size() < room ? bio->bytes.size() : room;
  if (n) std::memcpy(out, bio->bytes.data(), n);
  bio->bytes.consume(n);
  if (f == kit_internal::fault::corrupt && n > 0) out[0] ^= 0xff;
  return static_cast<int32_t>(n);
}

// A count too large for the return type is reported as INT32_MAX.
int32_t kit_bio_pending(const kit_bio* bio) {
  if (!bio) return -1;
  return bio->bytes.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bio->bytes.size());
}
