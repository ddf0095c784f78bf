// RSA: the PKCS#1 v1.5 encryption vectors, raw RSA, the DER key forms
// (checked against OpenSSL's own encoders), the PKCS#8 / PKCS#1
// distinction, room rules and key generation.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "support/cavp.h"
#include "support/key_vectors.h"
#include "tests/toolkit/kit_test_env.h"

namespace {

// The vectors are parsed on the first call and kept for the life of the process, so references
// into the list stay valid across tests. If the file can't be opened, cavp_read_file throws out of
// that first call and the next caller tries again.
const std::vector<rsa_vector_key>& vector_keys() {
  static const std::vector<rsa_vector_key> keys =
      read_rsa_vectors(cavp_read_file(ZYL_TEST_VECTORS "/rsa/pkcs1v15crypt-vectors.txt"));
  return keys;
}

// `type` is the label of the PEM block wanted from the file. The encrypted key needs it spelled
// out, because its label differs from the default.
bytes pkcs8_file(const char* name, const char* type = "PRIVATE KEY") {
  return pem_body(cavp_read_file(std::string(ZYL_TEST_VECTORS "/pkcs8/") + name), type);
}

// `a` is taken by value, so appending changes a copy and the caller's key bytes stay usable for
// other rows.
bytes cat_bytes(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// OpenSSL's own encodings, for comparison.
bytes openssl_i2d(int (*i2d)(const EVP_PKEY*, unsigned char**), EVP_PKEY* key) {
  // A null pointer makes the i2d function allocate the output itself, which is why the buffer goes
  // back through OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d(key, &der);
  // On failure n is zero or negative and `der` is still null, so the range is empty and the caller
  // gets no bytes rather than a bad read.
  bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}
// Accepts PKCS#1 as well as PKCS#8 and works out the key type from the structure. The caller owns
// the result and must free it with EVP_PKEY_free; null means OpenSSL could not read the bytes.
EVP_PKEY* openssl_private(const bytes& der) {
  const unsigned char* p = der.data();
  return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

// Googletest builds a new fixture for each test, so keys and objects are made in an environment of
// the test's own. The helpers mostly record a failed call and carry on, so a test can fail first
// inside a helper and then again where the result is used.
class kit_rsa_test : public kit_test {
 protected:
  kit_env env;

  // Returns whatever key the call produced, also when an error was expected, so that it is owned
  // either way. `priv` chooses the reader; a null `consumed` means the caller does not ask how
  // many bytes the key took.
  pkey_ptr parse(const bytes& der, bool priv, kit_result expected = KIT_OK, uint32_t* consumed = nullptr) {
    kit_pkey* key = nullptr;
    kit_result r = priv ? kit_pkey_private_from_binary(env.keys.get(), KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA,
                                                       static_cast<uint32_t>(der.size()), der.data(), consumed, &key)
                        : kit_pkey_public_from_binary(env.keys.get(), KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA,
                                                      static_cast<uint32_t>(der.size()), der.data(), consumed, &key);
    EXPECT_EQ(r, expected);
    return pkey_ptr(key);
  }
  // `enc` chooses the init call and has to agree with the direction in `flags`: an object made for
  // decryption refuses the encrypt init with KIT_ERR_BAD_STATE.
  object_ptr asym(int32_t algorithm, uint32_t flags, const kit_pkey* key, bool enc) {
    object_ptr o = env.make(KIT_CR_TYPE_ASYM, algorithm, flags);
    EXPECT_EQ(enc ? kit_asym_encrypt_init(o.get(), key) : kit_asym_decrypt_init(o.get(), key), KIT_OK);
    return o;
  }
  // `room` is both the size of the buffer and the length passed in, which the call replaces with
  // the length written. After success `out` is cut to that length, so a 45-byte message decrypted
  // into 256 bytes of room comes back as 45 bytes. After a failure `out` keeps its full size and
  // whatever the call left in it.
  kit_result run(kit_object* o, const bytes& in, bytes& out, uint32_t room, bool enc) {
    out.assign(room, 0xcd);
    uint32_t n = room;
    kit_result r = enc ? kit_asym_encrypt(o, in.data(), static_cast<uint32_t>(in.size()), out.data(), &n)
                       : kit_asym_decrypt(o, in.data(), static_cast<uint32_t>(in.size()), out.data(), &n);
    if (r == KIT_OK) out.resize(n);
    return r;
  }
  // Offers more room than the test keys need and cuts the result to the length written. n starts
  // at 0, so a refused call that leaves it alone gives empty bytes, which then differ from any
  // expected encoding.
  bytes private_binary(const kit_pkey* key) {
    bytes out(4352);
    uint32_t n = 0;
    EXPECT_EQ(kit_pkey_private_to_binary(key, 4352, out.data(), &n), KIT_OK);
    out.resize(n);
    return out;
  }
  // Also takes a private key, from which the public half is written.
  bytes public_binary(const kit_pkey* key) {
    bytes out(4352);
    uint32_t n = 0;
    EXPECT_EQ(kit_pkey_public_to_binary(key, 4352, out.data(), &n), KIT_OK);
    out.resize(n);
    return out;
  }
  // A single read of at most 8192 bytes, enough for one encoded key. Reading takes the bytes out
  // of the memory BIO, so a test can write the next form to the same BIO and see it alone.
  bytes bio_bytes(kit_bio* bio) {
    bytes out(8192);
    int32_t n = kit_bio_read(bio, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_GE(n, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // The three settings come before the init, because the init is what checks them, and the init
  // comes before generation, which is refused without it. The key starts as an empty container
  // that generation fills. The defaults, e = 65537 and two primes, are values both generation
  // algorithms accept.
  pkey_ptr generate(int32_t algorithm, uint32_t bits, uint32_t e = 65537, uint32_t primes = 2) {
    object_ptr g = env.make(KIT_CR_TYPE_KEYGEN, algorithm);
    EXPECT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_MODULUS_BITS, &bits), KIT_OK);
    EXPECT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_PUBLIC_EXPONENT, &e), KIT_OK);
    EXPECT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_PRIME_COUNT, &primes), KIT_OK);
    EXPECT_EQ(kit_keygen_init(g.get()), KIT_OK);
    kit_pkey* key = nullptr;
    EXPECT_EQ(kit_pkey_new(env.keys.get(), KIT_PKEY_TYPE_RSA, &key), KIT_OK);
    EXPECT_EQ(kit_keygen_generate(g.get(), key), KIT_OK);
    return pkey_ptr(key);
  }
};

TEST_F(kit_rsa_test, PublishedCiphertextsDecryptAndRawRsaReproducesThem) {
  // The exact counts, here and for the examples of each key, keep a vector file that parsed to
  // little or nothing from passing through empty loops.
  ASSERT_EQ(vector_keys().size(), 15u);
  for (const rsa_vector_key& k : vector_keys()) {
    ASSERT_EQ(k.examples.size(), 20u);
    pkey_ptr priv = parse(k.private_der(), true);
    pkey_ptr pub = parse(k.public_der(), false);
    const size_t bytes_k = k.n.size();
    // The four objects are made once per key and used for each of its 20 examples, so this also
    // shows that an operation leaves its object ready for the next one.
    object_ptr decrypt = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT, priv.get(), false);
    object_ptr encrypt = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT, pub.get(), true);
    object_ptr raw_encrypt = asym(KIT_ALG_RSA_PKCS1_RAW, KIT_ASYM_PUBLIC_ENCRYPT, pub.get(), true);
    object_ptr raw_decrypt = asym(KIT_ALG_RSA_PKCS1_RAW, KIT_ASYM_PRIVATE_DECRYPT, priv.get(), false);
    uint32_t block = 0;
    ASSERT_EQ(kit_cr_get_info(decrypt.get(), KIT_INFO_ASYM_BLOCK_SIZE, &block), KIT_OK);
    EXPECT_EQ(block, bytes_k);
    for (const auto& ex : k.examples) {
      bytes out;
      // The room is a whole block although the message is shorter; `run` cuts the output to the
      // length reported, so the comparison covers that length too.
      ASSERT_EQ(run(decrypt.get(), ex.encryption, out, static_cast<uint32_t>(bytes_k), false), KIT_OK);
      EXPECT_EQ(out, ex.message);
      // The encoded message the example encrypted: 00 02 seed 00 message.
      bytes em = {0x00, 0x02};
      em.insert(em.end(), ex.seed.begin(), ex.seed.end());
      em.push_back(0x00);
      em.insert(em.end(), ex.message.begin(), ex.message.end());
      // Guards the reconstruction: two leading bytes, the seed, one zero and the message must fill
      // the block exactly. With a 128-byte modulus and a 45-byte message the seed has to be 80
      // bytes, as 2 + 80 + 1 + 45 = 128.
      ASSERT_EQ(em.size(), bytes_k);
      // Raw RSA adds no padding of its own, so the same block must give the published ciphertext
      // byte for byte. This checks the public operation against the vectors, which random padding
      // would not allow.
      ASSERT_EQ(run(raw_encrypt.get(), em, out, static_cast<uint32_t>(bytes_k), true), KIT_OK);
      EXPECT_EQ(out, ex.encryption);
      // Room for the full block is needed to get the leading 00 back; with less room raw
      // decryption drops leading zero bytes.
      ASSERT_EQ(run(raw_decrypt.get(), ex.encryption, out, static_cast<uint32_t>(bytes_k), false), KIT_OK);
      EXPECT_EQ(out, em);
      // Our own PKCS#1 encryption round-trips (its padding is random).
      ASSERT_EQ(run(encrypt.get(), ex.message, out, static_cast<uint32_t>(bytes_k), true), KIT_OK);
      EXPECT_EQ(out.size(), bytes_k);
      bytes back;
      // Random padding makes the ciphertext different on each run, so it can be checked by its
      // length and by decrypting it, not by comparing bytes.
      ASSERT_EQ(run(decrypt.get(), out, back, static_cast<uint32_t>(bytes_k), false), KIT_OK);
      EXPECT_EQ(back, ex.message);
    }
  }
}

TEST_F(kit_rsa_test, BinaryFormsAreTheDerThatOpenSslWrites) {
  const rsa_vector_key& k = vector_keys().back();  // 2048 bits
  const bytes pkcs1 = k.private_der();
  pkey_ptr priv = parse(pkcs1, true);
  pkey_ptr pub = parse(k.public_der(), false);
  // Read by OpenSSL from the same bytes that the toolkit parsed, so any difference below lies in
  // the reading or writing of the toolkit and not in the key.
  EVP_PKEY* reference = openssl_private(pkcs1);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(private_binary(priv.get()), openssl_i2d(i2d_PrivateKey, reference));
  // The comparison above needs the same DER as OpenSSL writes; this one needs the original input
  // back unchanged.
  EXPECT_EQ(private_binary(priv.get()), pkcs1);
  EXPECT_EQ(public_binary(pub.get()), k.public_der());
  EXPECT_EQ(public_binary(priv.get()), k.public_der());

  // One BIO serves all the forms in turn, since bio_bytes empties it after each write.
  bio_ptr bio(kit_bio_new_memory());
  ASSERT_EQ(kit_pkey_write_public_bio(bio.get(), pub.get(), KIT_KEY_OUT_SPKI, nullptr), KIT_OK);
  EXPECT_EQ(bio_bytes(bio.get()), openssl_i2d(i2d_PUBKEY, reference));
  ASSERT_EQ(kit_pkey_write_public_bio(bio.get(), priv.get(), KIT_KEY_OUT_BINARY, nullptr), KIT_OK);
  EXPECT_EQ(bio_bytes(bio.get()), k.public_der());
  ASSERT_EQ(kit_pkey_write_private_bio(bio.get(), priv.get(), KIT_KEY_OUT_BINARY, nullptr), KIT_OK);
  EXPECT_EQ(bio_bytes(bio.get()), pkcs1);
  ASSERT_EQ(kit_pkey_write_private_bio(bio.get(), priv.get(), KIT_KEY_OUT_PKCS8, nullptr), KIT_OK);
  EXPECT_EQ(bio_bytes(bio.get()), der_pkcs8_rsa(pkcs1));
  // A key parsed from its public form has no private half to wrap.
  EXPECT_EQ(kit_pkey_write_private_bio(bio.get(), pub.get(), KIT_KEY_OUT_PKCS8, nullptr), KIT_ERR_BAD_KEY);
  EVP_PKEY_free(reference);
}

// Keys of the plain two-prime shape are read straight from their numbers;
// any other encoding (more primes, a length or an INTEGER not in its
// shortest form) goes through OpenSSL's decoder. Either way the outcome is
// OpenSSL's own reading of the same bytes.
TEST_F(kit_rsa_test, EveryEncodingIsReadAsOpenSslReadsIt) {
  const rsa_vector_key& k = vector_keys().back();
  EVP_PKEY* three = nullptr;
  {
    // The published vectors give two primes per key, so OpenSSL makes the three-prime key here.
    EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(g, 2048), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_primes(g, 3), 1);
    ASSERT_EQ(EVP_PKEY_generate(g, &three), 1);
    EVP_PKEY_CTX_free(g);
  }
  const bytes three_primes = openssl_i2d(i2d_PrivateKey, three);
  EVP_PKEY_free(three);
  // e = 65537 with a long-form length, and with a superfluous zero byte.
  auto with_e = [&](const bytes& e_tlv) {
    // Replaces the whole encoding of e, tag and length included, and leaves the version and the
    // other numbers as they are, so how each variant is read depends on e alone.
    return der_sequence({der_integer({0}), der_integer(k.n), e_tlv, der_integer(k.d), der_integer(k.p),
                         der_integer(k.q), der_integer(k.dp), der_integer(k.dq), der_integer(k.qinv)});
  };
  // 81 says that one length byte follows, and that byte is 03, so the value is still 01 00 01. DER
  // wants the short form, 02 03.
  const bytes long_length = with_e({0x02, 0x81, 0x03, 0x01, 0x00, 0x01});
  // The leading 00 is superfluous because the next byte, 01, has its top bit clear and already
  // reads as positive.
  const bytes padded = with_e({0x02, 0x04, 0x00, 0x01, 0x00, 0x01});
  // DER integers are two's complement: the first byte, 81, has its top bit set, so this e reads as
  // 0x810001 - 0x1000000 = -8323071.
  const bytes negative = with_e({0x02, 0x03, 0x81, 0x00, 0x01});
  for (const bytes* der : {&three_primes, &long_length, &padded, &negative}) {
    const unsigned char* p = der->data();
    EVP_PKEY* reference = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der->size()));
    // A reading that stops before the end of the input counts as a refusal, so that the reference
    // stands for the whole of the bytes.
    if (reference && p != der->data() + der->size()) {
      EVP_PKEY_free(reference);
      reference = nullptr;
    }
    // The expected result comes from OpenSSL at run time instead of a fixed table, so the test
    // demands agreement and not a particular verdict on each odd encoding.
    pkey_ptr key = parse(*der, true, reference ? KIT_OK : KIT_ERR_BAD_KEY);
    if (reference && key) {
      // Compares what both write back and not the input, because an accepted odd encoding need not
      // come back in the form it was read.
      EXPECT_EQ(private_binary(key.get()), openssl_i2d(i2d_PrivateKey, reference));
    }
    // EVP_PKEY_free does nothing with null, so refused encodings need no branch.
    EVP_PKEY_free(reference);
  }
  pkey_ptr plain = parse(k.private_der(), true);
  EXPECT_EQ(private_binary(plain.get()), k.private_der());
  EXPECT_EQ(public_binary(parse(k.public_der(), false).get()), k.public_der());
}

TEST_F(kit_rsa_test, KeyFormsAreToldApartByTheirTags) {
  const rsa_vector_key& k = vector_keys().front();
  const bytes pkcs1 = k.private_der();
  const bytes pkcs8 = der_pkcs8_rsa(pkcs1);
  EVP_PKEY* reference = openssl_private(pkcs1);
  const bytes spki = openssl_i2d(i2d_PUBKEY, reference);
  EVP_PKEY_free(reference);
  bytes trailing = pkcs1;
  trailing.insert(trailing.end(), {0xde, 0xad});
  // A SEQUENCE of three bytes whose first element has tag 01 and not the INTEGER tag 02 that a key
  // starts with, followed by one stray byte.
  const bytes random = {0x30, 0x03, 0x01, 0x02, 0x03, 0x44};
  // An empty vector may give a null data pointer, and null is refused with another error. This
  // byte supplies a valid address for the row of length 0.
  const uint8_t empty_storage = 0;

  // Each row gives one input to three readers. Both private readers tell PKCS#8 apart by a result
  // of its own, and they differ on trailing bytes: the binary reader stops at the end of the
  // structure, while the BIO reader treats the whole content as one key and refuses it.
  struct row {
    const char* what;
    bytes data;
    kit_result as_public, as_private, from_bio;
    size_t structure = 0;  // the key's own length, when bytes follow it
  } rows[] = {
      {"PKCS#1 private", pkcs1, KIT_ERR_BAD_KEY, KIT_OK, KIT_OK},
      {"PKCS#8 RSA", pkcs8, KIT_ERR_BAD_KEY, KIT_ERR_PKCS8_NOT_DECODED, KIT_ERR_PKCS8_INPUT},
      {"PKCS#8 RSA file", pkcs8_file("unenc-rsa-pkcs8.pem"), KIT_ERR_BAD_KEY, KIT_ERR_PKCS8_NOT_DECODED,
       KIT_ERR_PKCS8_INPUT},
      {"PKCS#8 EC", pkcs8_file("ec_private_key.pem"), KIT_ERR_BAD_KEY, KIT_ERR_PKCS8_NOT_DECODED,
       KIT_ERR_PKCS8_INPUT},
      {"PKCS#8 DSA", pkcs8_file("unenc-dsa-pkcs8.pem"), KIT_ERR_BAD_KEY, KIT_ERR_PKCS8_NOT_DECODED,
       KIT_ERR_PKCS8_INPUT},
      {"encrypted PKCS#8", pkcs8_file("enc-rsa-pkcs8.pem", "ENCRYPTED PRIVATE KEY"), KIT_ERR_BAD_KEY,
       KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY},
      {"PKCS#1 public", k.public_der(), KIT_OK, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY},
      {"SubjectPublicKeyInfo", spki, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY},
      {"PKCS#1 private with trailing bytes", trailing, KIT_ERR_BAD_KEY, KIT_OK, KIT_ERR_BAD_KEY, pkcs1.size()},
      {"PKCS#8 RSA with trailing bytes", cat_bytes(pkcs8, {0x00}), KIT_ERR_BAD_KEY, KIT_ERR_PKCS8_NOT_DECODED,
       KIT_ERR_BAD_KEY, pkcs8.size()},
      {"not a key", random, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY},
      {"empty", {}, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY, KIT_ERR_BAD_KEY},
  };
  for (const row& r : rows) {
    const uint8_t* data = r.data.empty() ? &empty_storage : r.data.data();
    const uint32_t length = static_cast<uint32_t>(r.data.size());
    // Starts as a non-null junk value, so a refusal that fails to set the output to null is caught
    // by the check after the call.
    kit_pkey* key = reinterpret_cast<kit_pkey*>(1);
    uint32_t consumed = 0;
    EXPECT_EQ(kit_pkey_public_from_binary(env.keys.get(), KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA, length, data,
                                          &consumed, &key),
              r.as_public)
        << r.what;
    EXPECT_EQ(key != nullptr, r.as_public == KIT_OK) << r.what;
    // Runs for refused rows too, with null. After a freed key the pointer is stale, so the next
    // call has to overwrite it whatever its outcome.
    kit_pkey_free(key);
    EXPECT_EQ(kit_pkey_private_from_binary(env.keys.get(), KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA, length, data,
                                           &consumed, &key),
              r.as_private)
        << r.what;
    // KIT_ERR_PKCS8_NOT_DECODED is an error code that still hands out a key, holding the PKCS#8
    // bytes undecoded, and the caller has to free it like any other.
    EXPECT_EQ(key != nullptr, r.as_private == KIT_OK || r.as_private == KIT_ERR_PKCS8_NOT_DECODED) << r.what;
    if (key) {
      // Counts the key's structure and not the input: with two bytes appended to the PKCS#1 key,
      // `consumed` is still pkcs1.size().
      EXPECT_EQ(consumed, r.structure ? r.structure : r.data.size());
    }
    kit_pkey_free(key);

    bio_ptr bio(kit_bio_new_memory());
    ASSERT_EQ(kit_bio_write(bio.get(), data, length), static_cast<int32_t>(length));
    EXPECT_EQ(kit_pkey_read_private_bio(bio.get(), env.keys.get(), &key, KIT_PKEY_TYPE_RSA, 0), r.from_bio)
        << r.what;
    EXPECT_EQ(key != nullptr, r.from_bio == KIT_OK || r.from_bio == KIT_ERR_PKCS8_INPUT) << r.what;
    uint8_t rest[4];
    // The content is used up even when the key is refused, so a caller can't retry the same BIO
    // with another reader.
    EXPECT_EQ(kit_bio_read(bio.get(), rest, sizeof rest), 0) << r.what << ": the whole BIO is read";
    kit_pkey_free(key);
  }
}

TEST_F(kit_rsa_test, Pkcs8DataIsHeldUntilDecodedAndThenGivesThePkcs1Form) {
  const bytes pkcs8 = pkcs8_file("unenc-rsa-pkcs8.pem");
  EVP_PKEY* reference = openssl_private(pkcs8);
  ASSERT_NE(reference, nullptr);
  const bytes expected = openssl_i2d(i2d_PrivateKey, reference);
  EVP_PKEY_free(reference);

  bio_ptr in(kit_bio_new_memory());
  bio_ptr out(kit_bio_new_memory());
  ASSERT_EQ(kit_bio_write(in.get(), pkcs8.data(), static_cast<uint32_t>(pkcs8.size())),
            static_cast<int32_t>(pkcs8.size()));
  kit_pkey* raw = nullptr;
  // This code comes with a key, so it must not be handled as a plain failure; wrapping `raw` in
  // pkey_ptr below takes ownership of it.
  ASSERT_EQ(kit_pkey_read_private_bio(in.get(), env.keys.get(), &raw, KIT_PKEY_TYPE_RSA, 0), KIT_ERR_PKCS8_INPUT);
  pkey_ptr key(raw);
  // Held undecoded: only the stored form can be written.
  EXPECT_EQ(kit_pkey_write_private_bio(out.get(), key.get(), KIT_KEY_OUT_BINARY, nullptr), KIT_ERR_BAD_KEY);
  ASSERT_EQ(kit_pkey_write_private_bio(out.get(), key.get(), KIT_KEY_OUT_STORED_PKCS8, nullptr), KIT_OK);
  // The stored form is the input itself, byte for byte, and not an encoding made anew.
  EXPECT_EQ(bio_bytes(out.get()), pkcs8);
  object_ptr o = env.make(KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT);
  // A held key has no usable private half until it is decoded, so it can't start an operation.
  EXPECT_EQ(kit_asym_decrypt_init(o.get(), key.get()), KIT_ERR_BAD_KEY);

  // Decoding changes the key in place: the PKCS#1 form becomes available and the stored PKCS#8
  // form goes away, as the checks below show from both sides.
  ASSERT_EQ(kit_pkey_decode_pkcs8(key.get()), KIT_OK);
  ASSERT_EQ(kit_pkey_write_private_bio(out.get(), key.get(), KIT_KEY_OUT_BINARY, nullptr), KIT_OK);
  EXPECT_EQ(bio_bytes(out.get()), expected);
  EXPECT_EQ(private_binary(key.get()), expected);
  // Decoded: no longer held.
  EXPECT_EQ(kit_pkey_write_private_bio(out.get(), key.get(), KIT_KEY_OUT_STORED_PKCS8, nullptr), KIT_ERR_BAD_STATE);
  EXPECT_EQ(kit_pkey_decode_pkcs8(key.get()), KIT_ERR_BAD_STATE);
  EXPECT_EQ(kit_pkey_decode_pkcs8(nullptr), KIT_ERR_NULL_ARGUMENT);

  // A PKCS#8 structure of another key type is held but can't be decoded.
  const bytes ec = pkcs8_file("ec_private_key.pem");
  // `in` can be reused because the earlier read took its whole content.
  ASSERT_EQ(kit_bio_write(in.get(), ec.data(), static_cast<uint32_t>(ec.size())), static_cast<int32_t>(ec.size()));
  // `raw` may be overwritten here, since `key` owns the first container.
  ASSERT_EQ(kit_pkey_read_private_bio(in.get(), env.keys.get(), &raw, KIT_PKEY_TYPE_RSA, 0), KIT_ERR_PKCS8_INPUT);
  pkey_ptr ec_key(raw);
  EXPECT_EQ(kit_pkey_decode_pkcs8(ec_key.get()), KIT_ERR_BAD_KEY);
}

TEST_F(kit_rsa_test, RoomLengthsAndNullsAreCheckedBeforeAnythingIsWritten) {
  const rsa_vector_key& k = vector_keys().back();
  const uint32_t kb = static_cast<uint32_t>(k.n.size());
  pkey_ptr priv = parse(k.private_der(), true);
  pkey_ptr pub = parse(k.public_der(), false);
  object_ptr enc = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT, pub.get(), true);
  object_ptr dec = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT, priv.get(), false);
  object_ptr raw_enc = asym(KIT_ALG_RSA_PKCS1_RAW, KIT_ASYM_PUBLIC_ENCRYPT, pub.get(), true);
  object_ptr raw_dec = asym(KIT_ALG_RSA_PKCS1_RAW, KIT_ASYM_PRIVATE_DECRYPT, priv.get(), false);
  // 45 bytes, so that the rows with room for 44 and 45 lie on either side of the limit.
  const bytes message(45, 0x51);
  bytes ciphertext;
  ASSERT_EQ(run(enc.get(), message, ciphertext, kb, true), KIT_OK);
  bytes damaged = ciphertext;
  // Flipping a bit in the middle leaves the top bytes alone, so the number in practice stays below
  // the modulus and the failure comes from the padding and not from the range check.
  damaged[kb / 2] ^= 1;

  // PKCS#1 encryption needs 11 bytes besides the message: 00 02, at least eight padding bytes and
  // a 00. With k = 256 the longest message is 245 bytes, so 246 is refused. A raw block of 256 ff
  // bytes has the right length but is a number above any 2048-bit modulus, hence a different error
  // from the one for k + 1 bytes.
  struct row {
    const char* what;
    kit_object* object;
    bool enc;
    bytes in;
    uint32_t room;
    kit_result expected;
  } rows[] = {
      {"encrypt into less than a block", enc.get(), true, message, kb - 1, KIT_ERR_OUTPUT_ROOM},
      {"PKCS#1 message of k - 10 bytes", enc.get(), true, bytes(kb - 10, 1), kb, KIT_ERR_BAD_INPUT_LENGTH},
      {"PKCS#1 message of k - 11 bytes", enc.get(), true, bytes(kb - 11, 1), kb, KIT_OK},
      {"raw block of k + 1 bytes", raw_enc.get(), true, bytes(kb + 1, 0), kb, KIT_ERR_BAD_INPUT_LENGTH},
      {"raw block not below the modulus", raw_enc.get(), true, bytes(kb, 0xff), kb, KIT_ERR_FAILED},
      {"decrypt an empty input", dec.get(), false, {}, kb, KIT_ERR_ZERO_LENGTH},
      {"decrypt k - 1 bytes", dec.get(), false, bytes(ciphertext.begin() + 1, ciphertext.end()), kb,
       KIT_ERR_BAD_LENGTH},
      {"decrypt k + 1 bytes", dec.get(), false, cat_bytes(ciphertext, {0}), kb, KIT_ERR_BAD_LENGTH},
      {"message longer than the room", dec.get(), false, ciphertext, 44, KIT_ERR_OUTPUT_ROOM},
      {"message exactly the room", dec.get(), false, ciphertext, 45, KIT_OK},
      {"damaged ciphertext", dec.get(), false, damaged, kb, KIT_ERR_BAD_PADDING},
  };
  for (const row& r : rows) {
    bytes out;
    static const uint8_t empty = 0;
    // The buffer is filled with a known byte and the call is made directly and not through `run`,
    // because the checks below also need the length left behind by a failure.
    out.assign(r.room, 0xcd);
    uint32_t n = r.room;
    const uint8_t* in = r.in.empty() ? &empty : r.in.data();
    kit_result got = r.enc ? kit_asym_encrypt(r.object, in, static_cast<uint32_t>(r.in.size()), out.data(), &n)
                           : kit_asym_decrypt(r.object, in, static_cast<uint32_t>(r.in.size()), out.data(), &n);
    EXPECT_EQ(got, r.expected) << r.what;
    if (got != KIT_OK) {
      // A failure leaves the length as passed in. It does not report the size needed, so a caller
      // can't use a refused call to learn how much room to provide.
      EXPECT_EQ(n, r.room) << r.what;
      EXPECT_EQ(out, bytes(r.room, 0xcd)) << r.what << ": output written";
    }
  }

  // A failure the caller had queued is not the decryption's: the block
  // still reads as one that does not unpad, and the caller's stays queued.
  ERR_clear_error();
  // Stands for an error the caller raised before the call, under a library number that RSA code
  // does not use, so the two can be told apart.
  ERR_raise(ERR_LIB_USER, 1);
  bytes unpadded;
  EXPECT_EQ(run(dec.get(), damaged, unpadded, kb, false), KIT_ERR_BAD_PADDING);
  // Takes the oldest entry off the queue; the empty queue after it shows that the failed
  // decryption left nothing of its own.
  EXPECT_EQ(ERR_GET_LIB(ERR_get_error()), ERR_LIB_USER);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // Raw decryption: the block's last bytes, as long as the dropped ones are zero.
  bytes short_block(kb - 20, 0x33);
  bytes raw_ct, out;
  // With k = 256 the input is 236 bytes of 33, taken as a number with 20 zero bytes in front. Room
  // for 236 drops just those zeros; room for 235 would lose a 33 and is refused; room for 256
  // returns the zeros as well.
  ASSERT_EQ(run(raw_enc.get(), short_block, raw_ct, kb, true), KIT_OK);
  ASSERT_EQ(run(raw_dec.get(), raw_ct, out, kb - 20, false), KIT_OK);
  EXPECT_EQ(out, short_block);
  EXPECT_EQ(run(raw_dec.get(), raw_ct, out, kb - 21, false), KIT_ERR_OUTPUT_ROOM);
  ASSERT_EQ(run(raw_dec.get(), raw_ct, out, kb, false), KIT_OK);
  EXPECT_EQ(out.size(), kb);

  // Nulls, directions, key parts.
  uint8_t buf[512];
  uint32_t n = sizeof buf;
  EXPECT_EQ(kit_asym_encrypt(enc.get(), nullptr, 0, buf, &n), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_asym_encrypt(enc.get(), message.data(), 45, nullptr, &n), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_asym_decrypt(dec.get(), ciphertext.data(), kb, buf, nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_asym_decrypt(enc.get(), ciphertext.data(), kb, buf, &n), KIT_ERR_BAD_STATE);
  object_ptr fresh = env.make(KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT);
  uint32_t block = 0;
  // The block size comes from the key's modulus, so there is none before an init has succeeded.
  EXPECT_EQ(kit_cr_get_info(fresh.get(), KIT_INFO_ASYM_BLOCK_SIZE, &block), KIT_ERR_BAD_STATE);
  EXPECT_EQ(kit_asym_encrypt_init(fresh.get(), priv.get()), KIT_ERR_BAD_STATE);  // made for decryption
  EXPECT_EQ(kit_asym_decrypt_init(fresh.get(), pub.get()), KIT_ERR_BAD_KEY);    // no private half
  kit_pkey* empty_key = nullptr;
  ASSERT_EQ(kit_pkey_new(env.keys.get(), KIT_PKEY_TYPE_RSA, &empty_key), KIT_OK);
  pkey_ptr empty(empty_key);
  // The same object takes each refused init in turn and still answers with the error for the key
  // at hand, so a refusal does not spoil it for another try. A newly made container has neither
  // half of a key.
  EXPECT_EQ(kit_asym_decrypt_init(fresh.get(), empty.get()), KIT_ERR_BAD_KEY);

  // Key outputs that do not fit are refused, not cut.
  const bytes pkcs1 = k.private_der();
  bytes area(pkcs1.size(), 0xcd);
  n = 0;
  // One byte short of the exact size; the untouched area and n = 0 show that the length is checked
  // before the key is written.
  EXPECT_EQ(kit_pkey_private_to_binary(priv.get(), static_cast<uint32_t>(pkcs1.size() - 1), area.data(), &n),
            KIT_ERR_OUTPUT_ROOM);
  EXPECT_EQ(area, bytes(pkcs1.size(), 0xcd));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(kit_pkey_private_to_binary(priv.get(), static_cast<uint32_t>(pkcs1.size()), area.data(), &n), KIT_OK);
  EXPECT_EQ(area, pkcs1);
  EXPECT_EQ(kit_pkey_private_to_binary(pub.get(), 4352, buf, &n), KIT_ERR_BAD_KEY);
  EXPECT_EQ(kit_pkey_public_to_binary(empty.get(), 4352, buf, &n), KIT_ERR_BAD_KEY);
  bio_ptr bio(kit_bio_new_memory());
  EXPECT_EQ(kit_pkey_write_private_bio(bio.get(), pub.get(), KIT_KEY_OUT_BINARY, nullptr), KIT_ERR_BAD_KEY);
  EXPECT_EQ(kit_pkey_write_private_bio(bio.get(), priv.get(), KIT_KEY_OUT_SPKI, nullptr), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_pkey_write_public_bio(bio.get(), pub.get(), KIT_KEY_OUT_BINARY, buf), KIT_ERR_BAD_PARAMETER);
  // From here `empty_key` is just an output argument. The container it pointed to is owned by
  // `empty`, so overwriting the pointer loses nothing.
  EXPECT_EQ(kit_pkey_read_private_bio(bio.get(), env.keys.get(), &empty_key, KIT_PKEY_TYPE_RSA, 1),
            KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_pkey_public_from_binary(env.keys.get(), 2, KIT_PKEY_TYPE_RSA, 4, buf, nullptr, &empty_key),
            KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_pkey_public_from_binary(env.keys.get(), 1, KIT_PKEY_TYPE_RSA, 4, nullptr, nullptr, &empty_key),
            KIT_ERR_NULL_ARGUMENT);
}

TEST_F(kit_rsa_test, PrivateKeyEncryptionIsTheDeterministicType1Operation) {
  const rsa_vector_key& k = vector_keys().back();
  const uint32_t kb = static_cast<uint32_t>(k.n.size());
  pkey_ptr priv = parse(k.private_der(), true);
  pkey_ptr pub = parse(k.public_der(), false);
  object_ptr sign = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_ENCRYPT, priv.get(), true);
  // Decryption with the public key: it undoes the private-key operation and strips the type 1
  // padding.
  object_ptr recover = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_DECRYPT | KIT_ASYM_PUBLIC_KEY, pub.get(), false);
  // Raw public encryption raises the block to e and removes no padding, which makes the block that
  // was signed visible.
  object_ptr raw_open = asym(KIT_ALG_RSA_PKCS1_RAW, KIT_ASYM_PUBLIC_ENCRYPT, pub.get(), true);
  const bytes message = text_bytes("The quick brown fox jumps over the lazy dog.");
  bytes a, b, back, opened;
  ASSERT_EQ(run(sign.get(), message, a, kb, true), KIT_OK);
  ASSERT_EQ(run(sign.get(), message, b, kb, true), KIT_OK);
  // Type 1 padding is a run of ff bytes, so equal input gives equal output, unlike the random type
  // 2 padding of public encryption.
  EXPECT_EQ(a, b);
  ASSERT_EQ(run(recover.get(), a, back, kb, false), KIT_OK);
  EXPECT_EQ(back, message);
  // Raising it to e shows the type 1 block: 00 01 ff .. ff 00 message.
  ASSERT_EQ(run(raw_open.get(), a, opened, kb, true), KIT_OK);
  EXPECT_EQ(opened[0], 0x00);
  EXPECT_EQ(opened[1], 0x01);
  // The separator lies just before the message: with 44 message bytes in a 256-byte block it is at
  // index 211, after the padding at indexes 2 to 210.
  EXPECT_EQ(opened[kb - message.size() - 1], 0x00);
  EXPECT_EQ(bytes(opened.end() - static_cast<long>(message.size()), opened.end()), message);
}

TEST_F(kit_rsa_test, KeyGenerationChecksItsParameters) {
  // The rows change one value at a time from an accepted set. The FIPS 186-3 algorithm refuses
  // 1024 bits, e = 3 and three primes, while the vendor one accepts 1024 bits but refuses an even
  // exponent and 256 bits.
  struct row {
    int32_t algorithm;
    uint32_t bits, e, primes;
    kit_result expected;
  } rows[] = {
      {KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 2048, 65537, 2, KIT_OK},
      {KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 1024, 65537, 2, KIT_ERR_BAD_PARAMETER},
      {KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 2048, 3, 2, KIT_ERR_BAD_PARAMETER},
      {KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 2048, 65537, 3, KIT_ERR_BAD_PARAMETER},
      {KIT_ALG_RSA_KEY_GENERATION_VENDOR, 1024, 65537, 2, KIT_OK},
      {KIT_ALG_RSA_KEY_GENERATION_VENDOR, 1024, 65536, 2, KIT_ERR_BAD_PARAMETER},
      {KIT_ALG_RSA_KEY_GENERATION_VENDOR, 256, 65537, 2, KIT_ERR_BAD_PARAMETER},
  };
  for (const row& r : rows) {
    object_ptr g = env.make(KIT_CR_TYPE_KEYGEN, r.algorithm);
    // Setting a value succeeds even when it is out of range for the algorithm; the init judges the
    // three together, so callers have to check its result.
    ASSERT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_MODULUS_BITS, &r.bits), KIT_OK);
    ASSERT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_PUBLIC_EXPONENT, &r.e), KIT_OK);
    ASSERT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_PRIME_COUNT, &r.primes), KIT_OK);
    EXPECT_EQ(kit_keygen_init(g.get()), r.expected) << r.algorithm << " " << r.bits << " " << r.e;
  }
  object_ptr g = env.make(KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3);
  kit_pkey* key = nullptr;
  ASSERT_EQ(kit_pkey_new(env.keys.get(), KIT_PKEY_TYPE_RSA, &key), KIT_OK);
  pkey_ptr owned(key);
  EXPECT_EQ(kit_keygen_init(g.get()), KIT_ERR_BAD_PARAMETER);  // nothing set
  // The init above was refused, so the object is not ready to generate.
  EXPECT_EQ(kit_keygen_generate(g.get(), key), KIT_ERR_BAD_STATE);
  // The object is still not ready, yet the error is the one for a null argument, so that check
  // comes before the state check.
  EXPECT_EQ(kit_keygen_generate(g.get(), nullptr), KIT_ERR_NULL_ARGUMENT);
}

TEST_F(kit_rsa_test, KeyGenerationDrawsFromTheToolkitGeneratorAlone) {
  const bytes seed = text_bytes("key generation seed");
  kit_object* generator = nullptr;
  ASSERT_EQ(kit_cr_ctx_get_info(env.cr.get(), KIT_CTX_INFO_RANDOM, &generator), KIT_OK);

  // The same seed is set before each of the three generations so that each starts from the same
  // generator state; without this the keys could not be compared.
  kit_test_seed_generator(seed.data(), static_cast<uint32_t>(seed.size()));
  // Read before the first generation, so the later comparison counts the draws made for that key
  // and none from earlier work.
  const uint32_t draws = kit_test_calls("generator_generate");
  pkey_ptr a = generate(KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 2048);
  EXPECT_GT(kit_test_calls("generator_generate"), draws);
  kit_test_seed_generator(seed.data(), static_cast<uint32_t>(seed.size()));
  pkey_ptr b = generate(KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 2048);
  kit_test_seed_generator(seed.data(), static_cast<uint32_t>(seed.size()));
  const bytes material(256, 0x17);
  // Mixed in after the reset to the same seed, so this material is the one difference between the
  // third key and the first two.
  ASSERT_EQ(kit_random_seed(generator, material.data(), 256), KIT_OK);
  pkey_ptr c = generate(KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 2048);
  kit_test_seed_generator(nullptr, 0);

  const bytes pa = private_binary(a.get());
  EXPECT_EQ(pa, private_binary(b.get()));  // the same generator stream, the same key
  EXPECT_NE(pa, private_binary(c.get()));  // seeding the default random object changes it

  // A 2048-bit modulus with e = 65537 that works.
  const bytes pub = public_binary(a.get());
  // Keeps the iterator five bytes before the end inside the buffer if the encoding came back
  // empty.
  ASSERT_GT(pub.size(), 8u);
  // The exponent is the last field of RSAPublicKey, so the encoding ends with INTEGER, length 3,
  // 01 00 01, which is 65537.
  EXPECT_EQ(bytes(pub.end() - 5, pub.end()), (bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
  // A generated key holds both halves, so the one key serves encryption and decryption here.
  object_ptr enc = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT, a.get(), true);
  object_ptr dec = asym(KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT, a.get(), false);
  uint32_t block = 0;
  ASSERT_EQ(kit_cr_get_info(enc.get(), KIT_INFO_ASYM_BLOCK_SIZE, &block), KIT_OK);
  // 2048 bits are 256 bytes, which is also the room given to both calls below.
  EXPECT_EQ(block, 256u);
  const bytes message = text_bytes("pair-wise");
  bytes ct, back;
  ASSERT_EQ(run(enc.get(), message, ct, 256, true), KIT_OK);
  ASSERT_EQ(run(dec.get(), ct, back, 256, false), KIT_OK);
  EXPECT_EQ(back, message);
}

}  // namespace
