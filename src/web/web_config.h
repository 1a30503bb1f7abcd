// The web gateway's settings: "WebSvc.cfg" in the program folder's "Conf/",
// a file of named fields like every service's configuration. The database
// settings are not repeated here: the gateway reads them from the project
// service's "ProjSvc.cfg" in the same program folder.
//
// A configuration object belongs to one thread at a time; it holds no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksl::web {

class WebConfig {
 public:
  // The defaults for the program folder (with its trailing "/"), then the
  // file's settings when it exists.
  explicit WebConfig(const std::string& program_dir);

  // Reads the file over the current settings. False when it does not exist
  // or cannot be used; LoadProblem() then says why (empty: no file).
  bool Load();
  // Writes every setting, creating "Conf/" when needed, as one replacing
  // step. False when the write fails.
  bool Save() const;
  // Applies "KEY=VALUE"; empty on success, else what is wrong with it.
  std::string Apply(const std::string& assignment);
  // "KEY=VALUE" lines of every setting, in file order.
  std::vector<std::string> Describe() const;

  std::string ConfigFile() const { return program_dir_ + "Conf/WebSvc.cfg"; }
  const std::string& ProgramDir() const { return program_dir_; }
  const std::string& LoadProblem() const { return load_problem_; }

  bool enabled = true;             // "ENABLED"
  std::string bind = "127.0.0.1";  // "BIND": the address to listen on
  int port = 10180;                // "PORT"
  std::string logs_dir;            // "LOGS", default program folder + "Logs/"
  int log_keep_days = 90;          // "LOG_KEEP_DAYS": daily log files older than this are deleted
  std::string main_server;         // "MAIN": host:port of the main service (session keys)
  std::string project_server;      // "PROJ": host:port of the project service asked for lists
  int max_request_kb = 1024;       // "MAX_REQUEST_KB": a request body other than an upload
  int max_upload_mb = 4096;        // "MAX_UPLOAD_MB": one post with its attachments
  int session_min = 480;           // "SESSION_MIN": a sign-in lasts this long
  int signin_tries = 5;            // "SIGNIN_TRIES": failed sign-ins per user or address per 15 min
  int threads = 32;                // "THREADS": requests served at once
  int timeout_sec = 60;            // "TIMEOUT_SEC": each wait for a service's reply
  int tree_sec = 10;               // "TREE_SEC": a user's project tree is kept this long between expands
  int tree_cache = 150000;         // "TREE_CACHE": containers of the kept trees, all users together
  int links_per_user = 4;          // "LINKS_PER_USER": idle connections kept per user and project service
  int links = 256;                 // "LINKS": idle connections kept in all
  int link_idle_sec = 30;          // "LINK_IDLE_SEC": an idle connection is closed after this long
  bool secure_cookie = false;      // "SECURE_COOKIE": set when a TLS proxy serves the gateway

 private:
  std::string program_dir_;
  std::string load_problem_;
};

}  // namespace ksl::web
