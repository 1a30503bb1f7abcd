// The values the options dialog edits, apart from the widgets: loaded from
// the console's five configurations, checked, and stored back into them.
// The dialog edits a copy of these values; the main window stores and saves
// them when the dialog is accepted.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/core/service_table.h"
#include "shared/config.h"

namespace ksl {

class ConsoleConfigs;

inline constexpr std::string_view kDefaultNotifyMessage =
    "Your ${count} container(s) is/are\r\nclose to due date.\r\n\r\nPlease check coordinate view.";

constexpr int kPoolSizeMin = 5;
constexpr int kPoolSizeMax = 99;
constexpr int kDueDaysMin = 1;
constexpr int kDueDaysMax = 366;
constexpr int kPortMin = 0;
constexpr int kPortMax = 65535;

struct OptionValues {
  // Indexed by service row.
  std::array<bool, kServiceCount> installed{};
  std::array<bool, kServiceCount> enabled{};
  std::array<int, kServiceCount> ports{};

  // Shared by all five services; shown from the main configuration.
  std::string logs_dir;
  std::string data_dir;
  std::string temp_dir;
  std::string db_host;
  std::string db_name;
  std::string db_user;
  std::string db_password;

  int main_pool = 10;
  int project_pool = 10;
  int messenger_pool = 10;
  int repository_pool = 10;

  TDueDateOptBase task_noti;  // message never empty once loaded
  bool auth_buddy = false;
  bool alert_buddy = false;
  bool store_chat = false;
  std::string chat_logs_dir;

  bool operator==(const OptionValues&) const = default;
};

// Fills the values from the configurations. A service that is not installed
// loses its enabled flag, in the configuration too (in memory). An empty
// notification text is shown as the default text.
OptionValues LoadOptionValues(ConsoleConfigs& configs, const std::array<bool, kServiceCount>& installed);

// Brings every bounded value into its range.
int ClampPoolSize(int size);
int ClampDueDays(int days);
int ClampPort(int port);
OptionValues ClampedOptionValues(OptionValues values);

// What a number field holds once the administrator leaves it: the whole
// number typed (optionally signed, surrounding blanks ignored), brought into
// [min, max]; text that is not a whole number reads as the minimum.
int TypedNumber(std::string_view text, int min, int max);

// Empty when the values can be stored; else the message for the
// administrator (an empty folder, a setting the configuration file cannot
// hold).
std::string OptionValuesProblem(const OptionValues& values, const ConsoleConfigs& configs);

// Stores the (clamped) values into the configurations: enabled flags, ports
// and pool sizes per service, folders and database settings into all five,
// the main service's notification and contact settings, the messenger's
// conversation settings. Folders get a trailing "/". A service that is not
// installed is stored as disabled. Does not write the files.
void StoreOptionValues(const OptionValues& values, ConsoleConfigs& configs);

// The notification text as the preview shows it: "${count}" becomes "99".
std::string NotifyPreviewText(std::string_view message);

}  // namespace ksl
