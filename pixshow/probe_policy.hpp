// Which terminal pixshow asks about itself (--probe).
#pragma once

enum class probe_policy {
  // The controlling terminal, when standard output is that terminal.
  automatic,
  // The controlling terminal, whatever standard output is: a file manager's
  // or picker's preview captures the output and draws it on that terminal.
  controlling_terminal,
  // None: the sizes come from the command line and the kernel alone.
  none,
};
