// The sealing tool as the build runs it: the record it writes, sealing
// twice, its verify mode and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "integrity/ZYL_integrity_check.h"
#include "integrity/integrity_test_support.h"
#include "support/temp_dir.h"

namespace {

// A status of -1 stands for a tool that couldn't be started or didn't exit normally, which keeps
// it apart from the exit codes 0, 1 and 2 that the tests expect.
struct run_result {
  int status = -1;
  std::string output;
};

run_result run_tool(const std::string& args) {
  run_result r;
  // Error output is merged into the same pipe, so the text searched by the tests holds it
  // whichever stream the tool used.
  const std::string command = std::string("'" ZYL_SEAL_TOOL "' ") + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.output += buf;
  // pclose waits for the shell and returns a wait status, not an exit code, so it has to be taken
  // apart before it can be compared.
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class integrity_seal_test : public ::testing::Test {
 protected:
  // The command goes through a shell, and the quotes keep a path with spaces in one argument. The
  // path itself must not contain a single quote.
  std::string quoted(const std::string& path) { return "'" + path + "'"; }
  temp_dir dir_;
  ZYL_integrity_check check_;
};

TEST_F(integrity_seal_test, seals_the_whole_file_and_sealing_again_changes_nothing) {
  const std::string path = dir_.file("module.so");
  const std::vector<uint8_t> original = synthetic_file(10000, 7).bytes;
  write_file_bytes(path, original);
  ASSERT_EQ(run_tool("seal " + quoted(path)).status, 0);

  // What the tool wrote: the original, then one record covering all of it,
  // with libcrypto's HMAC under the module's key.
  const std::vector<uint8_t> sealed = read_file_bytes(path);
  // The same size and seed rebuild the same 10000 bytes, so this compares the whole 10252-byte
  // file with a record made independently of the tool.
  EXPECT_EQ(sealed, synthetic_file(10000, 7).seal().bytes);
  EXPECT_EQ(check_.check_file(path.c_str()), 1);

  // A valid record already ends the file, so the tool must not add a second one.
  ASSERT_EQ(run_tool("seal " + quoted(path)).status, 0);
  EXPECT_EQ(read_file_bytes(path), sealed);

  // Data appended after the record: still intact; sealing again appends a
  // new record that covers the old one too.
  std::vector<uint8_t> signed_file = sealed;
  // The file grows from 10252 to 10552 bytes and no longer ends in its record. Sealing therefore
  // appends another 252 bytes, for 10804 in all.
  signed_file.insert(signed_file.end(), 300, 0x11);
  write_file_bytes(path, signed_file);
  EXPECT_EQ(check_.check_file(path.c_str()), 1);
  ASSERT_EQ(run_tool("seal " + quoted(path)).status, 0);
  EXPECT_EQ(read_file_bytes(path).size(), signed_file.size() + ZYL_integrity_record_size);
  EXPECT_EQ(check_.check_file(path.c_str()), 1);
}

TEST_F(integrity_seal_test, verify_reports_the_record_and_the_verdict) {
  const std::string path = dir_.file("module.so");
  write_file_bytes(path, synthetic_file(5000).seal().bytes);
  run_result r = run_tool("verify " + quoted(path));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("record at offset 5000: size 252, version 1, digest length 32, 1 regions"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("region 0: offset 0, length 5000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("integrity check: passed"), std::string::npos) << r.output;

  // Byte 4000 lies in the sealed region and not in the record, so the tool still finds the record
  // but the digest no longer matches.
  write_file_bytes(path, synthetic_file(5000).seal().flip(4000).bytes);
  r = run_tool("verify " + quoted(path));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("integrity check: FAILED"), std::string::npos) << r.output;

  // The exit code is 1 here as well as for a failed check, so only the text tells the two apart.
  write_file_bytes(path, synthetic_file(5000).bytes);
  r = run_tool("verify " + quoted(path));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no record found"), std::string::npos) << r.output;
}

TEST_F(integrity_seal_test, wrong_use_and_unsealable_files) {
  // Exit code 2 is for a wrong command line; 1 is for a proper command that can't be carried out
  // on its file.
  EXPECT_EQ(run_tool("").status, 2);
  EXPECT_EQ(run_tool("stamp " + quoted(dir_.file("x"))).status, 2);
  EXPECT_EQ(run_tool("seal " + quoted(dir_.file("missing"))).status, 1);
  EXPECT_EQ(run_tool("verify " + quoted(dir_.file("missing"))).status, 1);
  // A record added to an empty file would start at offset 0, where the check never takes one.
  const std::string empty = dir_.file("empty");
  write_file_bytes(empty, {});
  EXPECT_EQ(run_tool("seal " + quoted(empty)).status, 1);
  EXPECT_EQ(read_file_bytes(empty).size(), 0u) << "an empty file is left as it was";
}

}  // namespace
