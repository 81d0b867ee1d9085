#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/property_list.hpp"
#include "support/temporary_folder.hpp"

namespace {

using platform::PropertyList;
using namespace std::chrono_literals;

// Written by Python's plistlib, an implementation of its own:
// {sourceID: 42, destinationID: -7, max: 2^63-1, name: "Zoë’s iPad" (UTF-16 in the file),
//  flag: true, ratio: 2.5, when: 2024-03-01T12:34:56Z, bytes: <01020304>,
//  list: ["a", false, []]}
const std::string defaultsFromAnotherWriter(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd9\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e"
    "\x0f"
    "\x10\x11\x12\x58\x73\x6f\x75\x72\x63\x65\x49\x44\x5d\x64\x65\x73\x74\x69\x6e\x61\x74\x69\x6f"
    "\x6e"
    "\x49\x44\x53\x6d\x61\x78\x54\x6e\x61\x6d\x65\x54\x66\x6c\x61\x67\x55\x72\x61\x74\x69\x6f\x54"
    "\x77"
    "\x68\x65\x6e\x55\x62\x79\x74\x65\x73\x54\x6c\x69\x73\x74\x10\x2a\x13\xff\xff\xff\xff\xff\xff"
    "\xff"
    "\xf9\x13\x7f\xff\xff\xff\xff\xff\xff\xff\x6a\x00\x5a\x00\x6f\x00\xeb\x20\x19\x00\x73\x00\x20"
    "\x00"
    "\x69\x00\x50\x00\x61\x00\x64\x09\x23\x40\x04\x00\x00\x00\x00\x00\x00\x33\x41\xc5\xc9\x01\x78"
    "\x00"
    "\x00\x00\x44\x01\x02\x03\x04\xa3\x13\x14\x15\x51\x61\x08\xa0\x08\x1b\x24\x32\x36\x3b\x40\x46"
    "\x4b"
    "\x51\x56\x58\x61\x6a\x7f\x80\x89\x92\x97\x9b\x9d\x9e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00"
    "\x00"
    "\x00\x00\x00\x00\x16\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x9f",
    213);

const PropertyList expectedDefaults{PropertyList::Dictionary{
    {"sourceID", 42},
    {"destinationID", -7},
    {"max", std::numeric_limits<std::int64_t>::max()},
    {"name", "Zoë’s iPad"},
    {"flag", true},
    {"ratio", 2.5},
    {"when",
     PropertyList{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h + 34min + 56s}},
    {"bytes", PropertyList::Data{1, 2, 3, 4}},
    {"list", PropertyList::Array{"a", false, PropertyList::Array{}}},
}};

// `depth` arrays, each holding the next; the innermost is empty. One-byte offsets and
// references, so at most 127 levels.
std::string nestedArrays(int depth) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (int i = 0; i < depth; ++i) {
        offsets += static_cast<char>(bytes.size());
        if (i + 1 < depth) {
            bytes += '\xa1';
            bytes += static_cast<char>(i + 1);
        } else {
            bytes += '\xa0';
        }
    }
    const auto tableAt = bytes.size();
    bytes += offsets;
    std::string trailer(32, '\0');
    trailer[6] = 1;                            // offset size
    trailer[7] = 1;                            // reference size
    trailer[15] = static_cast<char>(depth);    // object count
    trailer[23] = 0;                           // top object
    trailer[31] = static_cast<char>(tableAt);  // offset table
    return bytes + trailer;
}

TEST(BinaryPropertyList, ReadsEveryKindOfValueInOrder) {
    const auto parsed = platform::parsePropertyList(defaultsFromAnotherWriter);
    ASSERT_TRUE(parsed.ok()) << parsed.fail().reason;
    EXPECT_EQ(parsed.value(), expectedDefaults);
}

TEST(BinaryPropertyList, ReadsFromAFileAndWritesBackAsXml) {
    testing_support::TemporaryFolder folder;
    folder.write("defaults.plist", defaultsFromAnotherWriter);
    auto read = platform::readPropertyList(folder / "defaults.plist");
    ASSERT_TRUE(read.ok()) << read.fail().reason;
    auto values = std::move(read).value();
    values.set("sourceID", 43);
    ASSERT_TRUE(platform::writePropertyList(folder / "defaults.plist", values).ok());
    EXPECT_EQ(folder.read("defaults.plist").rfind("<?xml", 0), 0u);
    const auto again = platform::readPropertyList(folder / "defaults.plist");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), values);
}

TEST(BinaryPropertyList, ModerateNestingIsFine) {
    EXPECT_TRUE(platform::parsePropertyList(nestedArrays(32)).ok());
}

struct Unreadable {
    const char* name;
    std::string bytes;
};

class BinaryPropertyListMalformed : public testing::TestWithParam<Unreadable> {};

TEST_P(BinaryPropertyListMalformed, IsRefused) {
    const auto parsed = platform::parsePropertyList(GetParam().bytes);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.fail().reason, "malformed");
}

INSTANTIATE_TEST_SUITE_P(
    Files, BinaryPropertyListMalformed,
    testing::Values(
        Unreadable{"magic only", "bplist00"},
        Unreadable{"truncated", defaultsFromAnotherWriter.substr(0, 150)},
        Unreadable{"trailer cut", defaultsFromAnotherWriter.substr(0, 200)},
        Unreadable{"offset table past the end", defaultsFromAnotherWriter.substr(0, 212) + "\xff"},
        // {k: UID(1)}: keyed-archiver references have no XML form.
        Unreadable{"uid", std::string("\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x51\x6b\x80\x01"
                                      "\x08\x0b\x0d\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00"
                                      "\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                      "\x00\x00\x00\x00\x00\x00\x0f",
                                      50)},
        Unreadable{"nesting too deep", nestedArrays(100)}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (c == ' ')
                c = '_';
        }
        return name;
    });

}  // namespace
