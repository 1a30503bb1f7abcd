// The folder settings of an adopted configuration: the old value's last
// folder name, from a Windows or a POSIX path, under the new home.
#include <gtest/gtest.h>

#include "admin/upkeep.h"

namespace ksl::admin {
namespace {

TEST(AdoptTest, FolderSettingsPointAtTheNewHomesFolderOfTheSameName) {
  struct Case {
    const char* old_value;
    const char* default_name;
    const char* adopted;
  };
  const Case cases[] = {
      {"C:\\Kestrelune\\Data\\", "Data", "/srv/k/Data/"},
      {"C:\\KESTRELUNE\\DATA\\", "Data", "/srv/k/Data/"},   // the old file system ignored case
      {"C:\\Kestrelune\\Logs\\/", "Logs", "/srv/k/Logs/"},  // a "/" added by our own writer
      {"E:\\Shared\\KData\\", "Data", "/srv/k/KData/"},     // another name keeps its name
      {"D:\\", "Data", "/srv/k/Data/"},                     // a bare drive
      {"/opt/kestrelune/ChatLogs/", "ChatLogs", "/srv/k/ChatLogs/"},
      {"/srv/k/Data/", "Data", "/srv/k/Data/"},  // adopted already
      {"Temp", "Temp", "/srv/k/Temp/"},
      {"", "Logs", "/srv/k/Logs/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdoptedFolder(c.old_value, c.default_name, "/srv/k/"), c.adopted) << c.old_value;
  }
}

}  // namespace
}  // namespace ksl::admin
