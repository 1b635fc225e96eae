// Test names for case tables: a case's Name with every character that may
// not stand in a test name turned into '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace nvar::test {

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& Info) {
  std::string name;
  for (const char* p = Info.param.Name; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

}  // namespace nvar::test
