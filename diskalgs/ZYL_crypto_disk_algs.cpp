#include "diskalgs/ZYL_crypto_disk_algs.h"

#include <algorithm>
#include <cstring>

#include "diskalgs/ZYL_disk_aes_256_cbc.h"
#include "diskalgs/ZYL_disk_guards.h"
#include "diskalgs/ZYL_disk_kvaes_256_cbc.h"
#include "diskalgs/ZYL_disk_rc5.h"
#include "diskalgs/ZYL_preboot_images.h"

namespace {

// The images in the order an unrestricted object serves them; a restricted
// one serves only the first.
const ZYL_preboot_image* const images[] = {&preboot_image_aes_256_cbc, &preboot_image_rc5_12,
                                           &preboot_image_rc5_18, &preboot_image_kvaes_256_cbc};

}  // namespace

ZYL_crypto_disk_algs::ZYL_crypto_disk_algs(int32_t restricted) noexcept
    : restricted_(restricted) {}

int ZYL_crypto_disk_algs::initialize() { return install_tables(); }

int ZYL_crypto_disk_algs::install_tables() {
  // Held for the whole installation, so that a second first call cannot
  // report failure while the known-answer test is still running.
  std::lock_guard<std::mutex> lock(install_lock_);
  if (initialized_) return table_count_ > 0 ? 1 : 0;
  initialized_ = 1;  // before any work: a failed attempt is never repeated

  if (!ZYL_disk_aes_fill_table(&tables_[table_count_])) {
    table_count_ = 0;
    return 0;
  }
  if (restricted_) {
    ZYL_disk_guards_hook(&tables_[0]);
    table_count_ = 1;
    return 1;
  }
  table_count_ = 1;
  for (bool (*fill)(disk_alg_method_table*) :
       {ZYL_disk_rc5_12_fill_table, ZYL_disk_rc5_18_fill_table, ZYL_disk_kvaes_fill_table}) {
    if (!fill(&tables_[table_count_])) {
      table_count_ = 0;
      return 0;
    }
    ++table_count_;
  }
  return 1;
}

int ZYL_crypto_disk_algs::get_method_table(uint32_t index, disk_alg_method_table* out,
                                           uint32_t out_size) {
  // A caller's buffer too small for the table is refused rather than
  // written past.
  if (!out || out_size < sizeof(disk_alg_method_table)) return 0;
  if (!install_tables()) return 0;
  if (index >= table_count_) return 0;
  std::memcpy(out, &tables_[index], sizeof(disk_alg_method_table));
  return 1;
}

uint32_t ZYL_crypto_disk_algs::get_preboot_image(uint32_t alg_id, uint8_t* buf,
                                                 uint32_t buf_size) {
  for (const ZYL_preboot_image* image : images) {
    if (image->alg_id != alg_id) continue;
    if (restricted_ && image != images[0]) return 0;
    if (buf) std::memcpy(buf, image->bytes, std::min(buf_size, image->size));
    return image->size;
  }
  return 0;
}
