// Bytes as the suite keeps them (files, database, packets) and text as the
// console shows it: UTF-8 when the bytes are valid UTF-8, else Latin-1.
// Plain functions, safe from any thread.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ksl {

bool IsValidUtf8(std::string_view bytes);

// UTF-8 when valid, else Latin-1.
QString ShowText(std::string_view bytes);

// The bytes to store for text edited in a control that was filled from
// `original`: the original bytes when the text was not changed (so a
// Latin-1 value survives an unrelated edit), else the text as UTF-8.
std::string StoreText(const QString& edited, const std::string& original = {});

// Multi-line texts travel with CR LF line breaks (the clients' convention);
// memos show plain LF. ShowMemoText turns CR LF into LF; StoreMemoText turns
// every line break into CR LF.
QString ShowMemoText(std::string_view bytes);
std::string StoreMemoText(const QString& edited, const std::string& original = {});

// The longest prefix of `bytes` of at most `limit` bytes that does not end
// inside a UTF-8 sequence (a short string field holds 255 bytes).
std::string CutUtf8(std::string_view bytes, size_t limit);

// A value for a short string field of a file the console writes (at most
// 255 bytes): cut with CutUtf8 when longer, and then a level-3 line naming
// `what` goes to the console log.
std::string ShortFieldText(std::string_view bytes, std::string_view what);

}  // namespace ksl
