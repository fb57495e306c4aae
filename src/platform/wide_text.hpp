#pragma once

#include <string>
#include <string_view>

// The one place where text crosses between the program's UTF-8 and the UTF-16 of the Windows
// API. A sequence that is not valid in its encoding becomes U+FFFD.
namespace velkorin::platform {

std::wstring toUtf16(std::string_view text);
std::string toUtf8(std::wstring_view text);

}  // namespace velkorin::platform
