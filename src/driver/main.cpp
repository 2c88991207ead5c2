// The tovra command: builds the run, takes the keyboard for the Escape key, runs, and ends with
// the run's exit code.
#include <csignal>
#include <memory>

#include "driver/build_switches.h"
#include "driver/run.h"
#include "driver/terminal.h"

int main(int argc, char** argv) {
  // Under a file-size limit a write must fail with an error the program reports (leaving no
  // partial file), not kill the program with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  tovra::keyboardBegin();
  auto run = std::make_unique<tovra::Run>();
  run->settings.writeProductionFile = tovra::kWriteProductionFile;
  run->settings.echoProduction = tovra::kEchoProduction;
  tovra::StopCheck stop;
  stop.escapePressed = tovra::escapePressed;
  int code = tovra::runTovra(*run, argc, argv, stop);
  tovra::endProgram(code);
}
