// Entry of the Tolvane window.
#include "app.h"

#ifndef TOLVANE_INSTALL_DATA_DIR
#define TOLVANE_INSTALL_DATA_DIR ""
#endif

int main(int argc, char** argv) {
  return tolvane::runWindowProgram(argc, argv, TOLVANE_INSTALL_DATA_DIR);
}
