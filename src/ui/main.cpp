/*
 * Program entry: returns RunMurvik3's exit code for argc and argv.
 */
#include "ui/murvik3_app.h"

int main(int argc, char** argv) { return murvik::ui::RunMurvik3(argc, argv); }
