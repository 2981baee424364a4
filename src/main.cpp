// The launcher's process entry.
#include "app/run.hpp"

int main(int argc, char** argv) {
  return ql::app::run(argc, argv);
}
