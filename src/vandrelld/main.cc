/*
 * Ends the process with the status that run_entry returns.
 */
#include <cstdlib>

#include "vandrelld/entry.h"

int main(int argc, char** argv) {
  std::exit(vandrell::run_entry(argc, argv));
}
