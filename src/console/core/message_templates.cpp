/*
 * Maps a configuration folder and a slot number to a template file, reads and writes that file's
 * raw bytes, and turns loaded bytes into a short caption. LoadTemplate returning nothing is what
 * marks a slot as empty for TemplateCaption.
 */
#include "console/core/message_templates.h"

#include <fstream>
#include <sstream>

#include "console/core/text_codec.h"
#include "shared/fileutil.h"

namespace ksl {

std::string TemplateFolder(const std::string& config_dir) { return AddBackslash(config_dir) + "SVRMSG/"; }

std::string TemplateFile(const std::string& config_dir, int slot) {
  return TemplateFolder(config_dir) + "Template" + std::to_string(slot) + ".txt";
}

std::optional<std::string> LoadTemplate(const std::string& config_dir, int slot) {
  const std::string path = TemplateFile(config_dir, slot);
  // A missing file and a file that cannot be opened both give nothing.
  if (!FileExists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool SaveTemplate(const std::string& config_dir, int slot, const std::string& bytes) {
  if (!ForceFolder(TemplateFolder(config_dir))) return false;
  return ReplaceFileContents(TemplateFile(config_dir, slot), bytes);
}

QString TemplateCaption(const std::optional<std::string>& bytes) {
  if (!bytes) return QStringLiteral("Empty");
  QString text = ShowMemoText(*bytes);
  // Only the first line is kept; text without a newline stays whole.
  const qsizetype end = text.indexOf(QLatin1Char('\n'));
  if (end >= 0) text.truncate(end);
  // A first line of 60 characters becomes its first 47 plus "...", 50 in all; one of exactly 50
  // stays as it is.
  if (text.size() > 50) text = text.left(47) + QStringLiteral("...");
  return text;
}

}  // namespace ksl
