// The disk algorithms object: its two modes, the guards of the restricted
// table (the error state in a process of its own), the once-only
// installation with its known-answer test, and the pre-boot image queries.
#include "diskalgs/ZYL_crypto_disk_algs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ZYL_error_codes.h"
#include "core/module/ZYL_fips_state.h"
#include "disk_test_support.h"
#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_disk_aes_256_cbc.h"
#include "diskalgs/ZYL_disk_guards.h"
#include "diskalgs/ZYL_disk_kvaes_256_cbc.h"
#include "diskalgs/ZYL_disk_rc5.h"
#include "diskalgs/ZYL_preboot_images.h"
#include "entropy/entropy_test_support.h"

namespace {

using disk_test::bytes;
using disk_test::random_bytes;

// Reads the table as a plain array of pointers, so that a test can loop over the entries by
// number. Valid for k from 0 to 22.
const void* entry(const disk_alg_method_table& t, int k) {
  return reinterpret_cast<void* const*>(&t)[k];
}

// Gets an algorithm's table straight from its fill function, as the reference for what an object
// hands out.
disk_alg_method_table filled(bool (*fill)(disk_alg_method_table*)) {
  disk_alg_method_table t;
  EXPECT_TRUE(fill(&t));
  return t;
}

// Undoes a fault of the AES core when a test ends.
struct aes_fault_scope {
  explicit aes_fault_scope(ZYL_aes256_fault f) { ZYL_aes256_set_fault(f); }
  // Goes back to no fault at all, not to the one set before, so these scopes can't be nested.
  ~aes_fault_scope() { ZYL_aes256_set_fault(ZYL_aes256_fault::none); }
};

TEST(crypto_disk_algs, restricted_table_is_aes_256_cbc_with_guards_at_entries_1_to_5) {
  ZYL_crypto_disk_algs algs(1);
  EXPECT_EQ(algs.ref_count(), 1);
  disk_alg_method_table t;
  ASSERT_EQ(algs.get_method_table(0, &t, sizeof t), 1);
  EXPECT_EQ(algs.get_method_table(1, &t, sizeof t), 0);
  const disk_alg_method_table own = filled(ZYL_disk_aes_fill_table);
  // The null at index 0 makes the index equal the entry number. Entry 0 is outside the guarded
  // range and is never compared with it.
  const void* guards[] = {nullptr,
                          reinterpret_cast<void*>(ZYL_disk_guard_set_key),
                          reinterpret_cast<void*>(ZYL_disk_guard_clear_key),
                          reinterpret_cast<void*>(ZYL_disk_guard_transform_buffer),
                          reinterpret_cast<void*>(ZYL_disk_guard_transform_sectors),
                          reinterpret_cast<void*>(ZYL_disk_guard_copy_key_context)};
  for (int k = 0; k < 23; ++k) {
    if (k >= 1 && k <= 5) {
      EXPECT_EQ(entry(t, k), guards[k]) << "entry " << k;
      // The guards replace the cipher's own entries in the table handed out, and the saved table
      // keeps the replaced ones under the same numbers.
      EXPECT_EQ(entry(saved_disk_alg_method_table, k), entry(own, k)) << "saved entry " << k;
    } else {
      EXPECT_EQ(entry(t, k), entry(own, k)) << "entry " << k;
    }
  }
  EXPECT_EQ(std::memcmp(&t, &hooked_disk_alg_method_table, sizeof t), 0);

  // Each guard hands the caller's arguments to the cipher unchanged.
  const bytes key = random_bytes(32, 1);
  bytes ctx(512), direct_ctx(512);
  // Each of these calls is one byte short in one argument: a 31-byte key, then a 511-byte context.
  // The cipher's own error code has to come back through the guard.
  EXPECT_EQ(t.set_key(31, key.data(), 512, ctx.data()), ZYL_E_DISK_KEY_TOO_SHORT);
  EXPECT_EQ(t.set_key(32, key.data(), 511, ctx.data()), ZYL_E_DISK_CONTEXT_TOO_SMALL);
  ASSERT_EQ(t.set_key(32, key.data(), 512, ctx.data()), 0u);
  ASSERT_EQ(own.set_key(32, key.data(), 512, direct_ctx.data()), 0u);
  EXPECT_EQ(ctx, direct_ctx);
  const bytes plain = random_bytes(3 * 512 + 7, 2);
  bytes a = plain, b = plain;
  // 519 bytes are 32 whole blocks and a tail of 7. The comparison covers the full buffers, so a
  // write past the 519 bytes would show as well.
  EXPECT_EQ(t.transform_buffer(1, ctx.data(), 77, 519, a.data()), 0u);
  own.transform_buffer(1, ctx.data(), 77, 519, b.data());
  EXPECT_EQ(a, b);
  // The three sectors start at 0xfffffffe, so the third number lies past the 32-bit limit.
  // Whatever the cipher makes of that, the guarded call must give the same.
  EXPECT_EQ(t.transform_sectors(0, ctx.data(), 0xfffffffe, 512, 3, a.data()), 0u);
  own.transform_sectors(0, ctx.data(), 0xfffffffe, 512, 3, b.data());
  EXPECT_EQ(a, b);
  bytes copy(512, 0);
  // The smaller size decides: 600 and 300 copy 300 bytes and leave the other 212 of the 512 at
  // zero. The context holds only 512 bytes, so copying 600 would read past its end.
  EXPECT_EQ(t.copy_key_context(600, ctx.data(), 300, copy.data()), 0u);
  EXPECT_EQ(bytes(copy.begin(), copy.begin() + 300), bytes(ctx.begin(), ctx.begin() + 300));
  EXPECT_EQ(bytes(copy.begin() + 300, copy.end()), bytes(212, 0));
  // Comes last because it wipes the context that the calls above work with.
  EXPECT_EQ(t.clear_key(ctx.data()), 0u);
  EXPECT_EQ(ctx, bytes(512, 0));
}

TEST(crypto_disk_algs, unrestricted_object_installs_the_four_tables_in_order) {
  ZYL_crypto_disk_algs algs(0);
  // The position in this list is the index that callers pass, so the order is part of the
  // interface. The algorithm id is a separate number, read from the descriptor.
  const struct {
    bool (*fill)(disk_alg_method_table*);
    uint32_t alg_id;
  } order[] = {{ZYL_disk_aes_fill_table, ZYL_DISK_ALG_AES_256_CBC},
               {ZYL_disk_rc5_12_fill_table, ZYL_DISK_ALG_RC5_12},
               {ZYL_disk_rc5_18_fill_table, ZYL_DISK_ALG_RC5_18},
               {ZYL_disk_kvaes_fill_table, ZYL_DISK_ALG_KVAES_256_CBC}};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    disk_alg_method_table t;
    ASSERT_EQ(algs.get_method_table(i, &t, sizeof t), 1);
    const disk_alg_method_table own = filled(order[i].fill);
    EXPECT_EQ(std::memcmp(&t, &own, sizeof t), 0) << "guarded or changed";
    disk_alg_descriptor d;
    t.describe(&d);
    EXPECT_EQ(d.alg_id, order[i].alg_id);
  }
  disk_alg_method_table t;
  // 4 is the first index past the end. 256 would turn into 0 if the index were cut to eight bits,
  // and 0xffffffff would pass an upper bound checked as a signed number.
  for (uint32_t index : {4u, 255u, 256u, 0xffffffffu})
    EXPECT_EQ(algs.get_method_table(index, &t, sizeof t), 0) << index;
}

TEST(crypto_disk_algs, get_method_table_refuses_a_short_or_null_buffer_without_writing) {
  ZYL_crypto_disk_algs algs(0);
  // The 8 bytes behind the table show whether a call writes more than the table's size.
  unsigned char out[sizeof(disk_alg_method_table) + 8];
  std::memset(out, 0x5a, sizeof out);
  auto* t = reinterpret_cast<disk_alg_method_table*>(out);
  // A table is 184 bytes, 23 entries of 8, so 183 is the largest size that must be refused.
  for (uint32_t size : {0u, 8u, 183u}) EXPECT_EQ(algs.get_method_table(0, t, size), 0) << size;
  EXPECT_EQ(algs.get_method_table(0, nullptr, 184), 0);
  for (unsigned char c : out) ASSERT_EQ(c, 0x5a);
  EXPECT_EQ(algs.get_method_table(0, t, 184), 1);
  // A larger size is accepted, but still only the 184 bytes of the table are written.
  EXPECT_EQ(algs.get_method_table(0, t, 4096), 1);
  for (std::size_t i = sizeof(disk_alg_method_table); i < sizeof out; ++i) EXPECT_EQ(out[i], 0x5a);
}

TEST(crypto_disk_algs, installation_runs_once_and_a_later_initialize_repeats_its_result) {
  for (int restricted : {1, 0}) {
    ZYL_crypto_disk_algs algs(restricted);
    EXPECT_EQ(algs.initialize(), 1);
    // A second known-answer test would fail now; none runs.
    aes_fault_scope broken(ZYL_aes256_fault::encrypt_block);
    EXPECT_EQ(algs.initialize(), 1);
    // Calling the installation directly gives the remembered result too.
    EXPECT_EQ(algs.install_tables(), 1);
    disk_alg_method_table t;
    EXPECT_EQ(algs.get_method_table(0, &t, sizeof t), 1);
  }
}

// The result belongs to the object, not to the process: each new object runs its own known-answer
// test, so the armed fault reaches it even after earlier objects have installed.
TEST(crypto_disk_algs, failed_known_answer_test_is_final) {
  for (auto fault : {ZYL_aes256_fault::expand_key, ZYL_aes256_fault::encrypt_block,
                     ZYL_aes256_fault::decrypt_block}) {
    for (int restricted : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "fault " << int(fault) << " restricted " << restricted);
      ZYL_crypto_disk_algs algs(restricted);
      {
        aes_fault_scope broken(fault);
        EXPECT_EQ(algs.initialize(), 0);
      }
      EXPECT_EQ(algs.initialize(), 0);  // the core works again: still no tables
      disk_alg_method_table t;
      // One failure withholds every table of the object, including the RC5 one at index 1. For the
      // restricted object, 1 and 3 are out of range in any case.
      for (uint32_t index : {0u, 1u, 3u}) EXPECT_EQ(algs.get_method_table(index, &t, sizeof t), 0);
      // The failure stays within the object. The error state is process-wide and would make the
      // guards refuse in later tests.
      EXPECT_FALSE(ZYL_in_error_state());
    }
  }
}

// An object nobody initialised installs on its first get_method_table.
TEST(crypto_disk_algs, first_get_method_table_installs_and_its_failure_is_final) {
  ZYL_crypto_disk_algs algs(1);
  {
    aes_fault_scope broken(ZYL_aes256_fault::decrypt_block);
    disk_alg_method_table t;
    EXPECT_EQ(algs.get_method_table(0, &t, sizeof t), 0);
  }
  // The fault is gone by now, so this 0 can only be the remembered result of the first call.
  EXPECT_EQ(algs.initialize(), 0);
}

// Calls that meet the first installation wait for it instead of reporting
// the failure of an installation still under way.
TEST(crypto_disk_algs, concurrent_first_calls_all_see_the_installed_tables) {
  for (int round = 0; round < 100; ++round) {
    // A fresh object for each round, since an object installs only once; the rounds alternate
    // between the two modes.
    ZYL_crypto_disk_algs algs(round % 2);
    std::atomic<bool> go{false};
    std::atomic<int> installed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        disk_alg_method_table t;
        // Two threads take each way in, so both kinds of first call meet the same installation.
        const int ok = i % 2 ? algs.initialize() : algs.get_method_table(0, &t, sizeof t);
        installed += ok;
      });
    // Releases the threads together; without the flag the first could finish before the last has
    // started.
    go = true;
    for (auto& t : threads) t.join();
    // Each call returns 1 on success, so anything below 4 means that a thread was turned away.
    ASSERT_EQ(installed.load(), 4) << "round " << round;
  }
}

// Restricted objects installing on some threads while a table copied before
// runs through its guards on others: the process-wide tables are written
// once and never change under the guards.
TEST(crypto_disk_algs, guards_run_while_other_objects_install) {
  ZYL_crypto_disk_algs first(1);
  disk_alg_method_table t;
  ASSERT_EQ(first.get_method_table(0, &t, sizeof t), 1);
  const bytes key = random_bytes(32, 3);
  bytes ctx(512);
  ASSERT_EQ(t.set_key(32, key.data(), 512, ctx.data()), 0u);
  const bytes plain = random_bytes(512, 4);
  bytes expected = plain;
  // Computed with the cipher function itself, so the expected bytes don't depend on the guards
  // under test.
  ZYL_disk_aes_transform_sectors(1, ctx.data(), 9, 512, 1, expected.data());
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread installer([&] {
    while (!stop.load()) {
      ZYL_crypto_disk_algs fresh(1);
      disk_alg_method_table other;
      // The tables are compared only after a successful call, because a refused one leaves other
      // unset.
      if (fresh.get_method_table(0, &other, sizeof other) != 1 ||
          std::memcmp(&other, &t, sizeof t) != 0)
        ++mismatches;
    }
  });
  std::vector<std::thread> users;
  for (int i = 0; i < 3; ++i)
    users.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        // Each pass works on its own copy of the data. The key context is shared by the threads
        // and only read.
        bytes data = plain;
        if (t.transform_sectors(1, ctx.data(), 9, 512, 1, data.data()) != 0 || data != expected)
          ++mismatches;
      }
    });
  for (auto& u : users) u.join();
  // Set only after the users are done, so that installations go on during all their calls; the
  // installer's loop has no other end.
  stop = true;
  installer.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The error state is process-wide and never clears: its own process.
TEST(crypto_disk_algs_error_state, guarded_entries_refuse_while_the_others_work) {
  use_threadsafe_death_tests();
  // The body runs in a child process, so the flag raised there never reaches the other tests. The
  // test passes only if the child exits with code 0.
  EXPECT_EXIT(run_in_own_process([] {
                ZYL_crypto_disk_algs algs(1), open(0);
                disk_alg_method_table t, unguarded;
                CHILD_CHECK(algs.get_method_table(0, &t, sizeof t) == 1);
                CHILD_CHECK(open.get_method_table(1, &unguarded, sizeof unguarded) == 1);
                const bytes key = random_bytes(32, 5);
                bytes ctx(512), rc5_ctx(256);
                // Both contexts are set up while the module still works: after the flag is raised,
                // the guarded set_key would refuse.
                CHILD_CHECK(t.set_key(32, key.data(), 512, ctx.data()) == 0);
                CHILD_CHECK(unguarded.set_key(8, key.data(), 256, rc5_ctx.data()) == 0);

                module_error_flag = 1;  // a copy made before the error state refuses from now on
                const bytes kept_ctx = ctx;
                const bytes plain = random_bytes(64, 6);
                bytes data = plain, other(512, 0x11);
                const uint32_t refused = ZYL_E_ERROR_STATE;
                CHILD_CHECK(t.set_key(32, key.data(), 512, other.data()) == refused);
                CHILD_CHECK(t.clear_key(ctx.data()) == refused);
                CHILD_CHECK(t.transform_buffer(1, ctx.data(), 3, 64, data.data()) == refused);
                CHILD_CHECK(t.transform_sectors(1, ctx.data(), 3, 32, 2, data.data()) == refused);
                CHILD_CHECK(t.copy_key_context(64, plain.data(), 512, other.data()) == refused);
                // A refusal must leave its target untouched: the context isn't cleared, the data
                // isn't transformed, and the 0x11 filling shows that neither set_key nor
                // copy_key_context wrote anything.
                CHILD_CHECK(ctx == kept_ctx && data == plain && other == bytes(512, 0x11));

                // The unguarded entries still transform.
                bytes expected = plain;
                ZYL_disk_aes_transform_with_iv(1, ctx.data(), 4, key.data(), 64, 1, plain.data(),
                                               expected.data());
                CHILD_CHECK(t.transform_with_iv(1, ctx.data(), 4, key.data(), 64, 1, plain.data(),
                                                data.data()) == 0);
                // The second half rules out an entry that reports success without transforming
                // anything.
                CHILD_CHECK(data == expected && data != plain);
                CHILD_CHECK(t.transform_sectors_ex(1, ctx.data(), 3, 32, 2, plain.data(),
                                                   data.data(), 0) == 0);
                disk_alg_descriptor d;
                CHILD_CHECK(t.describe(&d) == &d && d.alg_id == ZYL_DISK_ALG_AES_256_CBC);
                // This entry still answers with its own code, not with the error state's.
                CHILD_CHECK(t.unsupported() == ZYL_E_DISK_NOT_SUPPORTED);
                // The unrestricted tables have no guards.
                CHILD_CHECK(unguarded.transform_sectors(1, rc5_ctx.data(), 3, 32, 2, data.data()) ==
                            0);
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Before any restricted object has installed, a guard finds no saved entry
// (a fresh process: the saved table is written once per process).
TEST(crypto_disk_algs_error_state, guard_without_a_saved_entry_reports_initialization) {
  use_threadsafe_death_tests();
  EXPECT_EXIT(run_in_own_process([] {
                bytes ctx(512);
                const bytes key(32, 1);
                // The guard is called directly. Getting a table from a restricted object first
                // would fill the saved entries and hide the case.
                CHILD_CHECK(ZYL_disk_guard_set_key(32, key.data(), 512, ctx.data()) ==
                            ZYL_E_INITIALIZATION);
                CHILD_CHECK(ZYL_disk_guard_clear_key(ctx.data()) == ZYL_E_INITIALIZATION);
                CHILD_CHECK(ctx == bytes(512, 0));
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(crypto_disk_algs, preboot_images_by_mode_and_id) {
  const struct {
    int restricted;
    // This is the algorithm id, not the table index: id 0 selects the first RC5 image, while index
    // 0 of the method tables is AES.
    uint32_t alg_id;
    const ZYL_preboot_image* image;  // null: none served
  } rows[] = {
      {1, 18, &preboot_image_aes_256_cbc},
      {1, 0, nullptr},
      {1, 1, nullptr},
      {1, 17, nullptr},
      {1, 2, nullptr},
      {0, 18, &preboot_image_aes_256_cbc},
      {0, 0, &preboot_image_rc5_12},
      {0, 1, &preboot_image_rc5_18},
      {0, 17, &preboot_image_kvaes_256_cbc},
      {0, 2, nullptr},
      {0, 19, nullptr},
      {0, 0xffffffff, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "restricted " << r.restricted << " id " << r.alg_id);
    ZYL_crypto_disk_algs algs(r.restricted);
    const uint32_t size = r.image ? r.image->size : 0;
    // A null buffer asks for the size alone. The stated room makes no difference, so the call
    // below must not try to copy 100000 bytes.
    EXPECT_EQ(algs.get_preboot_image(r.alg_id, nullptr, 0), size);
    EXPECT_EQ(algs.get_preboot_image(r.alg_id, nullptr, 100000), size);
    // A short buffer gets that many bytes, a long one the whole image, and
    // the size returned is always the whole image's.
    for (uint32_t room : {0u, 1u, 100u, size, size + 64}) {
      // The 16 extra bytes catch a write beyond the room that was stated.
      bytes buf(room + 16, 0xee);
      EXPECT_EQ(algs.get_preboot_image(r.alg_id, buf.data(), room), size) << room;
      // With room for size + 64 bytes, size bytes are copied and the last 80 keep their 0xee.
      // Where no image is served, size is 0 and the whole buffer must stay as it was.
      const uint32_t copied = std::min(room, size);
      if (r.image) {
        EXPECT_EQ(std::memcmp(buf.data(), r.image->bytes, copied), 0) << room;
      }
      EXPECT_EQ(bytes(buf.begin() + copied, buf.end()), bytes(buf.size() - copied, 0xee)) << room;
    }
  }
}

}  // namespace
