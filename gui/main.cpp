/*
 * Starts the GUI with the program's path and the shipped options, and returns its result as the
 * exit status.
 */
#include "gui/linux/gui_program.h"

int main(int, char** argv) { return quor::runQuorGui(argv[0], quor::GuiProgramOptions::shipped()); }
