// Key material helpers for tests: the labelled hex blocks of the PKCS#1
// v1.5 encryption vector file, PEM bodies, and a minimal DER writer for
// RSA key structures. Header only.
#pragma once
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cavp.h"

// "# Label:" followed by lines of hex bytes, up to the next blank line.
struct labelled_block {
  std::string label;
  std::vector<uint8_t> bytes;
};

// Only lines under a header that ends in a colon are decoded as hex. `open` remembers that state,
// so prose and rulers elsewhere in the file are skipped and never reach cavp_hex.
inline std::vector<labelled_block> read_labelled_blocks(const std::string& content) {
  std::vector<labelled_block> blocks;
  std::istringstream in(content);
  std::string line;
  bool open = false;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of a CRLF file in place. If it stayed, an empty line would not count
    // as blank below and the block would never close there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("# ", 0) == 0) {
      // Trailing spaces go first so that the colon can be seen: "# Modulus: " becomes "Modulus:",
      // opens a block and is stored as "Modulus".
      std::string label = line.substr(2);
      while (!label.empty() && label.back() == ' ') label.pop_back();
      open = !label.empty() && label.back() == ':';
      if (open) {
        label.pop_back();
        blocks.push_back({label, {}});
      } else if (label.rfind("Example ", 0) == 0 || label.rfind("PKCS#1 v1.5 Encryption Example", 0) == 0) {
        blocks.push_back({label, {}});  // a marker with no bytes
      }
      continue;
    }
    bool blank = line.find_first_not_of(" \t") == std::string::npos;
    if (blank) {
      open = false;
      continue;
    }
    if (open) {
      std::vector<uint8_t> b = cavp_hex(line);
      // A value may span many lines; each is appended to the newest block until a blank line or
      // another header.
      blocks.back().bytes.insert(blocks.back().bytes.end(), b.begin(), b.end());
    }
  }
  return blocks;
}

// The DER bytes of the first "-----BEGIN <type>-----" block of a PEM text.
inline std::vector<uint8_t> pem_body(const std::string& text, const std::string& type) {
  const std::string begin = "-----BEGIN " + type + "-----";
  const std::string end = "-----END " + type + "-----";
  // A missing BEGIN makes `a` npos; the search for END from there also gives npos, so one check
  // afterwards covers both. Starting at `a` also skips any END line before the block.
  size_t a = text.find(begin);
  size_t b = text.find(end, a);
  if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("no PEM block " + type);
  std::string body = text.substr(a + begin.size(), b - a - begin.size());
  std::vector<uint8_t> out;
  // Each character adds 6 bits, and a byte leaves as soon as 8 are there. For "MI" (12, 8) acc is
  // 776 with 12 bits; 776 >> 4 gives 0x30 and 4 bits wait. Older bits run off the top of the
  // unsigned value harmlessly, and fewer than 8 left at the end are padding and are dropped.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // line breaks and '=' padding
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// DER: a tag with its length and contents.
inline std::vector<uint8_t> der_tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  size_t n = content.size();
  // Lengths below 128 fit in the single length byte. Longer ones are written as 0x80 plus the
  // number of length bytes, then the length itself: 300 becomes 82 01 2c.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    std::vector<uint8_t> len;
    // Inserting at the front turns the low-byte-first loop into big-endian order, and stopping at
    // zero leaves no leading zero byte, as DER demands.
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A non-negative INTEGER from big-endian magnitude bytes.
inline std::vector<uint8_t> der_integer(std::vector<uint8_t> magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
  // Zero needs one content byte, so an empty magnitude is encoded as 02 01 00. This also makes the
  // look at magnitude[0] below valid.
  if (magnitude.empty()) magnitude.push_back(0);
  // INTEGER contents are signed, so a set top bit would read as negative: 0x80 is written as 02 02
  // 00 80.
  if (magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0);
  return der_tlv(0x02, magnitude);
}

// The items must be complete DER elements already; they are joined in the given order.
inline std::vector<uint8_t> der_sequence(const std::vector<std::vector<uint8_t>>& items) {
  std::vector<uint8_t> content;
  for (const auto& i : items) content.insert(content.end(), i.begin(), i.end());
  return der_tlv(0x30, content);
}

// An unencrypted PKCS#8 PrivateKeyInfo (rsaEncryption) around a PKCS#1
// RSAPrivateKey.
inline std::vector<uint8_t> der_pkcs8_rsa(const std::vector<uint8_t>& pkcs1) {
  // Already a whole element with its own tag and length, so it goes into the sequence as it
  // stands.
  const std::vector<uint8_t> rsa_encryption_oid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
  const std::vector<uint8_t> null = {0x05, 0x00};
  return der_sequence({der_integer({0}), der_sequence({rsa_encryption_oid, null}), der_tlv(0x04, pkcs1)});
}

// The PKCS#1 v1.5 encryption vector file's keys and examples.
struct rsa_vector_key {
  std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
  struct example {
    std::vector<uint8_t> message, seed, encryption;
  };
  std::vector<example> examples;

  std::vector<uint8_t> public_der() const { return der_sequence({der_integer(n), der_integer(e)}); }
  std::vector<uint8_t> private_der() const {
    // The leading 0 is the version of a two-prime key; the order of the rest is fixed by
    // RSAPrivateKey.
    return der_sequence({der_integer({0}), der_integer(n), der_integer(e), der_integer(d), der_integer(p),
                         der_integer(q), der_integer(dp), der_integer(dq), der_integer(qinv)});
  }
};

// Walks the blocks in file order: an "Example " marker starts a key, and later blocks fill the
// newest key or its newest example. Blocks before the first marker are ignored. A Message or
// example marker must come before Seed and Encryption.
inline std::vector<rsa_vector_key> read_rsa_vectors(const std::string& content) {
  std::vector<rsa_vector_key> keys;
  // A key's blocks can use the label "Exponent" twice: the first is taken as e, the second as d.
  // The count restarts with each key, and "Public exponent" does not advance it.
  int exponent_seen = 0;
  for (const labelled_block& b : read_labelled_blocks(content)) {
    if (b.label.rfind("Example ", 0) == 0) {
      keys.emplace_back();
      exponent_seen = 0;
      continue;
    }
    if (keys.empty()) continue;
    rsa_vector_key& k = keys.back();
    if (b.label.rfind("PKCS#1 v1.5 Encryption Example", 0) == 0) k.examples.emplace_back();
    else if (b.label == "Modulus") k.n = b.bytes;
    else if (b.label == "Exponent") (exponent_seen++ == 0 ? k.e : k.d) = b.bytes;
    else if (b.label == "Public exponent") k.e = b.bytes;
    else if (b.label == "Prime 1") k.p = b.bytes;
    else if (b.label == "Prime 2") k.q = b.bytes;
    else if (b.label == "Prime exponent 1") k.dp = b.bytes;
    else if (b.label == "Prime exponent 2") k.dq = b.bytes;
    else if (b.label == "Coefficient") k.qinv = b.bytes;
    else if (b.label == "Message") {
      if (k.examples.empty()) k.examples.emplace_back();  // the first example has no header
      k.examples.back().message = b.bytes;
    } else if (b.label == "Seed") k.examples.back().seed = b.bytes;
    else if (b.label == "Encryption") k.examples.back().encryption = b.bytes;
  }
  return keys;
}
