// Frames exchanged with the Corvane server: a decimal length field followed by exactly that
// many bytes of body. Control frames (CONNECT, DISCONNECT and their replies) carry a 4-digit
// length, requests and responses an 8-digit one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kConnectFrame = "0008CONNECT|";
inline constexpr std::string_view kDisconnectFrame = "0011DISCONNECT|";
inline constexpr std::size_t kControlLengthDigits = 4;
inline constexpr std::size_t kFrameLengthDigits = 8;

// The largest request body eight digits can frame: 99,999,999 bytes, the message text and its
// closing "|". A longer body would be sent with a ninth digit and read by the server as two
// requests, so it is never sent.
inline constexpr std::size_t kMaxRequestBody = 99'999'999;

// A response body is read into memory that grows with what has arrived, from at most this much,
// so that a length field alone never makes the tester set aside the memory it promises.
inline constexpr std::size_t kFirstBodyPiece = 64 * 1024;

// Whether a message text fits a request frame.
inline bool FitsRequestFrame(std::string_view messageText) {
  return messageText.size() + 1 <= kMaxRequestBody;
}

// Request frame for a queued message: the body is the text unchanged plus one "|", behind the
// body's length as eight zero-padded digits. The text must fit (FitsRequestFrame).
std::string BuildRequestFrame(std::string_view messageText);

// Value of a length field by the string-to-integer rule (leading blanks, optional sign, digits
// up to the first non-digit). A field without leading digits, or a negative value, counts as 0,
// so a caller never reads or allocates with a negative length.
long ParseLengthField(std::string_view field);

// Error code and outcome of a response text.
enum class ResponseOutcome { Error = 1, Ok = 2 };

struct Classification {
  std::string errorCode;  // three characters, fewer at the end of the text, or empty
  ResponseOutcome outcome = ResponseOutcome::Error;
};

Classification ClassifyResponse(std::string_view responseText);

}  // namespace corvane
