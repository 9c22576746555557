// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/placeholders.h"

#include <gtest/gtest.h>

namespace brenvik::catalog {
namespace {

// Covers expanding {A.B} placeholders in text from a table of names and values. CheckPlaceholders
// takes only the text, so it can judge form alone, while ExpandPlaceholders also needs the table
// and can fail on a well-formed name. The first test runs both calls on good texts, and the second
// separates malformed texts from unknown names.
TEST(PlaceholdersTest, ExpandsNamedTexts) {
  const PlaceholderTable table{
      {"AddressableInfo.BaseUrl", "http://127.0.0.1:8765/Kestrel"},
      {"Content.Root", "/data/content"},
      {"A.B.C", "abc"},
      {"Odd.Value", "{Content.Root}"},
      {"Empty.Value", ""},
  };
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"{AddressableInfo.BaseUrl}/catalog_Kestrel.hash",
       "http://127.0.0.1:8765/Kestrel/catalog_Kestrel.hash"},
      {"no placeholder", "no placeholder"},
      {"", ""},
      {"{Content.Root}/{AddressableInfo.BaseUrl}", "/data/content/http://127.0.0.1:8765/Kestrel"},
      {"{A.B.C}", "abc"},
      // Values are not expanded again.
      {"{Odd.Value}", "{Content.Root}"},
      {"x{Empty.Value}y", "xy"},
      {"a lone } stays", "a lone } stays"},
      // Nothing added or removed around the value.
      {"{AddressableInfo.BaseUrl}//x", "http://127.0.0.1:8765/Kestrel//x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(CheckPlaceholders(c.text).ok());
    auto expanded = ExpandPlaceholders(c.text, table);
    ASSERT_TRUE(expanded.ok()) << expanded.status().ToString();
    EXPECT_EQ(expanded.value(), c.expanded);
  }
}

TEST(PlaceholdersTest, RefusesMalformedAndUnknownPlaceholders) {
  const PlaceholderTable table{{"AddressableInfo.BaseUrl", "http://base"}};
  // Each text breaks the form in some way: an unclosed brace, a name without a dot, an empty part,
  // or a character such as "-", a blank or a leading digit.
  for (const char* text :
       {"{AddressableInfo.BaseUrl", "{}", "{AddressableInfo}", "{A.}", "{.B}", "{A..B}", "{A.B-C}",
        "{ A.B}", "{1A.B}", "x{", "{AddressableInfo.BaseUrl}{"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(CheckPlaceholders(text).IsMalformed());
    EXPECT_TRUE(ExpandPlaceholders(text, table).status().IsMalformed());
  }
  // The form is right but "baseUrl" differs from "BaseUrl" in case, so this is not found rather
  // than malformed, and the message quotes the placeholder with its braces.
  auto unknown = ExpandPlaceholders("{AddressableInfo.baseUrl}/x", table);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.status().IsNotFound());
  EXPECT_NE(unknown.status().message().find("{AddressableInfo.baseUrl}"), std::string::npos);
  EXPECT_TRUE(HasPlaceholders("{A.B}"));
  EXPECT_FALSE(HasPlaceholders("http://x/y"));
}

}  // namespace
}  // namespace brenvik::catalog
