// A small JSON writer for the --json output of the command-line programs. Text from the services
// is bytes: valid UTF-8 passes through, anything else is read as Latin-1, so
// the output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksl {

// Builds one JSON value into a string. Calls must nest properly (Key before
// each member of an object); misuse is a programming error and not checked
// beyond what keeps the text well formed.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view bytes);
  JsonWriter& Int(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Shorthands for a member of the current object.
  JsonWriter& Member(std::string_view name, std::string_view bytes) { return Key(name).String(bytes); }
  JsonWriter& Member(std::string_view name, const char* bytes) { return Key(name).String(bytes); }
  JsonWriter& Member(std::string_view name, int64_t value) { return Key(name).Int(value); }
  JsonWriter& Member(std::string_view name, int32_t value) { return Key(name).Int(value); }
  JsonWriter& Member(std::string_view name, uint32_t value) { return Key(name).Int(value); }
  JsonWriter& Member(std::string_view name, bool value) { return Key(name).Bool(value); }

  const std::string& Text() const { return out_; }

 private:
  void Separate();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// The bytes as UTF-8: unchanged when they are valid UTF-8, else each byte
// taken as a Latin-1 character.
std::string ToUtf8(std::string_view bytes);

}  // namespace ksl
