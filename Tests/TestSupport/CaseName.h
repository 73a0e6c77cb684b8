#pragma once

#include <string>

#include <gtest/gtest.h>

namespace tessary::testing {

// Names each instance of a parameterised test after its case's `name` field:
// the last argument of INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

} // namespace tessary::testing
