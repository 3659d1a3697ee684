// The property-list layer: parsing both encodings, lookups, lossless 32-bit reads, building.
#include "property_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::PropertyList;

PropertyList ParseText(const std::string& text) {
  return platform::ParsePropertyList(text.data(), text.size());
}

std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

TEST(PropertyList, ReadsNumbersAsInt32OnlyWithoutLoss) {
  const struct {
    const char* element;
    bool ok;
    int32_t value;
  } cases[] = {
      {"<integer>201</integer>", true, 201},
      {"<integer>0</integer>", true, 0},
      {"<integer>-5</integer>", true, -5},
      {"<integer>2147483647</integer>", true, 2147483647},
      {"<integer>-2147483648</integer>", true, -2147483647 - 1},
      {"<integer>2147483648</integer>", false, 0},
      {"<integer>-2147483649</integer>", false, 0},
      {"<integer>4294967297</integer>", false, 0},
      // Stored with the bits of -1: must not read as -1.
      {"<integer>18446744073709551615</integer>", false, 0},
      {"<real>3.0</real>", true, 3},
      {"<real>3.5</real>", false, 0},
      {"<real>1e12</real>", false, 0},
      {"<string>201</string>", false, 0},
      {"<true/>", false, 0},
      {"<dict/>", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const PropertyList list = ParseText(Document(std::string("<array>") + c.element + "</array>"));
    ASSERT_TRUE(list);
    int32_t value = 12345;
    EXPECT_EQ(platform::GetInt32(platform::ArrayGet(list.get(), 0), &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  int32_t value = 0;
  EXPECT_FALSE(platform::GetInt32(nullptr, &value));
}

TEST(PropertyList, BuildsWritesAndParsesBackInBothEncodings) {
  PropertyList root = platform::NewDictionary();
  PropertyList aliases = platform::NewArray();
  for (int64_t alias : {201, -7}) {
    ASSERT_TRUE(platform::ArrayAppend(aliases.get(), platform::NewInteger(alias)));
  }
  ASSERT_TRUE(platform::DictSet(root.get(), "torvins.qlx.TrayAlias", std::move(aliases)));
  ASSERT_TRUE(platform::DictSet(root.get(), "name", platform::NewString("Roll 1 & <2>")));
  ASSERT_TRUE(platform::DictSet(root.get(), "duplex", platform::NewBool(true)));
  EXPECT_FALSE(platform::DictSet(nullptr, "x", platform::NewString("y")));
  EXPECT_FALSE(platform::ArrayAppend(root.get(), platform::NewString("y")));

  std::string xml;
  ASSERT_TRUE(platform::WritePropertyListXml(root.get(), &xml));
  char* binary = nullptr;
  uint32_t binary_length = 0;
  plist_to_bin(root.get(), &binary, &binary_length);
  const std::string binary_text(binary, binary_length);
  std::free(binary);

  for (const std::string& bytes : {xml, binary_text}) {
    const PropertyList list = ParseText(bytes);
    ASSERT_TRUE(platform::IsDictionary(list.get()));
    const plist_t array = platform::DictGet(list.get(), "torvins.qlx.TrayAlias");
    ASSERT_EQ(platform::ArraySize(array), 2u);
    int32_t alias = 0;
    EXPECT_TRUE(platform::GetInt32(platform::ArrayGet(array, 1), &alias));
    EXPECT_EQ(alias, -7);
    EXPECT_EQ(platform::ArrayGet(array, 2), nullptr);
    std::string name;
    EXPECT_TRUE(platform::GetString(platform::DictGet(list.get(), "name"), &name));
    EXPECT_EQ(name, "Roll 1 & <2>");
    bool duplex = false;
    EXPECT_TRUE(platform::GetBool(platform::DictGet(list.get(), "duplex"), &duplex));
    EXPECT_TRUE(duplex);
    EXPECT_EQ(platform::DictGet(list.get(), "absent"), nullptr);
    EXPECT_EQ(platform::DictGet(array, "name"), nullptr);
  }
}

TEST(PropertyList, RefusesBytesThatAreNoPropertyList) {
  for (const std::string& bytes :
       {std::string(), std::string("not a property list"), std::string("bplist00\x01\x02\x03", 11),
        Document("<dict><key>a</key>")}) {
    EXPECT_FALSE(ParseText(bytes)) << bytes;
  }
}

}  // namespace
