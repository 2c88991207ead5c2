// The tovra command: builds the run, takes the keyboard for the Escape key, runs, and ends with
// the run's exit code.
#include <csignal>
#include <memory>

#include "base/allocation.h"
#include "driver/build_switches.h"
#include "driver/program.h"
#include "driver/terminal.h"
#include "driver/variations.h"  // variations
#include "driver/watch.h"  // watch

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which the picture module's Cairo asks for the fonts of the labels, keeps a
// process-wide cache that it never frees; the leak checker of a sanitized build leaves it alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv) {
  // Under a file-size limit a write must fail with an error the program reports (leaving no
  // partial file), not kill the program with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  tovra::installAllocationRefusalFromEnvironment();  // the tests' memory hook (base/allocation.h)
  // variations: the program runs once per variation, in processes of its own (driver/variations.h)
  if (tovra::variationsRequested(argc, argv)) tovra::endProgram(tovra::runVariations(argc, argv));
  tovra::keyboardBegin();
  if (tovra::watchRequested(argc, argv)) {  // watch: the program again after each save (driver/watch.h)
    tovra::endProgram(tovra::watchAndRun(argc, argv, [](tovra::Run& fresh) {
      fresh.settings.writeProductionFile = tovra::kWriteProductionFile;
      fresh.settings.echoProduction = tovra::kEchoProduction;
    }));
  }
  auto run = std::make_unique<tovra::Run>();
  run->settings.writeProductionFile = tovra::kWriteProductionFile;
  run->settings.echoProduction = tovra::kEchoProduction;
  int code = tovra::runTovra(*run, argc, argv, tovra::keyboardStop());
  tovra::endProgram(code);
}
