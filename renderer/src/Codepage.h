#pragma once

#include <string>
#include <string_view>

namespace tessaro {

// How the bytes of field data map to characters, as chosen by ^CI.
enum class Encoding { Cp850, Utf8 };

Encoding encodingFromCi(int ci, Encoding current);

// Decodes field data to Unicode code points. Invalid UTF-8 bytes fall back to
// their single-byte meaning, so no input is ever refused.
std::u32string decodeText(std::string_view bytes, Encoding encoding);

}  // namespace tessaro
