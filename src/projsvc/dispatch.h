// The dispatch tables of the project service: one table per command group,
// each sub-command code next to the name written in its log lines, the
// runner that carries it and its handler.
//
// The tables are constant and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "shared/packet.h"

namespace ksl {

class TConnection;
class TDBControl;
class TSockProjSvr;

// What a handler gets: the service, the peer, its connection, the log level
// (starts at 1) and message the runner writes after it, the pooled database
// connection of the request, the reply (a copy of the request's header,
// Result 1, no parameters) and the request.
//
// A handler reads named parameters by name and lists in order, writes its
// answer into the reply's parameters and sends the reply itself, once
// (upload handlers also send an early reply; downloads send file frames
// after theirs). It fails by throwing: the runner then answers 255 and logs
// the error at level 3. A handler never builds SQL; it calls the store.
struct ProjRequest {
  TSockProjSvr& server;
  const std::string& peer_ip;
  TConnection& conn;
  int& level;
  std::string& message;
  TDBControl& db;
  TCmdPacket& reply;
  TCmdPacket& request;
};

using ProjHandler = void (*)(ProjRequest& r);

enum class Runner : uint8_t {
  kDb,     // RunDbRequest with a pool entry
  kPlain,  // RunRequest without the database (the connections list)
  kPool,   // answered straight from the pool listing, no runner
};

struct SubCommandEntry {
  uint16_t code;
  const char* name;
  ProjHandler handler;  // null for kPlain and kPool: the server answers those
  Runner runner = Runner::kDb;
  // CMD_SERVER requests that change data: served only for loopback peers and
  // addresses listed in the server table.
  bool server_only = false;
};

struct CommandGroup {
  uint16_t command;
  const char* name;  // "CMD_PRJ", used in "Unknown Sub Command in CMD_PRJ."
  std::span<const SubCommandEntry> entries;
};

const CommandGroup& ServerCommands();
const CommandGroup& PrjCommands();
const CommandGroup& CoordinateCommands();
const CommandGroup& SearchCommands();

// The group of a command code, or null for a command this service ignores.
const CommandGroup* FindCommandGroup(uint16_t command);
// The entry of a sub-command, or null when the group does not know it.
const SubCommandEntry* FindSubCommand(const CommandGroup& group, uint16_t code);

}  // namespace ksl
