// Sub-command codes of the project service, one list per command group.
// Each list defines the constants and is what the dispatch tables are
// checked against (projsvc/dispatch.cpp): every code has exactly one entry there.
// The CMD_SERVER codes and the command groups themselves are in
// shared/frame_format.h; the dispatch tables pair each code with the name
// written in the log lines.
#pragma once

#include <cstdint>

#include "shared/frame_format.h"

// X(name, code) for each sub-command of CMD_PRJ.
#define KSL_PRJ_SUB_COMMANDS(X)         \
  X(SUB_PRJ_GET_INFO, 2)                \
  X(SUB_PRJ_ADD_TASK, 4)                \
  X(SUB_PRJ_ADD_TASK_LOG, 5)            \
  X(SUB_PRJ_GET_LOG_LIST, 6)            \
  X(SUB_PRJ_GET_LOG_CONTENT, 7)         \
  X(SUB_PRJ_GET_LOG_FILE, 8)            \
  X(SUB_PRJ_DEL_LOG, 9)                 \
  X(SUB_PRJ_MODIFY_LOG, 10)             \
  X(SUB_PRJ_SAVE_TASK_USERS, 11)        \
  X(SUB_PRJ_REORDER_SUBTASK, 12)        \
  X(SUB_PRJ_REORDER_LOG, 13)            \
  X(SUB_PRJ_MULTI_TASK_OWNER, 14)       \
  X(SUB_PRJ_DEL_TASK, 15)               \
  X(SUB_PRJ_MOV_TASK, 16)               \
  X(SUB_PRJ_MOV_TASK_LOG, 17)           \
  X(SUB_PRJ_MULTI_TASK_COLOR, 19)       \
  X(SUB_PRJ_CATE_TASKS, 21)             \
  X(SUB_PRJ_ADD_CATEGORY, 22)           \
  X(SUB_PRJ_MODIFY_CATEGORY, 23)        \
  X(SUB_PRJ_DELETE_CATEGORY, 24)        \
  X(SUB_PRJ_CATE_LIST, 25)              \
  X(SUB_PRJ_ADD_CATE_TASKS, 26)         \
  X(SUB_PRJ_CLEAR_CATE_TASKS, 27)       \
  X(SUB_PRJ_REMOVE_CATE_TASKS, 28)      \
  X(SUB_PRJ_MARK_TASK_AS_READ, 29)      \
  X(SUB_PRJ_MARK_LOG_AS_READ, 30)       \
  X(SUB_PRJ_MOD_MULTI_TASKS, 31)        \
  X(SUB_PRJ_TASK_RENAME, 32)            \
  X(SUB_PRJ_CLEAR_CHANGES, 33)          \
  X(SUB_PRJ_CHG_LOG_ATTACH, 34)         \
  X(SUB_PRJ_LOG_ATTACH_LIST, 35)        \
  X(SUB_PRJ_MULTI_TASK_ICON, 38)        \
  X(SUB_PRJ_DEL_ALL_DATA, 40)           \
  X(SUB_PRJ_CHK_LOG_CHANGE, 43)         \
  X(SUB_PRJ_REORDER_TOP_TASK, 44)       \
  X(SUB_PRJ_SET_MINI_TREE, 45)          \
  X(SUB_PRJ_CLEAR_MINI_TREE, 46)        \
  X(SUB_PRJ_SEARCH_TASK_LOG, 47)        \
  X(SUB_PRJ_TASK_LOG_PAGE, 49)          \
  X(SUB_PRJ_REORDER_LOGS_BY_DATE, 50)   \
  X(SUB_PRJ_MULTI_TASK_COORDINATOR, 51) \
  X(SUB_PRJ_LOG_PRIORITY, 52)           \
  X(SUB_PRJ_LOAD_TASK_HISTORY, 53)      \
  X(SUB_PRJ_DEL_TASK_HISTORY, 54)       \
  X(SUB_PRJ_COPY_TASK_LOG, 55)          \
  X(SUB_PRJ_PASTE_TASK_AS_LOG, 56)      \
  X(SUB_PRJ_RENAME_LOG, 57)

// CMD_COORDINATE ("DETETE" is how the suite spells it).
#define KSL_COR_SUB_COMMANDS(X) \
  X(SUB_COR_GET_TREE, 1)        \
  X(SUB_COR_GET_PRJ_TASKS, 2)   \
  X(SUB_COR_REORDER_TASK, 3)    \
  X(SUB_COR_GET_PERMISSION, 4)  \
  X(SUB_COR_NEW_TEAM, 5)        \
  X(SUB_COR_RENAME_TEAM, 6)     \
  X(SUB_COR_DETETE_TEAM, 7)     \
  X(SUB_COR_ADD_MEMBER, 8)      \
  X(SUB_COR_DETETE_MEMBER, 9)   \
  X(SUB_COR_MOVE_MEMBER, 10)

// CMD_SEARCH.
#define KSL_SCH_SUB_COMMANDS(X) \
  X(SUB_SCH_PRJ_LIST, 1)        \
  X(SUB_SCH_GET_RESULT, 2)

// The CMD_SERVER sub-commands this service serves (codes in
// shared/frame_format.h).
#define KSL_SVR_SUB_COMMANDS(X)  \
  X(SUB_SVR_VIEW_CONNECTIONS, 6) \
  X(SUB_SVR_DB_POOL, 7)          \
  X(SUB_SVR_MOVE_TASK_LOG, 8)    \
  X(SUB_SVR_COPY_TASK_LOG, 12)   \
  X(SUB_SVR_DEL_EXPIRED_LOG, 13)

namespace ksl {

#define KSL_DEFINE_SUB_COMMAND(name, code) constexpr uint16_t name = code;
KSL_PRJ_SUB_COMMANDS(KSL_DEFINE_SUB_COMMAND)
KSL_COR_SUB_COMMANDS(KSL_DEFINE_SUB_COMMAND)
KSL_SCH_SUB_COMMANDS(KSL_DEFINE_SUB_COMMAND)
#undef KSL_DEFINE_SUB_COMMAND

}  // namespace ksl
