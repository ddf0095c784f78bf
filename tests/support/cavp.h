// Reads NIST CAVP response files: "[SECTION]" lines, then records of
// "NAME = value" lines separated by blank lines.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct cavp_record {
  std::string section;  // the last "[...]" line before the record, without brackets
  std::map<std::string, std::string> fields;

  const std::string& at(const std::string& name) const { return fields.at(name); }
  bool has(const std::string& name) const { return fields.count(name) != 0; }
};

inline std::vector<uint8_t> cavp_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<cavp_record> cavp_read(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<cavp_record> records;
  std::string section, line;
  cavp_record current;
  auto flush = [&] {
    if (!current.fields.empty()) records.push_back(current);
    current = cavp_record{};
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    current.section = section;
    current.fields[name] = value;
  }
  flush();
  return records;
}
