/*
 * Checks that an exception joins its code and message into one text of its own, cuts that text at
 * a fixed length, and keeps both when caught through a base class.
 */
#include "ZYL_exception.h"

#include <gtest/gtest.h>

#include <string>

TEST(exception_test, text_is_the_code_in_brackets_then_the_message) {
  ZYL_exception e("Cryptographic module is in an error state and cannot be accessed", 0xcc000009);
  EXPECT_STREQ(e.what(),
               "[0xCC000009] Cryptographic module is in an error state and cannot be accessed");
  EXPECT_EQ(e.code(), 0xcc000009u);
}

TEST(exception_test, long_message_is_cut_to_510_characters) {
  const std::string message(600, 'm');
  ZYL_exception e(message.c_str(), 1);
  // The prefix "[0x00000001] " takes 13 characters, so 497 of the 600 m's remain.
  EXPECT_EQ(std::string(e.what()).size(), 510u);
  EXPECT_EQ(std::string(e.what()).substr(0, 13), "[0x00000001] ");
}

TEST(exception_test, copy_has_its_own_text) {
  ZYL_crypto_decryption_exception a("decrypt failed", ZYL_E_DECRYPTION);
  ZYL_crypto_decryption_exception b(a);
  EXPECT_STREQ(a.what(), b.what());
  // Compares addresses, not text: a shared buffer would dangle once one of the two exceptions is
  // destroyed.
  EXPECT_NE(a.what(), b.what());
  EXPECT_EQ(b.code(), ZYL_E_DECRYPTION);
}

TEST(exception_test, subclass_is_caught_as_its_bases) {
  try {
    throw ZYL_crypto_decryption_exception("x", ZYL_E_DECRYPTION);
  } catch (const ZYL_exception& e) {
    EXPECT_EQ(e.code(), 0xcc060004u);
  }
  try {
    throw ZYL_crypto_decryption_exception("x", ZYL_E_DECRYPTION);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC060004] x");
  }
}
