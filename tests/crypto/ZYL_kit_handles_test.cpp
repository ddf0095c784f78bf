// Toolkit handles: shared ownership, copies, assignment (self-assignment
// included) and swap, lifetimes (a context outlives what was made from it),
// the handle operations and their failure messages.
#include "crypto/ZYL_kit_handles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ZYL_exception.h"
#include "crypto/ZYL_kit_config.h"
#include "support/cavp.h"

namespace {

using bytes = std::vector<uint8_t>;

// NIST SP 800-38A, AES-256 (F.1.5, F.2.5, F.3.17).
const bytes sp800_38a_key =
    cavp_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const bytes sp800_38a_iv = cavp_hex("000102030405060708090a0b0c0d0e0f");
// Four 16-byte blocks, 64 bytes in all, which the symmetric test feeds to the cipher one block at
// a time.
const bytes sp800_38a_plain = cavp_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const bytes sp800_38a_cbc = cavp_hex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
    "b2eb05e2c39be9fcda6c19078c6a9d1b");
const bytes sp800_38a_cfb = cavp_hex(
    "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407bdf10132415e54b92a13ed0a8267ae2f9"
    "75a385741ab9cef82031623d55b1e471");

// Expects `call` to throw ZYL_initialization_exception 0xcc000007 with the message.
void expect_failure(const std::function<void()>& call, const std::string& message) {
  // Catches just the initialization exception; one of another type leaves this function and fails
  // the test through gtest. The whole text is compared, including the code in brackets, so callers
  // pass the message without it.
  try {
    call();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const ZYL_initialization_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_INITIALIZATION);
    EXPECT_EQ(std::string(e.what()), "[0xCC000007] " + message);
  }
}

// Counts of live toolkit objects, to see that nothing stays held.
struct live_counts {
  int32_t lib = kit_test_live("lib_ctx"), cr = kit_test_live("cr_ctx"), keys = kit_test_live("pkey_ctx"),
          objects = kit_test_live("object"), skeys = kit_test_live("skey"), pkeys = kit_test_live("pkey");
  bool operator==(const live_counts& o) const {
    return lib == o.lib && cr == o.cr && keys == o.keys && objects == o.objects && skeys == o.skeys &&
           pkeys == o.pkeys;
  }
};

// Wraps each test in a leak check and a lifetime check. SetUp records the live objects and the
// violation count, and TearDown expects both unchanged, so a test has to let go of the handles it
// makes before its body ends.
class ZYL_kit_handles_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears call counts and injected failures left by an earlier test, which lets the tests
    // expect absolute numbers from kit_test_calls.
    kit_test_clear();
    before_ = live_counts{};
    violations_ = kit_test_lifetime_violations();
  }
  void TearDown() override {
    kit_test_clear();
    EXPECT_TRUE(live_counts{} == before_) << "toolkit objects left alive";
    // Compared with the value from SetUp, not with zero, so a violation in one test is not
    // reported again by the tests after it.
    EXPECT_EQ(kit_test_lifetime_violations(), violations_) << "a context was freed before what was made from it";
  }
  // One 2048-bit FIPS key pair for the tests that need a key.
  static const ZYL_key_pair_handle& key_pair() {
    // Function statics are built once and destroyed in reverse order, so the pair goes before the
    // crypto context, and that before the library context.
    static const ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
    static const ZYL_cr_ctx_handle cr(lib);
    static const ZYL_key_pair_handle pair(lib, cr, 2048, 65537, 2, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3);
    return pair;
  }
  // Makes the shared pair before the first SetUp takes its snapshot. Made inside a test, its
  // contexts and key would still be alive in TearDown and be reported as left behind, and its
  // toolkit calls would add to that test's counts.
  static void SetUpTestSuite() { key_pair(); }

  live_counts before_;
  uint32_t violations_ = 0;
};

TEST_F(ZYL_kit_handles_test, ACopiedLibraryContextLivesUntilItsLastCopyGoes) {
  auto first = std::make_unique<ZYL_lib_ctx_handle>(ZYL_get_general_resource_list());
  ZYL_lib_ctx_handle copy(*first);
  EXPECT_EQ(copy.get(), first->get());
  EXPECT_EQ(copy.share_count(), 2);
  // Destroys the original handle while the copy still holds the context, so no free may happen
  // yet.
  first.reset();
  EXPECT_EQ(kit_test_calls("lib_ctx_free"), 0u);
  EXPECT_EQ(copy.share_count(), 1);
  ZYL_cr_ctx_handle cr(copy);  // the context still works
  EXPECT_NE(cr.get(), nullptr);
}

TEST_F(ZYL_kit_handles_test, DestroyingTheLastCopyFreesOnce) {
  {
    ZYL_lib_ctx_handle a(ZYL_get_general_resource_list());
    ZYL_lib_ctx_handle b(a);
    ZYL_lib_ctx_handle c(b);
    EXPECT_EQ(a.share_count(), 3);
  }
  // Three handles shared one context: one creation and, after the block, one free.
  EXPECT_EQ(kit_test_calls("lib_ctx_new"), 1u);
  EXPECT_EQ(kit_test_calls("lib_ctx_free"), 1u);
}

TEST_F(ZYL_kit_handles_test, LibraryAssignmentLetsGoOfThePreviousContext) {
  ZYL_lib_ctx_handle a(ZYL_get_general_resource_list());
  ZYL_lib_ctx_handle b(ZYL_get_key_resource_list());
  kit_lib_ctx* const second = b.get();
  // The first context had no other owner, so assigning over it frees it at once. Both handles then
  // share the second one, which gives a count of 2.
  a = b;
  EXPECT_EQ(kit_test_calls("lib_ctx_free"), 1u);
  EXPECT_EQ(a.get(), second);
  EXPECT_EQ(b.share_count(), 2);
  const ZYL_lib_ctx_handle& same = a;
  a = same;  // self-assignment
  EXPECT_EQ(a.share_count(), 2);
  EXPECT_EQ(a.get(), second);
  // Assigning an empty handle lets go of a's share. Since b still holds the context, the number of
  // frees stays at 1.
  a = ZYL_lib_ctx_handle();
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.share_count(), 1);
  EXPECT_EQ(kit_test_calls("lib_ctx_free"), 1u);
}

TEST_F(ZYL_kit_handles_test, ACryptoContextIsFreedBeforeTheLibraryContextItHolds) {
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  {
    ZYL_cr_ctx_handle cr(lib);
    // One share is the test's own handle, the other is the copy kept inside the crypto context
    // handle.
    EXPECT_EQ(lib.share_count(), 2);
    ZYL_cr_ctx_handle copy(cr);
    ZYL_cr_ctx_handle assigned;
    assigned = copy;
    EXPECT_EQ(cr.share_count(), 3);
    assigned = assigned;
    EXPECT_EQ(cr.share_count(), 3);
  }
  // Leaving the block destroyed all three handles, which together cause one free of the crypto
  // context. The library context stays, because the test's own handle still holds it.
  EXPECT_EQ(kit_test_calls("cr_ctx_free"), 1u);
  EXPECT_EQ(kit_test_calls("lib_ctx_free"), 0u);
  EXPECT_EQ(lib.share_count(), 1);
}

TEST_F(ZYL_kit_handles_test, DefaultHandlesNeedNoToolkitCall) {
  {
    ZYL_lib_ctx_handle lib;
    ZYL_cr_ctx_handle cr;
    ZYL_key_pair_handle pair;
    EXPECT_EQ(lib.get(), nullptr);
    EXPECT_EQ(cr.get(), nullptr);
    EXPECT_EQ(pair.get(), nullptr);
    // An empty pair still counts itself as one owner, although it has no key.
    EXPECT_EQ(pair.share_count(), 1);
  }
  // Checked after the block so that the destructors are covered as well: an empty handle must not
  // call the toolkit's free functions.
  for (const char* op : {"lib_ctx_new", "lib_ctx_free", "cr_ctx_new", "cr_ctx_free", "pkey_new", "pkey_free"})
    EXPECT_EQ(kit_test_calls(op), 0u) << op;
}

TEST_F(ZYL_kit_handles_test, KeyPairsShareSwapAndSurviveSelfAssignment) {
  ZYL_key_pair_handle a = key_pair();
  kit_pkey* const key = a.get();
  // The fixture's static pair owns this key too, so the counts below are compared with this
  // starting value instead of fixed numbers.
  const int32_t count = a.share_count();
  const int32_t pkeys = kit_test_live("pkey");
  a = a;
  EXPECT_EQ(a.get(), key);
  EXPECT_EQ(a.share_count(), count);
  EXPECT_EQ(kit_test_live("pkey"), pkeys);

  ZYL_key_pair_handle empty;
  // Swapping moves the key together with its owner count, so no share is added or dropped.
  swap(a, empty);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(empty.get(), key);
  EXPECT_EQ(empty.share_count(), count);
  // The key gains one owner here and loses it again when the other handle is emptied two lines
  // below. No free follows, since a and the static pair still hold the key.
  a = empty;
  EXPECT_EQ(a.share_count(), count + 1);
  empty = ZYL_key_pair_handle();
  EXPECT_EQ(a.share_count(), count);
  EXPECT_EQ(kit_test_calls("pkey_free"), 0u);
  EXPECT_EQ(ZYL_kit_handle_get(a), key);
}

TEST_F(ZYL_kit_handles_test, KeyGenerationRefusedOnAKeyContextLeavesNoKey) {
  // The key list has no FIPS 186-3 generation entry, so creating the generator is refused after
  // the key object has already been made.
  ZYL_lib_ctx_handle lib(ZYL_get_key_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  const int32_t lib_count = lib.share_count();
  const int32_t cr_count = cr.share_count();
  expect_failure([&] { ZYL_key_pair_handle pair(lib, cr, 2048, 65537, 2, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3); },
                 "Failed to create key");
  // The constructor throws, so the handle's destructor doesn't run; the key and its key context
  // still have to be freed exactly once on the way out.
  EXPECT_EQ(kit_test_calls("pkey_new"), 1u);
  EXPECT_EQ(kit_test_calls("pkey_free"), 1u);
  EXPECT_EQ(kit_test_calls("pkey_ctx_free"), 1u);
  EXPECT_EQ(lib.share_count(), lib_count);  // the failed handle's copies are gone
  EXPECT_EQ(cr.share_count(), cr_count);
}

TEST_F(ZYL_kit_handles_test, EveryStepOfKeyGenerationFailsWithTheSameMessage) {
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  for (const char* op : {"pkey_ctx_new", "pkey_new", "cr_new", "cr_set_info", "keygen_init", "keygen_generate"}) {
    kit_test_clear();
    kit_test_fail(op);
    expect_failure([&] { ZYL_key_pair_handle pair(lib, cr, 1024, 65537, 2, KIT_ALG_RSA_KEY_GENERATION_VENDOR); },
                   "Failed to create key");
    // A free is due just when the creating call ran and succeeded. A failing call is counted as
    // well, which is why the step under test is excluded: when cr_new fails, it has a count of 1
    // but made nothing, so no cr_free is expected.
    EXPECT_EQ(kit_test_calls("pkey_free"), kit_test_calls("pkey_new") > 0 && std::string(op) != "pkey_new" ? 1u : 0u)
        << op;
    EXPECT_EQ(kit_test_calls("cr_free"), kit_test_calls("cr_new") > 0 && std::string(op) != "cr_new" ? 1u : 0u) << op;
  }
}

TEST_F(ZYL_kit_handles_test, AsymmetricHandlesEncryptOrDecryptByTheirFlags) {
  const ZYL_key_pair_handle& pair = key_pair();
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  ZYL_asym_cipher_handle encrypt(cr, KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT);
  ZYL_asym_cipher_handle decrypt(cr, KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT);
  // A private-key encryption also counts as encrypting: the direction follows the operation in the
  // flags, not which half of the key is used.
  ZYL_asym_cipher_handle sign(cr, KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_ENCRYPT);
  EXPECT_TRUE(encrypt.encrypting());
  EXPECT_FALSE(decrypt.encrypting());
  EXPECT_TRUE(sign.encrypting());
  encrypt.init(pair);
  decrypt.init(pair);
  sign.init(pair);
  const std::string message = "The quick brown fox jumps over the lazy dog.";
  uint8_t ciphertext[256], plain[256], signature[256];
  uint32_t n = sizeof ciphertext;
  // The text has 44 characters, and 45 bytes are passed to include its terminating null. That lets
  // the decrypted buffer be read as a C string below.
  encrypt.process(reinterpret_cast<const uint8_t*>(message.c_str()), 45, ciphertext, &n);
  // On entry n holds the buffer's capacity, on return the length written. A 2048-bit key gives
  // 2048 / 8 = 256 bytes.
  EXPECT_EQ(n, 256u);
  uint32_t m = sizeof plain;
  decrypt.process(ciphertext, n, plain, &m);
  EXPECT_EQ(m, 45u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain)), message);
  uint32_t s = sizeof signature;
  sign.process(reinterpret_cast<const uint8_t*>(message.c_str()), 45, signature, &s);
  EXPECT_EQ(s, 256u);

  // One byte less than the 256 the result needs, so the call must be refused. Decrypting an empty
  // input is refused next, with the same message even though it names encryption.
  uint32_t small = 255;
  expect_failure([&] { encrypt.process(plain, 45, ciphertext, &small); }, "Unable to initialize encryption object");
  expect_failure([&] { decrypt.process(ciphertext, 0, plain, &m); }, "Unable to initialize encryption object");
  ZYL_key_pair_handle none;
  ZYL_asym_cipher_handle other(cr, KIT_ALG_RSA_PKCS1_RAW, KIT_ASYM_PRIVATE_DECRYPT);
  expect_failure([&] { other.init(none); }, "Failed to initialise cipher");
  // Flags of 0 match no RSA entry in the list, and in the next case SHA-1 is a digest id, so
  // neither object can be created.
  expect_failure([&] { ZYL_asym_cipher_handle bad(cr, KIT_ALG_RSA_PKCS1, 0); }, "Failed to create the cypher object");
  expect_failure([&] { ZYL_asym_cipher_handle bad(cr, KIT_ALG_SHA1, KIT_ASYM_PUBLIC_ENCRYPT); },
                 "Failed to create the cypher object");
}

TEST_F(ZYL_kit_handles_test, DigestUpdatesRepeatAndFinalStoresTheLength) {
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t abc3[] = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'};
  uint8_t once[64], thrice[64], none[64];
  uint32_t n = 0;
  {
    ZYL_digest_handle d(cr, KIT_ALG_SHA256, 0);
    d.init();
    d.update(abc3, 9);
    d.final(once, &n);
    EXPECT_EQ(n, 32u);
  }
  {
    // Three updates with "abc" must give the same digest as one update with the nine joined bytes.
    ZYL_digest_handle d(cr, KIT_ALG_SHA256, 0);
    d.init();
    d.update_repeated(abc, 3, 3);
    d.final(thrice, &n);
    EXPECT_EQ(0, memcmp(once, thrice, 32));
  }
  {
    const uint32_t updates = kit_test_calls("digest_update");
    ZYL_digest_handle d(cr, KIT_ALG_SHA1, 0);
    d.init();
    d.update_repeated(nullptr, 5, 0);  // no call at all
    EXPECT_EQ(kit_test_calls("digest_update"), updates);
    d.final(none, &n);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(cavp_to_hex(none, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");  // SHA-1 of nothing
  }
  ZYL_digest_handle d(cr, KIT_ALG_SHA1, 0);
  kit_test_fail("digest_init");
  expect_failure([&] { d.init(); }, "Digest initialization failure");
  // An injected failure is used up by the one call it hits, so this init succeeds and the test can
  // go on to the update failures.
  d.init();
  const uint32_t updates = kit_test_calls("digest_update");
  kit_test_fail("digest_update");
  expect_failure([&] { d.update_repeated(abc, 3, 3); }, "Digest update failure");
  EXPECT_EQ(kit_test_calls("digest_update"), updates + 1);  // stops at the first failure
  // The injected failure is already spent, so this call is refused without one.
  expect_failure([&] { d.update(nullptr, 0); }, "Digest update failure");
  kit_test_fail("digest_final");
  expect_failure([&] { d.final(none, &n); }, "Digest final failure");
  expect_failure([&] { ZYL_digest_handle bad(cr, KIT_ALG_AES_256_CBC, 0); }, "Failed to create cryptographic object");
}

TEST_F(ZYL_kit_handles_test, TheRandomHandlesSelfTestAnswersWithoutThrowing) {
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  ZYL_random_handle random(cr, KIT_ALG_RANDOM_HMAC_SHA256, 0);
  EXPECT_TRUE(random.self_test());
  // Both a wrong self-test result and, below, a failing toolkit call are answered with false
  // instead of an exception. Each fault lasts for one call, and the final true shows that the
  // handle can be tested again afterwards.
  kit_test_corrupt("drbg_self_test");
  EXPECT_FALSE(random.self_test());
  kit_test_fail("cr_set_info");
  EXPECT_FALSE(random.self_test());
  EXPECT_TRUE(random.self_test());
  expect_failure([&] { ZYL_random_handle bad(cr, KIT_ALG_SHA256, 0); }, "Failed to create cryptographic object");
}

TEST_F(ZYL_kit_handles_test, SymmetricHandlesRunTheSp80038aBlocksOneAtATime) {
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_secret_key_handle key(lib, KIT_SKEY_TYPE_BYTES, sp800_38a_key.data(), 32);
  for (auto mode : {std::make_pair(KIT_ALG_AES_256_CBC, &sp800_38a_cbc),
                    std::make_pair(KIT_ALG_AES_256_CFB, &sp800_38a_cfb)}) {
    ZYL_cr_ctx_handle cr(lib);
    ZYL_sym_cipher_handle cipher(cr, mode.first, 0);
    // With padding off, each full block comes out at once and the output is exactly as long as the
    // input, so it can be compared with the 64-byte vectors.
    cipher.disable_padding();
    cipher.encrypt_init(key, sp800_38a_iv.data(), 16);
    bytes out(64);
    for (size_t i = 0; i < 4; ++i) {
      // The update takes no other length, so n is set to 16 again before each block. In CBC and
      // CFB each block depends on the one before it, so the comparison after the loop also shows
      // that the chaining state is kept between calls.
      uint32_t n = 16;
      cipher.encrypt_update(sp800_38a_plain.data() + 16 * i, out.data() + 16 * i, &n);
      EXPECT_EQ(n, 16u);
    }
    EXPECT_EQ(out, *mode.second);
    // The same handle is initialized again for the other direction, starting from the original IV.
    // The decrypted blocks overwrite the ciphertext in out.
    cipher.decrypt_init(key, sp800_38a_iv.data(), 16);
    for (size_t i = 0; i < 4; ++i) {
      uint32_t n = 16;
      cipher.decrypt_update(mode.second->data() + 16 * i, out.data() + 16 * i, &n);
    }
    EXPECT_EQ(out, sp800_38a_plain);
  }

  ZYL_cr_ctx_handle cr(lib);
  ZYL_sym_cipher_handle cipher(cr, KIT_ALG_AES_256_ECB, 0);
  // Half of the 32 bytes AES-256 needs. The key object itself can be made, and the wrong size is
  // refused when a cipher is initialized with it.
  ZYL_secret_key_handle short_key(lib, KIT_SKEY_TYPE_BYTES, sp800_38a_key.data(), 16);
  expect_failure([&] { cipher.encrypt_init(short_key, sp800_38a_iv.data(), 16); }, "Failed to initialise cipher");
  expect_failure([&] { cipher.decrypt_init(short_key, sp800_38a_iv.data(), 16); }, "Failed to initialise cipher");
  kit_test_fail("cr_set_info");
  expect_failure([&] { cipher.disable_padding(); }, "Failed to disable padding");
  // A proper init after the refused ones, so that the next failure comes from the update and not
  // from a missing key.
  cipher.encrypt_init(key, sp800_38a_iv.data(), 16);
  uint8_t out[16];
  uint32_t n = 16;
  kit_test_fail("cipher_encrypt_update");
  expect_failure([&] { cipher.encrypt_update(sp800_38a_plain.data(), out, &n); },
                 "Unable to initialize encryption object");
  expect_failure([&] { ZYL_sym_cipher_handle bad(cr, KIT_ALG_SHA1, 0); }, "Failed to create the cypher object");
  expect_failure([&] { ZYL_secret_key_handle bad(lib, KIT_SKEY_TYPE_BYTES, nullptr, 32); }, "Failed to create key");
  EXPECT_EQ(ZYL_kit_handle_get(key), key.get());
}

TEST_F(ZYL_kit_handles_test, FailedContextsHoldNothing) {
  kit_test_fail("lib_ctx_new");
  expect_failure([] { ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list()); }, "Unable to create library context");
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  kit_test_fail("cr_ctx_new");
  expect_failure([&] { ZYL_cr_ctx_handle cr(lib); }, "Unable to create cryptographic context");
  // The failed crypto context handle had taken a share of the library context; the count of 1
  // shows that it was given back.
  EXPECT_EQ(lib.share_count(), 1);
  // An empty library handle holds a null context, and that is refused with the same message as a
  // failed creation.
  ZYL_lib_ctx_handle none;
  expect_failure([&] { ZYL_cr_ctx_handle cr(none); }, "Unable to create cryptographic context");
}

}  // namespace
