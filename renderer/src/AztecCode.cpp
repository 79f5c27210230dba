#include "AztecCode.h"

#include <array>
#include <cstdint>

namespace tessaro {

namespace {

// Character modes, in the order that breaks ties between equally cheap switches.
enum Mode { Upper, Lower, Mixed, Punct, Digit, ModeCount };

constexpr char kPunct[] = "!\"#$%&'()*+,-./:;<=>?[]{}";

int width(int mode) {
  return mode == Digit ? 4 : 5;
}

// The character's value in the mode, or -1 when the mode has no such character.
int codeOf(int mode, unsigned char c) {
  switch (mode) {
    case Upper:
      return c == ' ' ? 1 : (c >= 'A' && c <= 'Z') ? c - 'A' + 2 : -1;
    case Lower:
      return c == ' ' ? 1 : (c >= 'a' && c <= 'z') ? c - 'a' + 2 : -1;
    case Mixed:
      if (c == ' ') return 1;
      if (c >= 1 && c <= 13) return c + 1;
      if (c >= 27 && c <= 31) return c - 27 + 15;
      switch (c) {
        case '@':
          return 20;
        case '\\':
          return 21;
        case '^':
          return 22;
        case '_':
          return 23;
        case '`':
          return 24;
        case '|':
          return 25;
        case '~':
          return 26;
        case 127:
          return 27;
        default:
          return -1;
      }
    case Punct:
      if (c == '\r') return 1;
      for (int i = 0; kPunct[i]; ++i) {
        if (static_cast<unsigned char>(kPunct[i]) == c) return 6 + i;
      }
      return -1;
    default:
      return c == ' '                 ? 1
             : (c >= '0' && c <= '9') ? c - '0' + 2
             : c == ','               ? 12
             : c == '.'               ? 13
                                      : -1;
  }
}

// Punct's two-character values: CR LF, ". ", ", " and ": ".
int punctPair(unsigned char a, unsigned char b) {
  if (a == '\r' && b == '\n') return 2;
  if (b != ' ') return -1;
  return a == '.' ? 3 : a == ',' ? 4 : a == ':' ? 5 : -1;
}

// A latch that exists directly in the `from` mode, or -1.
int directLatch(int from, int to) {
  static constexpr std::array<std::array<int, ModeCount>, ModeCount> table = {{
      {-1, 28, 29, -1, 30},  // Upper
      {-1, -1, 29, -1, 30},  // Lower
      {29, 28, -1, 30, -1},  // Mixed
      {31, -1, -1, -1, -1},  // Punct
      {14, -1, -1, -1, -1},  // Digit
  }};
  return table[from][to];
}

// The modes passed through on the shortest latch sequence, ending with `to`.
std::vector<int> latchPath(int from, int to) {
  if (directLatch(from, to) >= 0) return {to};
  if (to == Punct)
    return from == Digit ? std::vector<int>{Upper, Mixed, Punct} : std::vector<int>{Mixed, Punct};
  if (from == Lower && to == Upper)
    return {Digit, Upper};  // through Digit: its Upper latch is four bits
  if (from == Punct || from == Digit) return {Upper, to};
  return {Upper, to};  // Mixed to Digit
}

int latchBits(int from, int to) {
  int bits = 0;
  int m = from;
  for (int next : latchPath(from, to)) {
    bits += width(m);
    m = next;
  }
  return bits;
}

// A shift from `from` to `to`, or -1: Upper from Lower and Digit, Punct from all but Punct.
int shiftCode(int from, int to) {
  if (to == Upper) return from == Lower ? 28 : from == Digit ? 15 : -1;
  if (to == Punct && from != Punct) return 0;
  return -1;
}

struct Bits {
  std::vector<bool> v;
  void put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(((value >> i) & 1) != 0);
  }
};

// Galois field arithmetic over GF(2^m) with the given primitive polynomial.
struct Field {
  int size;
  std::vector<int> exp, log;
  Field(int bits, int poly)
      : size(1 << bits),
        exp(static_cast<std::size_t>(2 * size)),
        log(static_cast<std::size_t>(size)) {
    int x = 1;
    for (int i = 0; i < size - 1; ++i) {
      exp[i] = x;
      log[x] = i;
      x <<= 1;
      if (x & size) x ^= poly;
    }
    for (int i = size - 1; i < 2 * size; ++i) exp[i] = exp[i - (size - 1)];
  }
  int mul(int a, int b) const { return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]]; }
};

// Reed-Solomon check words for `data`, generator roots α^1 … α^n.
std::vector<int> checkWords(const std::vector<int>& data, int n, int bits, int poly) {
  const Field f(bits, poly);
  std::vector<int> gen{1};
  for (int i = 1; i <= n; ++i) {
    std::vector<int> next(gen.size() + 1, 0);
    for (std::size_t j = 0; j < gen.size(); ++j) {
      next[j] ^= gen[j];
      next[j + 1] ^= f.mul(gen[j], f.exp[i]);
    }
    gen = next;
  }
  std::vector<int> rem(static_cast<std::size_t>(n), 0);
  for (int d : data) {
    const int factor = d ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (int j = 0; j < n; ++j) rem[j] ^= f.mul(gen[j + 1], factor);
  }
  return rem;
}

int codewordBits(int layers) {
  return layers <= 2 ? 6 : layers <= 8 ? 8 : layers <= 22 ? 10 : 12;
}

int fieldPoly(int bits) {
  return bits == 6 ? 0x43 : bits == 8 ? 0x12D : bits == 10 ? 0x409 : 0x1069;
}

int totalBits(int layers, bool compact) {
  return ((compact ? 88 : 112) + 16 * layers) * layers;
}

// Cuts the message into codewords: a word whose first bits are all equal gets
// the opposite bit as its last one and the message goes on from there. The last
// word is filled with ones (and stuffed alike).
std::vector<int> stuffedWords(const std::vector<bool>& bits, int cw) {
  std::vector<int> words;
  const int n = static_cast<int>(bits.size());
  const int mask = (1 << cw) - 2;
  for (int i = 0; i < n; i += cw) {
    int word = 0;
    for (int j = 0; j < cw; ++j) {
      if (i + j >= n || bits[static_cast<std::size_t>(i + j)]) word |= 1 << (cw - 1 - j);
    }
    if ((word & mask) == mask) {
      words.push_back(word & mask);
      --i;
    } else if ((word & mask) == 0) {
      words.push_back(word | 1);
      --i;
    } else {
      words.push_back(word);
    }
  }
  return words;
}

}  // namespace

std::vector<bool> aztecMessageBits(std::string_view data) {
  Bits out;
  int mode = Upper;
  const std::size_t n = data.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  auto inAnyMode = [&](unsigned char c) {
    for (int m = 0; m < ModeCount; ++m) {
      if (codeOf(m, c) >= 0) return true;
    }
    return false;
  };
  auto emitChar = [&](int m, std::size_t& i) {
    if (m == Punct && i + 1 < n) {
      const int pair = punctPair(at(i), at(i + 1));
      if (pair >= 0) {
        out.put(static_cast<unsigned>(pair), 5);
        i += 2;
        return;
      }
    }
    out.put(static_cast<unsigned>(codeOf(m, at(i))), width(m));
    ++i;
  };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (codeOf(mode, c) >= 0) {
      emitChar(mode, i);
      continue;
    }
    if (!inAnyMode(c)) {
      // Binary shift, issued from Upper when Punct or Digit has none.
      if (mode == Punct || mode == Digit) {
        out.put(static_cast<unsigned>(directLatch(mode, Upper)), width(mode));
        mode = Upper;
      }
      std::size_t end = i;
      while (end < n && end - i < 2078 && !inAnyMode(at(end))) ++end;
      const std::size_t len = end - i;
      out.put(31, 5);
      if (len <= 31) {
        out.put(static_cast<unsigned>(len), 5);
      } else {
        out.put(0, 5);
        out.put(static_cast<unsigned>(len - 31), 11);
      }
      for (; i < end; ++i) out.put(at(i), 8);
      continue;
    }
    int best = -1;
    int bestCost = 0;
    bool bestShift = false;
    for (int m = 0; m < ModeCount; ++m) {
      if (codeOf(m, c) < 0) continue;
      std::size_t run = 0;
      while (i + run < n && codeOf(m, at(i + run)) >= 0) ++run;
      const bool shift = shiftCode(mode, m) >= 0 && run < 3;
      const int cost = shift ? width(mode) : latchBits(mode, m);
      if (best < 0 || cost < bestCost) {
        best = m;
        bestCost = cost;
        bestShift = shift;
      }
    }
    if (bestShift) {
      out.put(static_cast<unsigned>(shiftCode(mode, best)), width(mode));
      emitChar(best, i);
      continue;
    }
    for (int next : latchPath(mode, best)) {
      out.put(static_cast<unsigned>(directLatch(mode, next)), width(mode));
      mode = next;
    }
  }
  return out.v;
}

AztecSymbol encodeAztec(std::string_view data, int eccPercent, int layers, bool compact) {
  const std::vector<bool> message = aztecMessageBits(data);
  std::vector<int> words;
  int cw = 0;
  auto fits = [&](int l, bool c, bool sized) {
    cw = codewordBits(l);
    words = stuffedWords(message, cw);
    const int total = totalBits(l, c) / cw;
    const int dataWords = static_cast<int>(words.size());
    if (dataWords > (c ? 64 : 2048) || dataWords >= total) return false;
    if (sized) return true;
    return total - dataWords >= (total * eccPercent + 99) / 100 + 3;
  };
  if (layers > 0) {
    if (layers > (compact ? 4 : 32) || !fits(layers, compact, true)) return {};
  } else {
    // Compact symbols for one to four layers, full-range ones beyond: a
    // full-range symbol of four layers or fewer is never smaller than a
    // compact one holding as much.
    bool found = false;
    for (int l = 1; l <= 32 && !found; ++l) {
      if (l <= 4 && fits(l, true, false)) {
        layers = l;
        compact = true;
        found = true;
      } else if (l >= 4 && fits(l, false, false)) {
        layers = l;
        compact = false;
        found = true;
      }
    }
    if (!found) return {};
  }

  const int total = totalBits(layers, compact);
  const int totalWords = total / cw;
  const std::vector<int> check =
      checkWords(words, totalWords - static_cast<int>(words.size()), cw, fieldPoly(cw));
  std::vector<bool> bits(static_cast<std::size_t>(total % cw), false);
  for (const std::vector<int>* list : {static_cast<const std::vector<int>*>(&words), &check}) {
    for (int w : *list) {
      for (int b = cw - 1; b >= 0; --b) bits.push_back(((w >> b) & 1) != 0);
    }
  }

  AztecSymbol sym;
  sym.layers = layers;
  sym.compact = compact;
  sym.dataCodewords = static_cast<int>(words.size());
  const int base = (compact ? 11 : 14) + 4 * layers;
  const int size = compact ? base : base + 1 + 2 * ((base / 2 - 1) / 15);
  sym.size = size;
  sym.modules.assign(static_cast<std::size_t>(size) * size, 0);
  auto set = [&](int x, int y) { sym.modules[static_cast<std::size_t>(y) * size + x] = 1; };

  // Module positions of the layers, skipping the reference grid lines of a
  // full-range symbol every 16 modules from the centre.
  std::vector<int> place(static_cast<std::size_t>(base));
  const int centre = size / 2;
  if (compact) {
    for (int k = 0; k < base; ++k) place[k] = k;
  } else {
    const int half = base / 2;
    for (int k = 0; k < half; ++k) {
      const int off = k + k / 15;
      place[half - k - 1] = centre - off - 1;
      place[half + k] = centre + off + 1;
    }
  }

  // Layers from the outside in, each as four sides turning clockwise, two
  // modules deep, starting at the top left.
  std::size_t offset = 0;
  for (int l = 0; l < layers; ++l) {
    const int side = (layers - l) * 4 + (compact ? 9 : 12);
    for (int j = 0; j < side; ++j) {
      const std::size_t col = static_cast<std::size_t>(j) * 2;
      for (int k = 0; k < 2; ++k) {
        const std::size_t s = static_cast<std::size_t>(side);
        if (bits[offset + col + k]) set(place[l * 2 + k], place[l * 2 + j]);
        if (bits[offset + s * 2 + col + k]) set(place[l * 2 + j], place[base - 1 - l * 2 - k]);
        if (bits[offset + s * 4 + col + k])
          set(place[base - 1 - l * 2 - k], place[base - 1 - l * 2 - j]);
        if (bits[offset + s * 6 + col + k]) set(place[base - 1 - l * 2 - j], place[l * 2 + k]);
      }
    }
    offset += static_cast<std::size_t>(side) * 8;
  }

  // Mode message: layers and data codewords less one, with its own check words
  // over GF(16), round the finder from the top left, clockwise.
  std::vector<int> mode;
  if (compact) {
    const int v = ((layers - 1) << 6) | (sym.dataCodewords - 1);
    mode = {v >> 4, v & 15};
  } else {
    const int v = ((layers - 1) << 11) | (sym.dataCodewords - 1);
    mode = {v >> 12, (v >> 8) & 15, (v >> 4) & 15, v & 15};
  }
  const std::vector<int> modeCheck = checkWords(mode, compact ? 5 : 6, 4, 0x13);
  std::vector<bool> modeBits;
  for (const std::vector<int>* list : {static_cast<const std::vector<int>*>(&mode), &modeCheck}) {
    for (int w : *list) {
      for (int b = 3; b >= 0; --b) modeBits.push_back(((w >> b) & 1) != 0);
    }
  }
  const int ring = compact ? 5 : 7;
  const int perSide = compact ? 7 : 10;
  for (int k = 0; k < perSide; ++k) {
    const int pos = compact ? centre - 3 + k : centre - 5 + k + k / 5;
    if (modeBits[k]) set(pos, centre - ring);
    if (modeBits[k + perSide]) set(centre + ring, pos);
    if (modeBits[3 * perSide - 1 - k]) set(pos, centre + ring);
    if (modeBits[4 * perSide - 1 - k]) set(centre - ring, pos);
  }

  // Finder: dark rings at even distances from the centre; orientation marks
  // of three, two and one modules at the top left, top right and bottom right.
  for (int d = 0; d < ring; d += 2) {
    for (int k = centre - d; k <= centre + d; ++k) {
      set(k, centre - d);
      set(k, centre + d);
      set(centre - d, k);
      set(centre + d, k);
    }
  }
  set(centre - ring, centre - ring);
  set(centre - ring + 1, centre - ring);
  set(centre - ring, centre - ring + 1);
  set(centre + ring, centre - ring);
  set(centre + ring, centre - ring + 1);
  set(centre + ring, centre + ring - 1);

  // Reference grid of a full-range symbol: alternating modules along every
  // 16th row and column from the centre, dark where the centre's parity is.
  if (!compact) {
    for (int line = 0; line <= centre; line += 16) {
      for (int k = centre & 1; k < size; k += 2) {
        set(centre - line, k);
        set(centre + line, k);
        set(k, centre - line);
        set(k, centre + line);
      }
    }
  }
  return sym;
}

}  // namespace tessaro
