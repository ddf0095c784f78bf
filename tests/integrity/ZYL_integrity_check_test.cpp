// The integrity check over synthetic files and sources: where the search
// finds a record, which records count, what a source's failures do, and
// the file paths, streams and failures around them.
#include "integrity/ZYL_integrity_check.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_module_path.h"
#include "integrity/ZYL_hmac_sha256.h"
#include "integrity/ZYL_integrity_trailer.h"
#include "integrity/integrity_test_support.h"
#include "support/temp_dir.h"

namespace {

using edit = synthetic_file::edit_fn;

// The edit runs after record() has computed the digest, so the right 32 HMAC bytes stay in place
// and only the declared length changes.
edit set_digest_length(uint16_t n) {
  return [n](integrity_trailer_record& r) { r.digest_length = n; };
}

// The tail of every field past what is used, filled with noise.
void noise_past_use(integrity_trailer_record& r) {
  // digest_length must already hold its final value, no larger than the digest field, or the
  // subtraction wraps. With 16, the second half of a correct HMAC is overwritten too, so a check
  // that compared more than 16 bytes would fail.
  std::memset(r.digest + r.digest_length, 0xa5, sizeof r.digest - r.digest_length);
  // These regions start at 0xfffffff0, far past the end of the files used here, so reading one
  // beyond region_count would turn a pass into a refusal.
  for (uint32_t i = r.region_count; i < ZYL_integrity_max_regions; ++i) r.regions[i] = {0xfffffff0, 0x7fffffff};
}

// Regions that adjoin without gaps: (20, 100) gives {0, 100}, {100, 100} and so on up to {1900,
// 100}, which covers a 2000-byte file exactly.
std::vector<integrity_region> regions_of(uint32_t count, uint32_t length) {
  std::vector<integrity_region> v;
  for (uint32_t i = 0; i < count; ++i) v.push_back({i * length, length});
  return v;
}

class integrity_check_test : public ::testing::Test {
 protected:
  // Both switches live outside the fixture and outlast a test. One test below ends with allocation
  // still refused, so without this reset the tests after it would see their checks fail.
  void TearDown() override {
    ZYL_hmac_sha256_break_kat(-1);
    ZYL_integrity_check_refuse_allocation(false);
  }
  // The check's result over a source and over a file with these bytes;
  // the two readers must agree.
  int check_both(const std::vector<uint8_t>& bytes) {
    // The source's answer is the reference for the file reader, and it is also what the caller
    // compares with its expected result. A disagreement is therefore reported apart from a wrong
    // verdict.
    memory_source source(bytes);
    const int from_source = check_.check_source(&source);
    const std::string path = dir_.file("f.bin");
    write_file_bytes(path, bytes);
    EXPECT_EQ(check_.check_file(path.c_str()), from_source) << "the readers disagree";
    return from_source;
  }

  ZYL_integrity_check check_;
  temp_dir dir_;
};

// Each row builds its file only when its turn comes. Together the first rows fix the search rule:
// a record that ends the file may start at any offset but 0 (1 and 48 pass), while one with data
// after it must start past 252 (253 passes, 252 and 47 don't).
TEST_F(integrity_check_test, synthetic_files) {
  struct row {
    const char* what;
    std::function<synthetic_file()> make;
    int result;
  } rows[] = {
      {"no record", [] { return synthetic_file(1000); }, 0},
      {"shorter than a record", [] { return synthetic_file(251); }, 0},
      {"252 bytes: a record at offset 0 is never taken",
       [] { return synthetic_file(0).record(0, {}); }, 0},
      {"record at offset 0 of a longer file", [] { return synthetic_file(600).record(0, {{252, 348}}); }, 0},
      {"record at 253", [] { return synthetic_file(1000).record(253, {{0, 253}, {505, 495}}); }, 1},
      {"record at 252, not at the end", [] { return synthetic_file(1000).record(252, {{0, 252}}); }, 0},
      {"record ending a 253-byte file", [] { return synthetic_file(1).record(1, {{0, 1}}); }, 1},
      {"record ending a 300-byte file", [] { return synthetic_file(48).record(48, {{0, 48}}); }, 1},
      {"record ending a 505-byte file", [] { return synthetic_file(253).record(253, {{0, 253}}); }, 1},
      {"record one byte before the end of a 300-byte file",
       [] { return synthetic_file(300).record(47, {{0, 47}}); }, 0},
      {"record one byte before the end of a 505-byte file",
       [] { return synthetic_file(505).record(252, {{0, 252}}); }, 0},
      {"record at 253 of a 506-byte file", [] { return synthetic_file(506).record(253, {{0, 253}}); }, 1},
      {"two records: the later one passes", [] {
         // The earlier record is spoiled, the later one is good. Both cover only bytes 0 to 399,
         // and the first record starts at 400, so writing it doesn't alter what the second one's
         // digest covers.
         return synthetic_file(2000).record(400, {{0, 400}}, set_digest_length(0)).record(1000, {{0, 400}});
       }, 1},
      {"two records: the later one fails, the earlier would pass", [] {
         // The same layout with the spoiled record last. The result shows that the search settles
         // on the later record and doesn't fall back to an earlier one when that fails.
         return synthetic_file(2000).record(400, {{0, 400}}).record(1000, {{0, 400}}, set_digest_length(0));
       }, 0},
      {"record size 251", [] {
         // The region stops where the record begins, so the digest still matches after the edit
         // and the size field alone decides the result.
         return synthetic_file(500).record(500, {{0, 500}}, [](integrity_trailer_record& r) { r.record_size = 251; });
       }, 0},
      {"version 2", [] {
         return synthetic_file(500).record(500, {{0, 500}}, [](integrity_trailer_record& r) { r.version = 2; });
       }, 0},
      {"digest length 0", [] { return synthetic_file(500).record(500, {{0, 500}}, set_digest_length(0)); }, 0},
      {"digest length 1", [] { return synthetic_file(500).record(500, {{0, 500}}, set_digest_length(1)); }, 1},
      {"digest length 16, the rest noise", [] {
         // The length has to be set before the noise is added, since noise_past_use starts writing
         // at digest_length.
         return synthetic_file(500).record(500, {{0, 500}}, [](integrity_trailer_record& r) {
           r.digest_length = 16;
           noise_past_use(r);
         });
       }, 1},
      {"digest length 32", [] { return synthetic_file(500).record(500, {{0, 500}}); }, 1},
      // The HMAC has 32 bytes: longer lengths are refused, though the
      // zeros past it would compare equal.
      {"digest length 33", [] { return synthetic_file(500).record(500, {{0, 500}}, set_digest_length(33)); }, 0},
      {"digest length 64", [] { return synthetic_file(500).record(500, {{0, 500}}, set_digest_length(64)); }, 0},
      {"no regions: the HMAC of nothing", [] {
         // With a region count of 0 the noise fills the whole region table, as well as the digest
         // field after its first 32 bytes.
         return synthetic_file(500).record(500, {}, [](integrity_trailer_record& r) { noise_past_use(r); });
       }, 1},
      {"20 regions", [] { return synthetic_file(2000).record(2000, regions_of(20, 100)); }, 1},
      // The record holds 20 regions: a 21st would be read from outside it.
      {"21 regions", [] { return synthetic_file(2100).record(2100, regions_of(21, 100)); }, 0},
      {"a region of length 0", [] { return synthetic_file(500).record(500, {{0, 100}, {7, 0}}); }, 1},
      {"regions overlapping, out of order", [] {
         // The message is the regions' bytes in the order listed, repeats included: 1000 + 2500 +
         // 200 = 3700 bytes from a 3000-byte file. Sorting or merging the regions would give
         // another HMAC.
         return synthetic_file(3000).record(3000, {{2000, 1000}, {0, 2500}, {100, 200}});
       }, 1},
      {"regions of more than one chunk", [] { return synthetic_file(20000).seal(); }, 1},
      {"a region past the end", [] { return synthetic_file(500).record(500, {{0, 500}, {600, 10}}); }, 0},
      {"a byte changed inside a region", [] { return synthetic_file(500).record(500, {{0, 500}}).flip(499); }, 0},
      {"a byte changed outside every region",
       [] { return synthetic_file(500).record(500, {{0, 200}, {201, 299}}).flip(200); }, 1},
      {"the record's size field changed", [] { return synthetic_file(500).seal().flip(517); }, 0},
      {"data appended after the record", [] { return synthetic_file(500).seal().append(19000); }, 1},
      {"a copy of the magic appended, with 252 bytes after it",
       [] { return synthetic_file(500).seal().append(300).put_magic(752 + 40); }, 0},
      {"a copy of the magic appended too near the end to be a record",
       [] { return synthetic_file(500).seal().append(300).put_magic(752 + 300 - 251); }, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(check_both(r.make().bytes), r.result);
  }
}

TEST_F(integrity_check_test, sources_that_fail) {
  // The record sits at 600 in an 852-byte file. Three regions of 200 bytes, rather than one of
  // 600, keep each region's read shorter than a 252-byte record, which the case that throws on
  // long reads depends on.
  const std::vector<uint8_t> small = synthetic_file(600).record(600, {{0, 200}, {200, 200}, {400, 200}}).bytes;
  {
    memory_source s(synthetic_file(251).bytes);
    EXPECT_EQ(check_.check_source(&s), 0);
    EXPECT_EQ(s.reads, 0) << "a file shorter than a record needs no read";
  }
  {
    memory_source s(small);
    // The record itself starts at 600 and stays readable on its own; the three regions start at 0,
    // 200 and 400 and do not.
    s.fails = [](uint32_t offset, uint32_t) { return offset < 600; };
    EXPECT_EQ(check_.check_source(&s), 0) << "a region that can't be read";
  }
  {
    memory_source s(small);
    // The second region starts at 200. The exception must end as a result of 0 and not reach the
    // caller.
    s.throws = [](uint32_t offset, uint32_t) { return offset == 200; };
    EXPECT_EQ(check_.check_source(&s), 0) << "a read that throws";
  }
  {
    // Reads of many candidates at once throw: the search goes on one
    // candidate at a time and still finds the record.
    memory_source s(small);
    s.throws = [](uint32_t, uint32_t length) { return length > ZYL_integrity_record_size; };
    EXPECT_EQ(check_.check_source(&s), 1);
  }
  {
    memory_source s(small);
    // An exception from size() is treated differently from one out of read(): it passes through
    // check_source to the caller.
    s.size_throws = true;
    EXPECT_THROW(check_.check_source(&s), std::runtime_error);  // and the work area is freed
  }
  EXPECT_EQ(check_.check_source(nullptr), 0);
}

// A source of `declared_size` bytes: zeros, then its held bytes at the end.
class tail_source : public memory_source {
 public:
  // The tail becomes the held bytes, and declared_size makes the inherited size() report the
  // larger file, so a file of almost 2 GiB needs only 252 bytes of memory.
  tail_source(std::vector<uint8_t> tail, uint32_t size) : memory_source(std::move(tail)) { declared_size = size; }
  // The base class puts its held bytes at the front and zeros after them; this override turns that
  // round, so that the record ends the file.
  int read(uint32_t offset, uint32_t length, uint8_t* buf) override {
    ++reads;
    // Noted before the bounds test, so that a refused read counts as an attempt too.
    lowest_offset_read = std::min(lowest_offset_read, offset);
    // Added in 64 bits, because in 32 bits an offset of 0xfffffff0 with length 0x20 would wrap to
    // 0x10 and look as if it were inside the file.
    if (uint64_t(offset) + length > declared_size) return 0;
    // For a 252-byte tail and a size of 0x7fff0000 the tail starts at 0x7ffeff04. The declared
    // size must not be smaller than the tail.
    const uint64_t start = declared_size - bytes.size();
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = uint64_t(offset) + i;
      buf[i] = at >= start ? bytes[at - start] : 0;
    }
    return 1;
  }
};

// Regions whose lengths add up to 2^32 - 64 bytes or more are refused
// before any of them is read.
TEST_F(integrity_check_test, regions_past_the_message_limit) {
  // Large enough that each region below lies inside the file, so none of them can be refused for
  // running past the end.
  constexpr uint32_t size = 0x7fff0000;
  // Seventeen times 2^28 is 0x110000000, which a 32-bit sum would cut to a harmless-looking
  // 0x10000000. The second case adds 0xfffe0000 and 0x1ffc0 to get 0xffffffc0; with the 64-byte
  // key block that HMAC hashes first, that makes exactly 2^32 bytes.
  const std::vector<integrity_region> cases[] = {
      std::vector<integrity_region>(17, {0, 1u << 28}),
      {{0, 0x7fff0000}, {0, 0x7fff0000}, {0, 0x1ffc0}},  // exactly 2^32 - 64
  };
  for (const auto& regions : cases) {
    // The synthetic file is empty when the digest is made, so record() skips the regions and
    // stores the HMAC of nothing.
    tail_source source(synthetic_file(0).record(0, regions).bytes, size);
    EXPECT_EQ(check_.check_source(&source), 0);
    // A result of 0 could also come from the digest not matching, so it proves little by itself.
    // The regions start at offset 0, and reading one would pull the lowest offset down from the
    // last two chunks of the file, where the search stays.
    EXPECT_GE(source.lowest_offset_read, size - 2 * ZYL_integrity_chunk_size) << "a region was read";
  }
}

TEST_F(integrity_check_test, verification_refuses_unusable_work_areas) {
  const std::vector<uint8_t> bytes = synthetic_file(500).seal().bytes;
  memory_source s(bytes);
  EXPECT_EQ(ZYL_integrity_work_area_size(), 8972u);
  // The extra 28 bytes leave room for the misaligned case, which needs 8973 bytes from the start
  // of the array.
  alignas(8) static uint8_t area[9000];
  // The accepted call comes first: 752 is 500 bytes and a 252-byte record. The calls after it each
  // change one argument, so each refusal has a single cause.
  EXPECT_EQ(ZYL_verify_integrity_trailer(752, ZYL_read_from_source, &s, area, 8972), 1);
  EXPECT_EQ(ZYL_verify_integrity_trailer(752, ZYL_read_from_source, &s, area, 8971), 0);
  EXPECT_EQ(ZYL_verify_integrity_trailer(752, ZYL_read_from_source, &s, nullptr, 8972), 0);
  EXPECT_EQ(ZYL_verify_integrity_trailer(752, nullptr, &s, area, 8972), 0);
  EXPECT_EQ(ZYL_verify_integrity_trailer(752, ZYL_read_from_source, &s, area + 1, 8972), 0);
  EXPECT_EQ(ZYL_verify_integrity_trailer(752, ZYL_read_from_source, nullptr, area, 8972), 0);
}

TEST_F(integrity_check_test, paths_narrow_and_wide) {
  const std::vector<uint8_t> sealed = synthetic_file(3000).seal().bytes;
  // "é" and a character beyond the basic plane (a surrogate pair).
  const std::u16string wide_name = u"\u00e9t\u00e9-\U0001F600.bin";
  // The narrow name is converted from the wide one, so both calls below name the same file in two
  // encodings.
  const std::string path = dir_.file(host_utf16_to_utf8(wide_name));
  write_file_bytes(path, sealed);
  EXPECT_EQ(check_.check_file(path.c_str()), 1);
  const std::u16string wide_path = host_utf8_to_utf16(path);
  EXPECT_EQ(check_.check_file_wide(wide_path.c_str()), 1);

  // An unpaired surrogate has no UTF-8 form: refused, whatever the file
  // system would make of a replacement.
  std::u16string broken = wide_path;
  // The name ends in a surrogate pair and the four units of ".bin", so the pair starts six units
  // from the end. Two units are replaced by a lone high one.
  broken.replace(broken.size() - 6, 2, u"\xd83d");
  // A sealed file is placed under the name the conversion yields, so a check that opened the
  // converted path would return 1. The directory is cut off by its length in bytes, which equals
  // the index in UTF-16 units when its path is ASCII.
  write_file_bytes(dir_.file(host_utf16_to_utf8(broken.substr(dir_.path().size() + 1))), sealed);
  EXPECT_EQ(check_.check_file_wide(broken.c_str()), 0);

  EXPECT_EQ(check_.check_file(nullptr), 0);
  EXPECT_EQ(check_.check_file_wide(nullptr), 0);
  EXPECT_EQ(check_.check_file(dir_.file("missing").c_str()), 0);
  // Linux lets a directory be opened for reading as a stream, so an open that succeeds isn't
  // enough to go on.
  EXPECT_EQ(check_.check_file(dir_.path().c_str()), 0) << "a directory";
}

// A FIFO opened for reading waits for a writer: the check gives 0 at once
// and never waits. Should a check open it anyway, this test is the writer
// that lets it go on, and notes that it was needed.
TEST_F(integrity_check_test, a_fifo_gives_0_without_waiting_for_a_writer) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.file("link-to-fifo");
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  const std::u16string wide_fifo = host_utf8_to_utf16(fifo);
  const std::function<int()> checks[] = {
      [&] { return check_.check_file(fifo.c_str()); },
      [&] { return check_.check_file_wide(wide_fifo.c_str()); },
      [&] { return check_.check_file(link.c_str()); },
  };
  for (const auto& check : checks) {
    std::atomic<bool> done{false};
    int result = -1;
    std::thread reader([&] {
      result = check();
      done = true;
    });
    bool writer_needed = false;
    while (!done) {
      // Succeeds only while a reader has the FIFO open (or waits in open).
      const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) {
        writer_needed = true;
        close(w);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(writer_needed) << "the check opened the FIFO and waited for a writer";
  }

  // A regular file reached through a link is still checked.
  write_file_bytes(dir_.file("sealed"), synthetic_file(1000).seal().bytes);
  ASSERT_EQ(symlink(dir_.file("sealed").c_str(), dir_.file("link-to-sealed").c_str()), 0);
  EXPECT_EQ(check_.check_file(dir_.file("link-to-sealed").c_str()), 1);
}

// A stream over a file of any size: zeros, with `tail` at its end. It
// counts how often it is closed, and can report an unusable position.
struct virtual_file {
  uint64_t size = 0;
  std::vector<uint8_t> tail;
  uint64_t position = 0;
  bool bad_position = false;
  int closed = 0;

  // The stream keeps a pointer to this object as its cookie, so the object must stay in place
  // until the stream is closed.
  std::FILE* open() {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, size_t n) -> ssize_t {
      auto* f = static_cast<virtual_file*>(c);
      size_t done = 0;
      // Stops at the virtual size. A read that starts there returns 0, which stdio takes as the
      // end of the file.
      for (; done < n && f->position < f->size; ++done, ++f->position) {
        const uint64_t start = f->size - f->tail.size();
        buf[done] = f->position >= start ? char(f->tail[f->position - start]) : 0;
      }
      return ssize_t(done);
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
      auto* f = static_cast<virtual_file*>(c);
      const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_END ? int64_t(f->size) : int64_t(f->position);
      // The true position moves even when a bad one is reported. The seek callback must hand the
      // new position back through offset, and with bad_position set it hands back -2 unless the
      // seek is from the start.
      f->position = uint64_t(base + *offset);
      *offset = f->bad_position && whence != SEEK_SET ? -2 : off64_t(f->position);
      return 0;
    };
    io.close = [](void* c) -> int {
      ++static_cast<virtual_file*>(c)->closed;
      return 0;
    };
    return fopencookie(this, "rb", io);
  }
};

TEST_F(integrity_check_test, streams_of_every_size_are_closed_on_every_path) {
  // A record at the end listing no regions: the check reads only the end.
  const std::vector<uint8_t> record = synthetic_file(0).record(0, {}).bytes;
  // With no regions the digest doesn't depend on the file size, so one record serves each row. The
  // size 0x10000012c is 2^32 + 300: cut to 32 bits it would look like a 300-byte file ending in a
  // valid record, which passes.
  struct row {
    const char* what;
    uint64_t size;
    bool bad_position;
    int result;
  } rows[] = {
      {"just under 2 GiB", 0x7fffffff, false, 1},
      {"2 GiB", 0x80000000, false, 0},
      {"4 GiB and 300 bytes: refused, not taken as 300 bytes", 0x10000012c, false, 0},
      {"no usable position", 10000, true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    virtual_file v;
    v.size = r.size;
    v.tail = record;
    v.bad_position = r.bad_position;
    // check_stream takes over the stream and closes it whatever the result, so the test must not
    // close it again.
    EXPECT_EQ(check_.check_stream(v.open()), r.result);
    EXPECT_EQ(v.closed, 1);
  }

  // A pipe can't seek.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A record is small enough to fit in the pipe's buffer, so this write doesn't wait for a reader.
  ASSERT_EQ(write(fds[1], record.data(), record.size()), ssize_t(record.size()));
  // With the write end closed, a read would meet the end of the data instead of blocking for more.
  close(fds[1]);
  EXPECT_EQ(check_.check_stream(fdopen(fds[0], "rb")), 0);
  // F_GETFD gives -1 for a closed descriptor. Nothing is opened in between that could take the
  // same number.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the pipe was not closed";
  EXPECT_EQ(check_.check_stream(nullptr), 0);

  // Refused before reading, still closed.
  ZYL_integrity_check_refuse_allocation(true);
  virtual_file v;
  v.size = 10000;
  v.tail = record;
  EXPECT_EQ(check_.check_stream(v.open()), 0);
  EXPECT_EQ(v.closed, 1);
}

TEST_F(integrity_check_test, failed_self_test_or_allocation_refuses_every_check) {
  const std::vector<uint8_t> sealed = synthetic_file(1000).seal().bytes;
  // A pass before anything is broken shows that the refusals below come from the switches and not
  // from the file.
  ASSERT_EQ(check_both(sealed), 1);
  EXPECT_EQ(check_.self_test(), 1);
  for (int entry = 0; entry < 7; ++entry) {
    SCOPED_TRACE(entry);
    ZYL_hmac_sha256_break_kat(entry);
    // This same object has just passed, so a success remembered from an earlier self-test would
    // show up here as a 1.
    EXPECT_EQ(check_.self_test(), 0);
    EXPECT_EQ(check_both(sealed), 0);
  }
  // The known answers are mended first, which leaves the refused allocation as the only reason for
  // the next failure.
  ZYL_hmac_sha256_break_kat(-1);
  ZYL_integrity_check_refuse_allocation(true);
  EXPECT_EQ(check_both(sealed), 0);
  ZYL_integrity_check_refuse_allocation(false);
  // A failure isn't remembered either: once both switches are off, the same object passes again.
  EXPECT_EQ(check_both(sealed), 1);
}

}  // namespace
