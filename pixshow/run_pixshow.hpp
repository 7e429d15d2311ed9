// pixshow's course of a run: the command line, asking the terminal, then
// each picture in turn, read, fitted, reduced and drawn.
#pragma once

// Returns the exit status: 0 when every picture was shown whole, 1 when one
// could not be shown or was damaged; usage errors are thrown as pm_failure.
int run_pixshow(int argc, char** argv);
