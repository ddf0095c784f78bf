// The crypto toolkit: the narrow interface through which the module reaches
// every cryptographic primitive of its crypto services (AES-256, SHA-1,
// SHA-256, HMAC, PBKDF2, RSA, the HMAC-DRBG, DER key forms).
//
// Model. A library context is set up from a resource list; a crypto context
// made from it creates objects by (object type, algorithm id, flags) against
// the algorithm list that the resource list names; a key context makes and
// parses RSA keys. Everything is freed by its own free call, objects first,
// library context last. Contexts are light: making and freeing them per
// operation is cheap. Every call returns a kit_result: KIT_OK (0) or one of
// the KIT_ERR_* codes (10001..10042); nothing throws.
//
// Rules the callers rely on:
// - A null required argument gives KIT_ERR_NULL_ARGUMENT, and so does a null
//   data pointer, whatever the length that comes with it.
// - Output room is checked before anything is written; an output that does
//   not fit is refused (KIT_ERR_OUTPUT_ROOM), never cut.
// - Key and IV lengths are checked before any key or IV byte is read.
// - An object keeps what it needs: a secret key, a key or a key context may
//   be freed once the object that uses it has been initialised.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int32_t kit_result;

// ---------------------------------------------------------------------------
// Result codes
inline constexpr kit_result KIT_OK = 0;
// the operation failed (a failed reseed or entropy draw included)
inline constexpr kit_result KIT_ERR_FAILED = 10001;
inline constexpr kit_result KIT_ERR_NO_MEMORY = 10002;
// the object is not of the kind the call works on
inline constexpr kit_result KIT_ERR_WRONG_OBJECT = 10003;
// call out of order: not initialised, wrong direction, finished
inline constexpr kit_result KIT_ERR_BAD_STATE = 10004;
// parameter id, form or type the object does not offer
inline constexpr kit_result KIT_ERR_NOT_SUPPORTED = 10005;
inline constexpr kit_result KIT_ERR_BAD_PARAMETER = 10006;     // parameter value out of range
// resource or algorithm list malformed
inline constexpr kit_result KIT_ERR_BAD_RESOURCE_LIST = 10007;
// name not in the name table, or no algorithm-list entry accepts
inline constexpr kit_result KIT_ERR_UNKNOWN_NAME = 10008;
inline constexpr kit_result KIT_ERR_BAD_KEY_LENGTH = 10009;
inline constexpr kit_result KIT_ERR_BAD_IV_LENGTH = 10010;
// the output does not fit the room offered
inline constexpr kit_result KIT_ERR_OUTPUT_ROOM = 10011;
// not whole blocks without padding, too long for the key
inline constexpr kit_result KIT_ERR_BAD_INPUT_LENGTH = 10012;
// padding check failed while decrypting
inline constexpr kit_result KIT_ERR_BAD_PADDING = 10013;
// key data malformed, of another form, or lacking the part needed
inline constexpr kit_result KIT_ERR_BAD_KEY = 10014;
// a known-answer test gave another answer
inline constexpr kit_result KIT_ERR_SELF_TEST = 10015;
inline constexpr kit_result KIT_ERR_NULL_ARGUMENT = 10017;
// failure injected by the test build's fault seam
inline constexpr kit_result KIT_ERR_TEST_FAULT = 10019;
// private-key input was PKCS#8, kept undecoded in the new key
inline constexpr kit_result KIT_ERR_PKCS8_INPUT = 10020;
// empty input refused (RSA decryption, one-shot ciphers, random requests)
inline constexpr kit_result KIT_ERR_ZERO_LENGTH = 10022;
// input length refused (RSA block length, random request above the limit)
inline constexpr kit_result KIT_ERR_BAD_LENGTH = 10023;
// from-binary private key was PKCS#8, kept undecoded in the new key
inline constexpr kit_result KIT_ERR_PKCS8_NOT_DECODED = 10028;

// A short English text for a result code ("unknown result" for others).
const char* kit_result_text(kit_result result) noexcept;

// ---------------------------------------------------------------------------
// Object types (second argument of kit_cr_new)
inline constexpr uint32_t KIT_CR_TYPE_ASYM = 1;
inline constexpr uint32_t KIT_CR_TYPE_CIPHER = 2;
inline constexpr uint32_t KIT_CR_TYPE_DIGEST = 3;
inline constexpr uint32_t KIT_CR_TYPE_RANDOM = 4;
inline constexpr uint32_t KIT_CR_TYPE_MAC = 7;
inline constexpr uint32_t KIT_CR_TYPE_KEYGEN = 8;
inline constexpr uint32_t KIT_CR_TYPE_KDF = 10;

// Algorithm ids of the name table that the module registers (and one it
// names in tests). kit_alg_id_from_name gives the id of any table name.
inline constexpr int32_t KIT_ALG_UNKNOWN = -1;
inline constexpr int32_t KIT_ALG_RSA_PKCS1 = 6;
inline constexpr int32_t KIT_ALG_SHA1 = 64;
inline constexpr int32_t KIT_ALG_AES_128_CBC = 142;
inline constexpr int32_t KIT_ALG_AES_256_ECB = 149;
inline constexpr int32_t KIT_ALG_AES_256_CBC = 150;
inline constexpr int32_t KIT_ALG_AES_256_CFB = 152;
inline constexpr int32_t KIT_ALG_SHA256 = 162;
inline constexpr int32_t KIT_ALG_HMAC_SHA1 = 4098;
inline constexpr int32_t KIT_ALG_RSA_PKCS1_RAW = 4105;
inline constexpr int32_t KIT_ALG_RSA_KEY_GENERATION_VENDOR = 4112;
inline constexpr int32_t KIT_ALG_HMAC_SHA256 = 4131;
inline constexpr int32_t KIT_ALG_PBKDF2_HMAC_SHA1 = 4140;
inline constexpr int32_t KIT_ALG_RSA_KEY_GENERATION_FIPS186_3 = 4155;
inline constexpr int32_t KIT_ALG_RANDOM_HMAC_SHA256 = 4158;

// Request flags of asymmetric objects.
inline constexpr uint32_t KIT_ASYM_ENCRYPT = 0x08;      // encrypting direction
inline constexpr uint32_t KIT_ASYM_DECRYPT = 0x10;      // decrypting direction
inline constexpr uint32_t KIT_ASYM_PUBLIC_KEY = 0x20;   // works with the public key
inline constexpr uint32_t KIT_ASYM_PRIVATE_KEY = 0x40;  // works with the private key
inline constexpr uint32_t KIT_ASYM_PUBLIC_ENCRYPT = 0x28;
inline constexpr uint32_t KIT_ASYM_PRIVATE_DECRYPT = 0x50;
// the RSA private-key operation with type 1 padding
inline constexpr uint32_t KIT_ASYM_PRIVATE_ENCRYPT = 0x48;

// Parameter ids of kit_cr_set_info / kit_cr_get_info; the value passes by pointer.
// get, asymmetric (initialised): uint32 modulus bytes
inline constexpr uint32_t KIT_INFO_ASYM_BLOCK_SIZE = 1;
// get, cipher: uint32 block size (16, 16, 1 for CFB)
inline constexpr uint32_t KIT_INFO_BLOCK_SIZE = 10;
// set, cipher: int32 1 padding on (the default), 0 off
inline constexpr uint32_t KIT_INFO_PADDING = 20;
inline constexpr uint32_t KIT_INFO_KEYGEN_MODULUS_BITS = 22;     // set, key generation: uint32
inline constexpr uint32_t KIT_INFO_KEYGEN_PRIME_COUNT = 23;      // set, key generation: uint32
inline constexpr uint32_t KIT_INFO_KEYGEN_PUBLIC_EXPONENT = 31;  // set, key generation: uint32
// set, random: int32 1 runs the HMAC-DRBG known-answer test; 0 = passed
inline constexpr uint32_t KIT_INFO_DRBG_SELF_TEST = 77;
// set, key derivation: kit_item (copied)
inline constexpr uint32_t KIT_INFO_KDF_PASSWORD = 92;
// set, key derivation: kit_item (copied)
inline constexpr uint32_t KIT_INFO_KDF_SALT = 93;
// set, key derivation: uint32, at least 1
inline constexpr uint32_t KIT_INFO_KDF_ITERATIONS = 94;
// set, key derivation: uint32 bytes, at least 1
inline constexpr uint32_t KIT_INFO_KDF_KEY_LENGTH = 95;
// set, random (KIT_ALG_RANDOM_HMAC_SHA256): kit_entropy_callback*
inline constexpr uint32_t KIT_INFO_ENTROPY_CALLBACK = 100;

// kit_cr_ctx_get_info: the context's default random object
inline constexpr uint32_t KIT_CTX_INFO_RANDOM = 0;
inline constexpr uint32_t KIT_PKEY_TYPE_RSA = 6;         // key type of key contexts and keys
inline constexpr uint32_t KIT_SKEY_TYPE_BYTES = 1;       // secret key of plain key bytes
inline constexpr uint32_t KIT_PKEY_BINARY_FORMAT = 1;    // format of the from-binary key parsers
// BIO key writers: PKCS#1 RSAPublicKey / RSAPrivateKey DER
inline constexpr uint32_t KIT_KEY_OUT_BINARY = 0;
// private writer: the PKCS#8 data a key holds undecoded
inline constexpr uint32_t KIT_KEY_OUT_STORED_PKCS8 = 1;
// public writer: X.509 SubjectPublicKeyInfo DER
inline constexpr uint32_t KIT_KEY_OUT_SPKI = 2;
// private writer: the key as an unencrypted PKCS#8 PrivateKeyInfo DER
inline constexpr uint32_t KIT_KEY_OUT_PKCS8 = 3;
inline constexpr uint32_t KIT_RANDOM_MAX_REQUEST = 65536;  // largest random request, in bytes

// A byte string: keys, IVs, passwords, salts.
struct kit_item {
  uint32_t length;
  const uint8_t* data;
};

// The entropy callback of a KIT_ALG_RANDOM_HMAC_SHA256 random object. The
// object draws the entropy of every reseed through it: it passes its own buffer with buffer_size = wanted = 32 and uses the bytes
// only when the result is 0 and *written is 32. The callback must not throw
// (an exception is caught and counts as a failed draw).
typedef uint32_t (*kit_entropy_fn)(void* context, uint8_t* buffer, uint32_t buffer_size,
                                   uint32_t wanted, int32_t* written, int32_t* produced);
struct kit_entropy_callback {
  kit_entropy_fn callback;
  void* context;  // handed back as the first argument
};

// Opaque toolkit objects.
struct kit_lib_ctx;
struct kit_cr_ctx;
struct kit_pkey_ctx;
struct kit_object;  // cipher, digest, MAC, random, key derivation, key generation, asymmetric
struct kit_skey;
struct kit_pkey;
struct kit_bio;
struct kit_method;  // an implementation's method table

// ---------------------------------------------------------------------------
// Configuration: resource lists and algorithm lists, the module's own data.

// Resource-list record. A list ends with the record of type
// KIT_RESOURCE_END and flags 1; a library context needs a KIT_RESOURCE_LIBRARY
// record, a crypto context a KIT_RESOURCE_CR_METHODS record (getter: the
// crypto-context method table, second: the algorithm list), a key context a
// KIT_RESOURCE_PKEY_METHODS record with sub_type KIT_PKEY_TYPE_RSA. The
// crypto-context getters are called whenever a crypto context is created.
typedef kit_result (*kit_resource_init_fn)(void);
typedef void (*kit_resource_release_fn)(void);
typedef const void* (*kit_resource_getter_fn)(void);
struct kit_resource_entry {
  uint32_t type;
  uint32_t reserved;
  uint32_t sub_type;
  uint32_t flags;
  kit_resource_init_fn init;        // called when the library context is set up; non-zero fails it
  kit_resource_release_fn release;  // called when the library context is freed
  kit_resource_getter_fn getter;
  kit_resource_getter_fn second;
};
inline constexpr uint32_t KIT_RESOURCE_END = 0;
inline constexpr uint32_t KIT_RESOURCE_LIBRARY = 1;
inline constexpr uint32_t KIT_RESOURCE_CR_METHODS = 6;
inline constexpr uint32_t KIT_RESOURCE_PKEY_METHODS = 16;

// The toolkit's parts that resource lists name.
const void* kit_get_library_methods(void);
kit_result kit_rsa_key_methods_init(void);  // does nothing, returns 0
const void* kit_get_rsa_key_methods(void);
void kit_library_release(void);

// The crypto-context method table. A resource list hands the toolkit a copy
// of the standard table; the toolkit checks that it is one.
struct kit_cr_method_table {
  uint32_t magic;
  uint32_t version;
};
inline constexpr kit_cr_method_table kit_standard_cr_method_table = {0x4b43524dU, 1U};

// Algorithm-list record; the list ends with the record whose algorithm_id is -1.
typedef const kit_method* (*kit_method_getter)(void);
struct kit_algorithm_entry {
  uint32_t object_type;    // KIT_CR_TYPE_*
  int32_t algorithm_id;    // KIT_ALG_*; -1 ends the list
  uint32_t flags;          // the request flags this entry serves
  kit_method_getter getter;
  const void* data;        // implementation data; the toolkit's methods need none
};

// Implementation getters for algorithm lists. An entry's getter must give a
// method of the entry's object type and algorithm.
const kit_method* kit_method_aes_256_cbc(void);
const kit_method* kit_method_aes_256_cfb(void);   // CFB with 128-bit feedback
const kit_method* kit_method_aes_256_ecb(void);
const kit_method* kit_method_sha1(void);
const kit_method* kit_method_sha256(void);
const kit_method* kit_method_hmac_sha1(void);
const kit_method* kit_method_hmac_sha256(void);
const kit_method* kit_method_rsa_keygen_vendor(void);
const kit_method* kit_method_rsa_keygen_fips186_3(void);
const kit_method* kit_method_pbkdf2_hmac_sha1(void);
const kit_method* kit_method_rsa_pkcs1(void);          // public and private key
const kit_method* kit_method_rsa_raw(void);            // public and private key
const kit_method* kit_method_rsa_pkcs1_private(void);  // private-key operations only
const kit_method* kit_method_rsa_raw_private(void);    // private-key operations only
const kit_method* kit_method_random_hmac_sha256(void);

// Name table lookup: exact, case-sensitive, first row wins. A name not in
// the table, and "UNKNOWN" (id -1), give KIT_ERR_UNKNOWN_NAME.
kit_result kit_alg_id_from_name(const char* name, int32_t* id);
// Every name of the table is printable ASCII without blanks and shorter
// than this (the table checks it when it is compiled).
inline constexpr uint32_t KIT_ALG_NAME_LIMIT = 64;

// ---------------------------------------------------------------------------
// Every toolkit call leaves OpenSSL's error queue as it found it. A service
// call that makes many toolkit calls holds one scope for all of them: the
// calls inside it then leave the queue to the scope, which sets one mark
// and pops back to it when it ends. Scopes nest (only the outermost one on
// a thread acts) and belong to the thread that made them.
class kit_error_scope {
 public:
  kit_error_scope() noexcept;
  ~kit_error_scope();
  kit_error_scope(const kit_error_scope&) = delete;
  kit_error_scope& operator=(const kit_error_scope&) = delete;

 private:
  bool owner_ = false;
};

// ---------------------------------------------------------------------------
// Contexts. flags must be 0. On failure *out is null and nothing is left to free.
kit_result kit_lib_ctx_new(const kit_resource_entry* list, uint32_t flags, kit_lib_ctx** out);
kit_result kit_lib_ctx_free(kit_lib_ctx* ctx);  // null: nothing to do
kit_result kit_cr_ctx_new(kit_lib_ctx* lib, uint32_t flags, kit_cr_ctx** out);
kit_result kit_cr_ctx_free(kit_cr_ctx* ctx);
// KIT_CTX_INFO_RANDOM: the context's default random object, owned by the
// context (kit_cr_free refuses it). It is the toolkit's own generator, an
// HMAC-DRBG over SHA-256 seeded from the operating system, and the generator
// that key generation draws from; kit_random_seed on it mixes the bytes in.
kit_result kit_cr_ctx_get_info(kit_cr_ctx* ctx, uint32_t id, kit_object** out);
kit_result kit_pkey_ctx_new(kit_lib_ctx* lib, uint32_t flags, uint32_t key_type, kit_pkey_ctx** out);
kit_result kit_pkey_ctx_free(kit_pkey_ctx* ctx);  // keys made from it stay usable

// Objects. kit_cr_new walks the context's algorithm list and takes the first
// entry with the same object type and algorithm whose flags serve the
// request: equal flags when the request's flags are 0 or have bit 0 set,
// otherwise every requested bit set in the entry's flags. No entry:
// KIT_ERR_UNKNOWN_NAME.
kit_result kit_cr_new(kit_cr_ctx* ctx, uint32_t type, int32_t algorithm, uint32_t flags, kit_object** out);
kit_result kit_cr_free(kit_object* object);  // null: nothing to do
kit_result kit_cr_set_info(kit_object* object, uint32_t id, const void* value);
kit_result kit_cr_get_info(kit_object* object, uint32_t id, void* value);

// Secret keys: the bytes are copied (and wiped when the key is freed).
kit_result kit_skey_new(kit_lib_ctx* lib, uint32_t type, const kit_item* key, kit_skey** out);
kit_result kit_skey_free(kit_skey* key);

// Symmetric ciphers (AES-256 ECB, CBC, CFB128; keys of 32 bytes). init keys
// the object and sets its chaining value from the first 16 bytes of the IV
// (at least 16 needed); ECB reads no IV and accepts null.
// *length is the output room on entry and the bytes written on return, for
// the one-shot calls and the update calls alike. The one-shot calls take
// the whole input (not empty) right after init, pad (encrypt) or check and
// remove (decrypt) the padding when it is on, and finish the object: the
// next use needs a new init. The update calls carry the chaining value
// from call to call; with padding off, whole blocks in give as many bytes out.
kit_result kit_cipher_encrypt_init(kit_object* cipher, const kit_skey* key, const kit_item* iv);
kit_result kit_cipher_encrypt(kit_object* cipher, const uint8_t* in, uint32_t in_length,
                              uint8_t* out, uint32_t* length);
kit_result kit_cipher_encrypt_update(kit_object* cipher, const uint8_t* in, uint32_t in_length,
                                     uint8_t* out, uint32_t* length);
kit_result kit_cipher_decrypt_init(kit_object* cipher, const kit_skey* key, const kit_item* iv);
kit_result kit_cipher_decrypt(kit_object* cipher, const uint8_t* in, uint32_t in_length,
                              uint8_t* out, uint32_t* length);
kit_result kit_cipher_decrypt_update(kit_object* cipher, const uint8_t* in, uint32_t in_length,
                                     uint8_t* out, uint32_t* length);
// Forgets the key: the key schedule and chaining value are wiped and the
// object waits for a new init, keeping its padding setting. An object kept
// for later calls is cleared after each use.
kit_result kit_cipher_clear(kit_object* cipher);

// RSA (one block per call). The object must have been made with the
// direction's flag (KIT_ASYM_ENCRYPT / KIT_ASYM_DECRYPT). Encryption uses the
// public key, or the private key (type 1 padding) when the object was made
// for the private key alone (KIT_ASYM_PRIVATE_ENCRYPT); decryption uses the
// private key, or the public key when made for the public key alone.
// Encryption: the room must hold the modulus length k; PKCS#1 v1.5 takes at
// most k - 11 bytes; raw RSA takes at most k bytes and left-pads a shorter
// block with zero bytes; the output is k bytes.
// Decryption: the input must be exactly k bytes (0 bytes:
// KIT_ERR_ZERO_LENGTH, other lengths: KIT_ERR_BAD_LENGTH). PKCS#1 v1.5 writes
// the message when it fits the room; raw RSA writes the block's last
// min(room, k) bytes, refusing when a dropped leading byte is not zero (the
// inverse of the left padding).
kit_result kit_asym_encrypt_init(kit_object* asym, const kit_pkey* key);
kit_result kit_asym_encrypt(kit_object* asym, const uint8_t* in, uint32_t in_length,
                            uint8_t* out, uint32_t* length);
kit_result kit_asym_decrypt_init(kit_object* asym, const kit_pkey* key);
kit_result kit_asym_decrypt(kit_object* asym, const uint8_t* in, uint32_t in_length,
                            uint8_t* out, uint32_t* length);

// Digests. final writes the whole digest (20 or 32 bytes; *length is not
// read as a room) and stores its length; the next digest needs init.
kit_result kit_digest_init(kit_object* digest);
kit_result kit_digest_update(kit_object* digest, const uint8_t* data, uint32_t length);
kit_result kit_digest_final(kit_object* digest, uint8_t* out, uint32_t* length);

// HMAC (objects of type KIT_CR_TYPE_MAC; the lists serve them with flags
// 0x84 and its subsets). final: *length is the room on entry.
kit_result kit_mac_init(kit_object* mac, const kit_skey* key);
kit_result kit_mac_update(kit_object* mac, const uint8_t* data, uint32_t length);
kit_result kit_mac_final(kit_object* mac, uint8_t* out, uint32_t* length);

// Random objects.
// KIT_ALG_RANDOM_HMAC_SHA256 objects are SP 800-90A HMAC-DRBGs over SHA-256
// (strength 256, prediction resistance, no automatic reseeding). The first
// seed or generate instantiates the DRBG from the operating system's
// generator (a 32-byte entropy input and a 16-byte nonce, empty
// personalization), so that no callback can choose its state; every reseed
// after that draws its entropy through the entropy callback, and nothing
// works before the callback is set.
// kit_random_seed reseeds with one 32-byte draw and the given bytes as
// additional input; when the draw fails the bytes are not used.
// kit_random_generate reseeds the same way (prediction resistance), then
// writes length bytes and stores length in *produced. A request of 0 bytes
// (KIT_ERR_ZERO_LENGTH), of more than KIT_RANDOM_MAX_REQUEST bytes
// (KIT_ERR_BAD_LENGTH) or with a null buffer is refused before any draw.
// A failed draw gives KIT_ERR_FAILED and leaves the DRBG as it was.
kit_result kit_random_seed(kit_object* random, const uint8_t* bytes, uint32_t length);
kit_result kit_random_generate(kit_object* random, uint32_t length, uint8_t* out, uint32_t* produced);

// Key derivation (PBKDF2-HMAC-SHA1): writes KIT_INFO_KDF_KEY_LENGTH bytes;
// password, salt, iteration count and key length must all be set.
kit_result kit_kdf_derive_key(kit_object* kdf, uint8_t* out);

// Keys.
kit_result kit_pkey_new(kit_pkey_ctx* ctx, uint32_t key_type, kit_pkey** out);  // an empty RSA key
kit_result kit_pkey_free(kit_pkey* key);
// Key generation: set modulus bits, public exponent and prime count, then
// init (checks them: FIPS 186-3 generation takes 2 primes, e = 65537 and at
// least 2048 bits), then generate into a key made by kit_pkey_new.
kit_result kit_keygen_init(kit_object* keygen);
kit_result kit_keygen_generate(kit_object* keygen, kit_pkey* key);

// Binary key forms (DER). The public parser takes a PKCS#1 RSAPublicKey
// only. The private parser gives 0 and a key for a PKCS#1 RSAPrivateKey;
// for a PKCS#8 PrivateKeyInfo it gives KIT_ERR_PKCS8_NOT_DECODED and a key
// that holds the data undecoded (free it as any key); other data fails with
// no key. *consumed (may be null) receives the length of the DER structure
// read; bytes after it are not looked at.
// A public key is taken only when it can be encrypted under: its modulus
// odd and at least 512 bits long, its exponent odd and at least 3; any
// other fails with KIT_ERR_BAD_KEY.
kit_result kit_pkey_public_from_binary(kit_pkey_ctx* ctx, uint32_t format, uint32_t key_type,
                                       uint32_t length, const uint8_t* data, uint32_t* consumed,
                                       kit_pkey** out);
kit_result kit_pkey_private_from_binary(kit_pkey_ctx* ctx, uint32_t format, uint32_t key_type,
                                        uint32_t length, const uint8_t* data, uint32_t* consumed,
                                        kit_pkey** out);
// PKCS#1 DER of the key into out; refused when it does not fit the room.
kit_result kit_pkey_public_to_binary(const kit_pkey* key, uint32_t room, uint8_t* out, uint32_t* length);
kit_result kit_pkey_private_to_binary(const kit_pkey* key, uint32_t room, uint8_t* out, uint32_t* length);

// BIO key input and output. read_private_bio reads the whole BIO and
// parses it as kit_pkey_private_from_binary does: 0 with a PKCS#1 key,
// KIT_ERR_PKCS8_INPUT with a key holding PKCS#8 data, other codes with no
// key; bytes after the key's structure make it fail (KIT_ERR_BAD_KEY). format must be 0. decode_pkcs8 turns the PKCS#8 data a key holds into
// its RSA key (RSA PrivateKeyInfo only). The writers append to the BIO;
// reserved must be null.
kit_result kit_pkey_read_private_bio(kit_bio* bio, kit_pkey_ctx* ctx, kit_pkey** out,
                                     uint32_t key_type, uint32_t format);
kit_result kit_pkey_decode_pkcs8(kit_pkey* key);
kit_result kit_pkey_write_private_bio(kit_bio* bio, const kit_pkey* key, uint32_t form, const void* reserved);
kit_result kit_pkey_write_public_bio(kit_bio* bio, const kit_pkey* key, uint32_t form, const void* reserved);

// Memory BIOs: byte streams that belong to no context and wipe what they
// held. write returns the bytes appended, read the bytes moved out (at most
// room); both are negative on error (null BIO or data, length above 2^31-1).
kit_bio* kit_bio_new_memory(void);  // null when out of memory
kit_result kit_bio_free(kit_bio* bio);
int32_t kit_bio_write(kit_bio* bio, const uint8_t* data, uint32_t length);
int32_t kit_bio_read(kit_bio* bio, uint8_t* out, uint32_t room);
// Bytes still held (not yet read); negative for a null BIO. A reader with a
// fixed room uses it to refuse an output that would otherwise be cut.
int32_t kit_bio_pending(const kit_bio* bio);

#ifdef ZYL_TEST_SEAMS
// ---------------------------------------------------------------------------
// Test seam (test build only; the shipped module has none of it).
//
// A fault acts on calls of one operation, named as the kit_ call without
// its prefix ("cipher_encrypt_update", "random_generate", "digest_final",
// "asym_decrypt", "lib_ctx_new", ...), plus:
//   "drbg_self_test"      the HMAC-DRBG known-answer test of KIT_INFO_DRBG_SELF_TEST
//   "generator_generate"  a draw of OpenSSL's own consumers (key generation,
//                         padding) from the toolkit generator (count only)
// It lets `skip` matching calls pass, then acts on the next `count` calls;
// `algorithm` limits it to objects of one KIT_ALG_* id.
//   kit_test_fail:    the call returns KIT_ERR_TEST_FAULT and does nothing.
//   kit_test_corrupt: the call runs, then the first byte of its output
//                     (the test's computed answer for "drbg_self_test") is inverted.
// Several faults may be armed at once; each call takes the first that acts.
inline constexpr int32_t KIT_TEST_ANY_ALGORITHM = INT32_MIN;
void kit_test_fail(const char* operation, uint32_t count = 1, uint32_t skip = 0,
                   int32_t algorithm = KIT_TEST_ANY_ALGORITHM);
void kit_test_corrupt(const char* operation, uint32_t count = 1, uint32_t skip = 0,
                      int32_t algorithm = KIT_TEST_ANY_ALGORITHM);
// Disarms every fault and sets every call count to 0.
void kit_test_clear();
// Calls of an operation since the last kit_test_clear (faulted ones included).
uint32_t kit_test_calls(const char* operation);
// Live toolkit objects of a kind: "lib_ctx", "cr_ctx", "pkey_ctx",
// "object", "skey", "pkey", "bio".
int32_t kit_test_live(const char* kind);
// Frees of a library context with crypto contexts, key contexts, secret keys
// or keys still alive, and of a crypto context with objects still alive.
// (The toolkit stays memory-safe: the freed context lives on until the last
// of them is freed.)
uint32_t kit_test_lifetime_violations();
// Makes the toolkit generator deterministic: re-instantiated from a byte
// stream derived from seed alone (null: from the operating system again).
void kit_test_seed_generator(const uint8_t* seed, uint32_t length);
// The next KIT_ALG_RANDOM_HMAC_SHA256 object to instantiate takes this
// entropy input (32 bytes) and nonce (16 bytes) in place of the operating
// system's, once (null entropy: nothing staged).
void kit_test_stage_instantiation(const uint8_t* entropy, uint32_t entropy_length, const uint8_t* nonce,
                                  uint32_t nonce_length);
#endif
