// Sub-command codes of the project service's user command groups. The
// CMD_SERVER codes and the command groups themselves are in
// shared/frame_format.h; the dispatch tables (dispatch.cpp) pair each code
// with the name written in the log lines.
#pragma once

#include <cstdint>

namespace ksl {

// CMD_PRJ
constexpr uint16_t SUB_PRJ_GET_INFO = 2;
// Code 3 has no constant, and neither do 18, 20, 36, 37, 39, 41, 42 and 48, so a request carrying
// one of them finds no entry in kPrjEntries.
constexpr uint16_t SUB_PRJ_ADD_TASK = 4;
constexpr uint16_t SUB_PRJ_ADD_TASK_LOG = 5;
constexpr uint16_t SUB_PRJ_GET_LOG_LIST = 6;
constexpr uint16_t SUB_PRJ_GET_LOG_CONTENT = 7;
constexpr uint16_t SUB_PRJ_GET_LOG_FILE = 8;
constexpr uint16_t SUB_PRJ_DEL_LOG = 9;
constexpr uint16_t SUB_PRJ_MODIFY_LOG = 10;
constexpr uint16_t SUB_PRJ_SAVE_TASK_USERS = 11;
constexpr uint16_t SUB_PRJ_REORDER_SUBTASK = 12;
constexpr uint16_t SUB_PRJ_REORDER_LOG = 13;
constexpr uint16_t SUB_PRJ_MULTI_TASK_OWNER = 14;
constexpr uint16_t SUB_PRJ_DEL_TASK = 15;
constexpr uint16_t SUB_PRJ_MOV_TASK = 16;
constexpr uint16_t SUB_PRJ_MOV_TASK_LOG = 17;
constexpr uint16_t SUB_PRJ_MULTI_TASK_COLOR = 19;
constexpr uint16_t SUB_PRJ_CATE_TASKS = 21;
constexpr uint16_t SUB_PRJ_ADD_CATEGORY = 22;
constexpr uint16_t SUB_PRJ_MODIFY_CATEGORY = 23;
constexpr uint16_t SUB_PRJ_DELETE_CATEGORY = 24;
constexpr uint16_t SUB_PRJ_CATE_LIST = 25;
constexpr uint16_t SUB_PRJ_ADD_CATE_TASKS = 26;
constexpr uint16_t SUB_PRJ_CLEAR_CATE_TASKS = 27;
constexpr uint16_t SUB_PRJ_REMOVE_CATE_TASKS = 28;
constexpr uint16_t SUB_PRJ_MARK_TASK_AS_READ = 29;
constexpr uint16_t SUB_PRJ_MARK_LOG_AS_READ = 30;
constexpr uint16_t SUB_PRJ_MOD_MULTI_TASKS = 31;
constexpr uint16_t SUB_PRJ_TASK_RENAME = 32;
// SUB_PRJ_CLEAR_CHANGES is the one CMD_PRJ code whose table entry sends no reply.
constexpr uint16_t SUB_PRJ_CLEAR_CHANGES = 33;
constexpr uint16_t SUB_PRJ_CHG_LOG_ATTACH = 34;
constexpr uint16_t SUB_PRJ_LOG_ATTACH_LIST = 35;
constexpr uint16_t SUB_PRJ_MULTI_TASK_ICON = 38;
constexpr uint16_t SUB_PRJ_DEL_ALL_DATA = 40;
constexpr uint16_t SUB_PRJ_CHK_LOG_CHANGE = 43;
constexpr uint16_t SUB_PRJ_REORDER_TOP_TASK = 44;
constexpr uint16_t SUB_PRJ_SET_MINI_TREE = 45;
constexpr uint16_t SUB_PRJ_CLEAR_MINI_TREE = 46;
constexpr uint16_t SUB_PRJ_SEARCH_TASK_LOG = 47;
constexpr uint16_t SUB_PRJ_TASK_LOG_PAGE = 49;
constexpr uint16_t SUB_PRJ_REORDER_LOGS_BY_DATE = 50;
constexpr uint16_t SUB_PRJ_MULTI_TASK_COORDINATOR = 51;
constexpr uint16_t SUB_PRJ_LOG_PRIORITY = 52;
constexpr uint16_t SUB_PRJ_LOAD_TASK_HISTORY = 53;
constexpr uint16_t SUB_PRJ_DEL_TASK_HISTORY = 54;
constexpr uint16_t SUB_PRJ_COPY_TASK_LOG = 55;
constexpr uint16_t SUB_PRJ_PASTE_TASK_AS_LOG = 56;
// The last CMD_PRJ code; a new one needs an entry in kPrjEntries and in the KSL_PRJ_SUB_COMMANDS
// list, or the static_assert in dispatch.cpp fails the build.
constexpr uint16_t SUB_PRJ_RENAME_LOG = 57;

// CMD_COORDINATE ("DETETE" is how the suite spells it)
constexpr uint16_t SUB_COR_GET_TREE = 1;
// Codes 1 through 10 reuse values that CMD_PRJ also uses; the command code, through
// FindCommandGroup, decides which table is searched.
constexpr uint16_t SUB_COR_GET_PRJ_TASKS = 2;
constexpr uint16_t SUB_COR_REORDER_TASK = 3;
constexpr uint16_t SUB_COR_GET_PERMISSION = 4;
constexpr uint16_t SUB_COR_NEW_TEAM = 5;
constexpr uint16_t SUB_COR_RENAME_TEAM = 6;
// The name string in kCoordinateEntries must keep this spelling, since the compile-time check
// compares it with the name in the X-macro list.
constexpr uint16_t SUB_COR_DETETE_TEAM = 7;
constexpr uint16_t SUB_COR_ADD_MEMBER = 8;
constexpr uint16_t SUB_COR_DETETE_MEMBER = 9;
constexpr uint16_t SUB_COR_MOVE_MEMBER = 10;

// CMD_SEARCH
constexpr uint16_t SUB_SCH_PRJ_LIST = 1;
// Search codes restart at 1 as well; SUB_PRJ_SEARCH_TASK_LOG is a CMD_PRJ code, not one of these.
constexpr uint16_t SUB_SCH_GET_RESULT = 2;

}  // namespace ksl
