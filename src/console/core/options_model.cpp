/*
 * Moves the Options dialog's values between the console configurations and a flat OptionValues. It
 * also clamps numbers to their ranges, parses typed numbers, and validates entries before they are
 * stored. OptionValuesProblem checks simple fields first, then writes clamped values into a copy
 * of the configurations and asks each service config for a field problem. StoreOptionValues writes
 * the same clamped values into the real ones.
 */
#include "console/core/options_model.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "console/core/console_configs.h"
#include "db/dbcontrol.h"
#include "shared/fileutil.h"

namespace ksl {

OptionValues LoadOptionValues(ConsoleConfigs& configs, const std::array<bool, kServiceCount>& installed) {
  OptionValues values;
  values.installed = installed;
  for (int row = 0; row < kServiceCount; ++row) {
    TServerConfig& config = configs.Config(row);
    // Writes back into configs: a service that is not installed is also disabled in the
    // configuration itself.
    config.enabled = config.enabled && installed[row];
    values.enabled[row] = config.enabled;
    values.ports[row] = config.port;
  }
  const TSvrMainConfig& main = configs.Main();
  values.logs_dir = main.logs_dir;
  values.data_dir = main.data_dir;
  values.temp_dir = main.temp_dir;
  values.db_host = main.db_host;
  values.db_name = main.db_name;
  values.db_user = main.db_user;
  values.db_password = main.db_password;
  values.main_pool = main.db_pool;
  values.project_pool = configs.Project().db_pool;
  values.messenger_pool = configs.Messenger().db_pool;
  values.repository_pool = configs.Repository().db_pool;
  values.task_noti = main.task_noti;
  // An empty notification text is shown as the default one.
  if (values.task_noti.message.empty()) values.task_noti.message = kDefaultNotifyMessage;
  values.auth_buddy = main.auth_buddy;
  values.alert_buddy = main.alert_buddy;
  values.store_chat = configs.Messenger().store_chat;
  values.chat_logs_dir = configs.Messenger().chat_logs_dir;
  return values;
}

int ClampPoolSize(int size) { return std::clamp(size, kPoolSizeMin, kPoolSizeMax); }
int ClampDueDays(int days) { return std::clamp(days, kDueDaysMin, kDueDaysMax); }
int ClampPort(int port) { return std::clamp(port, kPortMin, kPortMax); }

// Trims spaces, allows one sign and then digits only. " 42 " in 1..100 gives 42. "abc", "-" and ""
// give min. "-5" gives 1 when min is 1. A number too large for int64_t gives max, or min when it
// is negative.
int TypedNumber(std::string_view text, int min, int max) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return min;
  int64_t number = 0;
  const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  // Too many digits for any field: as far out as the sign says.
  if (parsed.ec == std::errc::result_out_of_range) return negative ? min : max;
  // Parsed as int64_t so values beyond int still clamp correctly.
  return static_cast<int>(std::clamp<int64_t>(negative ? -number : number, min, max));
}

// Only ports, pool sizes and due days are clamped; directories and texts pass through unchanged.
OptionValues ClampedOptionValues(OptionValues values) {
  for (int& port : values.ports) port = ClampPort(port);
  values.main_pool = ClampPoolSize(values.main_pool);
  values.project_pool = ClampPoolSize(values.project_pool);
  values.messenger_pool = ClampPoolSize(values.messenger_pool);
  values.repository_pool = ClampPoolSize(values.repository_pool);
  values.task_noti.period_days = ClampDueDays(values.task_noti.period_days);
  values.task_noti.point_days = ClampDueDays(values.task_noti.point_days);
  values.task_noti.block_days = ClampDueDays(values.task_noti.block_days);
  return values;
}

namespace {

void StoreInto(const OptionValues& values, ConsoleConfigs& configs) {
  for (int row = 0; row < kServiceCount; ++row) {
    TServerConfig& config = configs.Config(row);
    // Enabled only when also installed.
    config.enabled = values.enabled[row] && values.installed[row];
    config.port = values.ports[row];
    // Every service gets the same directories and database settings, each directory passed through
    // AddBackslash.
    config.logs_dir = AddBackslash(values.logs_dir);
    config.data_dir = AddBackslash(values.data_dir);
    config.temp_dir = AddBackslash(values.temp_dir);
    config.db_host = values.db_host;
    config.db_name = values.db_name;
    config.db_user = values.db_user;
    config.db_password = values.db_password;
  }
  // The upgrade service has no pool size here; it keeps its own.
  configs.Main().db_pool = values.main_pool;
  configs.Project().db_pool = values.project_pool;
  configs.Messenger().db_pool = values.messenger_pool;
  configs.Repository().db_pool = values.repository_pool;
  configs.Main().task_noti = values.task_noti;
  configs.Main().auth_buddy = values.auth_buddy;
  configs.Main().alert_buddy = values.alert_buddy;
  configs.Messenger().store_chat = values.store_chat;
  configs.Messenger().chat_logs_dir = AddBackslash(values.chat_logs_dir);
}

}  // namespace

std::string OptionValuesProblem(const OptionValues& values, const ConsoleConfigs& configs) {
  if (values.logs_dir.empty()) return "Please input the Logs directory.";
  if (values.data_dir.empty()) return "Please input the Data directory.";
  if (values.temp_dir.empty()) return "Please input the Temp directory.";
  if (values.store_chat && values.chat_logs_dir.empty()) {
    return "Please input the conversation log directory.";
  }
  if (!values.db_host.empty()) {
    try {
      // Only whether ParseDbHosts throws matters; its result is unused, and an empty host is not
      // checked.
      ParseDbHosts(values.db_host);
    } catch (const DbError& e) {
      return std::string("Please check the database server: ") + e.what();
    }
  }
  // Let a copy of the configurations judge what their files can hold.
  ConsoleConfigs scratch(configs);
  // The clamped values StoreOptionValues would write, so the check judges exactly what would be
  // saved.
  StoreInto(ClampedOptionValues(values), scratch);
  for (int row = 0; row < kServiceCount; ++row) {
    // The first service row with a problem is the one reported.
    std::string problem = scratch.Config(row).FieldProblem();
    if (!problem.empty()) return problem;
  }
  return {};
}

void StoreOptionValues(const OptionValues& values, ConsoleConfigs& configs) {
  StoreInto(ClampedOptionValues(values), configs);
}

std::string NotifyPreviewText(std::string_view message) {
  constexpr std::string_view kCount = "${count}";
  std::string text(message);
  // Searching resumes 2 past the match, the length of "99", so "${count} tasks of ${count}"
  // becomes "99 tasks of 99".
  for (size_t at = text.find(kCount); at != std::string::npos; at = text.find(kCount, at + 2)) {
    text.replace(at, kCount.size(), "99");
  }
  return text;
}

}  // namespace ksl
