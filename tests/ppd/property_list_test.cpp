// SPDX-License-Identifier: Apache-2.0
// The property-list layer: parsing both encodings, lookups, lossless 32-bit reads, building.
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using morv::platform::PropertyList;

// Builds property lists as XML text, as raw bytes and through the platform functions, then checks
// what parsing and lookups give back. ParseText sends each input through ParsePropertyList, where
// an empty PropertyList means the input was refused. The first tests read single values and make a
// round trip through both encodings. The later ones put together deep, cyclic or heavily shared
// lists with the small builders below and check that PropertyListWithinLimits and
// ParsePropertyList give the same verdict.
PropertyList ParseText(const std::string& text) {
  return morv::platform::ParsePropertyList(text.data(), text.size());
}

// body goes in unescaped, so a test can pass markup that is broken on purpose.
std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

TEST(PropertyList, ReadsNumbersAsInt32OnlyWithoutLoss) {
  // The refused integers sit just outside the 32-bit range or would look valid once cut to 32
  // bits: 4294967297 is 2^32 + 1 and would become 1. A real is accepted only when it is a whole
  // number in range, and strings, booleans and containers are not converted.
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
    // 12345 is none of the expected values, so a read that reports success without storing
    // anything is caught.
    int32_t value = 12345;
    EXPECT_EQ(morv::platform::GetInt32(morv::platform::ArrayGet(list.get(), 0), &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  int32_t value = 0;
  // A null node is refused, so the result of a lookup that found nothing can be passed straight
  // in.
  EXPECT_FALSE(morv::platform::GetInt32(nullptr, &value));
}

TEST(PropertyList, BuildsWritesAndParsesBackInBothEncodings) {
  PropertyList root = morv::platform::NewDictionary();
  PropertyList aliases = morv::platform::NewArray();
  for (int64_t alias : {201, -7}) {
    ASSERT_EQ(morv::platform::ArrayAppend(aliases.get(), morv::platform::NewInteger(alias)), 0);
  }
  // The array is filled before it is moved into the dictionary; aliases must not be used after
  // this.
  ASSERT_EQ(morv::platform::DictSet(root.get(), "torvins.qlx.TrayAlias", std::move(aliases)), 0);
  // The ampersand and angle brackets must be escaped in the XML and come back unchanged.
  ASSERT_EQ(morv::platform::DictSet(root.get(), "name", morv::platform::NewString("Roll 1 & <2>")),
            0);
  ASSERT_EQ(morv::platform::DictSet(root.get(), "duplex", morv::platform::NewBool(true)), 0);
  EXPECT_EQ(morv::platform::DictSet(nullptr, "x", morv::platform::NewString("y")), -EINVAL);
  // The explicit length keeps the NUL inside the key; built from the literal alone, the view would
  // end after the a. Such a key must be refused, not shortened.
  EXPECT_EQ(morv::platform::DictSet(root.get(), std::string_view("a\0b", 3),
                                    morv::platform::NewString("y")),
            -EINVAL);
  EXPECT_EQ(morv::platform::ArrayAppend(root.get(), morv::platform::NewString("y")), -EINVAL);

  std::string xml;
  EXPECT_EQ(morv::platform::WritePropertyListXml(nullptr, &xml), -EINVAL);
  ASSERT_EQ(morv::platform::WritePropertyListXml(root.get(), &xml), 0);
  char* binary = nullptr;
  uint32_t binary_length = 0;
  // plist_to_bin allocates the buffer, so it is copied and then freed here. The copy needs the
  // length because binary lists contain NUL bytes.
  plist_to_bin(root.get(), &binary, &binary_length);
  const std::string binary_text(binary, binary_length);
  std::free(binary);

  for (const std::string& bytes : {xml, binary_text}) {
    const PropertyList list = ParseText(bytes);
    ASSERT_TRUE(morv::platform::IsDictionary(list.get()));
    const plist_t array = morv::platform::DictGet(list.get(), "torvins.qlx.TrayAlias");
    ASSERT_EQ(morv::platform::ArraySize(array), 2u);
    int32_t alias = 0;
    EXPECT_TRUE(morv::platform::GetInt32(morv::platform::ArrayGet(array, 1), &alias));
    EXPECT_EQ(alias, -7);
    // Index 2 is one past the last alias: a missing element gives null, as do an absent key and a
    // key lookup on an array below.
    EXPECT_EQ(morv::platform::ArrayGet(array, 2), nullptr);
    std::string name;
    EXPECT_TRUE(morv::platform::GetString(morv::platform::DictGet(list.get(), "name"), &name));
    EXPECT_EQ(name, "Roll 1 & <2>");
    bool duplex = false;
    EXPECT_TRUE(morv::platform::GetBool(morv::platform::DictGet(list.get(), "duplex"), &duplex));
    EXPECT_TRUE(duplex);
    EXPECT_EQ(morv::platform::DictGet(list.get(), "absent"), nullptr);
    EXPECT_EQ(morv::platform::DictGet(array, "name"), nullptr);
  }
}

TEST(PropertyList, RefusesBytesThatAreNoPropertyList) {
  for (const std::string& bytes :
       {std::string(), std::string("not a property list"), std::string("bplist00\x01\x02\x03", 11),
        Document("<dict><key>a</key>")}) {
    EXPECT_FALSE(ParseText(bytes)) << bytes;
  }
}

// ---- nesting limits, checked before libplist parses ------------------------------------------

constexpr size_t kLimit = morv::platform::kMaxPropertyListDepth;

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Only the arrays count as depth: kLimit of them around the true element must still pass.
std::string NestedArrays(size_t depth) {
  return Document(Repeat("<array>", depth) + "<true/>" + Repeat("</array>", depth));
}

// Fills the string from its last byte backwards, taking the low eight bits each time: 201 in 4
// bytes becomes 00 00 00 c9. Testing i before the decrement lets the loop reach index 0 and makes
// size 0 harmless.
std::string BigEndian(uint64_t value, size_t size) {
  std::string out(size, '\0');
  for (size_t i = size; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xff);
  return out;
}

// Binary lists built by hand: object 0 is the root; references and offsets take 4 bytes.
std::string True() {
  return "\x09";
}
// The first byte holds the type in its high half and the count in its low half, so Array({1}) is
// a1 00 00 00 01. A low half of 15 means that the count follows as an integer object of its own,
// here 0x12 and four bytes.
std::string Container(char type, const std::vector<uint64_t>& refs) {
  std::string out;
  if (refs.size() < 15) {
    out += static_cast<char>(type << 4 | static_cast<char>(refs.size()));
  } else {
    out += static_cast<char>(type << 4 | 0x0f);
    out += "\x12" + BigEndian(refs.size(), 4);
  }
  for (uint64_t ref : refs) out += BigEndian(ref, 4);
  return out;
}
std::string Array(const std::vector<uint64_t>& refs) {
  return Container(0xA, refs);
}
// Lays out the magic, the objects, the offset table and a 32-byte trailer. An object's place in
// the vector is the number that references use, and the first one starts at offset 8, right after
// the magic. The trailer gives the sizes of offsets and references (4 and 4), the object count,
// the root's number 0 and the table's position, so the table must be placed before the trailer can
// be written.
std::string Binary(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) out += BigEndian(offset, 4);
  out += std::string(6, '\0') + "\x04\x04" + BigEndian(objects.size(), 8) + BigEndian(0, 8) +
         BigEndian(table, 8);
  return out;
}
// Arrays 0 .. depth-1, each holding the next, the last one holding `true`.
std::string BinaryChain(size_t depth) {
  // BinaryChain(2) gives object 0 holding 1, object 1 holding 2, and object 2 as the true value.
  std::vector<std::string> objects;
  for (size_t i = 0; i < depth; ++i) objects.push_back(Array({i + 1}));
  objects.push_back(True());
  return Binary(objects);
}

TEST(PropertyList, NestingBeyondTheLimitIsRefusedBeforeParsing) {
  const struct {
    const char* name;
    std::string bytes;
    bool within;
  } cases[] = {
      {"XML at the limit", NestedArrays(kLimit), true},
      {"XML one deeper", NestedArrays(kLimit + 1), false},
      // 4.5 MB: libplist parses it, then overflows the stack freeing it.
      {"XML 300,000 deep", NestedArrays(300000), false},
      {"XML many empty containers side by side",
       Document("<array>" + Repeat("<array/><dict/>", 1000) + "</array>"), true},
      // Closing tags libplist never sees must not count.
      {"closings inside comments",
       Document(Repeat("<array><!-- </array> -->", kLimit + 1) + Repeat("</array>", kLimit + 1)),
       false},
      {"closings inside CDATA",
       Document(Repeat("<array><string><![CDATA[</array>]]></string>", kLimit + 1)), false},
      // Where libplist could end a tag elsewhere, the document is refused.
      {"quoted > in a tag", Document("<array x=\">\"></array>"), false},
      {"internal DTD subset",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [ <!ENTITY e \"x\"> ]><plist><true/></plist>",
       false},
      {"binary at the limit", BinaryChain(kLimit), true},
      {"binary one deeper", BinaryChain(kLimit + 1), false},
      {"binary 300,000 deep", BinaryChain(300000), false},
      {"binary cycle", Binary({Array({1}), Array({0})}), false},
      {"binary reference out of range", Binary({Array({5}), True()}), false},
      // Each reference becomes a node of its own: 2^40 nodes from 41 objects.
      {"binary exponential sharing",
       [] {
         std::vector<std::string> objects;
         // Each array names the next one twice, so the number of paths doubles at each step while
         // the nesting is only 40 arrays deep.
         for (uint64_t i = 0; i < 40; ++i) objects.push_back(Array({i + 1, i + 1}));
         objects.push_back(True());
         return Binary(objects);
       }(),
       false},
      // An object first met near the root is still too deep where it is met again.
      {"binary shared object met again deeper",
       [] {
         // 0: [101, 1]; 1..100 lead to 101; 101..299 are 199 arrays, each holding the next.
         std::vector<std::string> objects = {Array({101, 1})};
         // The short way to the value passes 1 + 199 = 200 arrays, the long one 1 + 100 + 199 =
         // 300. The case tests the second meeting only while the limit lies between the two: a
         // check that visits each object once would see just the 200.
         for (uint64_t i = 1; i < 100; ++i) objects.push_back(Array({i + 1}));
         objects.push_back(Array({101}));
         for (uint64_t i = 101; i < 300; ++i) objects.push_back(Array({i + 1}));
         objects.push_back(True());
         return Binary(objects);
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(morv::platform::PropertyListWithinLimits(c.bytes.data(), c.bytes.size()), c.within);
    // Parsing must give the same answer as the limit check. A new case marked as within the limits
    // must therefore also be a valid property list.
    EXPECT_EQ(static_cast<bool>(ParseText(c.bytes)), c.within);
  }
}

TEST(PropertyList, SharedBinaryObjectsWithinTheLimitsParse) {
  // The writer shares equal values: one integer referred to three times.
  const std::string bytes = Binary({Array({1, 1, 1}), "\x10\xc9"});
  // The second object is a one-byte integer, 0xc9 = 201. Sharing alone is no reason to refuse: the
  // three references become three elements.
  ASSERT_TRUE(morv::platform::PropertyListWithinLimits(bytes.data(), bytes.size()));
  const PropertyList list = ParseText(bytes);
  ASSERT_EQ(morv::platform::ArraySize(list.get()), 3u);
  int32_t value = 0;
  EXPECT_TRUE(morv::platform::GetInt32(morv::platform::ArrayGet(list.get(), 2), &value));
  EXPECT_EQ(value, 201);
}

}  // namespace
