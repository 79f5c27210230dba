#include "Responder.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace brennix {
namespace {

enum class RequestType {
  Rate,
  Ship,
  Pshp,
  Cshp,
  Void,
  Clos,
  Labl,
  Upld,
  Stka,
  Tint,
  Bola,
  Invc,
  Dprn,
  Glbl,
  Unknown
};

constexpr std::array<std::string_view, 14> kTypeNames = {"RATE", "SHIP", "PSHP", "CSHP", "VOID",
                                                         "CLOS", "LABL", "UPLD", "STKA", "TINT",
                                                         "BOLA", "INVC", "DPRN", "GLBL"};

RequestType TypeOf(std::string_view name) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i)
    if (kTypeNames[i] == name) return static_cast<RequestType>(i);
  return RequestType::Unknown;
}

// The elements of a request after its type: key, "|", value, "|", ... A final key or value
// without its closing "|" is passed over.
class Elements {
 public:
  explicit Elements(std::string_view text) : text_(text) {}

  std::string_view Get(std::string_view key, std::string_view fallback) const {
    std::size_t at = 0;
    for (;;) {
      const auto keyEnd = text_.find('|', at);
      if (keyEnd == std::string_view::npos) return fallback;
      const auto valueEnd = text_.find('|', keyEnd + 1);
      if (valueEnd == std::string_view::npos) return fallback;
      if (text_.substr(at, keyEnd - at) == key) {
        const auto value = text_.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        return value.empty() ? fallback : value;
      }
      at = valueEnd + 1;
    }
  }

  std::size_t Count() const {
    std::size_t bars = 0;
    for (char c : text_) bars += c == '|';
    return bars / 2;
  }

 private:
  std::string_view text_;
};

// Appends "key|value|".
void Put(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.push_back('|');
  out.append(value);
  out.push_back('|');
}

void PutNumber(std::string& out, std::string_view key, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  Put(out, key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void PutMoney(std::string& out, std::string_view key, std::uint64_t cents) {
  char text[32];
  const int n =
      std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(cents / 100),
                    static_cast<unsigned long long>(cents % 100));
  Put(out, key, std::string_view(text, static_cast<std::size_t>(n)));
}

// A document number such as "DX204811756630": prefix and twelve digits.
void PutId(std::string& out, std::string_view key, std::string_view prefix, std::uint64_t number) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.*s%012llu", static_cast<int>(prefix.size()),
                              prefix.data(), static_cast<unsigned long long>(number));
  Put(out, key, std::string_view(text, static_cast<std::size_t>(n)));
}

// Weight in hundredths of a pound from the WEIGHT element; one pound when absent or unreadable.
std::uint64_t WeightHundredths(const Elements& elements) {
  const auto text = elements.Get("WEIGHT", "1");
  double pounds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pounds);
  if (error != std::errc() || end == text.data() || !(pounds > 0) || pounds > 10000) pounds = 1;
  return static_cast<std::uint64_t>(pounds * 100 + 0.5);
}

unsigned TransitDays(std::string_view service) {
  if (service == "OVERNIGHT" || service == "NEXTDAY" || service == "1DAY") return 1;
  if (service == "2DAY" || service == "EXPRESS") return 2;
  if (service == "3DAY") return 3;
  return 5;
}

// Charge in cents: a base rate and a rate per pound, both higher for faster services.
std::uint64_t ChargeCents(std::string_view service, std::uint64_t weightHundredths) {
  const unsigned days = TransitDays(service);
  const std::uint64_t base = days == 1 ? 2450 : days == 2 ? 1575 : days == 3 ? 1190 : 895;
  const std::uint64_t perPound = days == 1 ? 310 : days == 2 ? 215 : days == 3 ? 160 : 115;
  return base + (perPound * weightHundredths + 50) / 100;
}

constexpr std::uint64_t kFirstTrackingNumber = 204811756630;

}  // namespace

Responder::Responder(std::string label, double errorRate, std::mt19937_64& random)
    : label_(std::move(label)), errorRate_(errorRate), random_(random) {}

void Responder::AppendResponseFrame(std::string_view requestBody, std::string& out) {
  const std::size_t fieldAt = out.size();
  out.append(8, '0');
  AppendResponseBody(requestBody, out);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08zu", out.size() - fieldAt - 8);
  out.replace(fieldAt, 8, digits, 8);
}

void Responder::AppendResponseBody(std::string_view body, std::string& out) {
  const auto bar = body.find('|');
  const RequestType type =
      bar == std::string_view::npos ? RequestType::Unknown : TypeOf(body.substr(0, bar));
  if (type == RequestType::Unknown) {
    out.append("ERRCODE|502|ERRDESC|Unknown request type|");
    return;
  }
  if (errorRate_ > 0 && (errorRate_ >= 100 || percent_(random_) < errorRate_)) {
    out.append("ERRCODE|301|ERRDESC|Carrier system unavailable|");
    return;
  }

  const Elements elements(body.substr(bar + 1));
  const auto carrier = elements.Get("CARRIER", "DEMOX");
  const auto service = elements.Get("SERVICE", "GROUND");
  const std::uint64_t number = ++sequence_;
  const std::uint64_t tracking = kFirstTrackingNumber + number;
  out.append("ERRCODE|000|");
  Put(out, "CARRIER", carrier);

  switch (type) {
    case RequestType::Rate:
      Put(out, "SERVICE", service);
      PutMoney(out, "TOTALCHARGE", ChargeCents(service, WeightHundredths(elements)));
      Put(out, "CURRENCY", "USD");
      PutNumber(out, "TRANSITDAYS", TransitDays(service));
      break;
    case RequestType::Ship:
      ++shipsSinceClose_;
      Put(out, "SERVICE", service);
      PutId(out, "TRACKINGNUMBER", "DX", tracking);
      PutId(out, "SHIPMENTID", "SH", number);
      PutMoney(out, "TOTALCHARGE", ChargeCents(service, WeightHundredths(elements)));
      Put(out, "CURRENCY", "USD");
      Put(out, "LabelData", label_);
      break;
    case RequestType::Pshp:
      PutId(out, "SHIPMENTID", "SH", number);
      Put(out, "SHIPSTATUS", "PENDING");
      break;
    case RequestType::Cshp:
      ++shipsSinceClose_;
      if (const auto id = elements.Get("SHIPMENTID", ""); !id.empty())
        Put(out, "SHIPMENTID", id);
      else
        PutId(out, "SHIPMENTID", "SH", number);
      PutId(out, "TRACKINGNUMBER", "DX", tracking);
      Put(out, "SHIPSTATUS", "CONFIRMED");
      break;
    case RequestType::Void:
      Put(out, "TRACKINGNUMBER", elements.Get("TRACKINGNUMBER", "UNKNOWN"));
      Put(out, "VOIDSTATUS", "VOIDED");
      break;
    case RequestType::Clos:
      PutId(out, "MANIFESTID", "MF", number);
      PutNumber(out, "SHIPMENTCOUNT", shipsSinceClose_);
      Put(out, "CLOSESTATUS", "CLOSED");
      shipsSinceClose_ = 0;
      break;
    case RequestType::Labl:
      if (const auto given = elements.Get("TRACKINGNUMBER", ""); !given.empty())
        Put(out, "TRACKINGNUMBER", given);
      else
        PutId(out, "TRACKINGNUMBER", "DX", tracking);
      Put(out, "LABELFORMAT", "ZPL");
      Put(out, "LabelData", label_);
      break;
    case RequestType::Upld:
      PutId(out, "UPLOADID", "UP", number);
      PutNumber(out, "RECORDCOUNT", elements.Count());
      Put(out, "UPLOADSTATUS", "ACCEPTED");
      break;
    case RequestType::Stka:
      Put(out, "STOCKTYPE", elements.Get("STOCKTYPE", "4X6 THERMAL"));
      Put(out, "STOCKSTATUS", "AVAILABLE");
      PutNumber(out, "QUANTITY", 500);
      break;
    case RequestType::Tint:
      Put(out, "SERVICE", service);
      PutNumber(out, "TRANSITDAYS", TransitDays(service));
      Put(out, "DELIVERBY", TransitDays(service) == 1 ? "10:30" : "END OF DAY");
      Put(out, "GUARANTEED", TransitDays(service) <= 2 ? "Y" : "N");
      break;
    case RequestType::Bola:
      PutId(out, "BOLNUMBER", "BL", number);
      PutId(out, "PRONUMBER", "PR", tracking);
      Put(out, "BOLSTATUS", "ISSUED");
      break;
    case RequestType::Invc:
      PutId(out, "INVOICENUMBER", "IN", number);
      Put(out, "DOCUMENTFORMAT", "PDF");
      Put(out, "INVOICESTATUS", "CREATED");
      break;
    case RequestType::Dprn:
      Put(out, "PRINTER", elements.Get("PRINTER", "DEFAULT"));
      PutId(out, "PRINTJOBID", "PJ", number);
      Put(out, "PRINTSTATUS", "QUEUED");
      break;
    case RequestType::Glbl: {
      const std::uint64_t charge = ChargeCents(service, WeightHundredths(elements));
      Put(out, "DESTCOUNTRY", elements.Get("DESTCOUNTRY", "CA"));
      PutMoney(out, "DUTIES", charge / 8);
      PutMoney(out, "TAXES", charge / 20);
      Put(out, "CURRENCY", "USD");
      Put(out, "CUSTOMSSTATUS", "CLEARED");
      break;
    }
    case RequestType::Unknown:
      break;
  }
}

}  // namespace brennix
