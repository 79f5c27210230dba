// Builds the server's answer to one request body. Responses are plausible carrier replies that
// echo what the request asked for (its CARRIER, SERVICE, tracking number, ...), so a load test
// sees realistic sizes and a person reading the results sees answers that fit the requests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace brennix {

class Responder {
 public:
  // `label` is the ZPL sent as LabelData in SHIP and LABL responses; it holds no "|".
  // `errorRate` is the percentage of known requests answered with a carrier error.
  Responder(std::string label, double errorRate, std::mt19937_64& random);

  // Appends the response frame (8-digit length field and body) for a request body.
  void AppendResponseFrame(std::string_view requestBody, std::string& out);

  // Appends the response body alone.
  void AppendResponseBody(std::string_view requestBody, std::string& out);

  // The 4-digit control reply frame that answers CONNECT and DISCONNECT.
  static constexpr std::string_view kControlReply = "0002OK";

 private:
  std::string label_;
  double errorRate_;
  std::mt19937_64& random_;
  std::uniform_real_distribution<double> percent_{0.0, 100.0};
  std::uint64_t sequence_ = 0;         // numbers tracking numbers and document ids
  std::uint64_t shipsSinceClose_ = 0;  // shipments a CLOS request closes out
};

}  // namespace brennix
