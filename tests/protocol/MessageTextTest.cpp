#include <gtest/gtest.h>

#include "protocol/MessageText.h"

namespace corvane {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows KeysAndValues(const std::vector<ElementRow>& rows) {
  Rows pairs;
  for (const ElementRow& row : rows) {
    EXPECT_TRUE(row.required_flag.empty() && row.elem_length.empty() && row.name_re.empty());
    pairs.emplace_back(row.key, row.value);
  }
  return pairs;
}

std::vector<ElementRow> ToRows(const Rows& pairs) {
  std::vector<ElementRow> rows;
  for (const auto& [key, value] : pairs) rows.push_back({key, value, "Y", "4", "NAME"});
  return rows;
}

TEST(MessageText, ReadsRequestsAndResponses) {
  const struct {
    std::string text;
    MessageForm form;
    std::optional<std::string> requestType;
    Rows rows;
  } cases[] = {
      {"RATE|A|1|B|2|", MessageForm::Request, "RATE", {{"A", "1"}, {"B", "2"}}},
      {"RATE|A||B|2|", MessageForm::Request, "RATE", {{"A", ""}, {"B", "2"}}},
      {"RATE||X|", MessageForm::Request, "RATE", {{"", "X"}}},
      {"|A|1|", MessageForm::Request, "", {{"A", "1"}}},
      {"RATE", MessageForm::Request, "", {}},
      {"RATE|", MessageForm::Request, "RATE", {}},
      {"R", MessageForm::Request, std::nullopt, {}},
      {"", MessageForm::Request, std::nullopt, {}},
      {"|", MessageForm::Response, std::nullopt, {}},
      {" rate |K|V|K|W|", MessageForm::Request, " rate ", {{"K", "V"}, {"K", "W"}}},
      {"ERRCODE|000|LabelData|XYZ|",
       MessageForm::Response,
       std::nullopt,
       {{"ERRCODE", "000"}, {"LabelData", "XYZ"}}},
      {"RATE|A|1|", MessageForm::Response, std::nullopt, {{"RATE", "A"}, {"1", ""}}},
      // Texts that reach the editor unclosed keep their final element.
      {"RATE|A|1|B|2", MessageForm::Request, "RATE", {{"A", "1"}, {"B", "2"}}},
      {"RATE|A|1|B", MessageForm::Request, "RATE", {{"A", "1"}, {"B", ""}}},
      {"ERRCODE|101", MessageForm::Response, std::nullopt, {{"ERRCODE", "101"}}},
  };
  for (const auto& c : cases) {
    const ParsedMessage parsed = ParseMessageText(c.text, c.form);
    EXPECT_EQ(parsed.requestType, c.requestType) << c.text;
    EXPECT_EQ(KeysAndValues(parsed.rows), c.rows) << c.text;
  }
}

TEST(MessageText, ComposesTrimmedKeysAndUntouchedValues) {
  const struct {
    std::string requestType;
    Rows rows;
    MessageForm form;
    std::optional<std::string> text;
  } cases[] = {
      {"RATE", {{"A", "1"}, {"B", "2"}}, MessageForm::Request, "RATE|A|1|B|2|"},
      {"RATE", {{"A", ""}, {"B", "2"}}, MessageForm::Request, "RATE|A||B|2|"},
      {"SHIP", {{"A", "1"}}, MessageForm::Request, "SHIP|A|1|"},
      {"", {{"A", "1"}}, MessageForm::Request, "|A|1|"},
      {"RATE", {{" A ", " 1 "}}, MessageForm::Request, "RATE|A| 1 |"},
      {"RATE", {{"K", "1"}, {"\t\r\n", "lost"}, {"K", "2"}}, MessageForm::Request, "RATE|K|1|K|2|"},
      {"RATE", {{"", "X"}}, MessageForm::Request, std::nullopt},
      {"RATE", {{"   ", "X"}}, MessageForm::Request, std::nullopt},
      {"RATE", {}, MessageForm::Request, std::nullopt},
      {"RATE", {{"ERRCODE", "000"}}, MessageForm::Response, "ERRCODE|000|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeMessageText(c.requestType, ToRows(c.rows), c.form), c.text)
        << c.requestType << " / " << c.rows.size() << " rows";
  }
}

TEST(MessageText, ComposedTextReadsBackTheSameRows) {
  const Rows rows = {{"CARRIER", "ACME"}, {"SERVICE", ""}, {"", "skipped"}, {"WEIGHT", " 2.5"}};
  const auto text = ComposeMessageText("RATE", ToRows(rows), MessageForm::Request);
  ASSERT_EQ(text, "RATE|CARRIER|ACME|SERVICE||WEIGHT| 2.5|");
  const ParsedMessage back = ParseMessageText(*text, MessageForm::Request);
  EXPECT_EQ(back.requestType, "RATE");
  EXPECT_EQ(KeysAndValues(back.rows),
            (Rows{{"CARRIER", "ACME"}, {"SERVICE", ""}, {"WEIGHT", " 2.5"}}));

  // An unclosed text read and composed again gains only its closing "|".
  const ParsedMessage unclosed = ParseMessageText("RATE|A|1|B|2", MessageForm::Request);
  EXPECT_EQ(ComposeMessageText(*unclosed.requestType, unclosed.rows, MessageForm::Request),
            "RATE|A|1|B|2|");
}

TEST(MessageText, LabelDataKeys) {
  const struct {
    const char* key;
    bool label;
  } cases[] = {
      {"LabelData", true},     {"LABELDATA1", true}, {"PKG_LABELDATA", true},
      {"shipLabelData", true}, {"labeldata", true},  {"Label_Data_1", false},
      {"ERRCODE", false},      {"LABELDAT", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLabelDataKey(c.key), c.label) << c.key;
}

TEST(MessageText, ReplacesTheFirstValueOfAKey) {
  const struct {
    const char* message;
    const char* key;
    const char* value;
    const char* result;
  } cases[] = {
      {"RATE|WEIGHT|1|", "WEIGHT", "5", "RATE|WEIGHT|5|"},
      {"SHIP|A|B|WEIGHT|2|", "WEIGHT", "5", "SHIP|A|B|WEIGHT|5|"},
      {"VOID|X|Y|", "WEIGHT", "5", "VOID|X|Y|"},
      {"RATE|WEIGHT|1|WEIGHT|2|", "WEIGHT", "5", "RATE|WEIGHT|5|WEIGHT|2|"},
      // A plain text search: the key inside a longer key matches first.
      {"RATE|PKGWEIGHT|3|WEIGHT|1|", "WEIGHT", "5", "RATE|PKGWEIGHT|5|WEIGHT|1|"},
      {"RATE|WEIGHT|1", "WEIGHT", "5", "RATE|WEIGHT|1"},
      {"RATE|WEIGHT|1|", "WEIGHT", "", "RATE|WEIGHT||"},
      {"RATE|WEIGHT||", "WEIGHT", "12.5", "RATE|WEIGHT|12.5|"},
      {"RATE|weight|1|", "WEIGHT", "5", "RATE|weight|1|"},
      {"RATE|WEIGHT|1|", "WEIGHT", "5|UNIT|KG", "RATE|WEIGHT|5|UNIT|KG|"},
      {"", "WEIGHT", "5", ""},
      {"RATE|5|ACME|", "", "9", "RATE|5|ACME|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceFirstValue(c.message, c.key, c.value), c.result)
        << c.message << " " << c.key << "=" << c.value;
  }
}

}  // namespace
}  // namespace corvane
