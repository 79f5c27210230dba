#include "Code128.h"

#include <cctype>

namespace tessaro {

namespace {

// Bar/space widths of the 107 Code 128 symbols (stop has seven elements).
const char* const kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312",  "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122",  "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123",  "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",  "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311",  "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411",  "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412",  "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",  "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211",  "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113",  "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

constexpr int kCodeC = 99, kCodeB = 100, kCodeA = 101, kFnc1 = 102;
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;
constexpr int kFnc1Marker = -1;  // stands for FNC1 in the parsed data

enum Set { A, B, C, None };

class Builder {
 public:
  std::vector<int> codes;
  Set set = None;

  void start(Set s) {
    set = s;
    codes.push_back(s == A ? kStartA : s == B ? kStartB : kStartC);
  }
  void switchTo(Set s) {
    if (set == None) {
      start(s);
      return;
    }
    if (s == set) return;
    codes.push_back(s == A ? kCodeA : s == B ? kCodeB : kCodeC);
    set = s;
  }
  void fnc1() {
    if (set == None) start(C);
    codes.push_back(kFnc1);
  }
  // One character in subset A or B, switching when the current subset lacks it.
  void character(unsigned char c) {
    if (c >= 128) {
      if (set != A && set != B) switchTo(B);
      codes.push_back(set == A ? kCodeA : kCodeB);  // FNC4 in the current subset
      c = static_cast<unsigned char>(c - 128);
    }
    if (c < 32) {
      if (set != A) switchTo(A);
      codes.push_back(c + 64);
    } else if (c >= 96) {
      if (set != B) switchTo(B);
      codes.push_back(c - 32);
    } else {
      if (set != A && set != B) switchTo(B);
      codes.push_back(c - 32);
    }
  }
  void digitPair(int a, int b) {
    if (set != C) switchTo(C);
    codes.push_back(a * 10 + b);
  }
};

std::size_t digitRun(const std::vector<int>& chars, std::size_t i) {
  std::size_t n = 0;
  while (i + n < chars.size() && chars[i + n] >= '0' && chars[i + n] <= '9') ++n;
  return n;
}

// Encodes characters choosing subsets itself: digit runs long enough to pay for a
// switch go in subset C.
void encodeAuto(Builder& b, const std::vector<int>& chars) {
  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i] == kFnc1Marker) {
      b.fnc1();
      ++i;
      continue;
    }
    const std::size_t run = digitRun(chars, i);
    const bool atStart = b.set == None;
    const bool atEnd = i + run == chars.size();
    const bool worthC =
        b.set == C ? run >= 2
                   : (run >= 4 && (atStart || atEnd || run >= 6)) || (atStart && run == 2 && atEnd);
    if (worthC) {
      std::size_t n = run;
      if (n % 2 == 1) {
        if (b.set == C || atStart) {
          // Keep C for the pairs and put the odd digit after them.
          for (std::size_t k = 0; k + 1 < n; k += 2)
            b.digitPair(chars[i + k] - '0', chars[i + k + 1] - '0');
          i += n - 1;
          b.character(static_cast<unsigned char>(chars[i]));
          ++i;
          continue;
        }
        b.character(static_cast<unsigned char>(chars[i]));
        ++i;
        --n;
      }
      for (std::size_t k = 0; k < n; k += 2)
        b.digitPair(chars[i + k] - '0', chars[i + k + 1] - '0');
      i += n;
      continue;
    }
    if (b.set == None) {
      // Start in A only when a control character comes before any lower case letter.
      Set first = B;
      for (std::size_t k = i; k < chars.size(); ++k) {
        if (chars[k] >= 0 && chars[k] < 32) {
          first = A;
          break;
        }
        if (chars[k] >= 96) break;
      }
      b.start(first);
    }
    b.character(static_cast<unsigned char>(chars[i]));
    ++i;
  }
}

}  // namespace

Code128Result encodeCode128(std::string_view data, char mode) {
  Builder b;
  Code128Result result;

  if (mode == 'U') {
    // UCC case mode: 19 digits (padded with zeros, cut when longer), then the
    // mod 10 check digit, all in subset C after FNC1.
    std::string digits;
    for (char c : data)
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() > 19) digits.resize(19);
    while (digits.size() < 19) digits += '0';
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i)
      sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
    b.start(C);
    b.fnc1();
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
      b.digitPair(digits[i] - '0', digits[i + 1] - '0');
    result.text = "(" + digits.substr(0, 2) + ") " + digits.substr(2);
  } else if (mode == 'D') {
    // UCC/EAN mode: application identifiers in parentheses are marked with FNC1.
    std::vector<int> chars;
    bool first = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const char c = data[i];
      if (c == '>' && i + 1 < data.size() && data[i + 1] == '8') {
        // An explicit FNC1 ends a variable-length field.
        if (!first) chars.push_back(kFnc1Marker);
        ++i;
        continue;
      }
      if (c == '(') {
        if (!first) chars.push_back(kFnc1Marker);
        continue;
      }
      if (c == ')' || c == ' ') continue;
      first = false;
      chars.push_back(static_cast<unsigned char>(c));
    }
    b.start(C);
    b.fnc1();
    b.set = C;
    encodeAuto(b, chars);
    result.text = std::string(data);
  } else if (mode == 'A') {
    std::vector<int> chars;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '>' && i + 1 < data.size() && data[i + 1] == '8') {
        chars.push_back(kFnc1Marker);
        ++i;
      } else {
        chars.push_back(static_cast<unsigned char>(data[i]));
        result.text += data[i];
      }
    }
    encodeAuto(b, chars);
  } else {
    // Normal mode: the data carries its own subset invocations.
    std::size_t i = 0;
    std::vector<int> pending;
    auto flush = [&] {
      if (pending.empty()) return;
      if (b.set == None) b.start(B);
      std::size_t k = 0;
      while (k < pending.size()) {
        const int c = pending[k];
        if (b.set == C && c >= '0' && c <= '9' && k + 1 < pending.size() && pending[k + 1] >= '0' &&
            pending[k + 1] <= '9') {
          b.digitPair(c - '0', pending[k + 1] - '0');
          result.text += static_cast<char>(c);
          result.text += static_cast<char>(pending[k + 1]);
          k += 2;
          continue;
        }
        if (b.set == C) b.switchTo(B);
        b.character(static_cast<unsigned char>(c));
        result.text += static_cast<char>(c);
        ++k;
      }
      pending.clear();
    };
    while (i < data.size()) {
      if (data[i] == '>' && i + 1 < data.size()) {
        const char code = data[i + 1];
        Set target = None;
        bool handled = true;
        switch (code) {
          case '9':
            target = A;
            break;
          case ':':
            target = B;
            break;
          case ';':
            target = C;
            break;
          case '7':
            target = A;
            break;
          case '6':
            target = B;
            break;
          case '5':
            target = C;
            break;
          case '8':
            flush();
            b.fnc1();
            break;
          case '<':
            pending.push_back('<');
            break;
          case '0':
            pending.push_back('>');
            break;
          case '=':
            pending.push_back('~');
            break;
          default:
            handled = false;
            break;
        }
        if (handled) {
          if (target != None) {
            flush();
            b.switchTo(target);
          }
          i += 2;
          continue;
        }
      }
      pending.push_back(static_cast<unsigned char>(data[i]));
      ++i;
    }
    flush();
  }

  if (b.codes.empty()) return result;
  long sum = b.codes[0];
  for (std::size_t i = 1; i < b.codes.size(); ++i) sum += static_cast<long>(i) * b.codes[i];
  b.codes.push_back(static_cast<int>(sum % 103));
  b.codes.push_back(kStop);
  for (int code : b.codes)
    for (const char* p = kPatterns[code]; *p; ++p) result.modules.push_back(*p - '0');
  return result;
}

}  // namespace tessaro
