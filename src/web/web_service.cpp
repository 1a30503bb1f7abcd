/*
 * Runs the web gateway as a hosted service. ServiceStart builds a fresh WebConfig, opens the daily
 * log, checks the settings and copies them into GatewayOptions, with unit conversions and clamps.
 * It then opens a database pool from the project service's configuration and starts the gateway
 * over it. ServiceStop tears down in reverse: it stops the gateway before releasing the pool that
 * the gateway borrows. The destructor calls ServiceStop, and ServiceStop does nothing when no
 * gateway is running.
 */
#include "web/web_service.h"

#include <algorithm>
#include <cstdio>

#include "db/dbpool.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "web/gateway.h"
#include "web/web_config.h"

namespace ksl::web {

ServiceInfo WebServiceInfo() {
  return ServiceInfo{kSvrProject, "Kestrelune Web Gateway - browser interface and JSON API",
                     std::string(kGatewayTexts.service_name), std::string(kGatewayTexts.display_name)};
}

WebService::WebService(std::string home) : home_(std::move(home)) {}

WebService::~WebService() { ServiceStop(); }

bool WebService::ServiceStart() {
  // A new WebConfig on each start picks up any changes made to the file since a previous start.
  config_ = std::make_unique<WebConfig>(home_);
  ForceFolder(config_->logs_dir);
  // ForceFolder's result is not checked; a log that cannot be opened is reported only to standard
  // error, since no log exists yet to write to.
  if (!InitLog(config_->logs_dir, std::string(kGatewayTexts.log_suffix))) {
    std::fprintf(stderr, "Cannot write the log into %s\n", config_->logs_dir.c_str());
    return false;
  }
  SetLogRetention(config_->log_keep_days);
  // The load problem can only be logged once the log is open; it is empty when there was simply no
  // file.
  if (!config_->LoadProblem().empty()) WriteLogNoThrow(config_->LoadProblem(), kLogError);
  // Each refusal logs and prints its reason and returns false, so each check fits in one return
  // statement.
  const auto fail = [](const std::string& why) {
    WriteLogNoThrow("Web Gateway cannot start : " + why, kLogError);
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  };
  if (!config_->enabled) return fail("it is not enabled (ENABLED in " + config_->ConfigFile() + ")");
  GatewayOptions options;
  const std::optional<client::Endpoint> main = client::ParseEndpoint(config_->main_server);
  const std::optional<client::Endpoint> project = client::ParseEndpoint(config_->project_server);
  if (!main) return fail("MAIN is not host:port (" + config_->main_server + ")");
  if (!project) return fail("PROJ is not host:port (" + config_->project_server + ")");
  options.main = *main;
  options.project = *project;
  options.bind = config_->bind;
  options.port = config_->port;
  // Widening before the multiplication avoids int overflow: the default 4096 MB is 4096 * 1024 *
  // 1024 = 4,294,967,296 bytes, which is above INT_MAX.
  options.max_request_bytes = int64_t{config_->max_request_kb} * 1024;
  options.max_upload_bytes = int64_t{config_->max_upload_mb} * 1024 * 1024;
  options.session_lifetime = std::chrono::minutes(config_->session_min);
  options.signin_tries = config_->signin_tries;
  options.secure_cookie = config_->secure_cookie;
  options.timeout_ms = config_->timeout_sec * 1000;
  options.threads = config_->threads;
  options.tree_lifetime = std::chrono::seconds(config_->tree_sec);
  options.tree_capacity = static_cast<size_t>(config_->tree_cache);
  // Negative counts are clamped to 0, and the idle time is held to at least one second.
  options.links.per_user = static_cast<size_t>(std::max(config_->links_per_user, 0));
  options.links.total = static_cast<size_t>(std::max(config_->links, 0));
  options.links.idle_for = std::chrono::seconds(std::max(config_->link_idle_sec, 1));
  // The users' passwords are checked in the database the project service uses.
  db_config_ = MakeServerConfig(kSvrProject, home_);
  // The pool reads the configuration that db_config_ owns, and both are members, so they outlive
  // the gateway built on the next line.
  pool_ = std::make_unique<TDBPool>(*db_config_);
  gateway_ = std::make_unique<WebGateway>(options, *pool_);
  std::string error;
  if (!gateway_->Start(&error)) {
    // Dropping the failed gateway makes a later ServiceStop treat the service as not running.
    gateway_.reset();
    return fail(error);
  }
  // Logs the port the gateway itself reports rather than the configured one.
  WriteLogNoThrow("Web Gateway started...(" + config_->bind + ":" + std::to_string(gateway_->Port()) + ")",
                  kLogHigh);
  return true;
}

void WebService::ServiceStop() {
  if (!gateway_) return;
  gateway_->Stop();
  gateway_.reset();
  // The pool is released only after the gateway that borrows it is gone.
  pool_.reset();
  WriteLogNoThrow("Web Gateway Stopped.", kLogHigh);
}

}  // namespace ksl::web
