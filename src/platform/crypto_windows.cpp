#include "platform/crypto.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <climits>

#include "platform/system_error.hpp"

namespace velkorin::platform {
namespace {

class AlgorithmProvider {
  public:
    explicit AlgorithmProvider(LPCWSTR algorithm) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
            handle_ = nullptr;
        }
    }
    ~AlgorithmProvider() {
        if (handle_ != nullptr) {
            BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

std::optional<Md5Digest> md5(std::string_view bytes) {
    // mingw-w64 declares no pseudo-handle for MD5, so the provider is opened for the call; what is
    // hashed here is a short name, and one call takes at most 4 GiB.
    const AlgorithmProvider provider(BCRYPT_MD5_ALGORITHM);
    if (provider.get() == nullptr || bytes.size() > ULONG_MAX) {
        return std::nullopt;
    }
    Md5Digest digest{};
    const NTSTATUS status = BCryptHash(
        provider.get(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
        static_cast<ULONG>(bytes.size()), digest.data(), static_cast<ULONG>(digest.size()));
    if (!BCRYPT_SUCCESS(status)) {
        return std::nullopt;
    }
    return digest;
}

bool strongRandomBytes(std::span<unsigned char> buffer) {
    while (!buffer.empty()) {
        const std::size_t piece = std::min<std::size_t>(buffer.size(), ULONG_MAX);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(piece),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        buffer = buffer.subspan(piece);
    }
    return true;
}

std::string base64(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    // Without NOCRLF the text would be broken into lines of 64 characters, each ending in CR LF.
    constexpr DWORD FLAGS = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    DWORD size = 0;
    if (bytes.size() > ULONG_MAX / 2 ||
        !CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), FLAGS, nullptr, &size)) {
        throw SystemError("Cannot encode in Base64");
    }
    std::string out(size, '\0');  // size counts the terminating NUL
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), FLAGS, out.data(), &size)) {
        throw SystemError("Cannot encode in Base64");
    }
    out.resize(size);  // now without the NUL
    return out;
}

}  // namespace velkorin::platform
