#include "platform/property_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/temporary_folder.hpp"

namespace platform {
// Failures show the document rather than the object's bytes.
void PrintTo(const PropertyList& value, std::ostream* out) {
    *out << formatPropertyList(value);
}
}  // namespace platform

namespace {

using platform::PropertyList;
using namespace std::chrono_literals;

std::string safeName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

const PropertyList::Date march2024 =
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h + 34min + 56s;

// ---- Values survive a write and a read unchanged.

struct RoundTrip {
    const char* name;
    PropertyList value;
};

class PropertyListRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PropertyListRoundTrip, FormatThenParseGivesTheSameValue) {
    const auto parsed = platform::parsePropertyList(platform::formatPropertyList(GetParam().value));
    ASSERT_TRUE(parsed.ok()) << platform::formatPropertyList(GetParam().value);
    EXPECT_EQ(parsed.value(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PropertyListRoundTrip,
    testing::Values(
        RoundTrip{"empty dictionary", PropertyList{}},
        RoundTrip{"plain string", PropertyList{"QX Velmora"}},
        RoundTrip{"empty string", PropertyList{""}},
        RoundTrip{"whitespace only string", PropertyList{"  \t "}},
        RoundTrip{"leading and trailing spaces", PropertyList{" a b "}},
        RoundTrip{"markup characters", PropertyList{"<key>&amp;]]></key>\"'"}},
        RoundTrip{"non ASCII letters", PropertyList{"Zoë’s iPad · ● …"}},
        RoundTrip{"line break and tab", PropertyList{"a\nb\tc"}},
        RoundTrip{"carriage return", PropertyList{"a\r\nb\rc"}},
        RoundTrip{"control characters", PropertyList{"a\x01\x1b[2J"}},
        RoundTrip{"integer zero", PropertyList{0}},
        RoundTrip{"negative integer", PropertyList{-123456}},
        RoundTrip{"largest integer", PropertyList{std::numeric_limits<std::int64_t>::max()}},
        RoundTrip{"smallest integer", PropertyList{std::numeric_limits<std::int64_t>::min()}},
        RoundTrip{"real", PropertyList{0.1}}, RoundTrip{"negative real", PropertyList{-2.5e-300}},
        RoundTrip{"infinity", PropertyList{std::numeric_limits<double>::infinity()}},
        RoundTrip{"negative infinity", PropertyList{-std::numeric_limits<double>::infinity()}},
        RoundTrip{"true", PropertyList{true}}, RoundTrip{"false", PropertyList{false}},
        RoundTrip{"date", PropertyList{march2024}},
        RoundTrip{"data empty", PropertyList{PropertyList::Data{}}},
        RoundTrip{"data one byte", PropertyList{PropertyList::Data{0xff}}},
        RoundTrip{"data two bytes", PropertyList{PropertyList::Data{0x00, 0x80}}},
        RoundTrip{"data three bytes", PropertyList{PropertyList::Data{1, 2, 3}}},
        RoundTrip{"data four bytes", PropertyList{PropertyList::Data{0xfb, 0xff, 0xbf, 0x00}}},
        RoundTrip{"empty array", PropertyList{PropertyList::Array{}}},
        RoundTrip{"nested",
                  PropertyList{PropertyList::Dictionary{
                      {"Label", "com.brisvane.velmora"},
                      {"ProgramArguments",
                       PropertyList::Array{"/Applications/Velmora.app/Contents/MacOS/"
                                           "Brisvane Velmora"}},
                      {"RunAtLoad", true},
                      {"sourceID", -1908153829},
                      {"inner",
                       PropertyList::Dictionary{{"list", PropertyList::Array{1, 2.5, "x"}}}},
                  }}}),
    [](const auto& param_info) { return safeName(param_info.param.name); });

TEST(PropertyList, NotANumberSurvivesARoundTrip) {
    const auto parsed = platform::parsePropertyList(
        platform::formatPropertyList(PropertyList{std::numeric_limits<double>::quiet_NaN()}));
    ASSERT_TRUE(parsed.ok());
    ASSERT_NE(parsed.value().real(), nullptr);
    EXPECT_TRUE(std::isnan(*parsed.value().real()));
}

// ---- What a written file looks like.

TEST(PropertyList, FormatsAnXmlPropertyListDocument) {
    const PropertyList agent{PropertyList::Dictionary{
        {"Label", "com.brisvane.velmora"},
        {"ProgramArguments", PropertyList::Array{"/Applications/V é.app/Contents/MacOS/B V"}},
        {"RunAtLoad", true},
        {"LimitLoadToSessionType", "Aqua"},
        {"Empty", ""},
    }};
    EXPECT_EQ(platform::formatPropertyList(agent),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "\t<dict>\n"
              "\t\t<key>Label</key>\n"
              "\t\t<string>com.brisvane.velmora</string>\n"
              "\t\t<key>ProgramArguments</key>\n"
              "\t\t<array>\n"
              "\t\t\t<string>/Applications/V é.app/Contents/MacOS/B V</string>\n"
              "\t\t</array>\n"
              "\t\t<key>RunAtLoad</key>\n"
              "\t\t<true />\n"
              "\t\t<key>LimitLoadToSessionType</key>\n"
              "\t\t<string>Aqua</string>\n"
              "\t\t<key>Empty</key>\n"
              "\t\t<string></string>\n"
              "\t</dict>\n"
              "</plist>\n");
}

// ---- Reading documents written by others.

struct Readable {
    const char* name;
    std::string xml;
    PropertyList expected;
};

class PropertyListParse : public testing::TestWithParam<Readable> {};

TEST_P(PropertyListParse, ReadsTheValue) {
    const auto parsed = platform::parsePropertyList(GetParam().xml);
    ASSERT_TRUE(parsed.ok()) << parsed.fail().reason;
    EXPECT_EQ(parsed.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PropertyListParse,
    testing::Values(
        Readable{"apple layout with tabs",
                 document("\n<dict>\n\t<key>sourceID</key>\n\t<integer>42</integer>\n"
                          "\t<key>destinationID</key>\n\t<integer>-7</integer>\n</dict>\n"),
                 PropertyList{PropertyList::Dictionary{{"sourceID", 42}, {"destinationID", -7}}}},
        Readable{"no declaration or doctype", "<plist><string>x</string></plist>",
                 PropertyList{"x"}},
        Readable{"self closing empty string", document("<string/>"), PropertyList{""}},
        Readable{"number with surrounding spaces", document("<integer> +12\n</integer>"),
                 PropertyList{12}},
        Readable{"real in exponent form", document("<real>1.5E3</real>"), PropertyList{1500.0}},
        Readable{"real written as integer", document("<real>3</real>"), PropertyList{3.0}},
        Readable{"entities and character references",
                 document("<string>&lt;a&gt; &amp; &#x25CF;&#9675;</string>"),
                 PropertyList{"<a> & ●○"}},
        Readable{"cdata and comments inside a string",
                 document("<string>a<!-- note --><![CDATA[<b>]]>c</string>"),
                 PropertyList{"a<b>c"}},
        Readable{"comments between entries",
                 document("<dict><!-- c --><key>k</key><!-- c --><true/></dict>"),
                 PropertyList{PropertyList::Dictionary{{"k", true}}}},
        Readable{"repeated key keeps the last value",
                 document("<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer>"
                          "</dict>"),
                 PropertyList{PropertyList::Dictionary{{"k", 2}}}},
        Readable{"data with line breaks", document("<data>\n\tAQID\n\tBA==\n</data>"),
                 PropertyList{PropertyList::Data{1, 2, 3, 4}}},
        Readable{"data without padding", document("<data>AQI</data>"),
                 PropertyList{PropertyList::Data{1, 2}}},
        Readable{"date", document("<date>2024-03-01T12:34:56Z</date>"), PropertyList{march2024}},
        Readable{"utf-8 byte order mark", "\xef\xbb\xbf" + document("<string>é</string>"),
                 PropertyList{"é"}}),
    [](const auto& param_info) { return safeName(param_info.param.name); });

// ---- Anything else is malformed, never a crash or a partial value.

struct Unreadable {
    const char* name;
    std::string xml;
};

class PropertyListMalformed : public testing::TestWithParam<Unreadable> {};

TEST_P(PropertyListMalformed, IsRefused) {
    const auto parsed = platform::parsePropertyList(GetParam().xml);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.fail().reason, "malformed");
}

std::string deeplyNested(int depth) {
    std::string body;
    for (int i = 0; i < depth; ++i)
        body += "<array>";
    for (int i = 0; i < depth; ++i)
        body += "</array>";
    return document(body);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PropertyListMalformed,
    testing::Values(
        Unreadable{"empty", ""}, Unreadable{"not xml", "Label=com.brisvane.velmora"},
        Unreadable{"truncated", document("<dict><key>a</key><string>b</string>").substr(0, 150)},
        Unreadable{"unclosed element", "<plist><dict><key>a</key><true/></plist>"},
        Unreadable{"other root", "<dict><key>a</key><true/></dict>"},
        Unreadable{"plist without a value", document("")},
        Unreadable{"plist with two values", document("<true/><false/>")},
        Unreadable{"stray text beside the value", document("text<true/>")},
        Unreadable{"key without value", document("<dict><key>a</key></dict>")},
        Unreadable{"value without key", document("<dict><string>a</string></dict>")},
        Unreadable{"two keys in a row", document("<dict><key>a</key><key>b</key><true/></dict>")},
        Unreadable{"element inside a key", document("<dict><key><b/></key><true/></dict>")},
        Unreadable{"element inside a string", document("<string>a<b/>c</string>")},
        Unreadable{"unknown element", document("<set/>")},
        Unreadable{"unknown element in array", document("<array><string/><uid>1</uid></array>")},
        Unreadable{"integer with letters", document("<integer>12a</integer>")},
        Unreadable{"empty integer", document("<integer></integer>")},
        Unreadable{"integer beyond 64 bits", document("<integer>9223372036854775808</integer>")},
        Unreadable{"fraction as integer", document("<integer>1.5</integer>")},
        Unreadable{"real with letters", document("<real>1.5x</real>")},
        Unreadable{"date without zone", document("<date>2024-03-01T12:34:56</date>")},
        Unreadable{"impossible date", document("<date>2023-02-29T00:00:00Z</date>")},
        Unreadable{"impossible time", document("<date>2024-03-01T24:00:00Z</date>")},
        Unreadable{"data outside base64", document("<data>AQ*D</data>")},
        Unreadable{"data after padding", document("<data>AQ==AQ==</data>")},
        Unreadable{"data with a lone sextet", document("<data>A</data>")},
        Unreadable{"nesting too deep", deeplyNested(200)}),
    [](const auto& param_info) { return safeName(param_info.param.name); });

TEST(PropertyList, ModerateNestingIsFine) {
    EXPECT_TRUE(platform::parsePropertyList(deeplyNested(32)).ok());
}

TEST(PropertyList, FindLooksUpDictionaryKeysOnly) {
    const PropertyList dictionary{PropertyList::Dictionary{{"a", 1}}};
    ASSERT_NE(dictionary.find("a"), nullptr);
    EXPECT_EQ(*dictionary.find("a")->integer(), 1);
    EXPECT_EQ(dictionary.find("b"), nullptr);
    EXPECT_EQ(PropertyList{"a"}.find("a"), nullptr);
}

TEST(PropertyList, SetReplacesInPlaceAndAppendsNewKeys) {
    PropertyList dictionary{PropertyList::Dictionary{{"a", 1}, {"b", 2}}};
    dictionary.set("a", "one");
    dictionary.set("c", 3);
    EXPECT_EQ(dictionary,
              (PropertyList{PropertyList::Dictionary{{"a", "one"}, {"b", 2}, {"c", 3}}}));
    PropertyList notADictionary{"x"};
    notADictionary.set("k", true);
    EXPECT_EQ(notADictionary, (PropertyList{PropertyList::Dictionary{{"k", true}}}));
}

// ---- Files.

class PropertyListFile : public testing::Test {
  protected:
    testing_support::TemporaryFolder folder;
    const PropertyList ids{PropertyList::Dictionary{{"sourceID", 1}, {"destinationID", 2}}};
};

TEST_F(PropertyListFile, WrittenFileReadsBack) {
    const std::string path = folder / "Velmora défauts.plist";
    ASSERT_TRUE(platform::writePropertyList(path, ids).ok());
    const auto read = platform::readPropertyList(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), ids);
}

TEST_F(PropertyListFile, MissingFileSaysSo) {
    const auto read = platform::readPropertyList(folder / "none.plist");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(
        read.fail(),
        (platform::Fail{"missing", std::make_error_code(std::errc::no_such_file_or_directory)}));
    folder.write("file", "");
    const auto underAFile = platform::readPropertyList(folder / "file/x.plist");
    ASSERT_FALSE(underAFile.ok());
    EXPECT_EQ(underAFile.fail().reason, "missing");
    EXPECT_EQ(underAFile.fail().error, std::errc::not_a_directory);
}

TEST_F(PropertyListFile, FolderOrHugeFileIsUnreadable) {
    std::filesystem::create_directory(folder / "dir.plist");
    EXPECT_EQ(platform::readPropertyList(folder / "dir.plist").fail().reason, "unreadable");
    folder.write("huge.plist", std::string(5 * 1024 * 1024, ' '));
    EXPECT_EQ(platform::readPropertyList(folder / "huge.plist").fail().reason, "unreadable");
}

TEST_F(PropertyListFile, MalformedFileSaysSo) {
    folder.write("bad.plist", "<plist><dict><key>a</key>");
    EXPECT_EQ(platform::readPropertyList(folder / "bad.plist").fail().reason, "malformed");
}

TEST_F(PropertyListFile, WriteReplacesTheOldFileAndLeavesNothingBeside) {
    folder.write("a.plist", "old contents that are longer than the new document will be...\n");
    ::chmod((folder / "a.plist").c_str(), 0600);
    ASSERT_TRUE(platform::writePropertyList(folder / "a.plist", ids).ok());
    EXPECT_EQ(folder.read("a.plist"), platform::formatPropertyList(ids));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "a.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the old file's permissions are kept";
}

TEST_F(PropertyListFile, NewFileIsReadableByOthers) {
    ASSERT_TRUE(platform::writePropertyList(folder / "n.plist", ids).ok());
    struct stat info {};
    ASSERT_EQ(::stat((folder / "n.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(PropertyListFile, WriteIntoAMissingFolderFailsWithAReadableReason) {
    const std::string path = folder / "no such folder/a.plist";
    const auto written = platform::writePropertyList(path, ids);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.fail().reason, path);
    EXPECT_EQ(written.fail().error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::failureText(written.fail()), "No such file or directory: " + path);
}

TEST_F(PropertyListFile, FailedWriteLeavesTheTargetUntouched) {
    // A folder where the file should be: the rename fails after the data was written beside it.
    std::filesystem::create_directories(folder / "target.plist/inside");
    const auto written = platform::writePropertyList(folder / "target.plist", ids);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.fail().error, std::errc::is_a_directory);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "target.plist/inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file is removed";
}

}  // namespace
