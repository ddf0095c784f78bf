// The pre-boot images: their MZ and load-module form, and their routine run
// in a 16-bit emulator, loaded at two segments, against the module's own
// method tables over a table of keys, sectors, lengths and both directions.
#include "diskalgs/ZYL_preboot_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ZYL_error_codes.h"
#include "disk_test_support.h"
#include "diskalgs/ZYL_crypto_disk_algs.h"
#include "preboot_machine.h"

namespace {

using disk_test::random_bytes;
using disk_test::slice;
using disk_test::test_lengths;
using disk_test::test_sectors;
using preboot_test::bytes;
using preboot_test::far_pointer;
using preboot_test::le16;
using preboot_test::le32;
using preboot_test::preboot_machine;
using preboot_test::region;

// Takes each pre-boot image from the module and checks it in two ways. The form tests read the
// bytes directly: MZ header, relocations, load-module header and the place of the descriptor. The
// routine tests load the same bytes into the emulator at a chosen segment, call the routine by
// operation number, and compare return codes and memory with what the module's method table gives
// for the same input. The emulated context stays in memory between calls, so a test sets a key
// first and then runs transforms on it.
struct image_case {
  const char* test_name;
  const ZYL_preboot_image* image;
  uint32_t table_index;  // in an unrestricted object
};

// Each row must pair an image with the table of the same cipher: the image is fetched by its
// alg_id and the table by table_index, so a mismatched row would compare two different ciphers.
const image_case images[] = {
    {"aes_256_cbc", &preboot_image_aes_256_cbc, 0},
    {"rc5_12", &preboot_image_rc5_12, 1},
    {"rc5_18", &preboot_image_rc5_18, 2},
    {"kvaes_256_cbc", &preboot_image_kvaes_256_cbc, 3},
};

// The image as a client receives it, and the matching table of the module.
struct served {
  // The first call, with no buffer, only gives the size. The second fills a buffer of that size
  // and must return the same number.
  explicit served(const image_case& c) {
    ZYL_crypto_disk_algs algs(0);
    image.resize(algs.get_preboot_image(c.image->alg_id, nullptr, 0));
    EXPECT_EQ(algs.get_preboot_image(c.image->alg_id, image.data(),
                                     static_cast<uint32_t>(image.size())),
              image.size());
    EXPECT_EQ(algs.get_method_table(c.table_index, &table, sizeof table), 1);
    table.describe(&descriptor);
  }
  bytes image;
  disk_alg_method_table table{};
  disk_alg_descriptor descriptor{};
  // The raw object bytes, so that the descriptor can be searched for in the image and compared
  // with what the routine writes out.
  bytes descriptor_bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(&descriptor);
    return bytes(p, p + sizeof descriptor);
  }
};

class preboot_image_form : public ::testing::TestWithParam<image_case> {};

TEST_P(preboot_image_form, is_an_mz_executable_with_the_dlm_header_and_one_descriptor) {
  const served s(GetParam());
  const bytes& m = s.image;
  const ZYL_preboot_image& info = *GetParam().image;
  ASSERT_EQ(m.size(), info.size);
  // Guards the fixed header reads below, whose last field ends at 0x1c.
  ASSERT_GE(m.size(), 0x40u);
  EXPECT_EQ(m[0], 'M');
  EXPECT_EQ(m[1], 'Z');
  // A size of 1025 gives 1 byte in the last page and (1025 + 511) / 512 = 3 pages. An exact 1024
  // gives 0 here and 2 pages.
  EXPECT_EQ(le16(m, 0x02), m.size() % 512);          // bytes in the last page
  EXPECT_EQ(le16(m, 0x04), (m.size() + 511) / 512);  // pages
  const uint32_t relocs = le16(m, 0x06);
  EXPECT_EQ(relocs, info.relocation_count);
  const uint32_t header = le16(m, 0x08) * 16;
  // The relocation table starts at 0x20 with 4 bytes an entry, and the header is padded to whole
  // paragraphs: 3 relocations need 44 bytes, so the header is 48.
  EXPECT_EQ(header, (0x20 + 4 * relocs + 15) & ~15u);
  EXPECT_EQ(le16(m, 0x0c), 0xffffu);                              // maximum extra paragraphs
  EXPECT_EQ(le32(m, 0x0e), 0u);                                   // SS:SP
  EXPECT_EQ(le16(m, 0x12), 0u);                                   // checksum
  EXPECT_EQ(le32(m, 0x14), 0u);                                   // CS:IP
  EXPECT_EQ(le16(m, 0x18), 0x20u);                                // relocation table
  EXPECT_EQ(le16(m, 0x1a), 0u);                                   // overlay
  std::vector<uint32_t> sites;
  for (uint32_t i = 0; i < relocs; ++i) {
    // An entry holds the offset first and the segment second. The sum is relative to the load
    // module, not to the file, hence the added header below; the 2 is the width of the patched
    // word.
    const uint32_t at = le16(m, 0x22 + 4 * i) * 16 + le16(m, 0x20 + 4 * i);
    EXPECT_LE(header + at + 2, m.size());
    sites.push_back(at);
  }
  // The load module's header: both segment words are fixed up.
  EXPECT_EQ(slice(m, header, header + 4), bytes({'D', 'L', 'M', 0}));
  EXPECT_EQ(le32(m, header + 4), 1u);
  // The words at 8 and 10 hold segments relative to the module's start. The machine takes its
  // entry segment from word 10 after relocation, so without that fixup it would start at segment
  // 0, outside the module.
  EXPECT_NE(std::find(sites.begin(), sites.end(), 8u), sites.end());
  EXPECT_NE(std::find(sites.begin(), sites.end(), 10u), sites.end());
  const uint32_t data_segment = le16(m, header + 8);
  EXPECT_GT(data_segment, 0u);
  EXPECT_LT(data_segment * 16, m.size() - header);
  EXPECT_EQ(le16(m, header + 10), 0u);
  // The name's offset. Its 14 bytes run from 18 to 32, which is 0x20, the offset where the machine
  // enters the code.
  EXPECT_EQ(le32(m, header + 12), 18u);
  EXPECT_EQ(le16(m, header + 16), 0u);
  bytes name(14, 0);
  // Copies the 13 characters only; the 14th byte stays zero and ends the name.
  std::memcpy(name.data(), "KOV_asm_crypt", 13);
  EXPECT_EQ(slice(m, header + 18, header + 32), name);
  // The descriptor: where the build put it, in the data segment, once.
  const bytes d = s.descriptor_bytes();
  EXPECT_EQ(slice(m, info.descriptor_offset, info.descriptor_offset + d.size()), d);
  EXPECT_GE(info.descriptor_offset, header + data_segment * 16);
  // Starts one byte past the descriptor so that it does not find the descriptor itself. The next
  // search covers the bytes before it and must come back empty, which for std::search is the end
  // of its range.
  EXPECT_EQ(std::search(m.begin() + info.descriptor_offset + 1, m.end(), d.begin(), d.end()),
            m.end());
  EXPECT_EQ(std::search(m.begin(), m.begin() + info.descriptor_offset, d.begin(), d.end()),
            m.begin() + info.descriptor_offset);
}

INSTANTIATE_TEST_SUITE_P(images, preboot_image_form, ::testing::ValuesIn(images),
                         [](const auto& info) { return std::string(info.param.test_name); });

// Where the caller's data lives in the emulated first megabyte.
constexpr uint32_t key_at = 0x60007;
// These addresses are not multiples of 16, so their far pointers carry a nonzero offset. They also
// keep clear of the stack at 0x70000 to 0x7f000 and of both load addresses.
constexpr uint32_t ctx_at = 0x80003;
constexpr uint32_t out_at = 0x8800b;
// The longest run here is 130 * 512 = 0x10400 bytes, which ends at 0xa0405, still inside the
// emulated megabyte.
constexpr uint32_t buf_at = 0x90005;

// The routine has one entry point, and this number is its first argument. The arguments after it
// differ by operation.
enum op : uint32_t {
  op_describe = 0,
  op_set_key,
  op_clear_key,
  op_transform_buffer,
  op_transform_sectors,
  op_copy_key_context,
};

struct run_case {
  image_case image;
  uint16_t load_segment;
};

// GoogleTest finds these printers by the argument's type, so they have to stay in the same
// namespace as the two structs.
void PrintTo(const image_case& c, std::ostream* os) { *os << c.test_name; }
void PrintTo(const run_case& c, std::ostream* os) {
  *os << c.image.test_name << " at segment " << std::hex << c.load_segment;
}

class preboot_routine : public ::testing::TestWithParam<run_case> {
 protected:
  preboot_routine() : s_(GetParam().image), m_(s_.image, GetParam().load_segment) {}

  uint32_t context_size() const { return s_.descriptor.context_size; }

  // set_key in the emulator and in the module; both contexts start as the
  // same fill, so bytes the setup must not write are compared too.
  void set_key_both(const bytes& key, uint32_t ctx_size, bytes& module_ctx, uint32_t& pre_code,
                    uint32_t& module_code) {
    // The 16 bytes past the context show a write beyond its end. In the emulator such a write is
    // also a fault, because the writable region stops at the context's size.
    const bytes fill(context_size() + 16, 0xc3);
    module_ctx = fill;
    m_.write(ctx_at, fill);
    m_.write(key_at, key);
    const auto key_len = static_cast<uint32_t>(key.size());
    // The region spans the full context even when ctx_size is smaller, so a refused call that
    // still wrote there would be caught by comparing contexts, not by a fault.
    pre_code = m_.call({op_set_key, key_len, far_pointer(key_at, 3), ctx_size, far_pointer(ctx_at)},
                       {{key_at, key_at + key_len, false, "key"},
                        {ctx_at, ctx_at + context_size(), true, "ctx"}});
    module_code = s_.table.set_key(key_len, key.data(), ctx_size, module_ctx.data());
  }

  // Sets one key in both and gives the module's context.
  bytes keyed(uint32_t seed) {
    // The emulator's copy stays at ctx_at, where run_transform expects it, while the returned copy
    // is for the module's calls.
    bytes ctx;
    uint32_t a = 0, b = 0;
    set_key_both(random_bytes(s_.descriptor.min_key_length, seed), context_size(), ctx, a, b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    return ctx;
  }

  // The emulator's result of one transform on data, with the buffer the
  // only writable region (the context is read only).
  bytes run_transform(uint32_t op, uint8_t encrypt, uint32_t a, uint32_t b, uint32_t c,
                      const bytes& data, uint32_t expect_code = 0) {
    m_.write(buf_at, data);
    const auto n = static_cast<uint32_t>(data.size());
    // The bias of 0x20 makes the context pointer 7fe0:0203 instead of 8000:0003, so the routine
    // has to cope with pointers that are not normalised.
    std::vector<uint32_t> args = {op, encrypt, far_pointer(ctx_at, 0x20), a, b};
    // Only the sector run takes a count, and it goes before the buffer pointer; for
    // transform_buffer, c is dropped.
    if (op == op_transform_sectors) args.push_back(c);
    args.push_back(far_pointer(buf_at, 1));
    // With no data the buffer region is empty, so touching even one byte at buf_at is a fault.
    EXPECT_EQ(m_.call(args, {{ctx_at, ctx_at + context_size(), false, "ctx"},
                             {buf_at, buf_at + n, true, "buffer"}}),
              expect_code);
    return m_.read(buf_at, n);
  }

  // Must be declared before m_: members are built in this order, and the machine loads the image
  // held here.
  served s_;
  preboot_machine m_;
};

TEST_P(preboot_routine, describe_copies_the_descriptor) {
  const uint32_t out = far_pointer(out_at, 7);
  // The routine hands back the caller's own far pointer, bias included, so the result is compared
  // with out and not with a linear address.
  EXPECT_EQ(m_.call({op_describe, out}, {{out_at, out_at + 340, true, "out"}}), out);
  EXPECT_EQ(m_.read(out_at, 340), s_.descriptor_bytes());
}

TEST_P(preboot_routine, set_key_writes_the_modules_context_and_leaves_no_key_on_the_stack) {
  const uint32_t min = s_.descriptor.min_key_length;
  // The context size tells the RC5 variants apart here; they are tried with more key lengths.
  const bool rc5 = context_size() == 256;
  std::vector<uint32_t> lengths = {min, min + 8};  // AES ignores bytes past the 32nd
  if (rc5) lengths.insert(lengths.end(), {13, 64, 128});
  for (uint32_t len : lengths) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "key length " << len << " seed " << seed);
      const bytes key = random_bytes(len, seed * 1000 + len);
      bytes module_ctx;
      uint32_t pre = 1, mod = 1;
      set_key_both(key, context_size(), module_ctx, pre, mod);
      EXPECT_EQ(pre, 0u);
      EXPECT_EQ(mod, 0u);
      EXPECT_EQ(m_.read(ctx_at, module_ctx.size()), module_ctx);
      const bytes stack = m_.stack_below_call();
      // Looks for every run of 4 key bytes, so a partly wiped key is found too: a 32-byte key
      // gives 29 runs. Writing the test as i + 4 <= size avoids an unsigned wrap for short keys.
      for (std::size_t i = 0; i + 4 <= key.size(); ++i)
        EXPECT_EQ(std::search(stack.begin(), stack.end(), key.begin() + i, key.begin() + i + 4),
                  stack.end())
            << "key bytes " << i << " left on the stack";
    }
  }
}

TEST_P(preboot_routine, set_key_refusals_match_the_module_and_touch_nothing) {
  const uint32_t min = s_.descriptor.min_key_length, size = context_size();
  // The first case has both arguments wrong. Since the expected code comes from the module, the
  // order in which the two are judged is compared as well.
  const struct {
    uint32_t key_len, ctx_size;
  } cases[] = {{min - 1, size - 1}, {min, size - 1}, {min - 1, size}, {0, size}, {129, size}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key_len " << c.key_len << " ctx_size " << c.ctx_size);
    bytes module_ctx;
    uint32_t pre = 0, mod = 0;
    set_key_both(random_bytes(c.key_len, 5), c.ctx_size, module_ctx, pre, mod);
    EXPECT_EQ(pre, mod);
    EXPECT_EQ(m_.read(ctx_at, module_ctx.size()), module_ctx);
  }
}

TEST_P(preboot_routine, transform_sectors_matches_the_module_both_ways) {
  // The second run wraps its sector number: 0xfffffffe, 0xffffffff, then 0. Sizes such as 13, 24
  // and 520 are not multiples of 16 and exercise the tail of a sector.
  const struct {
    uint32_t first, size, count;
  } runs[] = {{0, 512, 1},      {0xfffffffe, 512, 3}, {0x12345678, 16, 4},
              {7, 4096, 2},     {1, 24, 3},           {99, 13, 2},
              {0x80000000, 1, 5}, {5, 520, 1}};
  for (uint32_t seed : {1u, 2u}) {
    const bytes ctx = keyed(seed);
    for (const auto& r : runs) {
      for (uint8_t encrypt : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "first " << r.first << " size " << r.size << " count "
                                        << r.count << " encrypt " << int(encrypt));
        // The same random bytes serve both directions, so decryption is compared on data that was
        // never encrypted.
        const bytes data = random_bytes(std::size_t(r.size) * r.count, r.size + seed);
        bytes expected = data;
        s_.table.transform_sectors(encrypt, ctx.data(), r.first, r.size, r.count,
                                   expected.data());
        EXPECT_EQ(run_transform(op_transform_sectors, encrypt, r.first, r.size, r.count, data),
                  expected);
      }
    }
  }
}

TEST_P(preboot_routine, transform_buffer_matches_the_module_both_ways) {
  const bytes ctx = keyed(3);
  for (uint32_t len : test_lengths) {
    for (uint32_t sector : test_sectors) {
      for (uint8_t encrypt : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "len " << len << " sector " << sector << " encrypt "
                                        << int(encrypt));
        const bytes data = random_bytes(len, len ^ sector);
        bytes expected = data;
        s_.table.transform_buffer(encrypt, ctx.data(), sector, len, expected.data());
        EXPECT_EQ(run_transform(op_transform_buffer, encrypt, sector, len, 0, data), expected);
      }
    }
  }
}

// Sectors past the first 64 KB of a run start at their own segment.
TEST_P(preboot_routine, a_run_longer_than_a_segment_matches_the_module) {
  const bytes ctx = keyed(4);
  // 66560 bytes, 1024 more than a segment. The buffer pointer's offset is 0x15, so sector 127
  // covers offsets 65045 to 65557 and would wrap if the segment were never moved.
  const uint32_t size = 512, count = 130;
  const bytes data = random_bytes(size * count, 6);
  bytes expected = data;
  s_.table.transform_sectors(1, ctx.data(), 40, size, count, expected.data());
  EXPECT_EQ(run_transform(op_transform_sectors, 1, 40, size, count, data), expected);
}

TEST_P(preboot_routine, lengths_past_one_segment_are_refused_untouched) {
  // Only the context left in the emulator is needed, so the module's copy is dropped.
  keyed(5);
  const bytes data = random_bytes(64, 7);
  m_.write(buf_at, data);
  // 15 short of 64 KB, so the refusal is expected before a length fills the whole segment.
  const uint32_t too_long = 65521;
  // The buffer is left out on purpose: a refused call that so much as reads it is a fault.
  const std::vector<region> none = {{ctx_at, ctx_at + context_size(), false, "ctx"}};
  EXPECT_EQ(m_.call({op_transform_buffer, 1, far_pointer(ctx_at), 0, too_long, far_pointer(buf_at)},
                    none),
            ZYL_E_BAD_LENGTH);
  EXPECT_EQ(m_.call({op_transform_sectors, 1, far_pointer(ctx_at), 0, too_long, 1,
                     far_pointer(buf_at)},
                    none),
            ZYL_E_BAD_LENGTH);
  // An empty run is no work, whatever else it says.
  EXPECT_EQ(m_.call({op_transform_sectors, 1, far_pointer(ctx_at), 0, too_long, 0,
                     far_pointer(buf_at)},
                    none),
            0u);
  EXPECT_EQ(m_.read(buf_at, data.size()), data);
}

TEST_P(preboot_routine, clear_key_zeroes_exactly_the_context) {
  // Besides the key, this lays the 0xc3 fill past the context that the last check looks for.
  keyed(6);
  EXPECT_EQ(m_.call({op_clear_key, far_pointer(ctx_at, 2)},
                    {{ctx_at, ctx_at + context_size(), true, "ctx"}}),
            0u);
  const bytes after = m_.read(ctx_at, context_size() + 16);
  EXPECT_EQ(slice(after, 0, context_size()), bytes(context_size(), 0));
  EXPECT_EQ(slice(after, context_size(), after.size()), bytes(16, 0xc3));
}

TEST_P(preboot_routine, copy_key_context_copies_min_of_n_and_capacity_and_handles_overlap) {
  const uint32_t size = context_size();
  const bytes src = random_bytes(600, 8);
  for (uint32_t n : {600u, 100u}) {
    // Zeroed again for each n, or bytes copied in the 600 round would remain in the 100 round.
    const bytes before(size + 16, 0);
    m_.write(ctx_at, before);
    m_.write(buf_at, src);
    EXPECT_EQ(m_.call({op_copy_key_context, n, far_pointer(buf_at), size, far_pointer(ctx_at, 9)},
                      {{buf_at, buf_at + 600, false, "src"}, {ctx_at, ctx_at + size, true, "ctx"}}),
              0u);
    // With a 256-byte context, n = 600 copies 256 bytes and n = 100 copies 100.
    const uint32_t copied = std::min(n, size);
    bytes expected = before;
    std::copy(src.begin(), src.begin() + copied, expected.begin());
    EXPECT_EQ(m_.read(ctx_at, size + 16), expected) << n;
  }
  // The two ranges overlapping either way give what memmove gives.
  for (int shift : {-40, 40}) {
    SCOPED_TRACE(shift);
    m_.write(buf_at, src);
    // A negative shift is converted to unsigned, and the sum wraps back to the intended address.
    const uint32_t to = buf_at + 100 + shift;
    EXPECT_EQ(m_.call({op_copy_key_context, 200, far_pointer(buf_at + 100), 300, far_pointer(to)},
                      {{buf_at, buf_at + 600, true, "buffer"}}),
              0u);
    bytes expected = src;
    std::memmove(expected.data() + 100 + shift, src.data() + 100, 200);
    EXPECT_EQ(m_.read(buf_at, 600), expected);
  }
}

TEST_P(preboot_routine, unknown_operations_are_not_supported) {
  // 6 is the first number after the known operations. No regions are given, so following the zero
  // pointers would be a fault.
  for (uint32_t op : {6u, 7u, 10u, 0xffffffffu})
    EXPECT_EQ(m_.call({op, 0, 0, 0, 0, 0, 0}, {}), ZYL_E_DISK_NOT_SUPPORTED) << op;
}

std::vector<run_case> run_cases() {
  std::vector<run_case> out;
  // Two load addresses, 0x10000 and 0x23450, because a segment value that missed its relocation
  // could fit at most one of them.
  for (const image_case& c : images)
    for (uint16_t segment : {0x1000, 0x2345}) out.push_back({c, segment});
  return out;
}

INSTANTIATE_TEST_SUITE_P(images, preboot_routine, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) {
                           char segment[8];
                           // Four hex digits and the terminator fit in the 8 bytes. The segment
                           // keeps the test names unique, as in rc5_12_at_2345.
                           std::snprintf(segment, sizeof segment, "%04x", info.param.load_segment);
                           return std::string(info.param.image.test_name) + "_at_" + segment;
                         });

}  // namespace
