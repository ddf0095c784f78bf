// Loads the module, passes its power-up, uses its services and gives the
// factory tree back.
//
//   example_client [path/to/tlxqvf64.so]
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_crypto_asym_encryptor.h"
#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_crypto_digest_gen.h"
#include "ZYLi_crypto_enc_data.h"
#include "ZYLi_crypto_pkcs5_hash_gen.h"
#include "ZYLi_crypto_pkcs8_to_binary_converter.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "ZYLi_rand_source.h"
#include "ZYLi_instance.h"
#include "host/host_module_path.h"
#include "host/host_registry.h"

namespace {

// Asks the factory for T under its interface name. The caller owns the reference that comes back
// and has to release it; null means the name was not answered or the object is no T.
template <class T>
T* get(ZYLi_factory* top) {
  ZYLi_instance* p = top->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  // The cast gives null when the answered object does not implement T. Its reference would then
  // have no owner, so it is released here.
  if (p && !t) p->release();
  return t;
}

// The power-up record the module keeps for this pair of module and program.
void print_power_up_record(const std::string& module_path) {
  char16_t exe[260];
  if (!host_module_file_name_w(nullptr, exe, 260)) return;
  const std::u16string key_path = u"SOFTWARE\\Tolvex\\Quillon\\V1\\FIPSTestRecords\\" +
                                  host_path_base_name(host_utf8_to_utf16(module_path)) + u"_" +
                                  host_path_base_name(exe);
  // The machine hive comes first and the first readable value ends the search, so a user record is
  // printed only when the machine hive yields none.
  for (host_hive hive : {host_hive::local_machine, host_hive::current_user}) {
    host_registry_key key;
    std::u16string status;
    if (!key.open(hive, key_path) || !key.query_string(u"IntegrityStatus", status)) continue;
    std::printf("power-up record (%s): IntegrityStatus = %s\n",
                hive == host_hive::local_machine ? "machine" : "user", host_utf16_to_utf8(status).c_str());
    return;
  }
  std::printf("power-up record: none (no integrity check in this build's tree)\n");
}

// Holds one interface reference for the length of a scope.
template <class T>
struct held {
  // May be null, because get returns null for an unanswered interface; callers test the holder
  // before they use it.
  T* p;
  explicit held(T* t) : p(t) {}
  ~held() {
    if (p) p->release();
  }
  // A copy would release the same reference a second time, so copying is ruled out.
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Two digits for each byte, high half first: 0x3a gives 3 from the shift and 10, the letter a,
// from the mask. With n at 0 the string is empty.
std::string hex(const uint8_t* p, uint32_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// On a machine without Intel RDRAND the module times packet arrivals for
// its entropy. An idle machine may see few packets, so while the client
// waits for random bytes it sends small datagrams to itself, on loopback
// only.
class loopback_traffic {
 public:
  loopback_traffic() : thread_([this] { run(); }) {}
  ~loopback_traffic() {
    // The flag has to be set before the join, since the sending loop ends only when it sees it;
    // joining first would wait forever.
    stop_ = true;
    thread_.join();
  }
  loopback_traffic(const loopback_traffic&) = delete;
  loopback_traffic& operator=(const loopback_traffic&) = delete;

 private:
  void run() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Without a socket the thread just ends. The destructor can still join it, and the client goes
    // on without the extra traffic.
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char ping[] = "entropy";
    while (!stop_) {
      // The result is ignored because a datagram that fails to go out is soon followed by another.
      // Each carries 8 bytes, the seven letters and the terminating zero.
      sendto(fd, ping, sizeof ping, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // A pause of 200 microseconds limits the loop to about 5000 datagrams a second.
      usleep(200);
    }
    close(fd);
  }
  // Declared before thread_, so that it is initialised before the thread starts and reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Which interface names this build's tree answers.
void show_interfaces(ZYLi_factory* top) {
  static const char* const names[] = {
      "class ZYLi_event", "class ZYLi_mutex", "class ZYLi_thread_manager",
      "class ZYLi_integrity_check", "class ZYLi_fips_mode",
      "class ZYLi_rand_entropy", "class ZYLi_rand_entropy_fips", "class ZYLi_crypto_disk_algs",
      "class ZYLi_buffer", "class ZYLi_crypto_self_tests", "class ZYLi_crypto_asym_encryptor",
      "class ZYLi_crypto_asym_encryptor_var_pad", "class ZYLi_crypto_asym_key_gen",
      "class ZYLi_crypto_asym_key_gen2", "class ZYLi_crypto_digest_gen", "class ZYLi_crypto_enc_data",
      "class ZYLi_crypto_pkcs5_hash_gen", "class ZYLi_crypto_pkcs5_hash_gen2",
      "class ZYLi_crypto_sym_encryptor", "class ZYLi_rand_source",
      "class ZYLi_crypto_pkcs8_to_binary_converter",
  };
  std::printf("interfaces the tree answers:\n");
  for (const char* name : names) {
    ZYLi_instance* p = top->get_interface(name, nullptr);
    std::printf("  %-45s %s\n", name, p ? "yes" : "-");
    // Only the fact of an answer matters here, so the reference is given back at once.
    if (p) p->release();
  }
}

void show_buffer(ZYLi_factory* top) {
  held<ZYLi_buffer> buffer(get<ZYLi_buffer>(top));
  if (!buffer) {
    std::printf("class ZYLi_buffer: not answered\n");
    return;
  }
  buffer->append_string("wiping buffer");
  std::printf("class ZYLi_buffer: %u bytes held\n", buffer->length());
}

// Random bytes from the module's DRBG; the key for the encryption below.
bool draw_random(ZYLi_factory* top, std::vector<uint8_t>& out) {
  held<ZYLi_rand_source> random(get<ZYLi_rand_source>(top));
  if (!random) {
    std::printf("class ZYLi_rand_source: not answered\n");
    // On false main skips the encryption, because out would still hold the zeros it was created
    // with.
    return false;
  }
  // Sending starts before the request that may have to wait for packets, and ends when the
  // function returns or an exception leaves it.
  loopback_traffic traffic;
  random->get_random(static_cast<uint32_t>(out.size()), out.data());
  std::printf("32 random bytes: %s\n", hex(out.data(), static_cast<uint32_t>(out.size())).c_str());
  return true;
}

// Encrypts a short text into a record, decrypts the record into a second buffer and compares the
// two. The key must have 32 bytes, the 256 bits that the algorithm name calls for.
void encrypt_and_decrypt(ZYLi_factory* top, const std::vector<uint8_t>& key_bytes) {
  held<ZYLi_crypto_sym_encryptor> encryptor(get<ZYLi_crypto_sym_encryptor>(top));
  held<ZYLi_crypto_enc_data> record(get<ZYLi_crypto_enc_data>(top));
  held<ZYLi_buffer> key(get<ZYLi_buffer>(top)), plaintext(get<ZYLi_buffer>(top)), iv(get<ZYLi_buffer>(top)),
      back(get<ZYLi_buffer>(top));
  if (!encryptor || !record || !key || !plaintext || !iv || !back) {
    std::printf("symmetric encryption: not answered\n");
    return;
  }
  const char message[] = "A sector of secrets, kept by AES-256.";
  key->assign_bytes(key_bytes.data(), static_cast<uint32_t>(key_bytes.size()));
  plaintext->append_string(message);
  // CBC needs a vector of one AES block. The text has exactly 16 characters, and the explicit
  // count leaves out its terminating zero.
  iv->assign_bytes("initial vector!!", 16);
  encryptor->encrypt(u"AES-256-CBC", key.p, plaintext.p, record.p, iv.p);
  std::printf("AES-256-CBC: %u plaintext bytes -> %u ciphertext bytes, algorithm id %u\n",
              record->plain_length(), record->data()->length(), record->algorithm());
  // No algorithm name is passed this time: decrypt gets the record, which carries the algorithm
  // id, and the same key and vector as encrypt.
  encryptor->decrypt(key.p, record.p, back.p, iv.p);
  // The length is given as the precision, so printing does not depend on a zero byte after the
  // decrypted text.
  std::printf("decrypted: \"%.*s\" (%s)\n", static_cast<int>(back->length()),
              reinterpret_cast<const char*>(back->data()),
              back->compare_buffer(plaintext.p) == 0 ? "matches" : "DIFFERS");
}

// A key from a password with PBKDF2-HMAC-SHA1, through the record form.
void derive_password_key(ZYLi_factory* top) {
  held<ZYLi_crypto_pkcs5_hash_gen> pbkdf2(get<ZYLi_crypto_pkcs5_hash_gen>(top));
  held<ZYLi_buffer> password(get<ZYLi_buffer>(top));
  if (!pbkdf2 || !password) {
    std::printf("PBKDF2: not answered\n");
    return;
  }
  password->append_string("correct horse battery staple");
  ZYL_pkcs5_hash_record record{};
  // The text is exactly 32 characters long, so the copy takes all of it and stops before the
  // terminating zero.
  std::memcpy(record.salt, "a 32-byte salt for this example.", 32);
  record.iterations = 10000;
  record.key_length = 32;
  // Salt, iteration count and key length must be in the record before this call; the derived key
  // and the algorithm id are read from the same record afterwards.
  pbkdf2->derive_record(password.p, &record);
  std::printf("PBKDF2-HMAC-SHA1 (10000 iterations, algorithm id %u): %s\n", record.algorithm_id,
              hex(record.key, record.key_length).c_str());
}

// The generator's pair at work: a message through RSA PKCS#1 v1.5 and back,
// and its PKCS#8 export turned back into the binary private key.
void use_key_pair(ZYLi_factory* top, ZYLi_crypto_asym_key_gen2* generator) {
  held<ZYLi_crypto_asym_encryptor> rsa(get<ZYLi_crypto_asym_encryptor>(top));
  held<ZYLi_crypto_pkcs8_to_binary_converter> converter(get<ZYLi_crypto_pkcs8_to_binary_converter>(top));
  held<ZYLi_crypto_enc_data> record(get<ZYLi_crypto_enc_data>(top));
  held<ZYLi_buffer> message(get<ZYLi_buffer>(top)), back(get<ZYLi_buffer>(top));
  held<ZYLi_buffer> pkcs8(get<ZYLi_buffer>(top)), binary(get<ZYLi_buffer>(top));
  if (!rsa || !converter || !record || !message || !back || !pkcs8 || !binary) {
    std::printf("RSA encryption: not answered\n");
    return;
  }
  // PKCS#1 v1.5 padding takes at least 11 bytes of a 256-byte block, which leaves 245. This text
  // has 252 characters, so it needs two blocks.
  message->append_string("A message longer than one RSA block is cut into blocks of 245 bytes, each "
                         "padded and encrypted on its own, and the record keeps the plaintext length "
                         "so that decryption gives back exactly what went in, byte for byte, block by "
                         "block, whatever the length.");
  // The key buffers come straight from the generator, so this function has to run after generate
  // and before clear_keys.
  rsa->encrypt(generator->public_key(), message.p, record.p, u"RSA-PKCS1");
  rsa->decrypt(generator->private_key(), record.p, back.p);
  std::printf("RSA PKCS#1 v1.5: %u bytes in %u bytes of blocks, decrypted %s\n", message->length(),
              record->data()->length(), back->compare_buffer(message.p) == 0 ? "unchanged" : "WRONG");
  generator->export_private_key(ZYL_KEY_FORMAT_KEY_INFO, pkcs8.p);
  // The comparison below shows that the export lost nothing: the converted bytes should equal the
  // private key the generator itself holds.
  converter->convert(pkcs8.p, binary.p);
  std::printf("PKCS#8 export (%u bytes) converted back: %s the generator's private key\n", pkcs8->length(),
              binary->compare_buffer(generator->private_key()) == 0 ? "equal to" : "DIFFERENT FROM");
}

// An RSA-2048 key pair; its public key as SubjectPublicKeyInfo, and the
// SHA-256 of that encoding, computed by the module too.
void generate_key_pair(ZYLi_factory* top) {
  held<ZYLi_crypto_asym_key_gen2> generator(get<ZYLi_crypto_asym_key_gen2>(top));
  held<ZYLi_crypto_digest_gen> digests(get<ZYLi_crypto_digest_gen>(top));
  held<ZYLi_buffer> spki(get<ZYLi_buffer>(top)), hash(get<ZYLi_buffer>(top));
  if (!generator || !digests || !spki || !hash) {
    std::printf("RSA key generation: not answered\n");
    return;
  }
  {
    // The inner scope ends the traffic thread once generate is done, before the exports and the
    // printing.
    loopback_traffic traffic;  // the 256 seed bytes come from the random source
    generator->generate();
  }
  generator->export_public_key(ZYL_KEY_FORMAT_KEY_INFO, spki.p);
  std::printf("RSA-2048 public key, SubjectPublicKeyInfo (%u bytes):\n", spki->length());
  const std::string text = hex(spki->data(), spki->length());
  // Each line shows 64 digits, or 32 bytes, and substr shortens the last one. An encoding of 294
  // bytes has 588 digits: nine full lines and one of 12.
  for (std::size_t i = 0; i < text.size(); i += 64) std::printf("  %s\n", text.substr(i, 64).c_str());
  digests->digest(spki.p, hash.p, u"SHA256");
  std::printf("its SHA-256: %s\n", hex(hash->data(), hash->length()).c_str());
  use_key_pair(top, generator.p);
  // Comes last because use_key_pair reads both keys from the generator.
  generator->clear_keys();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string module_path = argc > 1 ? argv[1] : ZYL_DEFAULT_MODULE;
  // RTLD_NOW resolves the module's undefined functions during loading, so a missing one is
  // reported here and not at some later call. RTLD_LOCAL keeps its symbols out of the lookup for
  // libraries loaded afterwards.
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", module_path.c_str(), dlerror());
    return 1;
  }
  using create_fn = ZYLi_factory* (*)();
  auto create = reinterpret_cast<create_fn>(dlsym(module, "ZYL_create_interface_factory"));
  if (!create) {
    std::fprintf(stderr, "ZYL_create_interface_factory not exported\n");
    return 1;
  }
  ZYLi_factory* top = create();
  if (!top) {
    std::fprintf(stderr, "the module refused to start: its power-up failed\n");
    // Printed after a refusal too, since the stored status can tell more about the failure than
    // the null factory does.
    print_power_up_record(module_path);
    return 1;
  }
  std::printf("module loaded and powered up: %s\n", module_path.c_str());
  print_power_up_record(module_path);

  int status = 0;
  try {
    show_interfaces(top);
    show_buffer(top);
    derive_password_key(top);
    std::vector<uint8_t> key(32);
    // The 32 random bytes serve as the AES key, so the encryption depends on the draw; the key
    // pair below does not.
    if (draw_random(top, key)) encrypt_and_decrypt(top, key);
    generate_key_pair(top);
  } catch (const ZYL_exception& e) {
    std::fprintf(stderr, "service failed: %s\n", e.what());
    // A failed service only sets the exit status, so the factory tree is still given back below.
    status = 1;
  }

  // By now the helpers have returned or been unwound, and their holders have released their
  // interfaces. The call needs a live factory, so it precedes the release of main's own reference.
  top->release_all();
  top->release();
  std::printf("factory tree given back\n");
  return status;
}
