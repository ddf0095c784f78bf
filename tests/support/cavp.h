// Readers for public test-vector files: NIST CAVP response files (.rsp)
// and files in the same "Name = value" style (RFC 2202, 4231, 6070 copies),
// plus hex helpers. Header only, for any test.
//
//   for (const cavp_record& r : cavp_read(ZYL_TEST_VECTORS "/aes/CBCMMT256.rsp"))
//     if (r.section == "ENCRYPT") ... r.bytes("KEY") ... r.text("COUNT") ...
#pragma once
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

inline std::vector<uint8_t> cavp_hex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v = nibble(c);
    if (v < 0) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      throw std::runtime_error("not hex: " + hex);
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::runtime_error("odd hex length: " + hex);
  return out;
}

// The text as bytes, with "\0" standing for a NUL byte (RFC 6070's notation).
inline std::vector<uint8_t> cavp_unescaped(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '0') {
      out.push_back(0);
      ++i;
    } else {
      out.push_back(static_cast<uint8_t>(s[i]));
    }
  }
  return out;
}

inline std::string cavp_to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string cavp_to_hex(const std::vector<uint8_t>& v) { return cavp_to_hex(v.data(), v.size()); }

inline std::string cavp_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One record: the "Name = value" lines between blank lines, in file order
// (a name may repeat), with the [section] header in force.
struct cavp_record {
  std::string section;
  std::vector<std::pair<std::string, std::string>> fields;
  int line = 0;  // where the record starts

  bool has(const std::string& name) const {
    for (const auto& f : fields)
      if (f.first == name) return true;
    return false;
  }
  // The n-th value of a name (0: the first).
  const std::string& text(const std::string& name, size_t n = 0) const {
    for (const auto& f : fields)
      if (f.first == name && n-- == 0) return f.second;
    throw std::runtime_error("no field " + name + " in record at line " + std::to_string(line));
  }
  std::vector<uint8_t> bytes(const std::string& name, size_t n = 0) const { return cavp_hex(text(name, n)); }
  long number(const std::string& name) const { return std::stol(text(name)); }
};

inline std::vector<cavp_record> cavp_parse(const std::string& content) {
  std::vector<cavp_record> records;
  std::istringstream in(content);
  std::string line;
  std::string section;
  cavp_record current;
  int number = 0;
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  auto flush = [&] {
    if (!current.fields.empty()) records.push_back(current);
    current = cavp_record{};
  };
  while (std::getline(in, line)) {
    ++number;
    std::string t = trim(line);
    if (t.empty()) {
      flush();
      continue;
    }
    if (t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      flush();
      section = trim(t.substr(1, t.size() - 2));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (current.fields.empty()) {
      current.section = section;
      current.line = number;
    }
    current.fields.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
  flush();
  return records;
}

inline std::vector<cavp_record> cavp_read(const std::string& path) { return cavp_parse(cavp_read_file(path)); }
