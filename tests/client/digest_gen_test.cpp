// Digests through the shipped module against the CAVP SHA-1 and SHA-256
// short and long message files (the empty message included), and the name
// rule a client meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_crypto_digest_gen.h"
#include "client/module_client.h"
#include "support/cavp.h"

namespace {

class digest_client_test : public shared_tree_test {
 protected:
  void SetUp() override {
    shared_tree_test::SetUp();
    if (HasFatalFailure()) return;
    gen_ = tree().get_interface<ZYLi_crypto_digest_gen>();
    data_ = tree().get_interface<ZYLi_buffer>();
    out_ = tree().get_interface<ZYLi_buffer>();
    ASSERT_TRUE(gen_ && data_ && out_);
  }
  void TearDown() override {
    for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{gen_, data_, out_})
      if (p) p->release();
  }

  // Every record of a CAVP file: Len bits of Msg digest to MD.
  void check_file(const char* file, const char16_t* name) {
    size_t checked = 0, empty = 0;
    for (const cavp_record& r : cavp_read(std::string(ZYL_TEST_VECTORS "/sha/") + file)) {
      if (!r.has("Len")) continue;
      std::vector<uint8_t> message = r.bytes("Msg");
      message.resize(static_cast<size_t>(r.number("Len") / 8));  // "Len = 0" comes with "Msg = 00"
      // Storage for the empty message too: a buffer that never had any is refused.
      data_->set_capacity(static_cast<uint32_t>(message.size() + 1), 0);
      data_->assign_bytes(message.data(), static_cast<uint32_t>(message.size()));
      gen_->digest(data_, out_, name);
      EXPECT_EQ(cavp_to_hex(out_->data(), out_->length()), r.text("MD")) << file << " line " << r.line;
      ++checked;
      empty += message.empty();
    }
    EXPECT_GE(checked, 64u) << file;
    const bool short_messages = std::string(file).find("Short") != std::string::npos;
    EXPECT_EQ(empty, short_messages ? 1u : 0u) << file;
  }

  ZYLi_crypto_digest_gen* gen_ = nullptr;
  ZYLi_buffer* data_ = nullptr;
  ZYLi_buffer* out_ = nullptr;
};

TEST_F(digest_client_test, sha1_short_and_long_messages) {
  check_file("SHA1ShortMsg.rsp", u"SHA1");
  check_file("SHA1LongMsg.rsp", u"SHA1");
}

TEST_F(digest_client_test, sha256_short_and_long_messages) {
  check_file("SHA256ShortMsg.rsp", u"SHA256");
  check_file("SHA256LongMsg.rsp", u"SHA256");
}

TEST_F(digest_client_test, names_a_client_may_mistype) {
  data_->append_string("abc");
  for (const char16_t* name : {u"SHA-256", u"sha1", u"SHA512", u"AES-256-CBC"}) {
    try {
      gen_->digest(data_, out_, name);
      ADD_FAILURE() << "no exception";
    } catch (const ZYL_initialization_exception& e) {
      EXPECT_EQ(e.code(), ZYL_E_INITIALIZATION);
    }
  }
  ZYLi_buffer* fresh = tree().get_interface<ZYLi_buffer>();
  EXPECT_THROW(gen_->digest(fresh, out_, u"SHA1"), ZYL_initialization_exception);  // no storage yet
  fresh->release();
}

}  // namespace
