// panneau16: the control panel for a board with 16 switchable outputs.

#include "startup.h"

int main(int argc, char *argv[]) { return RunPanel(argc, argv); }
