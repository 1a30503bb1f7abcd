/*
 * Converts between stored bytes and displayed QStrings: ShowText picks UTF-8 or Latin-1 by testing
 * the bytes, and the Store functions hand back the original bytes when the user left the text
 * unchanged. The memo pair also converts line breaks, and CutUtf8 and ShortFieldText shorten bytes
 * without splitting a UTF-8 sequence.
 */
#include "console/core/text_codec.h"

#include <QStringDecoder>

#include "shared/log.h"

namespace ksl {

bool IsValidUtf8(std::string_view bytes) {
  // The decoded text is thrown away; only the decoder's error flag decides validity.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

QString ShowText(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
  return QString::fromLatin1(bytes.data(), size);
}

std::string StoreText(const QString& edited, const std::string& original) {
  // The test compares with the text the control was filled with, so a Latin-1 value that was not
  // edited keeps its bytes.
  if (edited == ShowText(original)) return original;
  return edited.toStdString();
}

QString ShowMemoText(std::string_view bytes) {
  QString text = ShowText(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

// The order matters: CR LF becomes LF first, so the last step does not double it. For example
// "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
std::string StoreMemoText(const QString& edited, const std::string& original) {
  if (edited == ShowMemoText(original)) return original;
  QString text = edited;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return text.toStdString();
}

std::string CutUtf8(std::string_view bytes, size_t limit) {
  if (bytes.size() <= limit) return std::string(bytes);
  size_t end = limit;
  // Step back over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return std::string(bytes.substr(0, end));
}

std::string ShortFieldText(std::string_view bytes, std::string_view what) {
  constexpr size_t kShortStringMax = 255;
  if (bytes.size() <= kShortStringMax) return std::string(bytes);
  // The log line shows only the first 40 bytes.
  WriteLogNoThrow(std::string(what) + " is longer than 255 bytes and was cut : " + CutUtf8(bytes, 40) + "...",
                  kLogError);
  return CutUtf8(bytes, kShortStringMax);
}

}  // namespace ksl
