/*
 * Builds the project service's four constant dispatch tables, checks each at compile time against
 * its X-macro list of codes and names, and exposes them as CommandGroup values. A request is
 * routed in two steps: FindCommandGroup picks the group from the command code, then FindSubCommand
 * scans that group's entries for the sub-command code. The tables live at namespace scope, so the
 * spans and pointers handed out stay valid for the whole program.
 */
#include "projsvc/dispatch.h"

#include <array>
#include <string_view>

#include "projsvc/handlers/handlers.h"
#include "protocol/commands.h"
#include "shared/frame_format.h"

namespace ksl {
namespace {

// All five entries are server_only. The connections list and the pool listing have no handler
// because kPlain and kPool are answered by the server. SUB_SVR_DEL_EXPIRED_LOG also sets no_reply,
// so its caller gets nothing back, even on failure.
constexpr std::array kServerEntries{
    // The lists name users and their addresses: for the console on this
    // machine and the servers of the suite only.
    SubCommandEntry{SUB_SVR_VIEW_CONNECTIONS, "SUB_SVR_VIEW_CONNECTIONS", nullptr, Runner::kPlain, true},
    SubCommandEntry{SUB_SVR_DB_POOL, "SUB_SVR_DB_POOL", nullptr, Runner::kPool, true},
    SubCommandEntry{SUB_SVR_MOVE_TASK_LOG, "SUB_SVR_MOVE_TASK_LOG", SubSvrMoveTaskLog, Runner::kDb, true},
    SubCommandEntry{SUB_SVR_COPY_TASK_LOG, "SUB_SVR_COPY_TASK_LOG", SubSvrCopyTaskLog, Runner::kDb, true},
    SubCommandEntry{SUB_SVR_DEL_EXPIRED_LOG, "SUB_SVR_DEL_EXPIRED_LOG", SubSvrDelExpiredLog, Runner::kDb,
                    true, true},
};

// Entries left at their defaults run on the database runner, are open to any peer and get a reply.
// Only SUB_PRJ_CLEAR_CHANGES differs: it sets no_reply while staying open, with server_only false.
constexpr std::array kPrjEntries{
    SubCommandEntry{SUB_PRJ_GET_INFO, "SUB_PRJ_GET_INFO", SubPrjGetInfo},
    SubCommandEntry{SUB_PRJ_ADD_TASK, "SUB_PRJ_ADD_TASK", SubPrjAddTask},
    SubCommandEntry{SUB_PRJ_ADD_TASK_LOG, "SUB_PRJ_ADD_TASK_LOG", SubPrjAddTaskLog},
    SubCommandEntry{SUB_PRJ_GET_LOG_LIST, "SUB_PRJ_GET_LOG_LIST", SubPrjGetLogList},
    SubCommandEntry{SUB_PRJ_GET_LOG_CONTENT, "SUB_PRJ_GET_LOG_CONTENT", SubPrjGetLogContent},
    SubCommandEntry{SUB_PRJ_GET_LOG_FILE, "SUB_PRJ_GET_LOG_FILE", SubPrjGetLogFile},
    SubCommandEntry{SUB_PRJ_DEL_LOG, "SUB_PRJ_DEL_LOG", SubPrjDelLog},
    SubCommandEntry{SUB_PRJ_MODIFY_LOG, "SUB_PRJ_MODIFY_LOG", SubPrjModifyLog},
    SubCommandEntry{SUB_PRJ_SAVE_TASK_USERS, "SUB_PRJ_SAVE_TASK_USERS", SubPrjSaveTaskUsers},
    SubCommandEntry{SUB_PRJ_REORDER_SUBTASK, "SUB_PRJ_REORDER_SUBTASK", SubPrjReorderSubtask},
    SubCommandEntry{SUB_PRJ_REORDER_LOG, "SUB_PRJ_REORDER_LOG", SubPrjReorderLog},
    SubCommandEntry{SUB_PRJ_MULTI_TASK_OWNER, "SUB_PRJ_MULTI_TASK_OWNER", SubPrjMultiTaskOwner},
    SubCommandEntry{SUB_PRJ_DEL_TASK, "SUB_PRJ_DEL_TASK", SubPrjDelTask},
    SubCommandEntry{SUB_PRJ_MOV_TASK, "SUB_PRJ_MOV_TASK", SubPrjMovTask},
    SubCommandEntry{SUB_PRJ_MOV_TASK_LOG, "SUB_PRJ_MOV_TASK_LOG", SubPrjMovTaskLog},
    SubCommandEntry{SUB_PRJ_MULTI_TASK_COLOR, "SUB_PRJ_MULTI_TASK_COLOR", SubPrjMultiTaskColor},
    SubCommandEntry{SUB_PRJ_CATE_TASKS, "SUB_PRJ_CATE_TASKS", SubPrjCateTasks},
    SubCommandEntry{SUB_PRJ_ADD_CATEGORY, "SUB_PRJ_ADD_CATEGORY", SubPrjAddCategory},
    SubCommandEntry{SUB_PRJ_MODIFY_CATEGORY, "SUB_PRJ_MODIFY_CATEGORY", SubPrjModifyCategory},
    SubCommandEntry{SUB_PRJ_DELETE_CATEGORY, "SUB_PRJ_DELETE_CATEGORY", SubPrjDeleteCategory},
    SubCommandEntry{SUB_PRJ_CATE_LIST, "SUB_PRJ_CATE_LIST", SubPrjCateList},
    SubCommandEntry{SUB_PRJ_ADD_CATE_TASKS, "SUB_PRJ_ADD_CATE_TASKS", SubPrjAddCateTasks},
    SubCommandEntry{SUB_PRJ_CLEAR_CATE_TASKS, "SUB_PRJ_CLEAR_CATE_TASKS", SubPrjClearCateTasks},
    SubCommandEntry{SUB_PRJ_REMOVE_CATE_TASKS, "SUB_PRJ_REMOVE_CATE_TASKS", SubPrjRemoveCateTasks},
    SubCommandEntry{SUB_PRJ_MARK_TASK_AS_READ, "SUB_PRJ_MARK_TASK_AS_READ", SubPrjMarkTaskAsRead},
    SubCommandEntry{SUB_PRJ_MARK_LOG_AS_READ, "SUB_PRJ_MARK_LOG_AS_READ", SubPrjMarkLogAsRead},
    SubCommandEntry{SUB_PRJ_MOD_MULTI_TASKS, "SUB_PRJ_MOD_MULTI_TASKS", SubPrjModMultiTasks},
    SubCommandEntry{SUB_PRJ_TASK_RENAME, "SUB_PRJ_TASK_RENAME", SubPrjTaskRename},
    SubCommandEntry{SUB_PRJ_CLEAR_CHANGES, "SUB_PRJ_CLEAR_CHANGES", SubPrjClearChanges, Runner::kDb, false,
                    true},
    SubCommandEntry{SUB_PRJ_CHG_LOG_ATTACH, "SUB_PRJ_CHG_LOG_ATTACH", SubPrjChgLogAttach},
    SubCommandEntry{SUB_PRJ_LOG_ATTACH_LIST, "SUB_PRJ_LOG_ATTACH_LIST", SubPrjLogAttachList},
    SubCommandEntry{SUB_PRJ_MULTI_TASK_ICON, "SUB_PRJ_MULTI_TASK_ICON", SubPrjMultiTaskIcon},
    SubCommandEntry{SUB_PRJ_DEL_ALL_DATA, "SUB_PRJ_DEL_ALL_DATA", SubPrjDelAllData},
    SubCommandEntry{SUB_PRJ_CHK_LOG_CHANGE, "SUB_PRJ_CHK_LOG_CHANGE", SubPrjChkLogChange},
    SubCommandEntry{SUB_PRJ_REORDER_TOP_TASK, "SUB_PRJ_REORDER_TOP_TASK", SubPrjReorderTopTask},
    SubCommandEntry{SUB_PRJ_SET_MINI_TREE, "SUB_PRJ_SET_MINI_TREE", SubPrjSetMiniTree},
    SubCommandEntry{SUB_PRJ_CLEAR_MINI_TREE, "SUB_PRJ_CLEAR_MINI_TREE", SubPrjClearMiniTree},
    SubCommandEntry{SUB_PRJ_SEARCH_TASK_LOG, "SUB_PRJ_SEARCH_TASK_LOG", SubPrjSearchTaskLog},
    SubCommandEntry{SUB_PRJ_TASK_LOG_PAGE, "SUB_PRJ_TASK_LOG_PAGE", SubPrjTaskLogPage},
    SubCommandEntry{SUB_PRJ_REORDER_LOGS_BY_DATE, "SUB_PRJ_REORDER_LOGS_BY_DATE", SubPrjReorderLogsByDate},
    SubCommandEntry{SUB_PRJ_MULTI_TASK_COORDINATOR, "SUB_PRJ_MULTI_TASK_COORDINATOR",
                    SubPrjMultiTaskCoordinator},
    SubCommandEntry{SUB_PRJ_LOG_PRIORITY, "SUB_PRJ_LOG_PRIORITY", SubPrjLogPriority},
    SubCommandEntry{SUB_PRJ_LOAD_TASK_HISTORY, "SUB_PRJ_LOAD_TASK_HISTORY", SubPrjLoadTaskHistory},
    SubCommandEntry{SUB_PRJ_DEL_TASK_HISTORY, "SUB_PRJ_DEL_TASK_HISTORY", SubPrjDelTaskHistory},
    SubCommandEntry{SUB_PRJ_COPY_TASK_LOG, "SUB_PRJ_COPY_TASK_LOG", SubPrjCopyTaskLog},
    SubCommandEntry{SUB_PRJ_PASTE_TASK_AS_LOG, "SUB_PRJ_PASTE_TASK_AS_LOG", SubPrjPasteTaskAsLog},
    SubCommandEntry{SUB_PRJ_RENAME_LOG, "SUB_PRJ_RENAME_LOG", SubPrjRenameLog},
};

// Every coordination entry takes the defaults: kDb, open to any peer, replied to.
constexpr std::array kCoordinateEntries{
    SubCommandEntry{SUB_COR_GET_TREE, "SUB_COR_GET_TREE", SubCorGetTree},
    SubCommandEntry{SUB_COR_GET_PRJ_TASKS, "SUB_COR_GET_PRJ_TASKS", SubCorGetPrjTasks},
    SubCommandEntry{SUB_COR_REORDER_TASK, "SUB_COR_REORDER_TASK", SubCorReorderTask},
    SubCommandEntry{SUB_COR_GET_PERMISSION, "SUB_COR_GET_PERMISSION", SubCorGetPermission},
    SubCommandEntry{SUB_COR_NEW_TEAM, "SUB_COR_NEW_TEAM", SubCorNewTeam},
    SubCommandEntry{SUB_COR_RENAME_TEAM, "SUB_COR_RENAME_TEAM", SubCorRenameTeam},
    SubCommandEntry{SUB_COR_DETETE_TEAM, "SUB_COR_DETETE_TEAM", SubCorDeteteTeam},
    SubCommandEntry{SUB_COR_ADD_MEMBER, "SUB_COR_ADD_MEMBER", SubCorAddMember},
    SubCommandEntry{SUB_COR_DETETE_MEMBER, "SUB_COR_DETETE_MEMBER", SubCorDeteteMember},
    SubCommandEntry{SUB_COR_MOVE_MEMBER, "SUB_COR_MOVE_MEMBER", SubCorMoveMember},
};

// Only two entries; SUB_PRJ_SEARCH_TASK_LOG belongs to CMD_PRJ and sits in kPrjEntries, not here.
constexpr std::array kSearchEntries{
    SubCommandEntry{SUB_SCH_PRJ_LIST, "SUB_SCH_PRJ_LIST", SubSchPrjList},
    SubCommandEntry{SUB_SCH_GET_RESULT, "SUB_SCH_GET_RESULT", SubSchGetResult},
};

// Every code of a list in commands.h has exactly one entry, under its own
// name, and the table has no other entry.
struct CodeName {
  uint16_t code;
  std::string_view name;
};
// Turns each (name, code) pair of an X-macro list into CodeName{code, "name"}, the trailing comma
// letting the expansion sit inside braces; #name gives the exact spelling the table's name string
// must match.
#define KSL_CODE_NAME(name, code) CodeName{code, #name},
constexpr CodeName kServerCodes[] = {KSL_SVR_SUB_COMMANDS(KSL_CODE_NAME)};
constexpr CodeName kPrjCodes[] = {KSL_PRJ_SUB_COMMANDS(KSL_CODE_NAME)};
constexpr CodeName kCoordinateCodes[] = {KSL_COR_SUB_COMMANDS(KSL_CODE_NAME)};
constexpr CodeName kSearchCodes[] = {KSL_SCH_SUB_COMMANDS(KSL_CODE_NAME)};
#undef KSL_CODE_NAME

template <size_t N, size_t M>
constexpr bool EveryCodeOnce(const std::array<SubCommandEntry, N>& entries, const CodeName (&codes)[M]) {
  // A table with more or fewer entries than its list fails at once, before any lookup.
  if (N != M) return false;
  for (const CodeName& code : codes) {
    int found = 0;
    for (const SubCommandEntry& entry : entries) {
      if (entry.code == code.code) {
        // Compared as string_view because entry.name is a const char*; a pointer comparison would
        // test addresses, not text.
        if (std::string_view(entry.name) != code.name) return false;
        ++found;
      }
    }
    // Zero matches means a listed code lacks an entry, and two or more mean it has duplicate
    // entries; both fail.
    if (found != 1) return false;
  }
  return true;
}

// A mismatch stops the build with the group's message, so adding a code means adding it to both
// the list and the table.
static_assert(EveryCodeOnce(kServerEntries, kServerCodes), "CMD_SERVER table and commands.h differ");
static_assert(EveryCodeOnce(kPrjEntries, kPrjCodes), "CMD_PRJ table and commands.h differ");
static_assert(EveryCodeOnce(kCoordinateEntries, kCoordinateCodes),
              "CMD_COORDINATE table and commands.h differ");
static_assert(EveryCodeOnce(kSearchEntries, kSearchCodes), "CMD_SEARCH table and commands.h differ");

// Each span covers the whole constexpr array it names; the arrays have static storage, so the span
// never dangles.
const CommandGroup kServerGroup{CMD_SERVER, "CMD_SERVER", kServerEntries};
const CommandGroup kPrjGroup{CMD_PRJ, "CMD_PRJ", kPrjEntries};
const CommandGroup kCoordinateGroup{CMD_COORDINATE, "CMD_COORDINATE", kCoordinateEntries};
const CommandGroup kSearchGroup{CMD_SEARCH, "CMD_SEARCH", kSearchEntries};

}  // namespace

// These return the same objects FindCommandGroup points at, so a group's address can be compared
// with the result of a lookup.
const CommandGroup& ServerCommands() { return kServerGroup; }
const CommandGroup& PrjCommands() { return kPrjGroup; }
const CommandGroup& CoordinateCommands() { return kCoordinateGroup; }
const CommandGroup& SearchCommands() { return kSearchGroup; }

// Only the four group codes map; for example, CMD_PRJ gives &kPrjGroup and any other value gives
// null.
const CommandGroup* FindCommandGroup(uint16_t command) {
  switch (command) {
    case CMD_SERVER:
      return &kServerGroup;
    case CMD_PRJ:
      return &kPrjGroup;
    case CMD_COORDINATE:
      return &kCoordinateGroup;
    case CMD_SEARCH:
      return &kSearchGroup;
    default:
      return nullptr;
  }
}

// Linear scan in table order; the compile-time check leaves one entry per listed code, so the
// first match is the only one. For example, code 19 in PrjCommands() finds
// SUB_PRJ_MULTI_TASK_COLOR, while 18 finds nothing and returns null.
const SubCommandEntry* FindSubCommand(const CommandGroup& group, uint16_t code) {
  for (const SubCommandEntry& entry : group.entries) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace ksl
