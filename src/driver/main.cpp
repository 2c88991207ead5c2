// The tovra command: builds the run, takes the keyboard for the Escape key, runs, and ends with
// the run's exit code.
#include <memory>

#include "driver/build_switches.h"
#include "driver/run.h"
#include "driver/terminal.h"

int main(int argc, char** argv) {
  tovra::keyboardBegin();
  auto run = std::make_unique<tovra::Run>();
  run->settings.writeProductionFile = tovra::kWriteProductionFile;
  run->settings.echoProduction = tovra::kEchoProduction;
  int code = tovra::runTovra(*run, argc, argv);
  tovra::endProgram(code);
}
