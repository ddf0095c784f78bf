// The random source: a toolkit HMAC-DRBG, instantiated by the toolkit from
// the operating system and fed from the owner's entropy source before every
// request and at every reseed.
#pragma once
#include <exception>

#include "ZYLi_rand_entropy.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_instance_impl.h"
#include "crypto/ZYL_turn_lock.h"
#include "toolkit/kit.h"

class ZYL_crypto_random_gen : public ZYLi_rand_source {
 public:
  static constexpr int max_attempts = 10;

  explicit ZYL_crypto_random_gen(ZYLi_factory* owner);
  ZYL_INSTANCE_FORWARDERS
  int32_t get_random(uint32_t length, uint8_t* buffer) override;
  void seed(const uint8_t* buffer, uint32_t length) override;
  virtual ~ZYL_crypto_random_gen();
  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual int32_t generate(uint8_t* buffer, uint32_t length);
  virtual int32_t generate_word(uint8_t* buffer);
  virtual void init();

  // Draws from the entropy source that the factory `context` answers;
  // non-zero when there is none or it delivered fewer than `wanted` bytes.
  static uint32_t entropy_callback(void* context, uint8_t* buffer, uint32_t buffer_size, uint32_t wanted,
                                   int32_t* written, int32_t* produced);

  ZYL_crypto_random_gen(const ZYL_crypto_random_gen&) = delete;
  ZYL_crypto_random_gen& operator=(const ZYL_crypto_random_gen&) = delete;

 private:
  int32_t generate_locked(uint8_t* buffer, uint32_t length);
  void init_locked();
  // What the toolkit calls at every reseed: a draw from the source this
  // object holds (entropy_callback for the owner while it holds none),
  // noting for the request what became of the draw.
  static uint32_t reseed_callback(void* self, uint8_t* buffer, uint32_t buffer_size, uint32_t wanted,
                                  int32_t* written, int32_t* produced);
  // Ends the request when its last reseed drew short or the source threw.
  void end_on_failed_draw();
  void forget_failed_draw() noexcept;

  ZYL_instance_impl counter_;
  ZYLi_factory* owner_;
  ZYLi_rand_entropy* entropy_source_ = nullptr;
  kit_entropy_callback callback_record_{};
  kit_lib_ctx* library_ctx_ = nullptr;
  kit_cr_ctx* crypto_ctx_ = nullptr;
  kit_object* random_object_ = nullptr;
  // One request at a time: the DRBG state is shared by every holder. A
  // thread keeps its turn for 2 ms of requests (100 to 200), so that many
  // threads at once hand the state on rarely: the first request on the
  // processor it moved to takes about three times as long as the others.
  // Eight threads wait at most 14 ms each for their turn.
  ZYL_turn_lock lock_{std::chrono::milliseconds(2)};
  // Set by reseed_callback under lock_: an exception the source threw,
  // which must not cross the toolkit's frames, or a draw that came back
  // short.
  std::exception_ptr source_failure_;
  bool short_draw_ = false;
};
