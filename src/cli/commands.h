// The sub-commands of kestrel, each a function over the run's context, and
// the helpers they share. The table that names them is in kestrel.cpp.
#pragma once

#include <string>

#include "cli/context.h"

namespace ksl::cli {

void CmdStatus(Context& ctx);
void CmdProjects(Context& ctx);
void CmdTree(Context& ctx);
void CmdAdd(Context& ctx);
void CmdMove(Context& ctx);
void CmdRename(Context& ctx);
void CmdRemove(Context& ctx);
void CmdLogs(Context& ctx);
void CmdShow(Context& ctx);
void CmdPost(Context& ctx);
void CmdReply(Context& ctx);
void CmdGet(Context& ctx);
void CmdRemoveLog(Context& ctx);
void CmdMoveLog(Context& ctx);
void CmdCopyLog(Context& ctx);
void CmdRead(Context& ctx);
void CmdCategories(Context& ctx);
void CmdSearch(Context& ctx);

// A container as a JSON object: project, no, name, address.
void WriteContainerRef(JsonWriter& out, const Place& place);
// The name of a priority (a StatusIconNames index), or its number.
std::string PriorityName(int priority);

}  // namespace ksl::cli
