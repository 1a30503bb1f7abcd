// A small JSON reader for checking kestrel's --json output in tests: the
// whole text must be one valid value, or parsing fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ksl::test {

// One struct for every kind; only the fields that match kind are set by the parser.
struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // Integers only: the parser reads numbers with std::stoll.
  int64_t number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // The member; throws when it is missing, so a test names what was absent.
  const Json& operator[](const std::string& key) const {
    const auto it = members.find(key);
    if (it == members.end()) throw std::runtime_error("no member \"" + key + "\"");
    return it->second;
  }
  // items.at throws std::out_of_range for an index past the end.
  const Json& operator[](size_t index) const { return items.at(index); }
  bool IsNull() const { return kind == Kind::kNull; }
};

// A recursive-descent reader with i_ as its cursor. It holds a reference to the text, so the text
// must outlive the parser, as it does inside ParseJson.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}
  Json ParseAll() {
    Json value = Value();
    Space();
    // Text after the value, other than whitespace, is refused, so two objects printed one after
    // the other fail.
    if (i_ != s_.size()) throw std::runtime_error("text after the JSON value at " + std::to_string(i_));
    return value;
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Skips whitespace first and throws at the end of the text, so callers never read past it.
  char Peek() {
    Space();
    if (i_ >= s_.size()) throw std::runtime_error("JSON ends early");
    return s_[i_];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("expected '") + c + "' at " + std::to_string(i_));
    ++i_;
  }
  // Skips no whitespace and checks no word boundary; Value calls it only after Peek has skipped
  // the spaces.
  bool Literal(const char* word) {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) throw std::runtime_error("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // at() throws when a backslash is the last character of the text.
      const char e = s_.at(i_++);
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Reads the next four characters as hex; text that is not hex makes stoul throw.
          const unsigned cp = std::stoul(s_.substr(i_, 4), nullptr, 16);
          i_ += 4;
          if (cp >= 0x80) throw std::runtime_error("only ASCII \\u escapes expected");
          out += static_cast<char>(cp);
          break;
        }
        default:
          out += e;
      }
    }
  }
  Json Value() {
    Json v;
    const char c = Peek();
    if (c == '{') {
      v.kind = Json::Kind::kObject;
      ++i_;
      if (Peek() == '}') {
        ++i_;
        return v;
      }
      while (true) {
        const std::string key = String();
        Expect(':');
        // A repeated key is refused rather than letting the last one win.
        if (v.members.count(key) != 0) throw std::runtime_error("duplicate key " + key);
        v.members[key] = Value();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = Json::Kind::kArray;
      ++i_;
      if (Peek() == ']') {
        ++i_;
        return v;
      }
      while (true) {
        v.items.push_back(Value());
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = Json::Kind::kString;
      v.text = String();
      return v;
    }
    if (Literal("true")) {
      v.kind = Json::Kind::kBool;
      v.boolean = true;
      return v;
    }
    if (Literal("false")) {
      v.kind = Json::Kind::kBool;
      return v;
    }
    // A null leaves the default kind, kNull.
    if (Literal("null")) return v;
    size_t used = 0;
    v.kind = Json::Kind::kNumber;
    // Anything else must be an integer; used tells how far it reached, for example 3 for "-12,",
    // and a non-number makes stoll throw.
    v.number = std::stoll(s_.substr(i_), &used);
    i_ += used;
    return v;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Parses with a temporary parser over the caller's text, which outlives it.
inline Json ParseJson(const std::string& text) { return JsonParser(text).ParseAll(); }

}  // namespace ksl::test
