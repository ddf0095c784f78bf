// Where things lie in an ELF64 file held in memory: sections by name, the
// file offset of an address, and symbols of the static symbol table, which
// a stripped file leaves to its debug file. Header only; for tests that
// change chosen bytes of a built module.
#pragma once
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

class elf_image {
 public:
  struct span {
    uint64_t offset = 0;  // in the file
    uint64_t size = 0;
  };

  explicit elf_image(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
      throw std::runtime_error("not an ELF64 file");
    std::memcpy(&header_, bytes.data(), sizeof header_);
    for (uint16_t i = 0; i < header_.e_shnum; ++i) sections_.push_back(at<Elf64_Shdr>(header_.e_shoff, i));
  }

  span section(const std::string& name) const {
    const Elf64_Shdr& s = sections_.at(index_of(name));
    return {s.sh_offset, s.sh_size};
  }

  bool has_section(const std::string& name) const { return find(name) < sections_.size(); }

  // The defined symbol of the static table named `wanted`: its address and
  // the bytes it occupies there.
  struct symbol_span {
    uint64_t address = 0;
    uint64_t size = 0;
  };
  symbol_span symbol(const std::string& wanted) const {
    const Elf64_Shdr& symtab = sections_.at(index_of(".symtab"));
    const Elf64_Shdr& strtab = sections_.at(symtab.sh_link);
    for (uint64_t i = 0; i < symtab.sh_size / sizeof(Elf64_Sym); ++i) {
      const auto sym = at<Elf64_Sym>(symtab.sh_offset, i);
      if (sym.st_size == 0 || sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections_.size()) continue;
      if (text(strtab.sh_offset + sym.st_name) == wanted) return {sym.st_value, sym.st_size};
    }
    throw std::runtime_error("no symbol " + wanted);
  }

  // Where the byte at `address` lies in this file.
  uint64_t offset_of(uint64_t address) const {
    for (const Elf64_Shdr& s : sections_)
      if ((s.sh_flags & SHF_ALLOC) && s.sh_type != SHT_NOBITS && address >= s.sh_addr &&
          address - s.sh_addr < s.sh_size)
        return s.sh_offset + (address - s.sh_addr);
    throw std::runtime_error("no bytes in the file at that address");
  }

 private:
  template <class T>
  T at(uint64_t base, uint64_t index) const {
    const uint64_t offset = base + index * sizeof(T);
    if (offset + sizeof(T) > bytes_.size()) throw std::runtime_error("ELF structure past the end");
    T t;
    std::memcpy(&t, bytes_.data() + offset, sizeof t);
    return t;
  }
  std::string text(uint64_t offset) const {
    if (offset >= bytes_.size()) throw std::runtime_error("ELF string past the end");
    return std::string(reinterpret_cast<const char*>(bytes_.data() + offset),
                       strnlen(reinterpret_cast<const char*>(bytes_.data() + offset), bytes_.size() - offset));
  }
  std::size_t find(const std::string& name) const {
    const Elf64_Shdr& names = sections_.at(header_.e_shstrndx);
    for (std::size_t i = 0; i < sections_.size(); ++i)
      if (text(names.sh_offset + sections_[i].sh_name) == name) return i;
    return sections_.size();
  }
  std::size_t index_of(const std::string& name) const {
    const std::size_t i = find(name);
    if (i == sections_.size()) throw std::runtime_error("no section " + name);
    return i;
  }

  const std::vector<uint8_t>& bytes_;
  Elf64_Ehdr header_{};
  std::vector<Elf64_Shdr> sections_;
};
