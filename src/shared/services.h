// The five services of the suite and their fixed texts: the one place that
// names them. A service's number is its SvrType in the server table
// (tblSvrConf), its row in the console's list, and the index of its
// configuration and monitor tab. Plain constants: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ksl {

enum SvrType : int32_t {
  kSvrMain = 0,
  kSvrProject = 1,
  kSvrRepository = 2,
  kSvrMessenger = 3,
  kSvrUpgrade = 4,
};
constexpr int kServiceCount = 5;

struct ServiceTexts {
  std::string_view service_name;  // the systemd unit, as the console controls it
  std::string_view display_name;  // also the caption of the console's list row
  int default_port;
  std::string_view config_file;  // in the program folder's "Conf/"
  std::string_view log_suffix;   // of the daily log, "yyyymmdd" + suffix + ".log"
  std::string_view executable;   // the program we ship; empty for the peers we do not
};

inline constexpr std::array<ServiceTexts, kServiceCount> kServiceTexts = {{
    {"KestreluneMainSrv", "Kestrelune Main", 10101, "MainSvc.cfg", "_Main", "KestrMainSvr"},
    {"KestreluneProjSrv", "Kestrelune Project", 10102, "ProjSvc.cfg", "_Proj", "KestrProjSvr"},
    {"KestreluneRepoSrv", "Kestrelune Repository", 10103, "RepoSvc.cfg", "_Repo", ""},
    {"KestreluneMsgSrv", "Kestrelune Messenger", 10104, "ChatSvc.cfg", "_Mesg", ""},
    {"KestreluneUpgdSrv", "Kestrelune Upgrade", 10105, "UpgdSvc.cfg", "_Upgd", "KestrUpgdSvr"},
}};

// The web gateway: a program of the suite beside the five services, with a
// unit of its own. The console lists it after them.
inline constexpr ServiceTexts kGatewayTexts = {"KestreluneWebSrv", "Kestrelune Web", 10180,
                                               "WebSvc.cfg",       "_Web",           "KestrWeb"};

// The texts of a service. `type` must be one of the five.
constexpr const ServiceTexts& TextsOf(SvrType type) { return kServiceTexts[type]; }

// The service with that service name; -1 when there is none.
constexpr int ServiceByName(std::string_view service_name) {
  for (int i = 0; i < kServiceCount; ++i) {
    if (kServiceTexts[i].service_name == service_name) return i;
  }
  return -1;
}

// The texts of a unit the console controls (one of the five services or the
// gateway) by its service name; nullptr for any other name.
constexpr const ServiceTexts* ProgramByName(std::string_view service_name) {
  const int row = ServiceByName(service_name);
  if (row >= 0) return &kServiceTexts[row];
  return service_name == kGatewayTexts.service_name ? &kGatewayTexts : nullptr;
}

}  // namespace ksl
