#pragma once

#include <string>

// The Windows side of files.hpp, for its tests.
namespace velkorin::platform {

// The extended-length form of an absolute path ("\\?\C:\...", "\\?\UNC\server\share\..."), which
// Windows does not hold to MAX_PATH; made whole first, since Windows takes that form as it stands.
// Any other path (relative, a device, one in that form already) is given back as it is.
std::wstring extendedLengthPath(const std::wstring& path);

}  // namespace velkorin::platform
