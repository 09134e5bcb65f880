/*
 * Passes the command line to RunDevMgr and returns its exit status.
 */
#include "devmgr/dev_mgr_app.h"

int main(int argc, char** argv) { return murvik::devmgr::RunDevMgr(argc, argv); }
