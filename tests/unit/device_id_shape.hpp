/*
 * Lets tests check the form of a device id, a version 3 UUID in text, without knowing its value.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velkorin {

// 8-4-4-4-12 lower-case hex digits, version 3, variant 10.
inline void expectDeviceIdShape(const std::string& id) {
    // Leaves this function at a wrong length, so the fixed positions below stay in range; the
    // calling test goes on.
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
        }
    }
    EXPECT_EQ(id[14], '3') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

}  // namespace velkorin
