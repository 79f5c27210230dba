#include "GraphicDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace tessaro {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

MonoImage makeImage(std::size_t totalBytes, int bytesPerRow) {
  MonoImage img;
  totalBytes = std::min(totalBytes, kMaxGraphicBytes);
  if (bytesPerRow <= 0 || totalBytes == 0) return img;
  img.bytesPerRow = std::min<int>(bytesPerRow, static_cast<int>(totalBytes));
  img.rows = static_cast<int>((totalBytes + img.bytesPerRow - 1) / img.bytesPerRow);
  img.bits.assign(static_cast<std::size_t>(img.rows) * img.bytesPerRow, 0);
  return img;
}

std::vector<std::uint8_t> inflateAll(const std::vector<std::uint8_t>& in, std::size_t limit) {
  std::vector<std::uint8_t> out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::uint8_t buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < limit) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Decodes ":Z64:" / ":B64:" data (the part after the prefix, up to the CRC).
std::vector<std::uint8_t> decodeEncoded(std::string_view body, bool compressed, std::size_t limit) {
  const std::size_t colon = body.find(':');
  if (colon != std::string_view::npos) body = body.substr(0, colon);
  std::vector<std::uint8_t> raw = decodeBase64(body);
  return compressed ? inflateAll(raw, limit) : raw;
}

}  // namespace

std::vector<std::uint8_t> decodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == '=')
      break;
    else
      continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

MonoImage graphicFromBinary(std::string_view data, std::size_t totalBytes, int bytesPerRow) {
  MonoImage img = makeImage(totalBytes, bytesPerRow);
  const std::size_t n = std::min(img.bits.size(), data.size());
  std::copy_n(reinterpret_cast<const std::uint8_t*>(data.data()), n, img.bits.begin());
  return img;
}

MonoImage decodeGraphicText(std::string_view data, std::size_t totalBytes, int bytesPerRow) {
  MonoImage img = makeImage(totalBytes, bytesPerRow);
  if (img.bits.empty()) return img;

  const std::size_t start = data.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && data.size() - start >= 5 && data[start] == ':' &&
      data[start + 4] == ':') {
    const std::string_view kind = data.substr(start + 1, 3);
    if (kind == "Z64" || kind == "B64") {
      const auto bytes = decodeEncoded(data.substr(start + 5), kind == "Z64", img.bits.size());
      std::copy_n(bytes.begin(), std::min(bytes.size(), img.bits.size()), img.bits.begin());
      return img;
    }
  }

  // ASCII hex: two digits a byte, rows of 2 × bytesPerRow digits.
  const std::size_t rowDigits = static_cast<std::size_t>(img.bytesPerRow) * 2;
  const std::size_t totalDigits = img.bits.size() * 2;
  std::vector<std::uint8_t> nibbles;
  nibbles.reserve(totalDigits);
  auto put = [&](int v, std::size_t count) {
    count = std::min(count, totalDigits - nibbles.size());
    nibbles.insert(nibbles.end(), count, static_cast<std::uint8_t>(v));
  };
  std::size_t repeat = 0;
  for (std::size_t i = 0; i < data.size() && nibbles.size() < totalDigits; ++i) {
    const char c = data[i];
    const std::size_t inRow = nibbles.size() % rowDigits;
    if (c >= 'G' && c <= 'Y') {
      repeat += static_cast<std::size_t>(c - 'G' + 1);
    } else if (c >= 'g' && c <= 'z') {
      repeat += static_cast<std::size_t>(c - 'g' + 1) * 20;
    } else if (c == ',') {
      put(0, rowDigits - inRow);
      repeat = 0;
    } else if (c == '!') {
      put(15, rowDigits - inRow);
      repeat = 0;
    } else if (c == ':') {
      // Repeat the previous row (a row left unfinished is closed with zeros first).
      if (inRow != 0) put(0, rowDigits - inRow);
      if (nibbles.size() >= rowDigits) {
        const std::size_t from = nibbles.size() - rowDigits;
        for (std::size_t k = 0; k < rowDigits && nibbles.size() < totalDigits; ++k)
          nibbles.push_back(nibbles[from + k]);
      } else {
        put(0, rowDigits);
      }
      repeat = 0;
    } else {
      const int v = hexValue(c);
      if (v < 0) continue;
      put(v, repeat == 0 ? 1 : repeat);
      repeat = 0;
    }
  }
  for (std::size_t i = 0; i + 1 < nibbles.size(); i += 2)
    img.bits[i / 2] = static_cast<std::uint8_t>(nibbles[i] << 4 | nibbles[i + 1]);
  if (nibbles.size() % 2)
    img.bits[nibbles.size() / 2] = static_cast<std::uint8_t>(nibbles.back() << 4);
  return img;
}

}  // namespace tessaro
