#pragma once

#include <string>

namespace velkorin {

// A random UUID (version 4, RFC 4122 variant) from a cryptographically strong
// source, in its canonical lower-case text.
std::string randomUuid();

}  // namespace velkorin
