// The RSA encryptor in-process: the block layout and its refusals, the
// toolkit failures of each step (through the fault seam), what a failure
// leaves in the record or the output, and the error state.
#include "crypto/ZYL_crypto_asym_encryptor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "support/key_vectors.h"
#include "support/service_test.h"
#include "toolkit/kit.h"

namespace {

// Parsed on the first call and kept for the process. Tests take the last key as the 2048-bit one
// and the first as the 1024-bit one, so the order in the vector file matters.
const std::vector<rsa_vector_key>& vector_keys() {
  static const std::vector<rsa_vector_key> keys =
      read_rsa_vectors(cavp_read_file(ZYL_TEST_VECTORS "/rsa/pkcs1v15crypt-vectors.txt"));
  return keys;
}

// Bytes run 5, 18, 31 and so on modulo 256, and repeat only after 256 bytes. Chunks are shorter
// than that, so neighbouring full chunks differ and a swapped or repeated one shows in the round
// trip.
bytes pattern(size_t n) {
  bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 13 + 5);
  return p;
}

const char* const decryption_failure = ZYL_crypto_asym_encryptor::decryption_failure;

// Each test gets a crypto factory of its own with one encryptor and one record, a matching
// 2048-bit key pair, and a private key that does not match. Toolkit faults are cleared before and
// after, because they are set outside the fixture and would otherwise reach the next test.
class asym_encryptor_unit_test : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test_clear();
    ASSERT_NE(encryptor_.get(), nullptr);
    ASSERT_NE(record_.get(), nullptr);
    const rsa_vector_key& k = vector_keys().back();  // 2048 bits
    // The slot counts and offsets in the tests assume this 256-byte block.
    ASSERT_EQ(k.n.size(), 256u);
    public_key_ = buffers_(k.public_der());
    private_key_ = buffers_(k.private_der());
    other_private_key_ = buffers_(vector_keys().front().private_der());
  }
  void TearDown() override { kit_test_clear(); }
  ~asym_encryptor_unit_test() override {
    factory_->release_all();
    factory_->release();
  }

  // The record's data must be all zero bytes; `length` of them.
  static void expect_cleared(ZYLi_buffer* b, uint32_t length) {
    EXPECT_EQ(b->length(), length);
    // ASSERT_EQ returns from this helper alone, so a dirty buffer gives one report and the calling
    // test goes on.
    for (uint32_t i = 0; i < b->length(); ++i) ASSERT_EQ(b->data()[i], 0) << "byte " << i;
  }

  // Must stay the first member: the initializers below draw on it, and members are built in the
  // order of declaration.
  ZYLi_factory* factory_ = ZYL_create_crypto_lib_factory();
  held<ZYLi_crypto_asym_encryptor_var_pad> encryptor_{service_of<ZYLi_crypto_asym_encryptor_var_pad>(factory_)};
  held<ZYLi_crypto_enc_data> record_{service_of<ZYLi_crypto_enc_data>(factory_)};
  test_buffers buffers_{factory_};
  ZYLi_buffer* public_key_ = nullptr;
  ZYLi_buffer* private_key_ = nullptr;
  ZYLi_buffer* other_private_key_ = nullptr;
};

// Chunks of B - pad bytes, one B-byte slot each; the last chunk shorter.
TEST_F(asym_encryptor_unit_test, slots_follow_the_padding_overhead) {
  // With B = 256 and an overhead of 11 a chunk is 245 bytes: 245 fill one slot, 246 need two, 1000
  // need five, and no input gives no slot. An overhead of 100 leaves 156, so 157 bytes need two;
  // an overhead of 255 leaves one byte a slot.
  struct row {
    const char16_t* name;
    uint32_t pad;
    size_t length;
    uint32_t slots;
  } rows[] = {
      {u"RSA_PKCS1", 11, 0, 0},        {u"RSA_PKCS1", 11, 245, 1},   {u"RSA_PKCS1", 11, 246, 2},
      {u"RSA-PKCS1", 11, 1000, 5},     {u"RSA_PKCS1", 100, 157, 2},  {u"RSA_PKCS1", 255, 3, 3},
      {u"RSA_PKCS1_RAW", 11, 490, 2},  {u"RSA-PKCS1-RAW", 1, 256, 2}, {u"RSA_PKCS1_RAW", 64, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.pad << "/" << r.length);
    const bytes plain = pattern(r.length);
    encryptor_->encrypt_var_pad(public_key_, buffers_(plain), record_.get(), r.pad, r.name);
    EXPECT_EQ(record_->data()->length(), r.slots * 256u);
    EXPECT_EQ(record_->plain_length(), r.length);
    // The '_' and '-' spellings give the same id, and only the raw form has another.
    EXPECT_EQ(record_->algorithm(), std::u16string(r.name).find(u"RAW") == std::u16string::npos ? 6u : 4105u);
    ZYLi_buffer* back = buffers_();
    // The overhead has to be passed again, with the value used for encryption: it bounds how much
    // plaintext the slots may hold.
    encryptor_->decrypt_var_pad(private_key_, record_.get(), r.pad, back);
    EXPECT_EQ(content_of(back), plain);
  }
}

TEST_F(asym_encryptor_unit_test, block_sizes_names_and_ids) {
  // The raw form reports the same 11-byte overhead as the padded one: 256 - 11 = 245.
  for (const char16_t* name : {u"RSA_PKCS1", u"RSA-PKCS1-RAW"}) {
    uint32_t block = 0, max_plain = 0;
    encryptor_->block_sizes(public_key_, &block, &max_plain, name);
    EXPECT_EQ(block, 256u);
    EXPECT_EQ(max_plain, 245u);
  }
  uint32_t block = 0, max_plain = 0;
  encryptor_->block_sizes(buffers_(vector_keys().front().public_der()), &block, &max_plain, u"RSA_PKCS1");
  // A 1024-bit key gives 128-byte blocks, and 128 - 11 = 117.
  EXPECT_EQ(block, 128u);
  EXPECT_EQ(max_plain, 117u);
  EXPECT_EQ(encryptor_->algorithm_id(u"RSA-PKCS1-RAW"), 4105u);
  EXPECT_EQ(encryptor_->algorithm_id(u"RSA_PKCS1"), 6u);
  // The id lookup also knows names that this encryptor cannot work with; encrypt refuses this one
  // below.
  EXPECT_EQ(encryptor_->algorithm_id(u"AES-256-CBC"), 150u);
  expect_zyl_failure([&] { encryptor_->algorithm_id(u"rsa_pkcs1"); }, ZYL_E_INITIALIZATION,
                     "Invalid algorithm passed");

  const bytes plain = pattern(10);
  struct row {
    const char16_t* name;
    const char* message;
  } refused[] = {
      {u"rsa_pkcs1", "Invalid algorithm passed"},
      {u"RSA", "Failed to create cryptographic object"},
      {u"AES-256-CBC", "Failed to create cryptographic object"},
  };
  // Two stages refuse: "rsa_pkcs1" already fails the case-sensitive name lookup, while the other
  // two names get past it and fail when the cryptographic object is made.
  for (const row& r : refused) {
    expect_zyl_failure([&] { encryptor_->encrypt(public_key_, buffers_(plain), record_.get(), r.name); },
                       ZYL_E_INITIALIZATION, r.message);
    expect_zyl_failure([&] { encryptor_->block_sizes(public_key_, &block, &max_plain, r.name); },
                       ZYL_E_INITIALIZATION, r.message);
  }
  expect_zyl_failure([&] { encryptor_->algorithm_id(nullptr); }, ZYL_E_INVALID_PARAMETER, "null pointer");
}

// Refusals that come before any output: the record keeps what it held.
TEST_F(asym_encryptor_unit_test, encryption_refusals_leave_the_record_alone) {
  // 300 bytes take two slots, so the record holds 512 bytes that a refused call could damage.
  const bytes plain = pattern(300);
  encryptor_->encrypt(public_key_, buffers_(plain), record_.get(), u"RSA_PKCS1");
  const bytes before = content_of(record_->data());
  const std::string key_invalid = "Key data is invalid failed to create key";

  expect_zyl_failure([&] { encryptor_->encrypt(private_key_, buffers_(plain), record_.get(), u"RSA_PKCS1"); },
                     ZYL_E_INVALID_KEY, key_invalid);
  expect_zyl_failure([&] { encryptor_->encrypt(buffers_(), buffers_(plain), record_.get(), u"RSA_PKCS1"); },
                     ZYL_E_INVALID_KEY, key_invalid);
  // An overhead of 256 leaves chunks of no bytes. With 257 an unsigned 256 - 257 would wrap to a
  // huge chunk, so the check has to come before the subtraction.
  for (uint32_t pad : {256u, 257u, 0xffffffffu})
    expect_zyl_failure(
        [&] { encryptor_->encrypt_var_pad(public_key_, buffers_(plain), record_.get(), pad, u"RSA_PKCS1"); },
        ZYL_E_INVALID_PARAMETER, "the padding overhead is not below the block size");
  // 2^24 + 1 one-byte chunks would need 2^32 + 256 bytes of slots.
  expect_zyl_failure(
      [&] {
        // Cut to 32 bits, that total would be 256, room for one slot only, so the size has to be
        // refused before any slot is written.
        encryptor_->encrypt_var_pad(public_key_, buffers_(bytes((1u << 24) + 1, 7)), record_.get(), 255,
                                    u"RSA_PKCS1_RAW");
      },
      ZYL_E_ENCRYPTION, "Failed to encrypt data");
  // Plaintext and output would share one buffer, and the slots would overwrite input not yet read.
  expect_zyl_failure([&] { encryptor_->encrypt(public_key_, record_->data(), record_.get(), u"RSA_PKCS1"); },
                     ZYL_E_INVALID_PARAMETER, "the record's buffer is also an argument of the call");
  expect_zyl_failure([&] { encryptor_->encrypt(public_key_, nullptr, record_.get(), u"RSA_PKCS1"); },
                     ZYL_E_INVALID_PARAMETER, "null pointer");
  EXPECT_EQ(content_of(record_->data()), before);
  EXPECT_EQ(record_->plain_length(), 300u);
}

// A block the toolkit refuses mid-way: the slots written so far are wiped,
// the record's algorithm and length stay.
TEST_F(asym_encryptor_unit_test, failed_encryption_clears_the_record_buffer) {
  // Raw form and 20 bytes, so that the kept values, 4105 and 20, differ from the 6 and 600 the
  // failing call would have set.
  encryptor_->encrypt(public_key_, buffers_(pattern(20)), record_.get(), u"RSA_PKCS1_RAW");
  // PKCS#1 v1.5 takes at most 245 bytes a block: a 10-byte overhead is too little.
  expect_zyl_failure(
      [&] { encryptor_->encrypt_var_pad(public_key_, buffers_(pattern(600)), record_.get(), 10, u"RSA_PKCS1"); },
      ZYL_E_ENCRYPTION, "Failed to encrypt data");
  // An overhead of 10 makes chunks of 246 bytes, one too many, so the first block is already
  // refused; the old 256-byte slot goes too.
  expect_cleared(record_->data(), 0);
  EXPECT_EQ(record_->algorithm(), 4105u);
  EXPECT_EQ(record_->plain_length(), 20u);

  ZYLi_buffer* storage = record_->data();
  kit_test_clear();
  // Lets two calls through and fails the third. 1000 bytes need five blocks, so the count of 3
  // below shows that the loop stops at the failure.
  kit_test_fail("asym_encrypt", 1, 2);
  expect_zyl_failure([&] { encryptor_->encrypt(public_key_, buffers_(pattern(1000)), record_.get(), u"RSA_PKCS1"); },
                     ZYL_E_ENCRYPTION, "Failed to encrypt data");
  EXPECT_EQ(kit_test_calls("asym_encrypt"), 3u);
  expect_cleared(storage, 0);
  // Five slots of 256 bytes. Bringing the length back exposes the bytes behind the cut, where the
  // two finished slots would otherwise still be found.
  storage->set_length(1280, 1);  // the storage itself was wiped, not only cut
  expect_cleared(storage, 1280);
}

// Every decryption failure reads the same and leaves `out` empty, whatever
// it held before.
TEST_F(asym_encryptor_unit_test, decryption_failures_read_alike_and_leave_nothing) {
  // Chunks of 245, 245 and 210 bytes, so three slots or 768 bytes.
  const bytes plain = pattern(700);
  encryptor_->encrypt(public_key_, buffers_(plain), record_.get(), u"RSA_PKCS1");
  const bytes good = content_of(record_->data());
  ZYLi_buffer* out = buffers_();

  struct row {
    const char* what;
    bytes data;
    uint32_t plain_length;
    uint32_t algorithm;
    uint32_t pad;
    ZYLi_buffer* key;
  };
  bytes corrupt = good;
  // Offset 356 lies in the second slot, 256 to 511. The first block is still good, and none of its
  // plaintext may stay in the output.
  corrupt[256 + 100] ^= 0x01;  // the second block
  bytes raw_garbage = good;
  // The lengths are tried from both sides: three slots hold at most 3 * 245 = 735, so 736 cannot
  // fit, 735 fits but the blocks yield 700, and 699 is less than they yield. An overhead of 200
  // leaves 56 bytes a slot, 168 in all, too few for 700. Data of 767 or 257 bytes is no whole
  // number of slots.
  const row rows[] = {
      {"corrupted second block", corrupt, 700, 6, 11, private_key_},
      {"wrong key", good, 700, 6, 11, other_private_key_},
      {"short last slot", bytes(good.begin(), good.end() - 1), 700, 6, 11, private_key_},
      {"slot and a byte", bytes(good.begin(), good.begin() + 257), 1, 6, 11, private_key_},
      {"length past the slots", good, 3 * 245 + 1, 6, 11, private_key_},
      {"blocks yield less than the length", good, 3 * 245, 6, 11, private_key_},
      {"length short of the blocks", good, 699, 6, 11, private_key_},
      {"PKCS#1 blocks read as raw", good, 700, 4105, 11, private_key_},
      {"overhead too small for the message", good, 700, 6, 200, private_key_},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    out->assign_bytes(plain.data(), static_cast<uint32_t>(plain.size()));  // an earlier plaintext
    record_->data()->assign_bytes(r.data.data(), static_cast<uint32_t>(r.data.size()));
    record_->set_plain_length(r.plain_length);
    record_->set_algorithm(r.algorithm);
    // Bad padding, a wrong key and a wrong length must share one code and one text: with PKCS#1
    // v1.5, telling them apart would give away something about the plaintext.
    expect_zyl_failure([&] { encryptor_->decrypt_var_pad(r.key, record_.get(), r.pad, out); }, ZYL_E_DECRYPTION,
                       decryption_failure);
    expect_cleared(out, 0);
    // Back at 700 bytes the buffer must read as zeros, so the earlier plaintext and any block
    // opened by this call were wiped as well as cut off.
    out->set_length(static_cast<uint32_t>(plain.size()), 1);
    expect_cleared(out, static_cast<uint32_t>(plain.size()));
  }

  // Failures of the opening keep their own messages; `out` is emptied too.
  record_->data()->assign_bytes(good.data(), static_cast<uint32_t>(good.size()));
  // The record is made valid again, so that each refusal below comes from the one argument that is
  // wrong.
  record_->set_plain_length(700);
  record_->set_algorithm(6);
  out->assign_bytes(plain.data(), 10);
  expect_zyl_failure([&] { encryptor_->decrypt(public_key_, record_.get(), out); }, ZYL_E_INVALID_KEY,
                     "Key data is invalid failed to create key");
  expect_cleared(out, 0);
  expect_zyl_failure([&] { encryptor_->decrypt_var_pad(private_key_, record_.get(), 256, out); },
                     ZYL_E_INVALID_PARAMETER, "the padding overhead is not below the block size");
  // 150 is the id of AES-256-CBC, for which no RSA object can be made.
  record_->set_algorithm(150);
  expect_zyl_failure([&] { encryptor_->decrypt(private_key_, record_.get(), out); }, ZYL_E_INITIALIZATION,
                     "Failed to create cryptographic object");
  // Restored, or the wrong algorithm could be reported in place of the shared buffer.
  record_->set_algorithm(6);
  // A failed decryption empties its output, so this refusal must come before the wipe or it would
  // destroy the caller's key; the key's content is checked below.
  expect_zyl_failure([&] { encryptor_->decrypt(private_key_, record_.get(), private_key_); },
                     ZYL_E_INVALID_PARAMETER, "the output buffer is also the key");
  expect_zyl_failure([&] { encryptor_->decrypt(private_key_, record_.get(), record_->data()); },
                     ZYL_E_INVALID_PARAMETER, "the record's buffer is also an argument of the call");
  EXPECT_EQ(content_of(private_key_), vector_keys().back().private_der());

  // The record still opens, so none of the refused calls changed its data, not even the one that
  // named its buffer as the output.
  encryptor_->decrypt(private_key_, record_.get(), out);
  EXPECT_EQ(content_of(out), plain);
}

// Each toolkit step that fails reports its own message; nothing the call
// made stays alive.
TEST_F(asym_encryptor_unit_test, toolkit_failures_name_their_step) {
  // The flag picks the call that meets the fault, since some steps lie on one path only: the
  // private key and the decrypt setup are reached by decryption, the public key and the encrypt
  // setup by encryption.
  struct row {
    const char* operation;
    uint32_t code;
    const char* message;
    bool decrypting;
  } rows[] = {
      {"lib_ctx_new", ZYL_E_INITIALIZATION, "Unable to create library context", false},
      {"cr_ctx_new", ZYL_E_INITIALIZATION, "Unable to create cryptographic context", false},
      {"pkey_ctx_new", ZYL_E_INITIALIZATION, "Unable to create key context", true},
      {"pkey_public_from_binary", ZYL_E_INVALID_KEY, "Key data is invalid failed to create key", false},
      {"pkey_private_from_binary", ZYL_E_INVALID_KEY, "Key data is invalid failed to create key", true},
      {"cr_new", ZYL_E_INITIALIZATION, "Failed to create cryptographic object", false},
      {"asym_encrypt_init", ZYL_E_INITIALIZATION, "Failed to initialize cryptographic object", false},
      {"asym_decrypt_init", ZYL_E_INITIALIZATION, "Failed to initialize cryptographic object", true},
      {"cr_get_info", ZYL_E_INITIALIZATION, "Failed to get block size", true},
      {"asym_decrypt", ZYL_E_DECRYPTION, decryption_failure, true},
  };
  const bytes plain = pattern(400);
  encryptor_->encrypt(public_key_, buffers_(plain), record_.get(), u"RSA_PKCS1");
  const bytes before = content_of(record_->data());
  // Counted after one good encryption, so whatever that call and the fixture keep alive belongs to
  // the baseline.
  const int32_t objects = kit_test_live("object"), keys = kit_test_live("pkey");
  ZYLi_buffer* out = buffers_();
  for (const row& r : rows) {
    SCOPED_TRACE(r.operation);
    // Clears the previous row's fault, so that only this row's step fails.
    kit_test_clear();
    kit_test_fail(r.operation);
    if (r.decrypting) {
      out->assign_bytes(plain.data(), 5);
      expect_zyl_failure([&] { encryptor_->decrypt(private_key_, record_.get(), out); }, r.code, r.message);
      expect_cleared(out, 0);
    } else {
      expect_zyl_failure([&] { encryptor_->encrypt(public_key_, buffers_(plain), record_.get(), u"RSA_PKCS1"); },
                         r.code, r.message);
      // These steps all come before the first slot is written, so the record is kept; a failure in
      // asym_encrypt itself wipes it.
      EXPECT_EQ(content_of(record_->data()), before);
    }
  }
  kit_test_clear();
  // Contexts live no longer than a call and must be down to zero, while objects and keys only have
  // to return to the baseline.
  for (const char* kind : {"lib_ctx", "cr_ctx", "pkey_ctx"}) EXPECT_EQ(kit_test_live(kind), 0) << kind;
  EXPECT_EQ(kit_test_live("object"), objects);
  EXPECT_EQ(kit_test_live("pkey"), keys);
  encryptor_->decrypt(private_key_, record_.get(), out);
  EXPECT_EQ(content_of(out), plain);
}

// In the error state every operation refuses and the output stays as it
// was; the factory answers null for the service. Returns the exit code.
int refusals_in_error_state() {
  ZYLi_factory* f = ZYL_create_crypto_lib_factory();
  int refused = 0;
  {
    // Taken before the flag is raised, because the factory answers null for the service
    // afterwards. The inner block lets go of them before the factory is released.
    held<ZYLi_crypto_asym_encryptor_var_pad> encryptor(service_of<ZYLi_crypto_asym_encryptor_var_pad>(f));
    held<ZYLi_crypto_enc_data> record(service_of<ZYLi_crypto_enc_data>(f));
    test_buffers buffers(f);
    ZYLi_buffer* key = buffers(vector_keys().back().public_der());
    ZYLi_buffer* out = buffers(bytes{1, 2, 3});
    // A good call first, so the record holds real slots when decryption is refused.
    encryptor->encrypt(key, out, record.get(), u"RSA_PKCS1");
    // Sets the state directly; no self test has to fail for it.
    module_error_flag = 1;
    auto check = [&](auto call) { refused += refused_for_error_state(call); };
    uint32_t a = 0, b = 0;
    check([&] { encryptor->encrypt(key, out, record.get(), u"RSA_PKCS1"); });
    check([&] { encryptor->encrypt_var_pad(key, out, record.get(), 11, u"RSA_PKCS1"); });
    check([&] { encryptor->decrypt(key, record.get(), out); });
    check([&] { encryptor->decrypt_var_pad(key, record.get(), 11, out); });
    check([&] { encryptor->block_sizes(key, &a, &b, u"RSA_PKCS1"); });
    check([&] { encryptor->algorithm_id(u"RSA_PKCS1"); });
    // Construction counts as an operation too, and is the seventh refusal.
    check([&] { ZYL_crypto_asym_encryptor direct(f); });
    // -100 can never equal the 7 expected at the end, so a changed output or a service still
    // handed out fails the run whatever the count was.
    if (content_of(out) != bytes{1, 2, 3}) refused = -100;
    if (service_of<ZYLi_crypto_asym_encryptor>(f) || service_of<ZYLi_crypto_asym_encryptor_var_pad>(f))
      refused = -100;
  }
  f->release_all();
  f->release();
  return refused == 7 ? 0 : 1;
}

// The error state is sticky and process-wide: its own process.
TEST(asym_encryptor_error_state_test, every_operation_refuses) {
  // The threadsafe style starts the test program anew for the child, so the raised flag ends with
  // that process and later tests here still find a working module.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(refusals_in_error_state()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
