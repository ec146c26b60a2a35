// Names each case of a parameterised test after the `name` field of its parameter.
#ifndef RACE_DEMO_TEST_CASE_NAME_H
#define RACE_DEMO_TEST_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct CaseName {
  template <class Case>
  std::string operator()(testing::TestParamInfo<Case> const& tested) const {
    return tested.param.name;
  }
};

}  // namespace test_support

#endif
