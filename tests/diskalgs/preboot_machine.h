// A 16-bit x86 machine (the unicorn engine, Debian: libunicorn-dev) that
// loads a pre-boot image the way the disk product's loader does and calls
// its routine. A call fails on any interrupt, any invalid instruction, code
// run outside the load module, and any memory access outside the load
// module (read only), the stack and the regions the caller names.
#pragma once
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace preboot_test {

using bytes = std::vector<uint8_t>;

inline uint32_t le16(const bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
inline uint32_t le32(const bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The far pointer seg:off of a linear address; a nonzero `bias` moves the
// segment down by that many paragraphs, so the pointer is not normalised.
inline uint32_t far_pointer(uint32_t linear, uint32_t bias = 0) {
  const uint32_t seg = (linear >> 4) - bias;
  return seg << 16 | (linear - seg * 16);
}

// A region of the caller's memory that a call may touch.
struct region {
  uint32_t lo, hi;
  bool writable;
  const char* what;
};

class preboot_machine {
 public:
  static constexpr uint32_t memory_size = 1u << 20;
  static constexpr uint16_t stack_segment = 0x7000;
  static constexpr uint16_t stack_top = 0xf000;
  static constexpr uint32_t stack_allowance = 512;  // what the routine may use
  static constexpr uint16_t return_segment = 0x0050;

  // Loads the load module at load_segment:0000 and applies the MZ
  // relocations; the image is checked to be an MZ executable first.
  preboot_machine(const bytes& image, uint16_t load_segment) : load_segment_(load_segment) {
    EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), UC_ERR_OK);
    EXPECT_EQ(uc_mem_map(uc_, 0, memory_size, UC_PROT_ALL), UC_ERR_OK);
    if (image.size() < 0x20 || image[0] != 'M' || image[1] != 'Z') {
      ADD_FAILURE() << "not an MZ image";
      return;
    }
    const uint32_t header = le16(image, 0x08) * 16;
    const uint32_t relocs = le16(image, 0x06), table = le16(image, 0x18);
    load_ = uint32_t(load_segment) * 16;
    load_size_ = static_cast<uint32_t>(image.size()) - header;
    bytes module(image.begin() + header, image.end());
    for (uint32_t i = 0; i < relocs; ++i) {
      const uint32_t at = le16(image, table + 4 * i + 2) * 16 + le16(image, table + 4 * i);
      if (at + 2 > load_size_) {
        ADD_FAILURE() << "relocation " << i << " outside the load module";
        return;
      }
      const uint32_t w = (le16(module, at) + load_segment) & 0xffff;
      module[at] = static_cast<uint8_t>(w);
      module[at + 1] = static_cast<uint8_t>(w >> 8);
    }
    write(load_, module);
    entry_segment_ = static_cast<uint16_t>(le16(module, 0x0a));
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_memory),
                this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(on_invalid), this, 1, 0);
  }
  ~preboot_machine() {
    if (uc_) uc_close(uc_);
  }
  preboot_machine(const preboot_machine&) = delete;
  preboot_machine& operator=(const preboot_machine&) = delete;

  void write(uint32_t linear, const bytes& b) {
    ASSERT_EQ(uc_mem_write(uc_, linear, b.data(), b.size()), UC_ERR_OK);
  }
  bytes read(uint32_t linear, std::size_t n) {
    bytes b(n);
    EXPECT_EQ(uc_mem_read(uc_, linear, b.data(), n), UC_ERR_OK);
    return b;
  }
  uint32_t load_linear() const { return load_; }

  // Far-calls the routine with 4-byte arguments; gives its DX:AX.
  // Records a test failure for every fault and every broken register rule.
  uint32_t call(const std::vector<uint32_t>& args, std::vector<region> buffers) {
    buffers_ = std::move(buffers);
    faults_.str("");
    // Arguments right to left, then the far return address.
    uint32_t sp = stack_top;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      sp -= 4;
      put32(stack_linear(sp), *it);
    }
    sp -= 4;
    put32(stack_linear(sp), uint32_t(return_segment) << 16);
    return_slot_ = stack_linear(sp);
    returned_ = false;
    lowest_stack_write_ = stack_linear(stack_top);

    const struct {
      uc_x86_reg reg;
      uint64_t value;
    } kept[] = {{UC_X86_REG_EBP, 0x1234abcd}, {UC_X86_REG_ESI, 0x5a5a0001},
                {UC_X86_REG_EDI, 0xa5a50002}, {UC_X86_REG_DS, 0x0101},
                {UC_X86_REG_ES, 0x0202},      {UC_X86_REG_FS, 0x0303},
                {UC_X86_REG_GS, 0x0404}};
    for (const auto& k : kept) set(k.reg, k.value);
    set(UC_X86_REG_SS, stack_segment);
    set(UC_X86_REG_ESP, sp);
    set(UC_X86_REG_EFLAGS, 0x2);
    set(UC_X86_REG_CS, entry_segment_);
    set(UC_X86_REG_EAX, 0xdeadbeef);
    // Unicorn takes begin as a linear address (IP = begin - CS base). With
    // memory hooks in place it gets a far return wrong (it resumes at the
    // old segment's linear program counter), so the run stops when the
    // routine reads its return address, and the far return is checked here
    // instead of executed: the stack must be back at that address.
    const uc_err err = uc_emu_start(uc_, uint32_t(entry_segment_) * 16 + entry_offset, 0,
                                    60u * 1000 * 1000, 0);
    if (err != UC_ERR_OK) faults_ << "emulation stopped: " << uc_strerror(err) << "\n";
    if (!returned_) faults_ << "did not return\n";
    if (get(UC_X86_REG_SP) != sp) faults_ << "the stack is not balanced\n";
    for (const auto& k : kept)
      if (get(k.reg) != k.value) faults_ << "register " << k.reg << " not preserved\n";
    if (get(UC_X86_REG_EFLAGS) & 0x400) faults_ << "direction flag left set\n";
    if (lowest_stack_write_ < stack_linear(sp) - stack_allowance)
      faults_ << "used " << stack_linear(sp) - lowest_stack_write_ << " bytes of stack\n";
    const uint32_t ax = static_cast<uint32_t>(get(UC_X86_REG_AX));
    const uint32_t dx = static_cast<uint32_t>(get(UC_X86_REG_DX));
    if (static_cast<uint32_t>(get(UC_X86_REG_EAX)) != (dx << 16 | ax))
      faults_ << "EAX and DX:AX differ\n";
    EXPECT_EQ(faults_.str(), "");
    return dx << 16 | ax;
  }

  // The stack the last call may have written, below its return address.
  bytes stack_below_call() {
    const uint32_t top = stack_linear(stack_top);
    return read(top - 1024, 1024);
  }

 private:
  static constexpr uint32_t entry_offset = 0x20;

  static uint32_t stack_linear(uint32_t sp) { return uint32_t(stack_segment) * 16 + sp; }

  void put32(uint32_t linear, uint32_t v) {
    write(linear, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  void set(uc_x86_reg reg, uint64_t v) { uc_reg_write(uc_, reg, &v); }
  uint64_t get(uc_x86_reg reg) {
    uint64_t v = 0;
    uc_reg_read(uc_, reg, &v);
    switch (reg) {
      case UC_X86_REG_CS: case UC_X86_REG_DS: case UC_X86_REG_ES: case UC_X86_REG_FS:
      case UC_X86_REG_GS: case UC_X86_REG_SS: case UC_X86_REG_IP: case UC_X86_REG_SP:
      case UC_X86_REG_AX: case UC_X86_REG_DX:
        return v & 0xffff;
      default:
        return v & 0xffffffff;
    }
  }
  void fault(const std::string& what) {
    faults_ << what << "\n";
    uc_emu_stop(uc_);
  }

  static void on_memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                        void* user) {
    auto* m = static_cast<preboot_machine*>(user);
    const bool write = type == UC_MEM_WRITE;
    const uint64_t end = address + static_cast<uint64_t>(size);
    const uint32_t stack_hi = stack_linear(stack_top);
    if (address == m->return_slot_ && !write) {  // the routine's far return
      m->returned_ = true;
      uc_emu_stop(m->uc_);
      return;
    }
    if (address >= stack_hi - 4096 && end <= stack_hi) {
      if (write && address < m->lowest_stack_write_)
        m->lowest_stack_write_ = static_cast<uint32_t>(address);
      return;
    }
    if (!write && address >= m->load_ && end <= uint64_t(m->load_) + m->load_size_) return;
    for (const region& r : m->buffers_)
      if (address >= r.lo && end <= r.hi && (!write || r.writable)) return;
    std::ostringstream s;
    s << (write ? "write to " : "read from ") << std::hex << address << " (" << std::dec << size
      << " bytes)";
    m->fault(s.str());
  }
  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto* m = static_cast<preboot_machine*>(user);
    if (address < m->load_ || address + size > uint64_t(m->load_) + m->load_size_) {
      std::ostringstream s;
      s << "code run at " << std::hex << address;
      m->fault(s.str());
    }
  }
  static void on_interrupt(uc_engine*, uint32_t number, void* user) {
    static_cast<preboot_machine*>(user)->fault("interrupt " + std::to_string(number));
  }
  static bool on_invalid(uc_engine*, void* user) {
    static_cast<preboot_machine*>(user)->fault("invalid instruction");
    return false;
  }

  uc_engine* uc_ = nullptr;
  uint16_t load_segment_;
  uint16_t entry_segment_ = 0;
  uint32_t load_ = 0;
  uint32_t load_size_ = 0;
  std::vector<region> buffers_;
  std::ostringstream faults_;
  uint32_t lowest_stack_write_ = 0;
  uint32_t return_slot_ = 0;
  bool returned_ = false;
};

}  // namespace preboot_test
