#include <cstdlib>

#include "konto/konto.h"

int main(int argc, char** argv) {
  std::exit(vandrell::run_konto(argc, argv));
}
