/*
 * Pins down the delimited list format through tables of text and items. Reading splits on the
 * given delimiter and treats codes 1 to 32 as blanks. It honours double-quoted items with doubled
 * quotes inside, and it stops at a NUL. Writing quotes only the items that need it, and a written
 * list must read back to the same items.
 */
#include "config/delimited_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using murvik::ReadDelimitedText;
using murvik::WriteDelimitedText;
using List = std::vector<std::string>;

TEST(DelimitedList, Reads) {
  struct Case {
    std::string text;
    char delimiter;
    List items;
  };
  // Each row gives the text, the delimiter and the expected items; with a comma delimiter,
  // semicolons stay inside an item.
  const Case cases[] = {
      {"", ';', {}},
      {" \t ", ';', {}},
      {"a;b", ';', {"a", "b"}},
      {" a ; b ", ';', {"a", "b"}},
      {"a b", ';', {"a", "b"}},  // a blank ends an unquoted item
      {"\x01"
       "a\x1f;\x20"
       "b",
       ';',
       {"a", "b"}},            // codes 1..32 are blanks
      {"a;", ';', {"a", ""}},  // a trailing delimiter adds an empty item
      {"a; ", ';', {"a"}},     // ... only as the very last character
      {";", ';', {"", ""}},
      {"a;;b", ';', {"a", "", "b"}},
      {"\"a b\";c", ';', {"a b", "c"}},
      {"\"x;y\"", ';', {"x;y"}},
      {"\"say \"\"hi\"\"\"", ';', {"say \"hi\""}},
      {"\"\"", ';', {""}},
      {"\"a\"b", ';', {"a", "b"}},
      {"\"open;end", ';', {"open;end"}},  // unterminated quote runs to the end
      {"\"ab\"\"", ';', {"ab\""}},        // ... also right after a doubled quote
      {"1,title,,addr", ',', {"1", "title", "", "addr"}},
      {"a;b", ',', {"a;b"}},
      {"组一;组二", ';', {"组一", "组二"}},
      {std::string("a\0b;c", 5), ';', {"a"}},  // a NUL ends the text
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDelimitedText(c.text, c.delimiter), c.items) << "text: " << c.text;
}

TEST(DelimitedList, Writes) {
  struct Case {
    List items;
    std::string text;
  };
  // A lone empty item is written as a quoted pair, because empty text reads back as no items,
  // while two empty items need only the delimiter.
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a;b"},
      {{"", ""}, ";"},
      {{"a", ""}, "a;"},
      {{"a b"}, "\"a b\""},
      {{"x;y", "z"}, "\"x;y\";z"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"组一", "g"}, "组一;g"},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteDelimitedText(c.items, ';'), c.text);
}

TEST(DelimitedList, WrittenListsReadBackWhole) {
  const List lists[] = {
      {},
      {""},
      {"", ""},
      {"a", "", "b"},
      {"", "a"},
      {"a", ""},
      {"my group", "x;y", "\"q\"", " lead", "trail "},
      {"\"", "\"\"", ";", " "},
      {"组 一", "\x01"},
  };
  // Includes items that survive only when quoted: leading or trailing blanks, delimiters, quotes,
  // and code 1, which the reader takes as a blank.
  for (const List& l : lists) EXPECT_EQ(ReadDelimitedText(WriteDelimitedText(l, ';'), ';'), l);
}
