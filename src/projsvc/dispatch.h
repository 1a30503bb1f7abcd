// The dispatch tables of the project service: one table per command group,
// each sub-command code next to the name written in its log lines, the
// runner that carries it and its handler. dispatch.cpp checks at compile
// time that every code of commands.h has exactly one entry.
//
// The tables are constant and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "projsvc/request.h"

namespace ksl {

enum class Runner : uint8_t {
  kDb,     // a handler of ours, given a ProjRequest (runner.h)
  kPlain,  // RunConnectionRequest, no database (the connections list)
  kPool,   // answered straight from the pool listing, no runner
};

struct SubCommandEntry {
  uint16_t code;
  const char* name;
  ProjHandler handler;  // null for kPlain and kPool: the server answers those
  Runner runner = Runner::kDb;
  // CMD_SERVER requests that change data or list sessions and the pool:
  // served only for loopback peers and addresses listed in the server table.
  bool server_only = false;
  // The caller waits for no reply, so none is sent, not even on failure.
  bool no_reply = false;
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
