// The RSA key generator over a random source fed by a scripted entropy
// source: construction, what generate keeps and what a failed generate
// leaves, the export formats and their failures, wiping, and (each in a
// process of its own) the error state. The key material itself is checked
// with OpenSSL through the shipped module (tests/client).
#include "crypto/ZYL_crypto_asym_key_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_buffer.h"
#include "core/registry_fixture.h"
#include "crypto/ZYL_crypto_random_gen.h"
#include "support/expect_zyl.h"
#include "support/key_vectors.h"
#include "tests/crypto/scripted_entropy.h"
#include "toolkit/kit.h"

namespace {

using bytes = std::vector<uint8_t>;

// Returns a copy, so a snapshot taken here stays comparable after the generator refills or zeroes
// the same buffer. An empty buffer gives an empty vector.
bytes contents(ZYLi_buffer* b) { return bytes(b->data(), b->data() + b->length()); }

// An owner whose tree answers "class ZYLi_rand_source" with a random
// source over the scripted entropy.
class key_gen_owner : public ZYL_factory {
 public:
  // The scripted entropy must be in place before the random source is built, because that
  // constructor is handed entropy_owner and may ask it for entropy at once.
  key_gen_owner() {
    entropy_owner.source = &entropy;
    random = new ZYL_crypto_random_gen(&entropy_owner);
  }
  // Drops the reference held since construction. This body runs before the members are destroyed,
  // so the random source can still reach its entropy while it goes.
  ~key_gen_owner() override { random->release(); }
  // The reference is added before the pointer is handed out, so whoever asked owes one release.
  // Other names get null, which a generator must treat as a missing random source.
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    if (std::string(name) != ZYLi_rand_source::interface_name) return nullptr;
    random->add_ref();
    return random;
  }
  // Declared before entropy_owner, which points to it, and so destroyed after it.
  scripted_entropy entropy;
  entropy_factory entropy_owner;
  // Holds one reference from the constructor to the destructor; the tests read its count to see
  // what a generator takes and gives back.
  ZYL_crypto_random_gen* random;
};

// Live toolkit objects of every kind, to see that a call leaves none behind.
std::vector<int32_t> live_objects() {
  // Counts follow the order of the kind list, so two snapshots compare position by position. Tests
  // compare with an earlier snapshot instead of zero, so objects held by long-lived owners don't
  // count as leaks.
  std::vector<int32_t> counts;
  for (const char* kind : {"lib_ctx", "cr_ctx", "pkey_ctx", "object", "skey", "pkey", "bio"})
    counts.push_back(kit_test_live(kind));
  return counts;
}

// Gives each test one generator over owner_, with the pair-wise test on, and clears the toolkit's
// test hooks before and after so that an armed failure can't reach the next test.
class key_gen_test : public registry_fixture {
 protected:
  void SetUp() override {
    registry_fixture::SetUp();
    kit_test_clear();
    // In this style the child process starts the test binary again and runs the test from its
    // beginning, SetUp included, instead of carrying on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second argument switches the pair-wise test on;
    // vendor_generation_skips_the_pairwise_test passes false.
    gen_ = new ZYL_crypto_asym_key_gen(&owner_, true);
  }
  void TearDown() override {
    // Released while owner_ still exists: gtest destroys the fixture's members only after
    // TearDown.
    gen_->release();
    kit_test_clear();
    registry_fixture::TearDown();
  }

  key_gen_owner owner_;
  ZYL_crypto_asym_key_gen* gen_ = nullptr;
};

TEST_F(key_gen_test, construction_needs_an_owner_with_a_random_source) {
  expect_zyl_exception<ZYL_initialization_exception>([] { ZYL_crypto_asym_key_gen gen(nullptr, true); },
                                                     ZYL_E_INITIALIZATION, "Invalid factory parameter");
  entropy_factory lonely;  // answers the entropy names only
  // A constructor that throws gets no destructor call for its object, so it has to give back by
  // itself any reference it took on the owner.
  const int32_t before = lonely.ref_count();
  expect_zyl_exception<ZYL_initialization_exception>([&] { ZYL_crypto_asym_key_gen gen(&lonely, true); },
                                                     ZYL_E_INITIALIZATION, "Failed to create random source");
  EXPECT_EQ(lonely.ref_count(), before);  // given back on the way out
  // A generator that was built holds exactly one reference on the random source, the one
  // get_interface added for it, and its last release returns it.
  const int32_t random_refs = owner_.random->ref_count();
  auto* second = new ZYL_crypto_asym_key_gen(&owner_, true);
  EXPECT_EQ(owner_.random->ref_count(), random_refs + 1);
  second->release();
  EXPECT_EQ(owner_.random->ref_count(), random_refs);
}

TEST_F(key_gen_test, generate_seeds_tests_and_keeps_a_new_pair) {
  // Before the first generate the buffers already exist and are empty; callers get an object, not
  // null.
  EXPECT_EQ(gen_->public_key()->length(), 0u);
  gen_->generate();
  // 256 bytes from the random source (its own entropy draw of that
  // length), added to the context's generator as a second seed call.
  EXPECT_NE(std::find(owner_.entropy.requests.begin(), owner_.entropy.requests.end(), 256u),
            owner_.entropy.requests.end());
  // One call is the random source seeding its own generator, the other feeds the 256 bytes to the
  // context's generator.
  EXPECT_EQ(kit_test_calls("random_seed"), 2u);
  EXPECT_EQ(kit_test_calls("asym_decrypt"), 1u);  // the pair-wise test
  // Copies are needed because the next generate writes into the same buffers; holding the pointers
  // would compare the new pair with itself.
  const bytes first_public = contents(gen_->public_key());
  const bytes first_private = contents(gen_->private_key());
  EXPECT_GT(first_public.size(), 256u);
  // The DER integers inside can change length from pair to pair, so a lower bound is checked and
  // not an exact size.
  EXPECT_GT(first_private.size(), 1000u);
  // 0x30 is the DER tag of a SEQUENCE, with which both stored forms open.
  EXPECT_EQ(first_public[0], 0x30);
  EXPECT_EQ(first_private[0], 0x30);

  // A caller that holds on to this pointer must find the new pair behind it without asking again.
  ZYLi_buffer* kept = gen_->public_key();
  gen_->generate();
  EXPECT_EQ(gen_->public_key(), kept);  // the same buffers, refilled
  EXPECT_NE(contents(gen_->public_key()), first_public);
  EXPECT_NE(contents(gen_->private_key()), first_private);
}

TEST_F(key_gen_test, vendor_generation_skips_the_pairwise_test) {
  auto* vendor = new ZYL_crypto_asym_key_gen(&owner_, false);
  vendor->generate();
  // The pair-wise test begins by encrypting, so no call at all shows that it was skipped as a
  // whole. gen_ generates nothing here, so a count would belong to this generator.
  EXPECT_EQ(kit_test_calls("asym_encrypt"), 0u);
  EXPECT_GT(vendor->private_key()->length(), 1000u);
  vendor->release();
}

TEST_F(key_gen_test, clear_keys_zeroes_in_place_and_generate_refills) {
  gen_->generate();
  // Lengths are read first because clear_keys must keep them: a form of n bytes becomes n zero
  // bytes, not an empty buffer.
  const uint32_t public_length = gen_->public_key()->length();
  const uint32_t private_length = gen_->private_key()->length();
  gen_->clear_keys();
  // Comparing whole vectors checks length and content together; a buffer cut to length 0 would
  // fail here.
  EXPECT_EQ(contents(gen_->public_key()), bytes(public_length, 0));
  EXPECT_EQ(contents(gen_->private_key()), bytes(private_length, 0));
  gen_->generate();
  EXPECT_EQ(gen_->private_key()->byte_at(0), 0x30);
}

// A failed generate throws the step's own error and keeps both forms of the
// earlier pair; none of these enters the error state.
TEST_F(key_gen_test, failed_generate_keeps_the_earlier_pair) {
  // A first pair is needed, or "kept" could not be told from "still empty".
  gen_->generate();
  const bytes public_form = contents(gen_->public_key());
  const bytes private_form = contents(gen_->private_key());
  // Taken after a successful generate, so what that leaves alive is part of the baseline.
  const std::vector<int32_t> live = live_objects();

  struct row {
    const char* what;
    // A function and not an operation name, because the short entropy row changes the entropy
    // script while the others arm a toolkit failure.
    std::function<void()> arm;
    uint32_t code;
    const char* message;
  } rows[] = {
      {"no generator", [] { kit_test_fail("cr_ctx_get_info"); }, ZYL_E_INITIALIZATION,
       "Failed to get random number generator"},
      // The random source seeds its own DRBG first.
      {"seeding refused", [] { kit_test_fail("random_seed", 1, 1); }, ZYL_E_INITIALIZATION,
       "Unable to seed cryptographic object"},
      {"short entropy", [this] { owner_.entropy.short_by = 4; }, ZYL_E_ENTROPY, "Not enough entropy available"},
      {"library context", [] { kit_test_fail("lib_ctx_new"); }, ZYL_E_INITIALIZATION,
       "Unable to create library context"},
      {"generation fails", [] { kit_test_fail("keygen_generate"); }, ZYL_E_INITIALIZATION, "Failed to create key"},
      // Toolkit failures inside the pair-wise test pass through as they are.
      {"pair-wise encryption fails", [] { kit_test_fail("asym_encrypt"); }, ZYL_E_INITIALIZATION,
       "Unable to initialize encryption object"},
      {"pair-wise cipher refused", [] { kit_test_fail("asym_decrypt_init"); }, ZYL_E_INITIALIZATION,
       "Failed to initialise cipher"},
      {"public form", [] { kit_test_fail("pkey_public_to_binary"); }, ZYL_E_KEY_GEN, "Failed to get public key"},
      {"private form", [] { kit_test_fail("pkey_private_to_binary"); }, ZYL_E_KEY_GEN, "Failed to get private key"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Both fault sources are reset before this row arms its own, or a failure left from the row
    // before could strike first and hide it.
    kit_test_clear();
    // The entropy script belongs to the fixture's owner, so it is reset apart from the toolkit
    // hooks.
    owner_.entropy.short_by = 0;
    r.arm();
    expect_zyl_exception([&] { gen_->generate(); }, r.code, r.message);
    owner_.entropy.short_by = 0;
    // The private form row is the telling one: the new public form has already been written when
    // that step fails, so neither buffer may be assigned until both forms are ready.
    EXPECT_EQ(contents(gen_->public_key()), public_form);
    EXPECT_EQ(contents(gen_->private_key()), private_form);
    EXPECT_EQ(live_objects(), live);
    // A toolkit error inside the pair-wise test is not a mismatch. A mismatch does enter the error
    // state, as failed_pairwise_test_enters_the_error_state shows.
    EXPECT_FALSE(ZYL_in_error_state());
  }
}

// The buffer heap, watched: what each freed block held, and allocations
// of one size range refused.
struct watched_heap {
  // The heap hooks are static functions without an object, so the record and the refusal limits
  // live in function statics that they can reach.
  static std::vector<std::pair<size_t, bool>>& freed() {
    static std::vector<std::pair<size_t, bool>> blocks;
    return blocks;
  }
  // Start of the refused sizes. With both limits at 0 no size is below refuse_to, so nothing is
  // refused.
  static size_t& refuse_from() {
    static size_t n = 0;
    return n;
  }
  static size_t& refuse_to() {
    static size_t n = 0;
    return n;
  }
  // The range includes refuse_from and excludes refuse_to: with 1000 and 2000, sizes 1000 and 1999
  // get null, while 999 and 2000 are served.
  static void* allocate(size_t n) { return n >= refuse_from() && n < refuse_to() ? nullptr : std::malloc(n); }
  // Records the block's size and whether each of its n bytes was zero. The scan has to come before
  // free, after which the bytes may not be read.
  static void release(void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bool zero = true;
    for (size_t i = 0; i < n; ++i) zero = zero && b[i] == 0;
    // The vector's own storage comes from the standard allocator, so recording a block does not
    // come back through these hooks.
    freed().emplace_back(n, zero);
    std::free(p);
  }
  // Puts the hooks in place, keeps the heap they replace, and empties the list, which outlives
  // each watched_heap and could still hold blocks from an earlier test.
  watched_heap() : old_(ZYL_buffer_set_heap({allocate, release})) { freed().clear(); }
  // Restores the earlier heap however the test leaves its scope. The limits are static too, so
  // without the reset the next watched_heap would start with a refusal range.
  ~watched_heap() {
    ZYL_buffer_set_heap(old_);
    refuse_from() = refuse_to() = 0;
  }
  ZYL_buffer_heap old_;
};

TEST_F(key_gen_test, seed_and_work_areas_are_wiped_on_every_path) {
  // Watching starts before the first generate, so the buffers' first growth is recorded as well.
  watched_heap heap;
  gen_->generate();
  kit_test_fail("pkey_private_to_binary");  // after the public form was written
  EXPECT_THROW(gen_->generate(), ZYL_crypto_key_gen_exception);
  kit_test_fail("random_seed", 1, 1);  // after the seed was drawn
  EXPECT_THROW(gen_->generate(), ZYL_initialization_exception);
  // Three runs each draw one seed, so three seeds are freed. The first two runs reach the work
  // areas, two each, and the third stops at seeding before there are any: 2 + 2 + 0 = 4.
  size_t seeds = 0, areas = 0;
  // The zero check covers each freed block, including storage the key buffers outgrow, and not
  // just the two sizes counted below.
  for (const auto& block : watched_heap::freed()) {
    EXPECT_TRUE(block.second) << block.first << " bytes freed unwiped";
    seeds += block.first == ZYL_crypto_asym_key_gen::seed_size;
    areas += block.first == ZYL_crypto_asym_key_gen::key_area_size;
  }
  EXPECT_EQ(seeds, 3u);
  EXPECT_EQ(areas, 2u + 2u + 0u);
}

TEST_F(key_gen_test, an_allocation_that_fails_keeps_both_forms_as_they_were) {
  watched_heap heap;
  // A fresh generator's buffers must grow; the private form's block can't.
  watched_heap::refuse_from() = 1000;
  // The range must miss the other blocks: the 256-byte seed lies below 1000 and the 4352-byte work
  // areas lie above 2000, so generate gets as far as growing the key buffers.
  watched_heap::refuse_to() = 2000;
  EXPECT_THROW(gen_->generate(), ZYL_out_of_memory_exception);
  // The public form would have fitted, so length 0 shows that nothing is assigned until there is
  // room for both forms.
  EXPECT_EQ(gen_->public_key()->length(), 0u);
  EXPECT_EQ(gen_->private_key()->length(), 0u);
}

TEST_F(key_gen_test, exports_in_each_format) {
  ZYLi_buffer* out = new ZYL_buffer(1);
  // Known content, so that a write by a refused export shows.
  out->assign_bytes("before", 6);
  for (uint32_t format : {0u, 2u})
    for (bool private_half : {false, true}) {
      SCOPED_TRACE(format);
      expect_zyl_exception<ZYL_crypto_invalid_key_exception>(
          [&] { private_half ? gen_->export_private_key(format, out) : gen_->export_public_key(format, out); },
          ZYL_E_INVALID_KEY, "Key data is invalid failed to create key");
      EXPECT_EQ(contents(out), bytes({'b', 'e', 'f', 'o', 'r', 'e'}));
    }

  gen_->generate();
  const bytes public_form = contents(gen_->public_key());
  const bytes private_form = contents(gen_->private_key());
  // An unlisted format is no error: 0, 1, 3 and the largest value all give the stored form.
  for (uint32_t format : {0u, 1u, 3u, 0xffffffffu}) {
    SCOPED_TRACE(format);
    gen_->export_public_key(format, out);
    EXPECT_EQ(contents(out), public_form);
    gen_->export_private_key(format, out);
    EXPECT_EQ(contents(out), private_form);
  }
  // SubjectPublicKeyInfo: rsaEncryption, and a bit string (no unused bits)
  // that holds the stored form.
  gen_->export_public_key(ZYL_KEY_FORMAT_KEY_INFO, out);
  const bytes spki = contents(out);
  const bytes algorithm = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  bytes bit_string = {0x00};
  bit_string.insert(bit_string.end(), public_form.begin(), public_form.end());
  // The expected value is built from the stored form with the test's own DER helpers, so the
  // comparison covers the whole encoding, lengths included.
  EXPECT_EQ(spki, der_sequence({algorithm, der_tlv(0x03, bit_string)}));
  gen_->export_private_key(ZYL_KEY_FORMAT_KEY_INFO, out);
  EXPECT_EQ(contents(out), der_pkcs8_rsa(private_form));

  gen_->clear_keys();
  // The buffers still have their length but hold zeros, which is no key, so exports refuse as they
  // did before the first generate.
  for (uint32_t format : {0u, 2u}) {
    EXPECT_THROW(gen_->export_public_key(format, out), ZYL_crypto_invalid_key_exception);
    EXPECT_THROW(gen_->export_private_key(format, out), ZYL_crypto_invalid_key_exception);
  }
  // The key is still zeroed here, so getting the null pointer error shows that the argument is
  // checked before the key.
  expect_zyl_exception<ZYL_invalid_parameter_exception>([&] { gen_->export_public_key(0, nullptr); },
                                                        ZYL_E_INVALID_PARAMETER, "null pointer");
  out->release();
}

// A failed export throws its step's error and leaves `out` as it was.
TEST_F(key_gen_test, failed_exports_leave_out_unchanged) {
  gen_->generate();
  ZYLi_buffer* out = new ZYL_buffer(1);
  out->assign_bytes("kept", 4);
  // Taken once the pair and `out` exist; a failed export must come back to exactly these counts.
  const std::vector<int32_t> live = live_objects();
  struct row {
    const char* operation;
    // Chooses which export runs. bio_read appears once for each half because its message names the
    // half.
    bool private_half;
    uint32_t code;
    const char* message;
  } rows[] = {
      {"lib_ctx_new", false, ZYL_E_INITIALIZATION, "Unable to create library context"},
      {"pkey_ctx_new", true, ZYL_E_INITIALIZATION, "Unable to create key context"},
      {"bio_new_memory", false, ZYL_E_INITIALIZATION, "Unable to create memory for BIO"},
      {"pkey_public_from_binary", false, ZYL_E_INVALID_KEY, "Key data is invalid failed to create key"},
      {"pkey_write_public_bio", false, ZYL_E_KEY_GEN, "Failed to output public key"},
      {"pkey_write_private_bio", true, ZYL_E_KEY_GEN, "Failed to output private key"},
      {"bio_read", false, ZYL_E_KEY_GEN, "Failed to copy public key from BIO to buffer"},
      {"bio_read", true, ZYL_E_KEY_GEN, "Failed to copy private key from BIO to buffer"},
  };
  // Format 0 is expected to fail at the same steps as format 2, so the stored bytes are not simply
  // copied out: they are parsed into a key and written again.
  for (const row& r : rows)
    for (uint32_t format : {0u, 2u}) {
      SCOPED_TRACE(std::string(r.operation) + (r.private_half ? " private " : " public ") + std::to_string(format));
      // Each format needs the failure armed afresh, with nothing left over from the run before.
      kit_test_clear();
      kit_test_fail(r.operation);
      expect_zyl_exception(
          [&] { r.private_half ? gen_->export_private_key(format, out) : gen_->export_public_key(format, out); },
          r.code, r.message);
      EXPECT_EQ(contents(out), bytes({'k', 'e', 'p', 't'}));
      EXPECT_EQ(live_objects(), live);
    }
  out->release();
}

// Key bytes a caller wrote itself can encode to more than the 4352-byte
// area: refused, never cut.
TEST_F(key_gen_test, encodings_longer_than_the_area_are_refused) {
  // The top byte 0x7f keeps the DER integer positive without an extra zero byte, and the last byte
  // makes the value odd. As an integer it takes 2200 + 4 bytes, so the public form is 2 * 2204 + 4
  // = 4412, just over 4352.
  bytes big(2200, 0x5a);
  big[0] = 0x7f;
  big.back() = 0x01;
  const bytes e = {0x01, 0x00, 0x01};
  const bytes public_der = der_sequence({der_integer(big), der_integer(big)});
  // Nine integers in the order of a PKCS#1 private key. They need not form a working key, only get
  // through the parse, so that writing is the step that fails.
  const bytes private_der = der_sequence({der_integer({0}), der_integer(big), der_integer(e), der_integer(big),
                                          der_integer(big), der_integer(big), der_integer(e), der_integer(e),
                                          der_integer(e)});
  // If the area ever grew past these sizes the test would prove nothing, so it stops here instead.
  ASSERT_GT(public_der.size(), ZYL_crypto_asym_key_gen::key_area_size);
  ASSERT_GT(private_der.size(), ZYL_crypto_asym_key_gen::key_area_size);
  // The accessors hand out the generator's own buffers, and an export reads whatever they hold at
  // that moment.
  gen_->public_key()->assign_bytes(public_der.data(), static_cast<uint32_t>(public_der.size()));
  gen_->private_key()->assign_bytes(private_der.data(), static_cast<uint32_t>(private_der.size()));
  ZYLi_buffer* out = new ZYL_buffer(1);
  out->assign_bytes("kept", 4);
  for (uint32_t format : {0u, 2u}) {
    expect_zyl_exception([&] { gen_->export_public_key(format, out); }, ZYL_E_KEY_GEN, "Failed to output public key");
    expect_zyl_exception([&] { gen_->export_private_key(format, out); }, ZYL_E_KEY_GEN,
                         "Failed to output private key");
    EXPECT_EQ(contents(out), bytes({'k', 'e', 'p', 't'}));
  }
  out->release();
}

// The error state never clears: each case below runs in a process of its own.
TEST_F(key_gen_test, error_state_refuses_everything) {
  // The child generates first, so the refusals that follow are due to the flag and not to a
  // missing key. Its exit status is the number of calls that were not refused properly, so 0
  // passes.
  EXPECT_EXIT(
      {
        gen_->generate();
        module_error_flag = 1;
        int failures = 0;
        auto refuses = [&](const std::function<void()>& call) {
          // Just the right code together with the right text returns early. A call that succeeds,
          // or fails in another way, falls through to the count.
          try {
            call();
          } catch (const ZYL_exception& e) {
            if (e.code() == ZYL_E_ERROR_STATE &&
                std::string(e.what()) ==
                    "[0xCC000009] Cryptographic module is in an error state and cannot be accessed")
              return;
          }
          ++failures;
        };
        ZYL_buffer out(1);
        refuses([&] { gen_->generate(); });
        refuses([&] { gen_->public_key(); });
        refuses([&] { gen_->private_key(); });
        refuses([&] { gen_->clear_keys(); });
        refuses([&] { gen_->export_public_key(0, &out); });
        refuses([&] { gen_->export_private_key(2, &out); });
        refuses([&] { ZYL_crypto_asym_key_gen another(&owner_, true); });
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(key_gen_test, failed_pairwise_test_enters_the_error_state) {
  // The message does not come back; the private half does not belong to
  // the public one, so the test block can't even be unpadded.
  for (const char* corrupted : {"asym_decrypt", "keygen_generate"}) {
    SCOPED_TRACE(corrupted);
    // Each corruption needs its own child because the state sticks. The exit status names the
    // failed check: 1 nothing thrown, 2 other text, 3 no error state, 4 other recorded cause, 5
    // public buffer changed.
    EXPECT_EXIT(
      {
        gen_->generate();
        ZYLi_buffer* public_buffer = gen_->public_key();
        const bytes public_form = contents(public_buffer);
        kit_test_corrupt(corrupted);
        try {
          // The public buffer was fetched before this call, since public_key() itself refuses once
          // the error state is entered.
          gen_->generate();
          std::exit(1);
        } catch (const ZYL_initialization_exception& e) {
          if (std::string(e.what()) != "[0xCC000007] Pair-wise consistency failure") std::exit(2);
        }
        if (!ZYL_in_error_state()) std::exit(3);
        if (registry_fixture::test_record(u"FailureStateCause") != "0xCC000007 : Pair-wise consistency failure")
          std::exit(4);
        std::exit(contents(public_buffer) == public_form ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(key_gen_test, random_source_failing_ten_times_passes_its_error_on) {
  // Ten failures in a row make the random source give up. Its own exception must pass through
  // generate unchanged, and its text must be recorded as the cause.
  EXPECT_EXIT(
      {
        kit_test_fail("random_generate", 10);
        try {
          gen_->generate();
          std::exit(1);
        } catch (const ZYL_crypto_random_gen_exception& e) {
          if (std::string(e.what()) != "[0xCC060006] Unable to generate random data") std::exit(2);
        }
        if (registry_fixture::test_record(u"FailureStateCause") != "0xCC060006 : Unable to generate random data")
          std::exit(3);
        try {
          // The second call must be refused by the state, with the error state's code, and not run
          // into the random source again.
          gen_->generate();
          std::exit(4);
        } catch (const ZYL_exception& e) {
          std::exit(e.code() == ZYL_E_ERROR_STATE ? 0 : 5);
        }
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
