// KestrAdmin: backup, verify and restore of an installation.
#include "admin/commands.h"

int main(int argc, char** argv) { return ksl::admin::RunAdmin(argc, argv); }
