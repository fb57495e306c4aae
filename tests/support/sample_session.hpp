#pragma once

#include <string>

// The session that most black-box tests log in with, and what the control plane then sees.
namespace velkorin::testing {

inline const std::string SESSION = R"({"username":"ann","pat":"p1","token":"t1"})";
inline const std::string ANN_P1 = "Basic YW5uOnAx";  // ann:p1

}  // namespace velkorin::testing
