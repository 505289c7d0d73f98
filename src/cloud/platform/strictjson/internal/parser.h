// The one RFC 8259 reader behind Document and Outline: a recursive descent that checks the whole
// input (UTF-8, escapes, numbers, nesting within kMaxDepth, nothing after the value) and tells a
// sink where each value lies, so that both forms accept and refuse exactly the same inputs with
// the same errors.
//
// A Sink provides:
//   static constexpr bool kDecodesText;   // whether strings are decoded for it
//   std::size_t Leaf(Kind kind, std::size_t begin, std::size_t end, bool boolean);  // null, bool, number
//   std::size_t Text(std::size_t begin, std::size_t end, std::string text);        // a string value
//   std::size_t Open(Kind kind, std::size_t begin);                                 // an array or object
//   std::size_t Name(std::size_t begin, std::size_t end, std::string text);        // a member's name
//   void Element(std::size_t value);                  // after each element of the open array
//   void Member(std::size_t name, std::size_t value); // after each member of the open object
//   void Close(std::size_t container, std::size_t end);
// Positions are byte offsets into the input; `end` is one past the value's last byte. Text is
// empty when the sink does not decode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/utf8.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::platform::strictjson::internal {

// The lexical part: blanks, string literals and error texts at a position of the input.
class Scanner {
 public:
  explicit Scanner(std::string_view in, std::size_t pos = 0) : in_(in), pos_(pos) {}

  // Reads the string literal at the position (its opening quote), appending the decoded text to
  // `out` unless it is null. A high surrogate escape pairs with a following low one; a lone
  // surrogate stands for U+FFFD.
  base::Error ScanString(std::string* out) {
    ++pos_;  // the opening quote
    while (true) {
      if (pos_ >= in_.size()) return base::Error("json: unexpected end of JSON input");
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return base::Error();
      }
      if (c < 0x20) return Unexpected("in string literal");
      if (c == '\\') {
        if (auto err = ScanEscape(out)) return err;
        continue;
      }
      if (c < 0x80) {
        if (out) out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      auto seq = base::DecodeUtf8(in_.substr(pos_));
      if (!seq) return base::Errorf("json: invalid UTF-8 in string at offset %d", pos_);
      if (out) out->append(in_.substr(pos_, seq->second));
      pos_ += seq->second;
    }
  }

 protected:
  void SkipBlanks() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  base::Error Unexpected(std::string_view context) const {
    if (pos_ >= in_.size()) return base::Error("json: unexpected end of JSON input");
    return base::Errorf("json: invalid character %q %s at offset %d", in_.substr(pos_, base::Utf8SequenceLength(in_.substr(pos_))),
                        context, pos_);
  }

  std::string_view in_;
  std::size_t pos_;

 private:
  // Four hex digits of a \u escape.
  bool Hex4(char32_t& out) {
    if (in_.size() - pos_ < 4) return false;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[pos_ + i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    pos_ += 4;
    out = v;
    return true;
  }

  // The escape at the position (its backslash).
  base::Error ScanEscape(std::string* out) {
    ++pos_;
    if (pos_ >= in_.size()) return base::Error("json: unexpected end of JSON input");
    const char e = in_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        char32_t r;
        if (!Hex4(r)) return Unexpected("in \\u hexadecimal character escape");
        if (r >= 0xD800 && r < 0xDC00) {
          char32_t lo;
          const std::size_t save = pos_;
          if (in_.substr(pos_, 2) == "\\u" && (pos_ += 2, Hex4(lo)) && lo >= 0xDC00 && lo < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            pos_ = save;
            r = 0xFFFD;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = 0xFFFD;
        }
        if (out) base::AppendUtf8(*out, r);
        return base::Error();
      }
      default:
        --pos_;
        return Unexpected("in string escape code");
    }
    if (out) out->push_back(plain);
    return base::Error();
  }
};

template <class Sink>
class Parser : public Scanner {
 public:
  Parser(std::string_view in, Sink& sink) : Scanner(in), sink_(sink) {}

  base::Error Run() {
    SkipBlanks();
    if (auto err = ParseValue(0)) return err;
    SkipBlanks();
    if (pos_ != in_.size()) return Unexpected("after top-level value");
    return base::Error();
  }

 private:
  // Parses the value at the position; `id` gets the sink's id of it.
  base::Error ParseValue(int depth, std::size_t& id) {
    if (pos_ >= in_.size()) return base::Error("json: unexpected end of JSON input");
    const char ch = in_[pos_];
    switch (ch) {
      case '{':
      case '[': {
        if (depth + 1 > kMaxDepth) {
          return base::Error::Wrap(base::Sprintf("json: nesting deeper than %d levels at offset %d", kMaxDepth, pos_),
                                   kErrTooDeep);
        }
        return ch == '{' ? ParseObject(depth + 1, id) : ParseArray(depth + 1, id);
      }
      case '"': {
        const std::size_t begin = pos_;
        std::string text;
        if (auto err = ScanString(Sink::kDecodesText ? &text : nullptr)) return err;
        id = sink_.Text(begin, pos_, std::move(text));
        return base::Error();
      }
      case 't':
      case 'f':
      case 'n': {
        const std::string_view word = ch == 't' ? "true" : ch == 'f' ? "false" : "null";
        const std::size_t begin = pos_;
        for (char w : word) {
          if (pos_ >= in_.size() || in_[pos_] != w) return Unexpected(base::Sprintf("in literal %s", word));
          ++pos_;
        }
        id = sink_.Leaf(ch == 'n' ? Kind::kNull : Kind::kBool, begin, pos_, ch == 't');
        return base::Error();
      }
      default:
        if (ch == '-' || (ch >= '0' && ch <= '9')) return ParseNumber(id);
        return Unexpected("looking for beginning of value");
    }
  }
  base::Error ParseValue(int depth) {
    std::size_t id;
    return ParseValue(depth, id);
  }

  base::Error ParseNumber(std::size_t& id) {
    const std::size_t begin = pos_;
    auto digit = [&] { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
    if (in_[pos_] == '-') ++pos_;
    if (!digit()) return Unexpected("in numeric literal");
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digit()) return Unexpected("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) return Unexpected("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    id = sink_.Leaf(Kind::kNumber, begin, pos_, false);
    return base::Error();
  }

  base::Error ParseArray(int depth, std::size_t& id) {
    id = sink_.Open(Kind::kArray, pos_);
    ++pos_;
    SkipBlanks();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      sink_.Close(id, pos_);
      return base::Error();
    }
    while (true) {
      SkipBlanks();
      std::size_t element;
      if (auto err = ParseValue(depth, element)) return err;
      sink_.Element(element);
      SkipBlanks();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == ']') {
        ++pos_;
        sink_.Close(id, pos_);
        return base::Error();
      }
      return Unexpected("after array element");
    }
  }

  base::Error ParseObject(int depth, std::size_t& id) {
    id = sink_.Open(Kind::kObject, pos_);
    ++pos_;
    SkipBlanks();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      sink_.Close(id, pos_);
      return base::Error();
    }
    while (true) {
      SkipBlanks();
      if (pos_ >= in_.size() || in_[pos_] != '"') return Unexpected("looking for beginning of object key string");
      const std::size_t name_begin = pos_;
      std::string name;
      if (auto err = ScanString(Sink::kDecodesText ? &name : nullptr)) return err;
      const std::size_t name_id = sink_.Name(name_begin, pos_, std::move(name));
      SkipBlanks();
      if (pos_ >= in_.size() || in_[pos_] != ':') return Unexpected("after object key");
      ++pos_;
      SkipBlanks();
      std::size_t value;
      if (auto err = ParseValue(depth, value)) return err;
      sink_.Member(name_id, value);
      SkipBlanks();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == '}') {
        ++pos_;
        sink_.Close(id, pos_);
        return base::Error();
      }
      return Unexpected("after object key:value pair");
    }
  }

  Sink& sink_;
};

}  // namespace cloud::platform::strictjson::internal
