/*
 * Checks the mapping from a Windows version number, build and workstation flag to a product name.
 * The cases sit on both sides of the points where the name changes.
 */
#include <gtest/gtest.h>

#include "platform/windows_product.hpp"

namespace velkorin::platform {
namespace {

TEST(WindowsProductName, NamesTheProductOfTheVersion) {
    struct Case {
        unsigned major, minor, build;
        bool workstation;
        const char* name;
    };
    // Version 10.0 covers many products, so the build decides: 19045 is still Windows 10 and 22000
    // is Windows 11. The flag matters as well, as build 26100 is Windows 11 or Windows Server
    // 2025. Versions 5.1 and 11.0 fall back to plain "Windows".
    const Case cases[] = {
        {10, 0, 26100, true, "Windows 11"},
        {10, 0, 22000, true, "Windows 11"},
        {10, 0, 19045, true, "Windows 10"},
        {10, 0, 10240, true, "Windows 10"},
        {10, 0, 26100, false, "Windows Server 2025"},
        {10, 0, 20348, false, "Windows Server 2022"},
        {10, 0, 17763, false, "Windows Server 2019"},
        {10, 0, 14393, false, "Windows Server 2016"},
        {6, 3, 9600, true, "Windows 8.1"},
        {6, 3, 9600, false, "Windows Server 2012 R2"},
        {6, 1, 7601, true, "Windows 7"},
        {6, 1, 7601, false, "Windows Server 2008 R2"},
        {5, 1, 2600, true, "Windows"},
        {11, 0, 0, true, "Windows"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsProductName(c.major, c.minor, c.build, c.workstation), c.name)
            << c.major << "." << c.minor << "." << c.build << (c.workstation ? "" : " server");
    }
}

}  // namespace
}  // namespace velkorin::platform
