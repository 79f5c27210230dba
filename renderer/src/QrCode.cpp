#include "QrCode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tessaro {

namespace {

constexpr char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int levelIndex(char level) {
  switch (level) {
    case 'L':
      return 0;
    case 'Q':
      return 2;
    case 'H':
      return 3;
    default:
      return 1;
  }
}

// Error correction codewords per block and the number of blocks, by level
// (L, M, Q, H) and version 1–40.
constexpr std::array<std::array<std::int8_t, 41>, 4> kEccPerBlock = {{
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};
constexpr std::array<std::array<std::int8_t, 41>, 4> kBlocks = {{
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

// Modules left for data and error correction once the function patterns are placed.
int rawDataModules(int version) {
  int n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int align = version / 7 + 2;
    n -= (25 * align - 10) * align - 55;
    if (version >= 7) n -= 36;
  }
  return n;
}

int dataCodewords(int version, int level) {
  return rawDataModules(version) / 8 - kEccPerBlock[level][version] * kBlocks[level][version];
}

int countBits(QrSegment::Mode mode, int version) {
  const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  switch (mode) {
    case QrSegment::Mode::Numeric:
      return std::array{10, 12, 14}[band];
    case QrSegment::Mode::Alphanumeric:
      return std::array{9, 11, 13}[band];
    default:
      return std::array{8, 16, 16}[band];
  }
}

struct BitBuffer {
  std::vector<bool> bits;
  void put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
  }
};

bool appendSegment(BitBuffer& bb, const QrSegment& s, int version) {
  const std::size_t len = s.data.size();
  if (len >= (1u << countBits(s.mode, version))) return false;
  switch (s.mode) {
    case QrSegment::Mode::Numeric:
      bb.put(1, 4);
      bb.put(static_cast<unsigned>(len), countBits(s.mode, version));
      for (std::size_t i = 0; i < len; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, len - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < n; ++k) {
          const char c = s.data[i + k];
          if (c < '0' || c > '9') return false;
          v = v * 10 + static_cast<unsigned>(c - '0');
        }
        bb.put(v, static_cast<int>(n * 3 + 1));
      }
      return true;
    case QrSegment::Mode::Alphanumeric:
      bb.put(2, 4);
      bb.put(static_cast<unsigned>(len), countBits(s.mode, version));
      for (std::size_t i = 0; i < len; i += 2) {
        unsigned v = 0;
        const std::size_t n = std::min<std::size_t>(2, len - i);
        for (std::size_t k = 0; k < n; ++k) {
          const char* p = s.data[i + k] ? std::strchr(kAlphanumeric, s.data[i + k]) : nullptr;
          if (!p) return false;
          v = v * 45 + static_cast<unsigned>(p - kAlphanumeric);
        }
        bb.put(v, n == 2 ? 11 : 6);
      }
      return true;
    default:
      bb.put(4, 4);
      bb.put(static_cast<unsigned>(len), countBits(s.mode, version));
      for (char c : s.data) bb.put(static_cast<unsigned char>(c), 8);
      return true;
  }
}

// Reed-Solomon over GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0;
  for (int i = 7; i >= 0; --i) {
    r = (r << 1) ^ ((r >> 7) * 0x11D);
    r ^= ((b >> i) & 1) * a;
  }
  return static_cast<std::uint8_t>(r);
}

std::vector<std::uint8_t> rsRemainder(const std::vector<std::uint8_t>& data, int degree) {
  // Generator (x - α^0)(x - α^1)…(x - α^(degree-1)), leading term dropped.
  std::vector<std::uint8_t> gen(static_cast<std::size_t>(degree), 0);
  gen.back() = 1;
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (std::size_t j = 0; j < gen.size(); ++j) {
      gen[j] = gfMul(gen[j], root);
      if (j + 1 < gen.size()) gen[j] ^= gen[j + 1];
    }
    root = gfMul(root, 0x02);
  }
  std::vector<std::uint8_t> rem(static_cast<std::size_t>(degree), 0);
  for (std::uint8_t b : data) {
    const std::uint8_t factor = b ^ rem.front();
    rem.erase(rem.begin());
    rem.push_back(0);
    for (std::size_t i = 0; i < rem.size(); ++i) rem[i] ^= gfMul(gen[i], factor);
  }
  return rem;
}

struct Matrix {
  int size;
  std::vector<unsigned char> dark, function;
  explicit Matrix(int n) : size(n), dark(static_cast<std::size_t>(n) * n), function(dark.size()) {}
  void set(int x, int y, bool d) {
    dark[static_cast<std::size_t>(y) * size + x] = d;
    function[static_cast<std::size_t>(y) * size + x] = 1;
  }
  bool isFunction(int x, int y) const { return function[static_cast<std::size_t>(y) * size + x]; }
};

std::vector<int> alignmentPositions(int version) {
  if (version == 1) return {};
  const int n = version / 7 + 2;
  const int step = version == 32 ? 26 : (version * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
  std::vector<int> pos(static_cast<std::size_t>(n));
  pos[0] = 6;
  for (int i = n - 1, p = version * 4 + 10; i >= 1; --i, p -= step)
    pos[static_cast<std::size_t>(i)] = p;
  return pos;
}

void drawFormat(Matrix& m, int level, int mask) {
  static const int levelBits[] = {1, 0, 3, 2};  // L, M, Q, H
  const int data = levelBits[level] << 3 | mask;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = (data << 10 | rem) ^ 0x5412;
  auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
  const int n = m.size;
  for (int i = 0; i <= 5; ++i) m.set(8, i, bit(i));
  m.set(8, 7, bit(6));
  m.set(8, 8, bit(7));
  m.set(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) m.set(14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) m.set(n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) m.set(8, n - 15 + i, bit(i));
  m.set(8, n - 8, true);
}

void drawFunctionPatterns(Matrix& m, int version) {
  const int n = m.size;
  for (int i = 0; i < n; ++i) {
    m.set(6, i, i % 2 == 0);
    m.set(i, 6, i % 2 == 0);
  }
  auto finder = [&](int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= n || y >= n) continue;
        const int d = std::max(std::abs(dx), std::abs(dy));
        m.set(x, y, d != 2 && d != 4);
      }
  };
  finder(3, 3);
  finder(n - 4, 3);
  finder(3, n - 4);
  const std::vector<int> pos = alignmentPositions(version);
  const std::size_t k = pos.size();
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j) {
      if ((i == 0 && j == 0) || (i == 0 && j == k - 1) || (i == k - 1 && j == 0))
        continue;  // under a finder
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          m.set(pos[i] + dx, pos[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  drawFormat(m, 0, 0);  // reserves the format areas; redrawn once the mask is chosen
  if (version >= 7) {
    int rem = version;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    const long bits = static_cast<long>(version) << 12 | rem;
    for (int i = 0; i < 18; ++i) {
      const bool b = (bits >> i) & 1;
      const int a = n - 11 + i % 3, c = i / 3;
      m.set(a, c, b);
      m.set(c, a, b);
    }
  }
}

void placeData(Matrix& m, const std::vector<std::uint8_t>& codewords) {
  const int n = m.size;
  std::size_t i = 0;
  const std::size_t total = codewords.size() * 8;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    for (int vert = 0; vert < n; ++vert)
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        const bool upward = ((right + 1) & 2) == 0;
        const int y = upward ? n - 1 - vert : vert;
        if (m.isFunction(x, y)) continue;
        if (i < total)
          m.dark[static_cast<std::size_t>(y) * n + x] = (codewords[i >> 3] >> (7 - (i & 7))) & 1;
        ++i;  // remainder bits stay light
      }
  }
}

bool maskBit(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

void applyMask(Matrix& m, int mask) {
  for (int y = 0; y < m.size; ++y)
    for (int x = 0; x < m.size; ++x)
      if (!m.isFunction(x, y) && maskBit(mask, x, y))
        m.dark[static_cast<std::size_t>(y) * m.size + x] ^= 1;
}

}  // namespace

int qrPenalty(const QrSymbol& s) {
  const int n = s.size;
  int score = 0;
  // Rule 1: runs of five or more modules of one colour in a row or column.
  // Rule 3: 1:1:3:1:1 finder-like patterns with four light modules on one side;
  // the quiet zone round the symbol counts as light.
  for (int pass = 0; pass < 2; ++pass)
    for (int a = 0; a < n; ++a) {
      auto at = [&](int b) { return pass == 0 ? s.dark(a, b) : s.dark(b, a); };
      int run = 1;
      for (int b = 1; b <= n; ++b) {
        if (b < n && at(b) == at(b - 1)) {
          ++run;
          continue;
        }
        if (run >= 5) score += 3 + run - 5;
        run = 1;
      }
      static const bool pattern[] = {1, 0, 1, 1, 1, 0, 1};
      for (int b = 0; b + 7 <= n; ++b) {
        bool match = true;
        for (int k = 0; k < 7 && match; ++k) match = at(b + k) == pattern[k];
        if (!match) continue;
        auto lightRun = [&](int from, int to) {
          for (int k = from; k < to; ++k)
            if (k >= 0 && k < n && at(k)) return false;
          return true;
        };
        if (lightRun(b - 4, b) || lightRun(b + 7, b + 11)) score += 40;
      }
    }
  // Rule 2: 2 × 2 blocks of one colour.
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const bool c = s.dark(y, x);
      if (c == s.dark(y, x + 1) && c == s.dark(y + 1, x) && c == s.dark(y + 1, x + 1)) score += 3;
    }
  // Rule 4: 10 points for each full 5% the dark share strays from half.
  long dark = 0;
  for (unsigned char m : s.modules) dark += m;
  const long total = static_cast<long>(n) * n;
  score += static_cast<int>(std::labs(dark * 100 / total - 50) / 5) * 10;
  return score;
}

QrSymbol encodeQr(const std::vector<QrSegment>& segments, char level, int forcedMask) {
  const int lv = levelIndex(level);
  int version = 1;
  BitBuffer bb;
  for (;; ++version) {
    if (version > 40) return {};
    bb.bits.clear();
    bool ok = true;
    for (const auto& s : segments) ok = ok && appendSegment(bb, s, version);
    if (!ok && version == 40) return {};
    if (ok && bb.bits.size() <= static_cast<std::size_t>(dataCodewords(version, lv)) * 8) break;
  }
  // Terminator, byte boundary, then the alternating pad codewords.
  const std::size_t capacity = static_cast<std::size_t>(dataCodewords(version, lv)) * 8;
  bb.put(0, static_cast<int>(std::min<std::size_t>(4, capacity - bb.bits.size())));
  bb.put(0, static_cast<int>((8 - bb.bits.size() % 8) % 8));
  for (unsigned pad = 0xEC; bb.bits.size() < capacity; pad ^= 0xEC ^ 0x11) bb.put(pad, 8);
  std::vector<std::uint8_t> data(capacity / 8);
  for (std::size_t i = 0; i < bb.bits.size(); ++i)
    data[i >> 3] |= static_cast<std::uint8_t>(bb.bits[i] << (7 - (i & 7)));

  // Split into blocks (the short ones first), append each block's error
  // correction, and interleave column by column.
  const int blocks = kBlocks[lv][version];
  const int eccLen = kEccPerBlock[lv][version];
  const int raw = rawDataModules(version) / 8;
  const int shortBlocks = blocks - raw % blocks;
  const int shortLen = raw / blocks;
  std::vector<std::vector<std::uint8_t>> dataBlocks, eccBlocks;
  std::size_t k = 0;
  for (int i = 0; i < blocks; ++i) {
    const int len = shortLen - eccLen + (i < shortBlocks ? 0 : 1);
    std::vector<std::uint8_t> b(data.begin() + static_cast<long>(k),
                                data.begin() + static_cast<long>(k + len));
    k += static_cast<std::size_t>(len);
    eccBlocks.push_back(rsRemainder(b, eccLen));
    dataBlocks.push_back(std::move(b));
  }
  std::vector<std::uint8_t> codewords;
  for (int i = 0; i <= shortLen - eccLen; ++i)
    for (const auto& b : dataBlocks)
      if (i < static_cast<int>(b.size())) codewords.push_back(b[static_cast<std::size_t>(i)]);
  for (int i = 0; i < eccLen; ++i)
    for (const auto& b : eccBlocks) codewords.push_back(b[static_cast<std::size_t>(i)]);

  Matrix base(version * 4 + 17);
  drawFunctionPatterns(base, version);
  placeData(base, codewords);

  QrSymbol best;
  int bestScore = 0;
  for (int mask = 0; mask < 8; ++mask) {
    if (forcedMask >= 0 && forcedMask <= 7 && mask != forcedMask) continue;
    Matrix m = base;
    applyMask(m, mask);
    drawFormat(m, lv, mask);
    QrSymbol s{m.size, mask, std::move(m.dark)};
    const int score = forcedMask >= 0 && forcedMask <= 7 ? 0 : qrPenalty(s);
    if (best.size == 0 || score < bestScore) {
      best = std::move(s);
      bestScore = score;
    }
  }
  return best;
}

std::vector<QrSegment> qrAutoSegments(std::string_view data) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isAlnum = [](char c) { return c != '\0' && std::strchr(kAlphanumeric, c) != nullptr; };
  std::vector<QrSegment> out;
  auto add = [&](QrSegment::Mode m, std::string_view text) {
    if (out.empty() || out.back().mode != m) out.push_back({m, {}});
    out.back().data += text;
  };
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t j = i;
    while (j < data.size() && isDigit(data[j])) ++j;
    if (j - i >= 3) {
      add(QrSegment::Mode::Numeric, data.substr(i, j - i));
      i = j;
      continue;
    }
    j = i;
    while (j < data.size() && isAlnum(data[j])) ++j;
    if (j - i >= 8) {
      add(QrSegment::Mode::Alphanumeric, data.substr(i, j - i));
      i = j;
      continue;
    }
    add(QrSegment::Mode::Byte, data.substr(i, 1));
    ++i;
  }
  return out;
}

}  // namespace tessaro
