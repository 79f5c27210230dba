// What Brennix answers: error codes by request type, the elements of the answers, the label it
// sends, the error rate and its command line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "BrennixProcess.h"
#include "protocol/WireFrame.h"

namespace brennix::test {
namespace {

class ResponsesTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--port", "0", "--quiet", "--no-control"});
    server_ = std::make_unique<BrennixProcess>(extra, runtime_.path());
    ASSERT_TRUE(server_->started()) << server_->firstLine();
    client_ = std::make_unique<TestClient>(server_->port());
    ASSERT_TRUE(client_->connected());
  }
  // The response body for a raw request body (the frame is built here, no "|" appended).
  std::string Raw(std::string_view body) {
    char field[16];
    std::snprintf(field, sizeof field, "%08zu", body.size());
    EXPECT_TRUE(client_->Send(std::string(field) + std::string(body)));
    return client_->ReadFrame(corvane::kFrameLengthDigits).value_or("<no response>");
  }
  std::string ErrorCode(std::string_view response) {
    return corvane::ClassifyResponse(response).errorCode;
  }

  TempDir runtime_;
  std::unique_ptr<BrennixProcess> server_;
  std::unique_ptr<TestClient> client_;
};

TEST_F(ResponsesTest, ErrorCodeFollowsTheRequestType) {
  Start();
  for (const char* type : {"RATE", "SHIP", "PSHP", "CSHP", "VOID", "CLOS", "LABL", "UPLD", "STKA",
                           "TINT", "BOLA", "INVC", "DPRN", "GLBL"}) {
    SCOPED_TRACE(type);
    const auto response = client_->Request(std::string(type) + "|CARRIER|ACME|SERVICE|2DAY|");
    ASSERT_TRUE(response);
    EXPECT_EQ(ErrorCode(*response), "000");
    EXPECT_EQ(ElementValue(*response, "CARRIER"), "ACME");
  }
  struct Case {
    const char* what;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"unknown type", "ORDR|CARRIER|ACME||"},
                                         {"lower-case type", "rate|CARRIER|ACME||"},
                                         {"empty type", "|CARRIER|ACME||"},
                                         {"no separator at all", "RATE"},
                                         {"empty body", ""}}) {
    SCOPED_TRACE(c.what);
    const std::string response = Raw(c.body);
    EXPECT_EQ(ErrorCode(response), "502");
    EXPECT_TRUE(ElementValue(response, "ERRDESC").has_value());
  }
  // The connection survives unknown types.
  EXPECT_EQ(ErrorCode(*client_->Request("RATE|")), "000");
}

TEST_F(ResponsesTest, AnswersCarryWhatTheRequestAskedFor) {
  Start();
  const auto rate = *client_->Request("RATE|CARRIER|ACME|SERVICE|OVERNIGHT|WEIGHT|2.5|");
  EXPECT_EQ(ElementValue(rate, "SERVICE"), "OVERNIGHT");
  EXPECT_EQ(ElementValue(rate, "TRANSITDAYS"), "1");
  EXPECT_EQ(ElementValue(rate, "CURRENCY"), "USD");
  const auto heavier = *client_->Request("RATE|CARRIER|ACME|SERVICE|OVERNIGHT|WEIGHT|25|");
  EXPECT_GT(std::stod(*ElementValue(heavier, "TOTALCHARGE")),
            std::stod(*ElementValue(rate, "TOTALCHARGE")));

  const auto ship1 = *client_->Request("SHIP|CARRIER|ACME||");
  const auto ship2 = *client_->Request("SHIP|CARRIER|ACME||");
  ASSERT_TRUE(ElementValue(ship1, "TRACKINGNUMBER"));
  EXPECT_NE(ElementValue(ship1, "TRACKINGNUMBER"), ElementValue(ship2, "TRACKINGNUMBER"));

  const auto voided = *client_->Request("VOID|CARRIER|ACME|TRACKINGNUMBER|DX42|");
  EXPECT_EQ(ElementValue(voided, "TRACKINGNUMBER"), "DX42");
  EXPECT_EQ(ElementValue(voided, "VOIDSTATUS"), "VOIDED");
  // A message without its final "|" still has its complete elements read.
  EXPECT_EQ(
      ElementValue(*client_->Request("VOID|CARRIER|ACME|TRACKINGNUMBER|DX43"), "TRACKINGNUMBER"),
      "DX43");
  EXPECT_EQ(ElementValue(*client_->Request("CLOS|CARRIER|ACME||"), "SHIPMENTCOUNT"), "2");
}

TEST_F(ResponsesTest, ShipAndLablCarryTheDemoLabel) {
  Start();
  const std::string label = ReadFile(DEMO_LABEL_PATH);
  ASSERT_EQ(label.rfind("^XA", 0), 0u);
  for (const char* request : {"SHIP|CARRIER|ACME||", "LABL|CARRIER|ACME|TRACKINGNUMBER|DX1|"}) {
    SCOPED_TRACE(request);
    const auto response = client_->Request(request);
    ASSERT_TRUE(response);
    const auto value = ElementValue(*response, "LabelData");
    ASSERT_TRUE(value);
    // The whole label arrives as one element: nothing in it ended the value early.
    EXPECT_EQ(*value, label);
    EXPECT_NE(value->find("^XZ"), std::string::npos);
    EXPECT_NE(value->find("^BC"), std::string::npos);
  }
  EXPECT_FALSE(ElementValue(*client_->Request("RATE|CARRIER|ACME||"), "LabelData"));
}

TEST_F(ResponsesTest, LabelOptionReplacesTheLabelAndRefusesUnusableFiles) {
  const std::string file = runtime_.path() + "/label.zpl";
  std::ofstream(file) << "^XA^FO50,50^A0N,40,40^FDOWN LABEL^FS^XZ\n";
  Start({"--label", file});
  EXPECT_EQ(ElementValue(*client_->Request("LABL|CARRIER|ACME||"), "LabelData"),
            "^XA^FO50,50^A0N,40,40^FDOWN LABEL^FS^XZ\n");

  struct Case {
    const char* what;
    std::string content;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"a bar in the label", "^XA^FDA|B^FS^XZ", "\"|\""},
                                         {"not a label", "hello", "^XA"}}) {
    SCOPED_TRACE(c.what);
    const std::string bad = runtime_.path() + "/bad.zpl";
    std::ofstream(bad) << c.content;
    const auto [status, output] = RunBrennix({"--port", "0", "--no-control", "--label", bad});
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  const auto [status, output] = RunBrennix({"--port", "0", "--label", "/nonexistent.zpl"});
  EXPECT_EQ(status, 1);
}

TEST_F(ResponsesTest, FullErrorRateAnswersKnownRequestsWithACarrierError) {
  Start({"--error-rate", "100", "--seed", "1"});
  for (const char* request : {"RATE|CARRIER|ACME||", "SHIP|CARRIER|ACME||"}) {
    const auto response = client_->Request(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(ErrorCode(*response), "301");
    EXPECT_TRUE(ElementValue(*response, "ERRDESC").has_value());
  }
  EXPECT_EQ(ErrorCode(*client_->Request("ORDR|")), "502");
}

TEST_F(ResponsesTest, PartialErrorRateMixesErrorsAndAnswers) {
  Start({"--error-rate", "50", "--seed", "3"});
  int errors = 0;
  for (int i = 0; i < 200; ++i) errors += ErrorCode(*client_->Request("RATE|")) == "301";
  // With a fixed seed the count is fixed; any sane generator lands far from both ends.
  EXPECT_GT(errors, 40);
  EXPECT_LT(errors, 160);
}

TEST(CommandLineTest, HelpListsTheOptionsAndBadOptionsAreRefused) {
  const auto [status, help] = RunBrennix({"--help"});
  EXPECT_EQ(status, 0);
  for (const char* option :
       {"--address", "--port", "--delay-ms", "--stall-every", "--stall-ms", "--error-rate",
        "--seed", "--label", "--control", "--no-control", "--quiet", "--max-request",
        "--max-output", "--max-memory", "--idle-timeout-ms"})
    EXPECT_NE(help.find(option), std::string::npos) << option;

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--port", "70000"},
                                              {"--delay-ms", "50-10"},
                                              {"--error-rate", "101"},
                                              {"--address", "localhost.invalid"},
                                              {"--frobnicate"},
                                              {"--port"},
                                              {"--max-request", "0"},
                                              {"--max-request", "100000000"},
                                              {"--max-request", "96M"},
                                              {"--max-output", "12Q"},
                                              {"--max-output", "K"},
                                              {"--max-memory", "-1M"},
                                              {"--max-memory", ""},
                                              {"--idle-timeout-ms", "-5"},
                                              {"--idle-timeout-ms", "1.5"}}) {
    SCOPED_TRACE(bad.front() + (bad.size() > 1 ? " " + bad[1] : std::string()));
    EXPECT_EQ(RunBrennix(bad).first, 2);
  }
}

}  // namespace
}  // namespace brennix::test
