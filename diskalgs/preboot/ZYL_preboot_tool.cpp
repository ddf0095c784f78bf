// The pre-boot build's host tool, run by the build.
//
//   ZYL_preboot_tool constants OUT.inc
//     writes the assembly's copy of what the images share with the module:
//     the status codes, the scheme constants, the four descriptors and the
//     AES tables, all taken from the module's own headers, so the two sides
//     cannot drift apart.
//
//   ZYL_preboot_tool wrap NAME ALG_ID IN.bin OUT.cpp
//     wraps the flat load module that nasm produced (followed by the
//     trailer ZYL_PREBOOT_IMAGE_END writes) into a real-mode "MZ"
//     executable, and writes it as the C++ definition of
//     preboot_image_NAME for the module to embed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZYL_disk_alg_method_table.h"
#include "ZYL_error_codes.h"
#include "diskalgs/ZYL_aes256_tables.h"
#include "diskalgs/ZYL_disk_descriptors.h"
#include "diskalgs/ZYL_disk_scheme_constants.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string hex32(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}

// Lines of nasm data directives, `per_line` values each.
void put_values(std::ostream& out, const char* directive, const uint32_t* v, std::size_t n,
                std::size_t per_line, int width) {
  for (std::size_t i = 0; i < n; i += per_line) {
    out << "  " << directive << ' ';
    for (std::size_t k = i; k < n && k < i + per_line; ++k) {
      char s[16];
      std::snprintf(s, sizeof s, "0x%0*x", width, v[k]);
      out << (k > i ? ", " : "") << s;
    }
    out << '\n';
  }
}

void put_bytes(std::ostream& out, const uint8_t* p, std::size_t n) {
  std::vector<uint32_t> v(p, p + n);
  put_values(out, "db", v.data(), n, 16, 2);
}

void put_descriptor(std::ostream& out, const char* name, const disk_alg_descriptor& d) {
  out << "%define ZYL_" << name << "_CONTEXT_SIZE " << d.context_size << '\n'
      << "%define ZYL_" << name << "_MIN_KEY_LENGTH " << d.min_key_length << '\n'
      << "%define ZYL_" << name << "_BLOCK_SIZE " << d.block_size << '\n'
      << "%macro ZYL_DESCRIPTOR_" << name << " 0\n";
  put_bytes(out, reinterpret_cast<const uint8_t*>(&d), sizeof d);
  out << "%endmacro\n";
}

void write_constants(const std::string& path) {
  std::ostringstream out;
  out << "; Generated at build time by ZYL_preboot_tool from the module's headers: do not edit.\n";
  const struct {
    const char* name;
    uint32_t value;
  } codes[] = {
      {"ZYL_E_SUCCESS", ZYL_E_SUCCESS},
      {"ZYL_E_BAD_LENGTH", ZYL_E_BAD_LENGTH},
      {"ZYL_E_DISK_CONTEXT_TOO_SMALL", ZYL_E_DISK_CONTEXT_TOO_SMALL},
      {"ZYL_E_DISK_KEY_TOO_SHORT", ZYL_E_DISK_KEY_TOO_SHORT},
      {"ZYL_E_DISK_NOT_SUPPORTED", ZYL_E_DISK_NOT_SUPPORTED},
      {"ZYL_E_DISK_KEY_TOO_LONG", ZYL_E_DISK_KEY_TOO_LONG},
      {"ZYL_RC5_CHAIN_CONSTANT", rc5_chain_constant},
  };
  for (const auto& c : codes) out << "%define " << c.name << ' ' << hex32(c.value) << '\n';

  const struct {
    const char* name;
    const uint8_t* p;
    std::size_t n;
  } registers[] = {
      {"KVAES_TAIL_REGISTER_INIT", kvaes_tail_register_init, sizeof kvaes_tail_register_init},
      {"RC5_18_TAIL_REGISTER_INIT", rc5_18_tail_register_init, rc5_tail_register_bytes},
      {"RC5_12_TAIL_REGISTER_INIT", rc5_12_tail_register_init, rc5_tail_register_bytes},
  };
  for (const auto& r : registers) {
    out << "%macro ZYL_" << r.name << " 0\n";
    put_bytes(out, r.p, r.n);
    out << "%endmacro\n";
  }

  put_descriptor(out, "AES_256_CBC", aes_256_cbc_descriptor);
  put_descriptor(out, "KVAES_256_CBC", kvaes_256_cbc_descriptor);
  put_descriptor(out, "RC5_18", rc5_18_descriptor);
  put_descriptor(out, "RC5_12", rc5_12_descriptor);

  // Data labels te0..te4, td0..td4 and rcon (offsets in the routine's data
  // segment, see ZYL_DATA_BEGIN), as the AES core names them.
  out << "%macro ZYL_AES_TABLES 0\n";
  for (int k = 0; k < 5; ++k) {
    out << "te" << k << " equ $ - zyl_data_base\n";
    put_values(out, "dd", aes_tables.te[k], 256, 8, 8);
  }
  for (int k = 0; k < 5; ++k) {
    out << "td" << k << " equ $ - zyl_data_base\n";
    put_values(out, "dd", aes_tables.td[k], 256, 8, 8);
  }
  out << "rcon equ $ - zyl_data_base\n";
  put_values(out, "dd", aes_tables.rcon, 10, 8, 8);
  out << "%endmacro\n";

  std::ofstream f(path, std::ios::binary);
  f << out.str();
  if (!f) throw std::runtime_error("cannot write " + path);
}

uint32_t get_le(const bytes& b, std::size_t at, int n) {
  if (at + n > b.size()) throw std::runtime_error("trailer runs past the file");
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return v;
}

void put_le(bytes& b, std::size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The pre-boot form of an MZ executable: a 28-byte header, the relocation
// table at 0x20, the header padded to whole paragraphs.
struct wrapped_image {
  bytes image;
  uint32_t relocations = 0;
  uint32_t descriptor_offset = 0;
};

wrapped_image wrap(const bytes& flat) {
  // Trailer, from the end: uint32 size of the load module L; at L: "ZYLT",
  // uint16 n, n uint16 offsets of the words to relocate, uint32 offset of
  // the descriptor in the load module.
  if (flat.size() < 4) throw std::runtime_error("no trailer");
  const uint32_t load_size = get_le(flat, flat.size() - 4, 4);
  if (load_size + 12 > flat.size() || std::memcmp(&flat[load_size], "ZYLT", 4) != 0)
    throw std::runtime_error("bad trailer");
  if (load_size > 0xfff0) throw std::runtime_error("load module larger than one segment");
  const uint32_t n = get_le(flat, load_size + 4, 2);
  std::vector<uint32_t> relocs;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t off = get_le(flat, load_size + 6 + 2 * i, 2);
    if (off + 2 > load_size) throw std::runtime_error("relocation outside the load module");
    relocs.push_back(off);
  }
  const uint32_t descriptor = get_le(flat, load_size + 6 + 2 * n, 4);
  if (descriptor + sizeof(disk_alg_descriptor) > load_size)
    throw std::runtime_error("descriptor outside the load module");

  const uint32_t header_size = (0x20 + 4 * n + 15) & ~15u;
  const uint32_t file_size = header_size + load_size;
  wrapped_image w;
  w.image.assign(header_size, 0);
  bytes& h = w.image;
  h[0] = 'M';
  h[1] = 'Z';
  put_le(h, 0x02, file_size % 512, 2);          // bytes in the last page
  put_le(h, 0x04, (file_size + 511) / 512, 2);  // pages
  put_le(h, 0x06, n, 2);                        // relocations
  put_le(h, 0x08, header_size / 16, 2);         // header paragraphs
  put_le(h, 0x0a, 0, 2);                        // minimum extra paragraphs
  put_le(h, 0x0c, 0xffff, 2);                   // maximum extra paragraphs
  // SS:SP 0000:0000, checksum 0, CS:IP 0000:0000
  put_le(h, 0x18, 0x20, 2);  // relocation table
  put_le(h, 0x1a, 0, 2);     // overlay
  for (uint32_t i = 0; i < n; ++i) {
    put_le(h, 0x20 + 4 * i, relocs[i], 2);  // offset
    put_le(h, 0x22 + 4 * i, 0, 2);          // segment, relative to the load module
  }
  w.image.insert(w.image.end(), flat.begin(), flat.begin() + load_size);
  w.relocations = n;
  w.descriptor_offset = header_size + descriptor;
  return w;
}

void write_image_source(const std::string& path, const std::string& name, uint32_t alg_id,
                        const wrapped_image& w) {
  std::ostringstream out;
  out << "// Generated at build time by ZYL_preboot_tool from the pre-boot image " << name
      << ": do not edit.\n"
      << "#include \"diskalgs/ZYL_preboot_images.h\"\n\n"
      << "namespace {\n\nalignas(16) const uint8_t image_bytes[" << w.image.size() << "] = {\n";
  for (std::size_t i = 0; i < w.image.size(); i += 16) {
    out << "   ";
    for (std::size_t k = i; k < w.image.size() && k < i + 16; ++k) {
      char s[8];
      std::snprintf(s, sizeof s, " 0x%02x,", w.image[k]);
      out << s;
    }
    out << '\n';
  }
  out << "};\n\n}  // namespace\n\n"
      << "const ZYL_preboot_image preboot_image_" << name << " = {" << alg_id
      << ", image_bytes, sizeof image_bytes, " << w.relocations << ", " << w.descriptor_offset
      << "};\n";
  std::ofstream f(path, std::ios::binary);
  f << out.str();
  if (!f) throw std::runtime_error("cannot write " + path);
}

bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "constants") {
      write_constants(args[1]);
      return 0;
    }
    if (args.size() == 5 && args[0] == "wrap") {
      const uint32_t alg_id = static_cast<uint32_t>(std::stoul(args[2]));
      write_image_source(args[4], args[1], alg_id, wrap(read_file(args[3])));
      return 0;
    }
    std::fprintf(stderr,
                 "usage: ZYL_preboot_tool constants OUT.inc\n"
                 "       ZYL_preboot_tool wrap NAME ALG_ID IN.bin OUT.cpp\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZYL_preboot_tool: %s\n", e.what());
  }
  return 1;
}
