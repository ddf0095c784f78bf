// The PBKDF2 generator in-process: RFC 6070 through the buffer form, the
// record's layout read byte by byte, the refusals that keep the record
// untouched, the toolkit failures of each step, and the error state.
#include "crypto/ZYL_crypto_pkcs5_hash_gen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "support/cavp.h"
#include "support/service_test.h"
#include "toolkit/kit.h"

namespace {

// A record as the client lays it out: bytes at the documented offsets.
struct raw_record {
  // Layout: salt at 0 to 31, iteration count at 32, the returned id at 36, the key area at 40 to
  // 551, key length at 552. That makes 40 + 512 + 4 = 556 bytes.
  uint8_t b[556];

  raw_record(const bytes& salt, uint32_t iterations, uint32_t key_length) {
    // The filler makes it visible when a byte that should have been written was not.
    std::memset(b, 0xee, sizeof b);  // what the client's memory held before
    std::memset(b, 0, 32);
    // A salt longer than 32 bytes is cut, a shorter one keeps the zeros set above: "salt" becomes
    // 4 bytes and 28 zeros.
    std::memcpy(b, salt.data(), salt.size() < 32 ? salt.size() : 32);
    put(32, iterations);
    put(552, key_length);
  }
  void put(size_t at, uint32_t v) {
    // Lowest byte first: 4096, which is 0x1000, is stored as 00 10 00 00.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t get(size_t at) const {
    uint32_t v = 0;
    // Goes from the highest byte down, the reverse of put, so 00 10 00 00 reads back as 4096.
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
  }
  // The first n bytes of the key area; n may be at most 512, or the copy would run into the length
  // field.
  bytes key(size_t n) const { return bytes(b + 40, b + 40 + n); }
  // A view of the same bytes and not a copy, so what the service writes is seen in b.
  ZYL_pkcs5_hash_record* get() { return reinterpret_cast<ZYL_pkcs5_hash_record*>(b); }
};

class pkcs5_hash_gen_unit_test : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test_clear();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use both
    // pointers unchecked.
    ASSERT_NE(gen_.get(), nullptr);
    ASSERT_NE(gen2_.get(), nullptr);
  }
  void TearDown() override { kit_test_clear(); }
  // This body runs before the members are destroyed, so gen_, gen2_ and buffers_ let go after the
  // fixture has given up its own factory reference.
  ~pkcs5_hash_gen_unit_test() override {
    factory_->release_all();
    factory_->release();
  }
  // Derives through the buffer form and returns the key, serving as the reference the record form
  // is compared with. The id starts at 0, so the check shows that the call wrote it.
  bytes derive(ZYLi_buffer* password, const bytes& salt, uint32_t iterations, uint32_t length) {
    uint32_t id = 0;
    ZYLi_buffer* key = buffers_();
    gen2_->derive(password, buffers_(salt), iterations, length, &id, key);
    EXPECT_EQ(id, 4140u);
    return content_of(key);
  }

  // Must stay the first member: the initializers of the three below use it, and members are
  // initialized in the order of declaration.
  ZYLi_factory* factory_ = ZYL_create_crypto_lib_factory();
  held<ZYLi_crypto_pkcs5_hash_gen> gen_{service_of<ZYLi_crypto_pkcs5_hash_gen>(factory_)};
  held<ZYLi_crypto_pkcs5_hash_gen2> gen2_{service_of<ZYLi_crypto_pkcs5_hash_gen2>(factory_)};
  test_buffers buffers_{factory_};
};

TEST_F(pkcs5_hash_gen_unit_test, rfc6070_through_the_buffer_form) {
  int run = 0;
  for (const cavp_record& r : cavp_read(ZYL_TEST_VECTORS "/pbkdf2/rfc-6070-PBKDF2-SHA1.txt")) {
    if (r.number("ITERATIONS") > 100000) continue;  // the client test runs the long one
    SCOPED_TRACE(r.text("COUNT"));
    EXPECT_EQ(derive(buffers_(cavp_unescaped(r.text("PASSWORD"))), cavp_unescaped(r.text("SALT")),
                     static_cast<uint32_t>(r.number("ITERATIONS")), static_cast<uint32_t>(r.number("LENGTH"))),
              r.bytes("DERIVED_KEY"));
    ++run;
  }
  // Guards against an empty pass: if the vector file gave no records, the loop would check
  // nothing.
  EXPECT_EQ(run, 5);
}

// The record form: all 32 salt bytes, the key area zeroed past the key,
// the id at 36, the inputs unchanged.
TEST_F(pkcs5_hash_gen_unit_test, record_fields_sit_at_their_offsets) {
  // Exactly 32 characters, so the record holds this salt with neither padding nor a cut.
  const bytes salt = cavp_unescaped("saltSALTsaltSALTsaltSALTsaltSALT");
  ZYLi_buffer* password = buffers_(cavp_unescaped("passwordPASSWORDpassword"));
  // 1 is the shortest key and 512 fills the area; 20 is one SHA-1 block, and 25 ends inside the
  // second.
  for (uint32_t length : {1u, 20u, 25u, 512u}) {
    SCOPED_TRACE(length);
    raw_record r(salt, 4096, length);
    gen_->derive_record(password, r.get());
    EXPECT_EQ(r.key(length), derive(password, salt, 4096, length));
    // For length 20 this covers bytes 60 to 551. They held the 0xee filler, so the service must
    // have zeroed them itself. For 512 nothing is left to check.
    for (size_t i = 40 + length; i < 552; ++i) ASSERT_EQ(r.b[i], 0) << "byte " << i;
    EXPECT_EQ(r.get(36), 4140u);
    EXPECT_EQ(r.get(32), 4096u);
    EXPECT_EQ(r.get(552), length);
    EXPECT_EQ(bytes(r.b, r.b + 32), salt);
  }
  // Every salt byte counts: a client meaning "salt" gets the key of "salt"
  // followed by 28 zero bytes.
  raw_record r(cavp_unescaped("salt"), 2, 20);
  gen_->derive_record(password, r.get());
  bytes padded = cavp_unescaped("salt");
  padded.resize(32, 0);
  EXPECT_EQ(r.key(20), derive(password, padded, 2, 20));
  // The buffer form takes the salt at its own length. PBKDF2 feeds the salt to HMAC as message
  // data, so trailing zeros change the key.
  EXPECT_NE(r.key(20), derive(password, cavp_unescaped("salt"), 2, 20));
}

// An empty password derives, whether its buffer ever held storage or not;
// so does an empty salt in the buffer form.
TEST_F(pkcs5_hash_gen_unit_test, empty_password_and_salt_derive) {
  const bytes salt(32, 0x5a);
  // The two records are the same, so a difference in the keys could only come from the two kinds
  // of empty password.
  raw_record never(salt, 3, 20), stored(salt, 3, 20);
  gen_->derive_record(buffers_(), never.get());
  gen_->derive_record(buffers_.empty_with_storage(), stored.get());
  EXPECT_EQ(never.get(36), 4140u);
  EXPECT_EQ(never.key(20), stored.key(20));
  EXPECT_EQ(never.key(20), derive(buffers_(), salt, 3, 20));
  uint32_t id = 0;
  ZYLi_buffer* a = buffers_();
  ZYLi_buffer* b = buffers_();
  gen2_->derive(buffers_(), buffers_(), 3, 20, &id, a);
  gen2_->derive(buffers_.empty_with_storage(), buffers_.empty_with_storage(), 3, 20, &id, b);
  EXPECT_EQ(content_of(a), content_of(b));
  EXPECT_EQ(a->length(), 20u);
}

// Refusals before the output area is touched: the record's bytes stay.
TEST_F(pkcs5_hash_gen_unit_test, refusals_leave_the_record_untouched) {
  struct row {
    // The values sit at the edges: 0 for each field, 513 as one past the key area, and the largest
    // value, which a check that adds to the length could let wrap.
    uint32_t iterations, key_length;
    const char* message;
  } rows[] = {
      {0, 20, "Failed to set iteration count"},
      {1, 0, "Failed to set key length"},
      {1, 513, "Failed to set key length"},
      {1, 0xffffffffu, "Failed to set key length"},
  };
  ZYLi_buffer* password = buffers_(bytes{'p'});
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    raw_record record(bytes(32, 1), r.iterations, r.key_length);
    // The struct is a plain array, so this copies all 556 bytes, filler included, for the
    // comparison below.
    const raw_record before = record;
    expect_zyl_failure([&] { gen_->derive_record(password, record.get()); }, ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(std::memcmp(record.b, before.b, sizeof record.b), 0);
  }
  // Marker values for the id and the key, which the two refusals must leave alone.
  uint32_t id = 7;
  ZYLi_buffer* key = buffers_(bytes{1, 2, 3});
  expect_zyl_failure([&] { gen2_->derive(password, password, 0, 20, &id, key); }, ZYL_E_INITIALIZATION,
                     "Failed to set iteration count");
  expect_zyl_failure([&] { gen2_->derive(password, password, 1, 0, &id, key); }, ZYL_E_INITIALIZATION,
                     "Failed to set key length");
  EXPECT_EQ(content_of(key), (bytes{1, 2, 3}));
  EXPECT_EQ(id, 7u);
  // The buffer form has no 512-byte area.
  gen2_->derive(password, password, 1, 600, &id, key);
  EXPECT_EQ(key->length(), 600u);
  expect_zyl_failure([&] { gen_->derive_record(password, nullptr); }, ZYL_E_INVALID_PARAMETER, "null pointer");
  expect_zyl_failure([&] { gen2_->derive(password, password, 1, 20, nullptr, key); }, ZYL_E_INVALID_PARAMETER,
                     "null pointer");
}

TEST_F(pkcs5_hash_gen_unit_test, toolkit_failures_name_their_step) {
  struct row {
    const char* operation;
    // How many calls of the operation succeed before one fails. cr_set_info runs four times, for
    // iteration count, key length, password and salt, so skip 2 hits the password.
    uint32_t skip;
    const char* message;
    // True just for the derivation itself, the one step that comes after the output has been
    // prepared.
    bool key_area_zeroed;
  } rows[] = {
      {"lib_ctx_new", 0, "Unable to create library context", false},
      {"cr_ctx_new", 0, "Unable to create cryptographic context", false},
      {"cr_new", 0, "Failed to create KDF object", false},
      {"cr_set_info", 0, "Failed to set iteration count", false},
      {"cr_set_info", 1, "Failed to set key length", false},
      {"cr_set_info", 2, "Failed to set password", false},
      {"cr_set_info", 3, "Failed to set salt", false},
      {"kdf_derive_key", 0, "Call to kit_kdf_derive_key() failed.\n", true},
  };
  ZYLi_buffer* password = buffers_(bytes{'p', 'w'});
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.operation << " " << r.skip);
    raw_record record(bytes(32, 9), 2, 20);
    // A marker in place of the filler, to show that the id is written only once the derivation has
    // succeeded.
    record.put(36, 1234);
    const raw_record before = record;
    kit_test_clear();
    kit_test_fail(r.operation, 1, r.skip);
    expect_zyl_failure([&] { gen_->derive_record(password, record.get()); }, ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(record.get(36), 1234u);  // the id as it was
    if (r.key_area_zeroed)
      EXPECT_EQ(record.key(512), bytes(512, 0));
    else
      EXPECT_EQ(std::memcmp(record.b, before.b, sizeof record.b), 0);
    uint32_t id = 55;
    ZYLi_buffer* key = buffers_(bytes{4, 5});
    // The failure armed above was meant for the record form, so it is cleared and armed again for
    // the buffer form.
    kit_test_clear();
    kit_test_fail(r.operation, 1, r.skip);
    expect_zyl_failure([&] { gen2_->derive(password, password, 2, 20, &id, key); }, ZYL_E_INITIALIZATION,
                       r.message);
    EXPECT_EQ(id, 55u);
    // At the derivation step the buffer already has the requested 20 bytes; after an earlier
    // failure it still has its own 2.
    EXPECT_EQ(key->length(), r.key_area_zeroed ? 20u : 2u);
  }
  kit_test_clear();
  // Checked once after all the rows, so an object left behind by either form in any of them shows
  // here.
  for (const char* kind : {"lib_ctx", "cr_ctx", "object"}) EXPECT_EQ(kit_test_live(kind), 0) << kind;
}

// Each request builds its own object; a reference through either interface
// keeps it, the last release through either frees it (the leak checker
// of the sanitizer build sees the rest).
TEST_F(pkcs5_hash_gen_unit_test, two_interfaces_one_object) {
  // Both interfaces lead to the same concrete class, but the two requests built separate objects,
  // so the pointers below differ.
  auto* gen = dynamic_cast<ZYL_crypto_pkcs5_hash_gen*>(gen_.get());
  auto* gen2 = dynamic_cast<ZYL_crypto_pkcs5_hash_gen*>(gen2_.get());
  ASSERT_NE(gen, nullptr);
  ASSERT_NE(gen2, nullptr);
  EXPECT_NE(gen, gen2);
  EXPECT_EQ(gen->ref_count(), 1);
  // The second interface of the same object. If each interface kept its own count, the add_ref
  // below would leave gen's count at 1.
  ZYLi_crypto_pkcs5_hash_gen2* other_view = gen;
  other_view->add_ref();
  EXPECT_EQ(gen->ref_count(), 2);
  other_view->release();
  EXPECT_EQ(gen->ref_count(), 1);
}

// Meant for a child process, as it sets the flag and leaves it set. Returns 0 when exactly three
// calls were refused and nothing was written.
int refusals_in_error_state() {
  ZYLi_factory* f = ZYL_create_crypto_lib_factory();
  int refused = 0;
  {
    // The services and buffers live in an inner block, so they are gone before the factory is
    // released.
    held<ZYLi_crypto_pkcs5_hash_gen> gen(service_of<ZYLi_crypto_pkcs5_hash_gen>(f));
    held<ZYLi_crypto_pkcs5_hash_gen2> gen2(service_of<ZYLi_crypto_pkcs5_hash_gen2>(f));
    test_buffers buffers(f);
    ZYLi_buffer* password = buffers(bytes{'p'});
    ZYLi_buffer* key = buffers(bytes{1});
    raw_record record(bytes(32, 1), 1, 20);
    // Succeeds before the flag is set, which proves the arguments good and leaves a real key in
    // the record for the later comparison.
    gen->derive_record(password, record.get());
    const raw_record before = record;
    // Set only after the services were obtained, since the factory gives none in the error state,
    // as checked below.
    module_error_flag = 1;
    uint32_t id = 0;
    auto check = [&](auto call) { refused += refused_for_error_state(call); };
    check([&] { gen->derive_record(password, record.get()); });
    check([&] { gen2->derive(password, password, 1, 20, &id, key); });
    check([&] { ZYL_crypto_pkcs5_hash_gen direct(f); });
    // Far enough from 3 that the result is a failure however many calls were refused.
    if (std::memcmp(record.b, before.b, sizeof record.b) != 0 || content_of(key) != bytes{1} || id != 0)
      refused = -100;
    // In the error state the factory answers with null for both interfaces and hands out no
    // object.
    if (service_of<ZYLi_crypto_pkcs5_hash_gen>(f) || service_of<ZYLi_crypto_pkcs5_hash_gen2>(f)) refused = -100;
  }
  f->release_all();
  f->release();
  return refused == 3 ? 0 : 1;
}

// The error state is sticky and process-wide: its own process.
TEST(pkcs5_hash_gen_error_state_test, every_operation_refuses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(refusals_in_error_state()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
