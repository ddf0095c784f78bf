// RSA encryption through the shipped module, checked against OpenSSL in
// both directions (PKCS#1 v1.5 and raw, one or several blocks), against the
// published PKCS#1 v1.5 decryption vectors, and for the one failure a
// decryption may report.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "ZYLi_crypto_asym_encryptor.h"
#include "ZYLi_crypto_asym_key_gen.h"
#include "client/loopback_datagrams.h"
#include "client/module_client.h"
#include "support/key_vectors.h"
#include "support/service_test.h"

namespace {

// A 2048-bit modulus is 256 bytes, the size of each ciphertext block. PKCS#1 v1.5 padding takes at
// least 11 of them, which leaves the 245 plaintext bytes per block that the tests below count
// with.
constexpr uint32_t block = 256;  // RSA-2048
// Refused decryptions are compared with this one text whatever the cause, so the message can't
// tell a caller which check failed.
const char* const decryption_failure = "Failed to decrypt data";

using pkey_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An RSA-2048 key, made by OpenSSL or read from a PKCS#1 RSAPrivateKey,
// with its PKCS#1 DER forms.
struct openssl_key {
  // Has to stay declared before the two DER fields: members are initialized in declaration order
  // and encode() reads `key`. A constructor that sets `key` itself replaces this default, so no
  // extra key is generated.
  pkey_ptr key{EVP_RSA_gen(2048), EVP_PKEY_free};
  bytes public_der = encode(i2d_PublicKey);
  bytes private_der = encode(i2d_PrivateKey);

  openssl_key() = default;
  explicit openssl_key(const bytes& pkcs1_private) : key(read(pkcs1_private), EVP_PKEY_free) {}
  // A new key of this size and public exponent.
  openssl_key(unsigned bits, unsigned exponent) : key(generate(bits, exponent), EVP_PKEY_free) {}
  // The caller owns the result. Any step that fails leaves `made` null, and the DER fields then
  // come out empty, which is what the tests check for.
  static EVP_PKEY* generate(unsigned bits, unsigned exponent) {
    EVP_PKEY* made = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* e = BN_new();
    // The && chain stops at the first failure, so later calls never see a null context or number.
    // The set1 call copies the exponent, which is why `e` is still freed here afterwards.
    if (ctx && e && BN_set_word(e, exponent) && EVP_PKEY_keygen_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1)
      EVP_PKEY_generate(ctx, &made);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    return made;
  }
  static EVP_PKEY* read(const bytes& der) {
    // d2i_PrivateKey moves the pointer it is given past what it parsed, so it gets a local copy.
    // Bytes that don't parse give a null key.
    const unsigned char* p = der.data();
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  }

  bytes encode(int (*i2d)(const EVP_PKEY*, unsigned char**)) const {
    if (!key) return {};
    // A null output pointer makes OpenSSL allocate the buffer, to be freed with OPENSSL_free. On
    // failure `n` is not positive and the result is empty.
    unsigned char* der = nullptr;
    const int n = i2d(key.get(), &der);
    bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
  }
  // One block through OpenSSL.
  bytes run(bool encrypt, bool raw, const bytes& in) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                     EVP_PKEY_CTX_free);
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failure is recorded and the caller gets an empty result.
    EXPECT_EQ(encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING), 1);
    // The modulus size bounds the output in both directions. `n` goes in as the capacity and comes
    // back as the length: a whole block for encryption or raw decryption, only the message for
    // PKCS#1 decryption.
    bytes out(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    size_t n = out.size();
    static const uint8_t nothing = 0;  // the empty message, somewhere
    const uint8_t* from = in.empty() ? &nothing : in.data();
    const int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &n, from, in.size())
                           : EVP_PKEY_decrypt(ctx.get(), out.data(), &n, from, in.size());
    EXPECT_EQ(ok, 1);
    out.resize(ok == 1 ? n : 0);
    return out;
  }
};

// Key A comes from the module's own generator, as a client's keys do;
// key B, the wrong key of the refusals, from OpenSSL.
bytes generated_private_key() {
  // Locals are destroyed in reverse order, so the generator goes before the tree it came from; the
  // key bytes have been copied out by then. An empty result makes key_a() hold no key, which SetUp
  // reports.
  module_tree tree;
  held<ZYLi_crypto_asym_key_gen> generator{tree.get_interface<ZYLi_crypto_asym_key_gen>()};
  if (!generator.get()) return {};
  loopback_sender traffic;  // the random source's entropy
  generator->generate();
  return content_of(generator->private_key());
}

// Generated on first use and then shared by all tests in the process, since making an RSA key is
// slow. Tests must treat it as read-only.
const openssl_key& key_a() {
  static const openssl_key k(generated_private_key());
  return k;
}
const openssl_key& key_b() {
  static const openssl_key k;
  return k;
}

// Parsed once and kept, so references into the list, such as the modulus the weak key test takes,
// stay valid.
const std::vector<rsa_vector_key>& vector_keys() {
  static const std::vector<rsa_vector_key> keys =
      read_rsa_vectors(cavp_read_file(ZYL_TEST_VECTORS "/rsa/pkcs1v15crypt-vectors.txt"));
  return keys;
}

// Since 31 is odd, the bytes repeat only after 256 positions. With seed 1 they start 1, 32, 63;
// 245 positions further on they are shifted by 171, so swapped or repeated chunks show up in a
// comparison.
bytes pattern(size_t n, uint8_t seed = 1) {
  bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + seed);
  return p;
}

// `name` is what encrypt() takes, `id` is what the record must then carry, and `raw` picks the
// OpenSSL padding mode for the cross-check.
struct algorithm_row {
  const char16_t* name;
  uint32_t id;
  bool raw;
};
// Names are accepted with underscores or hyphens; the two rows use one spelling each, and the
// var_pad test uses the opposite ones.
const algorithm_row algorithms[] = {{u"RSA_PKCS1", 6, false}, {u"RSA-PKCS1-RAW", 4105, true}};
// Chosen around the 245-byte chunk: 0 gives no block, 1 and 245 give one, 246 and 490 give two,
// and 1000 gives five, the last holding 20 bytes.
const size_t lengths[] = {0, 1, 245, 246, 490, 1000};

class asym_encryptor_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(tree_.get(), nullptr);
    ASSERT_NE(encryptor_.get(), nullptr);
    ASSERT_NE(record_.get(), nullptr);
    ASSERT_EQ(key_a().public_der.empty() || key_b().public_der.empty(), false);
  }
  // Sets the three parts of a record independently, so a test can also build records whose parts
  // contradict each other.
  void put_record(const bytes& data, uint32_t plain_length, uint32_t algorithm) {
    record_->data()->assign_bytes(data.data(), static_cast<uint32_t>(data.size()));
    record_->set_plain_length(plain_length);
    record_->set_algorithm(algorithm);
  }

  // Declared first so that it is destroyed last, after the objects and buffers obtained from it.
  module_tree tree_;
  held<ZYLi_crypto_asym_encryptor> encryptor_{tree_.get_interface<ZYLi_crypto_asym_encryptor>()};
  held<ZYLi_crypto_enc_data> record_{tree_.get_interface<ZYLi_crypto_enc_data>()};
  test_buffers buffers_{tree_.get()};
};

TEST_F(asym_encryptor_test, module_encrypts_openssl_decrypts) {
  const openssl_key& k = key_a();
  for (const algorithm_row& a : algorithms) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << a.id << " " << length);
      const bytes plain = pattern(length);
      encryptor_->encrypt(buffers_(k.public_der), buffers_(plain), record_.get(), a.name);
      const bytes data = content_of(record_->data());
      // Division rounded up: 0 gives 0, 245 gives 489 / 245 = 1, and 246 gives 490 / 245 = 2.
      const size_t slots = (length + 244) / 245;
      ASSERT_EQ(data.size(), slots * block);
      EXPECT_EQ(record_->algorithm(), a.id);
      EXPECT_EQ(record_->plain_length(), length);
      bytes back;
      for (size_t i = 0; i < slots; ++i) {
        bytes block_plain = k.run(false, a.raw, bytes(data.begin() + i * block, data.begin() + (i + 1) * block));
        // Full chunks except perhaps the last: for 1000 the fifth is min(245, 1000 - 980) = 20.
        const size_t chunk = std::min<size_t>(245, length - i * 245);
        if (a.raw) {
          // A raw chunk is a number: zero bytes lead up to the block size.
          ASSERT_EQ(block_plain.size(), block);
          // The chunk length must come from the plain length, as the block itself doesn't show it.
          // A 20-byte chunk has 236 zero bytes in front, which are checked and then cut off.
          EXPECT_EQ(bytes(block_plain.begin(), block_plain.end() - chunk), bytes(block - chunk, 0));
          block_plain.erase(block_plain.begin(), block_plain.end() - chunk);
        }
        back.insert(back.end(), block_plain.begin(), block_plain.end());
      }
      EXPECT_EQ(back, plain);
    }
  }
}

TEST_F(asym_encryptor_test, openssl_encrypts_module_decrypts) {
  const openssl_key& k = key_a();
  ZYLi_buffer* private_key = buffers_(k.private_der);
  for (const algorithm_row& a : algorithms) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << a.id << " " << length);
      const bytes plain = pattern(length, 7);
      bytes data;
      // Length 0 never enters the loop, so the record is then empty data with a plain length of 0.
      for (size_t at = 0; at < length; at += 245) {
        bytes chunk(plain.begin() + at, plain.begin() + std::min(length, at + 245));
        // RSA_NO_PADDING takes exactly one modulus length of input. A chunk has at most 245 bytes,
        // so at least 11 zeros lead it, which also keeps the number below the modulus.
        if (a.raw) chunk.insert(chunk.begin(), block - chunk.size(), 0);
        const bytes c = k.run(true, a.raw, chunk);
        data.insert(data.end(), c.begin(), c.end());
      }
      put_record(data, static_cast<uint32_t>(length), a.id);
      // Starts with one stray byte, so the zero-length case passes only if decrypt() really
      // empties the buffer.
      ZYLi_buffer* out = buffers_(bytes{0xaa});
      encryptor_->decrypt(private_key, record_.get(), out);
      EXPECT_EQ(content_of(out), plain);
    }
  }
}

// The published ciphertexts, one record per example and all twenty of a
// key in one record (each block's message follows the one before).
TEST_F(asym_encryptor_test, published_pkcs1_v15_ciphertexts_decrypt) {
  const auto keys = read_rsa_vectors(cavp_read_file(ZYL_TEST_VECTORS "/rsa/pkcs1v15crypt-vectors.txt"));
  ASSERT_EQ(keys.size(), 15u);
  for (const rsa_vector_key& k : keys) {
    SCOPED_TRACE(k.n.size());
    ZYLi_buffer* private_key = buffers_(k.private_der());
    bytes all_data, all_messages;
    for (const auto& ex : k.examples) {
      put_record(ex.encryption, static_cast<uint32_t>(ex.message.size()), 6);
      ZYLi_buffer* out = buffers_();
      encryptor_->decrypt(private_key, record_.get(), out);
      EXPECT_EQ(content_of(out), ex.message);
      all_data.insert(all_data.end(), ex.encryption.begin(), ex.encryption.end());
      all_messages.insert(all_messages.end(), ex.message.begin(), ex.message.end());
    }
    // The plain length is the sum of the message lengths, so the joined record checks that each
    // message ends where its own padding says, not at a fixed chunk size.
    put_record(all_data, static_cast<uint32_t>(all_messages.size()), 6);
    ZYLi_buffer* out = buffers_();
    encryptor_->decrypt(private_key, record_.get(), out);
    EXPECT_EQ(content_of(out), all_messages);
  }
}

// Damaged ciphertexts, wrong keys and records of the wrong shape all give
// the one message and leave nothing in `out`.
TEST_F(asym_encryptor_test, failed_decryptions_read_alike_and_leave_nothing) {
  for (const algorithm_row& a : algorithms) {
    SCOPED_TRACE(a.id);
    // 600 bytes make three blocks, holding 245, 245 and 110 bytes. The rows below depend on these
    // numbers.
    const bytes plain = pattern(600);
    encryptor_->encrypt(buffers_(key_a().public_der), buffers_(plain), record_.get(), a.name);
    const bytes good = content_of(record_->data());
    struct row {
      const char* what;
      bytes data;
      uint32_t plain_length;
      const bytes* key;
    };
    std::vector<row> rows;
    // Four places in the first block, the third byte of the second block (258) and byte 200 of the
    // third (712), so damage in a later block must also discard what earlier blocks gave.
    for (size_t at : {size_t{0}, size_t{1}, size_t{128}, size_t{255}, size_t{256 + 2}, size_t{2 * 256 + 200}}) {
      bytes d = good;
      // Flipping one bit guarantees a different byte. A changed raw block decrypts to a number
      // that almost surely lacks the 11 zero bytes expected before a full chunk.
      d[at] ^= 0x40;
      rows.push_back({"corrupted byte", d, 600, &key_a().private_der});
    }
    rows.push_back({"wrong key", good, 600, &key_b().private_der});
    // Two blocks hold at most 490 bytes, too few for 600.
    rows.push_back({"one slot short", bytes(good.begin(), good.end() - block), 600, &key_a().private_der});
    // 767 bytes is not a whole number of blocks.
    rows.push_back({"cut slot", bytes(good.begin(), good.end() - 1), 600, &key_a().private_der});
    // 736 is one byte more than three blocks can carry.
    rows.push_back({"length beyond the blocks", good, 3 * 245 + 1, &key_a().private_der});
    // Raw blocks carry no length: only PKCS#1 padding tells where a chunk starts.
    if (!a.raw) rows.push_back({"length past the plaintext", good, 601, &key_a().private_der});
    for (const row& r : rows) {
      SCOPED_TRACE(r.what);
      put_record(r.data, r.plain_length, a.id);
      ZYLi_buffer* out = buffers_(plain);  // an earlier plaintext
      expect_zyl_failure([&] { encryptor_->decrypt(buffers_(*r.key), record_.get(), out); }, ZYL_E_DECRYPTION,
                         decryption_failure);
      EXPECT_EQ(out->length(), 0u);
      // Growing the buffer back to 600 bytes must show zeros: a failure may not just cut the
      // length and leave the earlier plaintext behind it.
      out->set_length(static_cast<uint32_t>(plain.size()), 1);
      EXPECT_EQ(content_of(out), bytes(plain.size(), 0));
    }
  }
}

// The empty message as a peer encrypts it: one whole block, the record's
// length 0. It decrypts to nothing; a block that does not hold the empty
// message under valid padding is refused as any other.
TEST_F(asym_encryptor_test, peer_encrypted_empty_messages_decrypt_to_nothing) {
  ASSERT_EQ(vector_keys().size(), 15u);
  for (const rsa_vector_key& vk : vector_keys()) {
    const size_t k = vk.n.size();
    SCOPED_TRACE(k);
    const openssl_key peer(vk.private_der());
    ZYLi_buffer* private_key = buffers_(vk.private_der());
    // OpenSSL's block, and the module's own empty record: no block at all;
    // into a buffer that never had storage and into one that held a text.
    for (const bytes& data : {peer.run(true, false, {}), bytes{}}) {
      for (ZYLi_buffer* out : {buffers_(), buffers_(bytes{0xaa})}) {
        put_record(data, 0, 6);
        encryptor_->decrypt(private_key, record_.get(), out);
        EXPECT_EQ(out->length(), 0u);
      }
    }

    // Both hand-made blocks are encrypted raw, so decryption yields exactly these bytes. Their
    // leading 0 keeps the number below the modulus.
    bytes type_1(k, 0xff);  // a signature's padding around the empty message
    type_1[0] = 0;
    type_1[1] = 1;
    type_1[k - 1] = 0;
    bytes no_separator(k, 0x5c);  // padding that never ends
    no_separator[0] = 0;
    // Type 2 is the right one for encryption, so the missing zero byte is the only fault in this
    // block.
    no_separator[1] = 2;
    const struct {
      const char* what;
      bytes data;
    } refused[] = {
        {"block type 1", peer.run(true, true, type_1)},
        {"no zero byte after the padding", peer.run(true, true, no_separator)},
        {"a one-byte message", peer.run(true, false, bytes{0x5a})},
    };
    // The record's length stays 0 throughout. The one-byte message is correctly padded and is
    // refused only because it isn't empty, so a zero length must not let the block go unexamined.
    for (const auto& r : refused) {
      SCOPED_TRACE(r.what);
      put_record(r.data, 0, 6);
      for (ZYLi_buffer* out : {buffers_(), buffers_(bytes{0xaa})}) {
        expect_zyl_failure([&] { encryptor_->decrypt(private_key, record_.get(), out); }, ZYL_E_DECRYPTION,
                           decryption_failure);
        EXPECT_EQ(out->length(), 0u);
      }
    }
  }
}

// A public key whose exponent is even or below 3, or whose modulus is even
// or shorter than 512 bits, is not encrypted under (with exponent 1 every
// block would carry its padded plaintext in the clear): refused as invalid
// key data before anything is written. Exponent 3 and 512-bit keys serve.
TEST_F(asym_encryptor_test, weak_public_keys_are_refused_before_any_output) {
  held<ZYLi_crypto_asym_encryptor_var_pad> var_pad(tree_.get_interface<ZYLi_crypto_asym_encryptor_var_pad>());
  ASSERT_NE(var_pad.get(), nullptr);
  const bytes& n = vector_keys().back().n;  // 2048 bits
  // The bytes 01 00 01 are 65537, a usable exponent, so the rows with it fail for their modulus
  // alone.
  const bytes f4 = {1, 0, 1};
  auto key = [](const bytes& modulus, const bytes& exponent) {
    return der_sequence({der_integer(modulus), der_integer(exponent)});
  };
  bytes even_n = n;
  even_n.back() &= 0xfe;
  bytes n_511(64, 0xb5);  // odd, its top bit 2^510
  n_511[0] = 0x7f;
  const struct {
    const char* what;
    bytes der;
  } weak[] = {
      {"exponent 0", key(n, {0})},
      {"exponent 1", key(n, {1})},
      {"exponent 2", key(n, {2})},
      {"exponent 4", key(n, {4})},
      {"exponent 2^16", key(n, {1, 0, 0})},
      {"even modulus", key(even_n, f4)},
      {"511-bit modulus", key(n_511, f4)},
  };
  const bytes plain = pattern(300);
  // Fills the record with a known good result, against which each refusal is compared.
  var_pad->encrypt(buffers_(key_a().public_der), buffers_(plain), record_.get(), u"RSA_PKCS1");
  const bytes before = content_of(record_->data());
  const std::string invalid = "Key data is invalid failed to create key";
  for (const auto& w : weak) {
    SCOPED_TRACE(w.what);
    ZYLi_buffer* public_key = buffers_(w.der);
    for (const algorithm_row& a : algorithms) {
      expect_zyl_failure([&] { var_pad->encrypt(public_key, buffers_(plain), record_.get(), a.name); },
                         ZYL_E_INVALID_KEY, invalid);
      expect_zyl_failure(
          [&] { var_pad->encrypt_var_pad(public_key, buffers_(plain), record_.get(), 20, a.name); },
          ZYL_E_INVALID_KEY, invalid);
      uint32_t size = 0, max_plain = 0;
      expect_zyl_failure([&] { var_pad->block_sizes(public_key, &size, &max_plain, a.name); }, ZYL_E_INVALID_KEY,
                         invalid);
    }
    EXPECT_EQ(content_of(record_->data()), before);
    EXPECT_EQ(record_->plain_length(), 300u);
    // Still the 6 of the first encryption, although refused calls also asked for the raw
    // algorithm, 4105.
    EXPECT_EQ(record_->algorithm(), 6u);
  }

  const struct {
    unsigned bits, exponent;
  } usable[] = {{2048, 3}, {512, 65537}, {512, 3}};
  for (const auto& u : usable) {
    SCOPED_TRACE(testing::Message() << u.bits << " bits, exponent " << u.exponent);
    const openssl_key k(u.bits, u.exponent);
    ASSERT_FALSE(k.public_der.empty());
    // 256 or 64 bytes. With 64 a block carries 64 - 11 = 53 bytes, so the 300-byte text takes six
    // blocks instead of two.
    const uint32_t size = u.bits / 8;
    var_pad->encrypt(buffers_(k.public_der), buffers_(plain), record_.get(), u"RSA_PKCS1");
    const bytes data = content_of(record_->data());
    ASSERT_EQ(data.size() % size, 0u);
    bytes back;
    // No chunk size is needed here, because PKCS#1 decryption returns just the message of each
    // block.
    for (size_t at = 0; at < data.size(); at += size) {
      const bytes part = k.run(false, false, bytes(data.begin() + at, data.begin() + at + size));
      back.insert(back.end(), part.begin(), part.end());
    }
    EXPECT_EQ(back, plain);
    ZYLi_buffer* out = buffers_();
    var_pad->decrypt(buffers_(k.private_der), record_.get(), out);
    EXPECT_EQ(content_of(out), plain);
  }
}

TEST_F(asym_encryptor_test, var_pad_interface_and_sizes) {
  held<ZYLi_crypto_asym_encryptor_var_pad> var_pad(tree_.get_interface<ZYLi_crypto_asym_encryptor_var_pad>());
  ASSERT_NE(var_pad.get(), nullptr);
  ZYLi_buffer* public_key = buffers_(key_a().public_der);
  uint32_t size = 0, max_plain = 0;
  var_pad->block_sizes(public_key, &size, &max_plain, u"RSA_PKCS1_RAW");
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(max_plain, 245u);
  EXPECT_EQ(var_pad->algorithm_id(u"RSA-PKCS1"), 6u);
  // 56 bytes of overhead: 200-byte chunks, read back by OpenSSL.
  const bytes plain = pattern(401);
  var_pad->encrypt_var_pad(public_key, buffers_(plain), record_.get(), 56, u"RSA_PKCS1");
  const bytes data = content_of(record_->data());
  ASSERT_EQ(data.size(), 3 * block);
  // The middle block alone must hold bytes 200 to 399, which shows that chunks are 256 - 56 = 200
  // bytes long; the third block carries the one byte left over.
  EXPECT_EQ(key_a().run(false, false, bytes(data.begin() + block, data.begin() + 2 * block)),
            bytes(plain.begin() + 200, plain.begin() + 400));
  ZYLi_buffer* out = buffers_();
  var_pad->decrypt_var_pad(buffers_(key_a().private_der), record_.get(), 56, out);
  EXPECT_EQ(content_of(out), plain);
  // An overhead of 256 would leave chunks of 0 bytes, so the text could never be used up.
  expect_zyl_failure([&] { var_pad->encrypt_var_pad(public_key, buffers_(plain), record_.get(), 256, u"RSA_PKCS1"); },
                     ZYL_E_INVALID_PARAMETER, "the padding overhead is not below the block size");
  // A PKCS#1 private key is also a sequence of integers, but starts with a version number, and
  // must not pass for a public key.
  expect_zyl_failure([&] { var_pad->encrypt(buffers_(key_a().private_der), buffers_(plain), record_.get(), u"RSA_PKCS1"); },
                     ZYL_E_INVALID_KEY, "Key data is invalid failed to create key");
  // Algorithm names are case-sensitive. An unknown name and a name that is no asymmetric
  // algorithm, as in the next check, share an error code but differ in their text.
  expect_zyl_failure([&] { var_pad->encrypt(public_key, buffers_(plain), record_.get(), u"rsa_pkcs1"); },
                     ZYL_E_INITIALIZATION, "Invalid algorithm passed");
  expect_zyl_failure([&] { var_pad->encrypt(public_key, buffers_(plain), record_.get(), u"AES-256-CBC"); },
                     ZYL_E_INITIALIZATION, "Failed to create cryptographic object");
}

}  // namespace
