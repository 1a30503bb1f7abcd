/*
 * Runs the main service's life cycle. ServiceStart builds the configuration, the folders and the
 * log, then the session keys and the key peers, then the socket server that borrows both and
 * listens on the configured port. ServiceStop and the destructor release them in the reverse
 * order, server first, so nothing borrowed goes before the object that borrows it.
 */
#include "mainsvc/main_service.h"

#include "db/dbcontrol.h"
#include "db/server_table.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

ServiceInfo MainServiceInfo() {
  return ServiceInfo{kSvrMain, "Kestrelune Main Service (stand-in) - session keys and notices"};
}

TMainService::TMainService(std::string home, std::chrono::seconds key_interval)
    : home_(std::move(home)), key_interval_(key_interval) {}

TMainService::~TMainService() {
  server_.reset();  // before what it borrows
  peers_.reset();
  keys_.reset();
}

bool TMainService::ServiceStart() {
  // The old server goes before keys_ and peers_ are replaced below, so a second start leaves no
  // server holding the old ones.
  server_.reset();
  config_ = std::make_unique<TSvrMainConfig>(home_);
  ForceFolder(config_->data_dir);
  ForceFolder(config_->temp_dir);
  ForceFolder(config_->ConfigDir());
  if (!OpenServiceLog(*config_)) return false;
  if (!config_->enabled) return false;

  keys_ = std::make_unique<TSessionKeys>(config_->data_dir + "SessionID.dat", key_interval_);
  peers_ = std::make_unique<TKeyPeers>(
      [settings = DbSettings::FromConfig(*config_)] { return ReadServerAddresses(settings); });
  peers_->Refresh();  // says in the log now whether only loopback peers get keys

  server_ = std::make_unique<TSockMainSvr>(*keys_, *peers_);
  server_->ApplySettings(*config_);
  try {
    server_->Start(config_->port);
  } catch (const std::exception& e) {
    WriteLog(std::string("Main Service cannot start : ") + e.what(), kLogError);
    server_.reset();
    return false;
  }
  WriteLog(StrFormat("Main Service started...(Port #%d)", server_->Port()), kLogHigh);
  return true;
}

void TMainService::ServiceStop() {
  // Nothing was started, or the service was stopped already.
  if (!config_) return;
  if (server_) {
    server_->Stop();
    server_.reset();
  }
  WriteLog("Main Service Stopped.", kLogHigh);
  peers_.reset();
  keys_.reset();
  config_.reset();
}

}  // namespace ksl
