#include "platform/windows_product.hpp"

namespace velkorin::platform {
namespace {

struct Product {
    unsigned major;
    unsigned minor;
    unsigned fromBuild;  // the first build of the product
    bool workstation;
    const char* name;
};

// Newest first: the first entry that the version reaches names it. Windows 11 and the servers
// since 2016 still call themselves 10.0 and differ by build.
constexpr Product PRODUCTS[] = {
    {10, 0, 22000, true, "Windows 11"},
    {10, 0, 0, true, "Windows 10"},
    {10, 0, 26100, false, "Windows Server 2025"},
    {10, 0, 20348, false, "Windows Server 2022"},
    {10, 0, 17763, false, "Windows Server 2019"},
    {10, 0, 0, false, "Windows Server 2016"},
    {6, 3, 0, true, "Windows 8.1"},
    {6, 3, 0, false, "Windows Server 2012 R2"},
    {6, 2, 0, true, "Windows 8"},
    {6, 2, 0, false, "Windows Server 2012"},
    {6, 1, 0, true, "Windows 7"},
    {6, 1, 0, false, "Windows Server 2008 R2"},
    {6, 0, 0, true, "Windows Vista"},
    {6, 0, 0, false, "Windows Server 2008"},
};

}  // namespace

std::string windowsProductName(unsigned major, unsigned minor, unsigned build, bool workstation) {
    for (const Product& p : PRODUCTS) {
        if (p.major == major && p.minor == minor && p.workstation == workstation &&
            build >= p.fromBuild) {
            return p.name;
        }
    }
    return "Windows";
}

}  // namespace velkorin::platform
