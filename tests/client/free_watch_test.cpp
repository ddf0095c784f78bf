// The shipped module frees no block that still holds a private number of a
// key pair it made. Every block given back in this process is copied into
// a log (the test process's allocator shows it before it is freed) while
// the module generates a pair, exports both keys in both forms, turns the
// PKCS#8 form back into the binary one, decrypts under the pair and
// generates the next pair; then the log is searched for d, p, q, dP, dQ and
// qInv of both pairs, as the DER bytes and as the little-endian words of a
// big number.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ZYLi_crypto_asym_encryptor.h"
#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_crypto_pkcs8_to_binary_converter.h"
#include "client/loopback_datagrams.h"
#include "client/module_client.h"
#include "faults/fault_allocator.h"

namespace {

using bytes = std::vector<uint8_t>;

// The log: each freed block as its size, then its bytes, in memory of its
// own (the watch must not allocate).
struct free_log {
  static constexpr std::size_t capacity = std::size_t{1} << 30;
  unsigned char* base = nullptr;
  std::atomic<std::size_t> used{0};
  std::atomic<bool> overflow{false};
  std::atomic<std::size_t> blocks{0};
  std::atomic<int> writing{0};  // watches between taking room and filling it
};
free_log g_log;

constexpr std::size_t window = 16;  // bytes of a number that count as holding it

void log_freed(const void* block, std::size_t size) {
  if (size < window) return;
  const std::size_t need = sizeof(std::size_t) + ((size + 7) & ~std::size_t{7});
  g_log.writing.fetch_add(1);
  const std::size_t at = g_log.used.fetch_add(need);
  if (at + need > free_log::capacity) {
    g_log.overflow = true;
  } else {
    std::memcpy(g_log.base + at, &size, sizeof size);
    std::memcpy(g_log.base + at + sizeof size, block, size);
    g_log.blocks.fetch_add(1);
  }
  g_log.writing.fetch_sub(1);
}

// Stops the watch; where the log's complete entries end. A thread of the
// module may still be inside a watch: what it took room for before this
// read the end is waited for, what it takes later lies past the end.
std::size_t stop_watch() {
  fault_allocator_watch_frees(nullptr);
  const std::size_t end = g_log.used.load();
  while (g_log.writing.load() != 0) std::this_thread::yield();
  return end;
}

// The six private numbers of an RSAPrivateKey DER, big-endian.
std::vector<bytes> private_numbers(const uint8_t* der, uint32_t length) {
  const unsigned char* p = der;
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
  std::vector<bytes> numbers;
  for (const char* name : {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM* b = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, name, &b) != 1) break;
    bytes n(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, n.data());
    BN_clear_free(b);
    numbers.push_back(n);
  }
  EVP_PKEY_free(key);
  return numbers;
}

// Where a number might stand in a block: every 16 bytes of it from an
// offset that is a multiple of 8, big-endian (DER) and little-endian (the
// words of a big number), found by their first 8 bytes.
class number_finder {
 public:
  void add(const bytes& big_endian, const std::string& name) {
    bytes little(big_endian.rbegin(), big_endian.rend());
    for (const bytes* form : {&big_endian, static_cast<const bytes*>(&little)})
      for (std::size_t at = 0; at + window <= form->size(); at += 8)
        pieces_.emplace(key_of(form->data() + at),
                        piece{bytes(form->data() + at, form->data() + at + window), name});
  }
  // The name of the first number found in the block, or empty.
  std::string find(const unsigned char* block, std::size_t size) const {
    for (std::size_t i = 0; i + window <= size; ++i) {
      auto range = pieces_.equal_range(key_of(block + i));
      for (auto it = range.first; it != range.second; ++it)
        if (std::memcmp(block + i, it->second.value.data(), window) == 0) return it->second.name;
    }
    return "";
  }

 private:
  struct piece {
    bytes value;
    std::string name;
  };
  static uint64_t key_of(const unsigned char* p) {
    uint64_t k;
    std::memcpy(&k, p, sizeof k);
    return k;
  }
  std::unordered_multimap<uint64_t, piece> pieces_;
};

// Blocks of the log that hold one of the numbers: "number name: count".
std::vector<std::string> search_log(const number_finder& finder, std::size_t from, std::size_t to) {
  std::unordered_map<std::string, int> found;
  for (std::size_t at = from; at < to;) {
    std::size_t size;
    std::memcpy(&size, g_log.base + at, sizeof size);
    const std::string name = finder.find(g_log.base + at + sizeof size, size);
    if (!name.empty()) ++found[name];
    at += sizeof size + ((size + 7) & ~std::size_t{7});
  }
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.first + ": " + std::to_string(f.second) + " blocks");
  return out;
}

template <class T>
T* lookup(const module_tree& tree) {
  T* t = tree.get_interface<T>();
  EXPECT_NE(t, nullptr) << T::interface_name;
  return t;
}

TEST(free_watch_test, no_freed_block_holds_a_private_number_of_a_generated_pair) {
  void* arena = mmap(nullptr, free_log::capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
  ASSERT_NE(arena, MAP_FAILED);
  g_log.base = static_cast<unsigned char*>(arena);

  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  auto* gen = lookup<ZYLi_crypto_asym_key_gen2>(tree);
  auto* converter = lookup<ZYLi_crypto_pkcs8_to_binary_converter>(tree);
  auto* encryptor = lookup<ZYLi_crypto_asym_encryptor>(tree);
  auto* record = lookup<ZYLi_crypto_enc_data>(tree);
  ZYLi_buffer* out[7] = {};
  for (auto& b : out) b = lookup<ZYLi_buffer>(tree);
  ZYLi_buffer *spki = out[0], *pkcs1_public = out[1], *pkcs8 = out[2], *pkcs1_private = out[3], *binary = out[4],
              *plain = out[5], *recovered = out[6];
  ASSERT_TRUE(gen && converter && encryptor && record);
  for (auto* b : out) ASSERT_NE(b, nullptr);
  static const char message[] = "the disk's sector key, wrapped for the pre-boot code";
  plain->assign_bytes(message, sizeof message);

  bool same_key = false, decrypted = false;
  std::size_t logged = 0;
  {
    loopback_sender traffic;  // the network-timing source's arrivals
    fault_allocator_watch_frees(log_freed);
    gen->generate();
    gen->export_public_key(ZYL_KEY_FORMAT_KEY_INFO, spki);
    gen->export_public_key(ZYL_KEY_FORMAT_PKCS1, pkcs1_public);
    gen->export_private_key(ZYL_KEY_FORMAT_KEY_INFO, pkcs8);
    gen->export_private_key(ZYL_KEY_FORMAT_PKCS1, pkcs1_private);
    converter->convert(pkcs8, binary);
    same_key = binary->compare_buffer(pkcs1_private) == 0;
    encryptor->encrypt(pkcs1_public, plain, record, u"RSA_PKCS1");
    encryptor->decrypt(pkcs1_private, record, recovered);
    decrypted = recovered->compare_buffer(plain) == 0;
    gen->generate();
    logged = stop_watch();
  }
  EXPECT_TRUE(same_key) << "the converter's result is the exported binary form";
  EXPECT_TRUE(decrypted);
  ASSERT_FALSE(g_log.overflow.load());
  // The module's own frees came through the watch.
  EXPECT_GT(g_log.blocks.load(), 1000u);

  const std::vector<bytes> first = private_numbers(pkcs1_private->data(), pkcs1_private->length());
  const std::vector<bytes> second = private_numbers(gen->private_key()->data(), gen->private_key()->length());
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 6u);
  const char* const names[] = {"d", "p", "q", "dP", "dQ", "qInv"};
  number_finder finder;
  for (std::size_t i = 0; i < 6; ++i) {
    finder.add(first[i], std::string("first pair's ") + names[i]);
    finder.add(second[i], std::string("second pair's ") + names[i]);
  }
  std::string list;
  for (const std::string& s : search_log(finder, 0, logged)) list += "\n  " + s;
  EXPECT_TRUE(list.empty()) << "freed blocks that held a private number:" << list;

  // The watch and the search find a number in a block this test frees.
  const std::size_t before = g_log.used.load();
  fault_allocator_watch_frees(log_freed);
  auto* planted = static_cast<unsigned char*>(malloc(first[1].size() + 40));
  ASSERT_NE(planted, nullptr);
  std::memcpy(planted + 40, first[1].data(), first[1].size());
  asm volatile("" : : "r"(planted) : "memory");  // the copy is not left out
  free(planted);
  EXPECT_EQ(search_log(finder, before, stop_watch()), std::vector<std::string>{"first pair's p: 1 blocks"});

  for (auto* b : out) b->release();
  record->release();
  encryptor->release();
  converter->release();
  gen->release();
  munmap(arena, free_log::capacity);
}

}  // namespace
