// The resources of velkorin.exe, read back from the program file with a reader of the PE format
// of its own: the application manifest and the version information.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program_under_test.hpp"
#include "support/temp_dir.hpp"

namespace velkorin::testing {
namespace {

constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t RT_MANIFEST = 24;

// The parts of a PE file that lead to its resources.
class PeResources {
  public:
    explicit PeResources(std::string image) : image_(std::move(image)) {
        const std::uint32_t pe = u32(0x3c);
        if (image_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
            throw std::runtime_error("no PE signature");
        }
        const std::uint32_t coff = pe + 4;
        const std::uint16_t sections = u16(coff + 2);
        const std::uint32_t optional = coff + 20;
        if (u16(optional) != 0x20b) {
            throw std::runtime_error("not a PE32+ image");
        }
        // The resource table is the third data directory, after 112 bytes of PE32+ fields.
        resourceRva_ = u32(optional + 112 + 2 * 8);
        const std::uint32_t table = optional + u16(coff + 16);
        for (std::uint16_t i = 0; i < sections; ++i) {
            const std::uint32_t section = table + i * 40;
            sections_.push_back({u32(section + 12), u32(section + 8), u32(section + 20)});
        }
    }

    // The data of the resource of that type and number, in whichever language; no value when
    // the program has none.
    std::optional<std::string> find(std::uint32_t type, std::uint32_t id) const {
        if (resourceRva_ == 0) {
            return std::nullopt;
        }
        const std::uint32_t root = offsetOf(resourceRva_);
        std::optional<std::uint32_t> entry = entryOf(root, type);
        if (!entry || (*entry & 0x80000000u) == 0) {
            return std::nullopt;
        }
        entry = entryOf(root + (*entry & 0x7fffffffu), id);
        if (!entry || (*entry & 0x80000000u) == 0) {
            return std::nullopt;
        }
        entry = entryOf(root + (*entry & 0x7fffffffu), std::nullopt);
        if (!entry || (*entry & 0x80000000u) != 0) {
            return std::nullopt;
        }
        const std::uint32_t data = root + *entry;
        return image_.substr(offsetOf(u32(data)), u32(data + 4));
    }

  private:
    struct Section {
        std::uint32_t rva, size, offset;
    };

    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }
    unsigned byte(std::size_t at) const {
        if (at >= image_.size()) {
            throw std::runtime_error("past the end of the image");
        }
        return static_cast<unsigned char>(image_[at]);
    }

    std::uint32_t offsetOf(std::uint32_t rva) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva < s.rva + s.size) {
                return rva - s.rva + s.offset;
            }
        }
        throw std::runtime_error("an address outside every section");
    }

    // The entry of a resource directory with the number (the first one for no number).
    std::optional<std::uint32_t> entryOf(std::uint32_t directory,
                                         std::optional<std::uint32_t> id) const {
        const std::uint32_t named = u16(directory + 12);
        const std::uint32_t numbered = u16(directory + 14);
        for (std::uint32_t i = named; i < named + numbered; ++i) {
            const std::uint32_t entry = directory + 16 + i * 8;
            if (!id || u32(entry) == *id) {
                return u32(entry + 4);
            }
        }
        return std::nullopt;
    }

    std::string image_;
    std::uint32_t resourceRva_ = 0;
    std::vector<Section> sections_;
};

// The version information: its fixed part and the texts of its string table.
struct VersionInfo {
    std::uint32_t signature = 0;
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
    std::uint32_t fileType = 0;
    std::string table;  // the name of the string table: language and code page
    std::map<std::string, std::string> strings;
    std::uint32_t translation = 0;
};

class VersionReader {
  public:
    explicit VersionReader(std::string data) : data_(std::move(data)) {}

    VersionInfo read() {
        VersionInfo info;
        node(0, "", info);
        return info;
    }

  private:
    std::uint16_t u16(std::size_t at) const {
        if (at + 1 >= data_.size()) {
            throw std::runtime_error("past the end of the version information");
        }
        return static_cast<std::uint16_t>(static_cast<unsigned char>(data_[at]) |
                                          static_cast<unsigned char>(data_[at + 1]) << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }
    static std::size_t aligned(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

    // UTF-16 text up to its terminating zero, as ASCII; where it ends.
    std::string text(std::size_t at, std::size_t& end) const {
        std::string out;
        for (; u16(at) != 0; at += 2) {
            out += u16(at) < 0x80 ? static_cast<char>(u16(at)) : '?';
        }
        end = at + 2;
        return out;
    }

    // One node: length, value length, type, key, the value, then the children. Returns its end.
    std::size_t node(std::size_t at, const std::string& parent, VersionInfo& info) {
        const std::size_t end = at + u16(at);
        const std::size_t valueLength = u16(at + 2);
        const bool isText = u16(at + 4) == 1;
        std::size_t afterKey = 0;
        const std::string key = text(at + 6, afterKey);
        const std::size_t value = aligned(afterKey);
        if (key == "VS_VERSION_INFO" && valueLength >= 52) {
            info.signature = u32(value);
            info.fileVersionMs = u32(value + 8);
            info.fileVersionLs = u32(value + 12);
            info.productVersionMs = u32(value + 16);
            info.productVersionLs = u32(value + 20);
            info.fileType = u32(value + 36);
        } else if (parent == "StringFileInfo") {
            info.table = key;
        } else if (!parent.empty() && parent == info.table && isText) {
            std::size_t ignored = 0;
            info.strings[key] = valueLength == 0 ? std::string() : text(value, ignored);
        } else if (key == "Translation" && valueLength >= 4) {
            info.translation = u32(value);
        }
        for (std::size_t child = aligned(value + (isText ? valueLength * 2 : valueLength));
             child < end; child = aligned(node(child, key, info))) {
        }
        return end;
    }

    std::string data_;
};

std::uint32_t versionPart(const std::string& version, int index) {
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = version.find('.', at) + 1;
    }
    return static_cast<std::uint32_t>(std::stoul(version.substr(at)));
}

class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        VELKORIN_WINDOWS_ONLY("the resources of velkorin.exe");
        resources_.emplace(readFile(velkorinBinary()));
    }
    std::optional<PeResources> resources_;
};

// Windows 10 and 11, paths beyond MAX_PATH where the system allows them, UTF-8 for the text of
// the system's narrow calls; each in the name space that Windows reads it from.
TEST_F(ProgramResources, TheManifestNamesWindows10And11LongPathsAndUtf8) {
    const std::optional<std::string> manifest = resources_->find(RT_MANIFEST, 1);
    ASSERT_TRUE(manifest.has_value()) << "no manifest";
    for (
        const char* part : {
            R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">)",
            R"(<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">)",
            R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
            R"(<application xmlns="urn:schemas-microsoft-com:asm.v3">)",
            R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
            R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
        }) {
        EXPECT_NE(manifest->find(part), std::string::npos) << part << "\n" << *manifest;
    }
}

TEST_F(ProgramResources, TheVersionInformationNamesTheProgramAndTheProjectsVersion) {
    const std::optional<std::string> data = resources_->find(RT_VERSION, 1);
    ASSERT_TRUE(data.has_value()) << "no version information";
    const VersionInfo info = VersionReader(*data).read();
    const std::string version = VELKORIN_VERSION;
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    const std::uint32_t ms = versionPart(version, 0) << 16 | versionPart(version, 1);
    const std::uint32_t ls = versionPart(version, 2) << 16;
    EXPECT_EQ(info.fileVersionMs, ms);
    EXPECT_EQ(info.fileVersionLs, ls);
    EXPECT_EQ(info.productVersionMs, ms);
    EXPECT_EQ(info.productVersionLs, ls);
    EXPECT_EQ(info.fileType, 1u);  // VFT_APP
    // English (United States) in Unicode, for the table and for the language list.
    EXPECT_EQ(info.table, "040904B0");
    EXPECT_EQ(info.translation, 0x04B00409u);
    EXPECT_EQ(info.strings, (std::map<std::string, std::string>{
                                {"FileDescription", "Console tunnel client and agent"},
                                {"FileVersion", version},
                                {"InternalName", "velkorin"},
                                {"OriginalFilename", "velkorin.exe"},
                                {"ProductName", "velkorin"},
                                {"ProductVersion", version},
                            }));
}

}  // namespace
}  // namespace velkorin::testing
