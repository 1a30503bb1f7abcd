// Shared pieces of the KestrAdmin tests: an installation in a temporary
// program folder whose database is a test database, and log bodies as the
// clients write them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shared/config.h"
#include "shared/streamdata.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/testdb.h"

namespace ksl::test {

// A log body as a client writes it: "VER" 101 and the text as "DATA".
inline std::string LogBody(const std::string& text) {
  TStreamData body;
  body.WriteInteger("VER", 101);
  MemoryStream data;
  data.Write(text);
  body.WriteStream("DATA", data);
  return body.Bytes();
}

// Every service of an installation in `home` pointed at the database, on
// free ports, the configuration files written. Returns the project
// service's configuration.
inline TSvrPrjConfig MakeInstallation(const std::string& home, const testdb::TestDatabase& db) {
  const TSvrPrjConfig source = db.MakeConfig();
  for (int s = 0; s < kServiceCount; ++s) {
    std::unique_ptr<TServerConfig> config = MakeServerConfig(static_cast<SvrType>(s), home);
    config->db_name = source.db_name;
    config->db_host = source.db_host;
    config->db_user = source.db_user;
    config->db_password = source.db_password;
    config->port = FreePort();
    EXPECT_TRUE(config->SaveConfig()) << config->ConfigFile();
  }
  return TSvrPrjConfig(home);
}

}  // namespace ksl::test
