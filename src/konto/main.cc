#include <cstdlib>

#include "base/file.h"
#include "konto/konto.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor that would take a closed 0, 1 or 2.
  vandrell::open_standard_descriptors();
  std::exit(vandrell::run_konto(argc, argv));
}
