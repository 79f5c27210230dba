#include <gtest/gtest.h>

#include "protocol/WireFrame.h"

namespace corvane {
namespace {

TEST(WireFrame, RequestFrameAppendsOneBarBehindItsLength) {
  const struct {
    std::string text;
    std::string frame;
  } cases[] = {
      {"", "00000001|"},
      {"RATE|A|", "00000008RATE|A||"},
      {"12345678", "0000000912345678|"},
      {"RATE|A|1|B|2|WXYZ|", "00000019RATE|A|1|B|2|WXYZ||"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildRequestFrame(c.text), c.frame) << c.text;
}

TEST(WireFrame, LengthFieldFollowsTheStringToIntegerRule) {
  const struct {
    const char* field;
    long value;
  } cases[] = {
      {"00000003", 3}, {"0000001A", 1}, {"ABCDEFGH", 0}, {"  000012", 12},
      {"+0000007", 7}, {"-0000005", 0},  // negative never reaches a read or an allocation
      {"", 0},         {"0002", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLengthField(c.field), c.value) << c.field;
}

TEST(WireFrame, ClassificationTakesTheFirstRuleThatApplies) {
  const struct {
    std::string text;
    std::string code;
    ResponseOutcome outcome;
  } cases[] = {
      {"", "", ResponseOutcome::Error},
      {"|", "", ResponseOutcome::Error},
      {"OK|", "000", ResponseOutcome::Ok},
      {"OK", "", ResponseOutcome::Error},
      {"ERRCODE|000|LabelData|XYZ|", "000", ResponseOutcome::Ok},
      {"RATE|1|ERRCODE|502|ERRDESC|Unknown|", "502", ResponseOutcome::Error},
      {"ABCERRCODE|5", "5", ResponseOutcome::Error},
      {"ERRCODE|", "", ResponseOutcome::Error},
      {"X|ERRCODE|001|ERRCODE|000|", "001", ResponseOutcome::Error},
      {"OK||", "", ResponseOutcome::Error},
  };
  for (const auto& c : cases) {
    const Classification result = ClassifyResponse(c.text);
    EXPECT_EQ(result.errorCode, c.code) << c.text;
    EXPECT_EQ(result.outcome, c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace corvane
