// The module as its clients see it: loaded with dlopen, reached through its
// one export.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "client/module_client.h"

namespace {

TEST(client_test, module_exports_one_function) {
  const std::string command = "nm -D --defined-only '" ZYL_MODULE_PATH "'";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[1024];
  std::set<std::string> functions;
  while (fgets(line, sizeof line, nm)) {
    char address[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", address, type, name) != 3) continue;
    if (std::string("TtWwi").find(type[0]) != std::string::npos) functions.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(functions, std::set<std::string>{"ZYL_create_interface_factory"});
}

TEST(client_test, export_builds_a_tree_and_it_is_given_back) {
  ZYLi_factory* top = zyl_load_module()();
  ASSERT_NE(top, nullptr);
  // The caller's reference and one per child that holds its parent.
  EXPECT_EQ(ref_count(top), zyl_expected_top_count);
  ZYLi_instance* p = top->get_interface("class ZYLi_buffer", nullptr);
  auto* buffer = dynamic_cast<ZYLi_buffer*>(p);
  ASSERT_NE(buffer, nullptr);
  buffer->append_string("hello");
  EXPECT_EQ(buffer->length(), 5u);
  buffer->release();
  EXPECT_EQ(top->get_interface("class ZYLi_nothing", nullptr), nullptr);
  top->release_all();
  EXPECT_EQ(ref_count(top), 1);
  top->release();
}

TEST(client_test, module_exceptions_are_caught_across_the_boundary) {
  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  ZYLi_buffer* buffer = tree.get_interface<ZYLi_buffer>();
  ASSERT_NE(buffer, nullptr);
  try {
    buffer->byte_at(0);
    ADD_FAILURE() << "no exception";
  } catch (const ZYL_invalid_parameter_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_INVALID_PARAMETER);
    EXPECT_STREQ(e.what(), "[0xCC000003] invalid index into buffer");
  }
  try {
    buffer->assign_bytes(nullptr, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000003] null pointer");
  }
  buffer->release();
}

}  // namespace
