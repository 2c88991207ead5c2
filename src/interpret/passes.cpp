// Interpretation passes, error reports and the arithmetic-fault handler.
#include "interpret/passes.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace tovra {
namespace {

// The interpretation in progress, for the floating-point-exception handler: the handler reports
// the last symbol and the state and ends the program. Set only while a pass runs.
Interpretation* gActiveInterpretation = nullptr;

void showFaultReport(Interpretation& run) {
  showMessage(run.console, "Arithmetic error while interpreting. Quitting");
  showMessage(run.console, "\nLast symbol interpreted: %c\n", run.lastSymbol);
  showStateReport(run.console, run.turtle.state);
}

void onArithmeticFault(int) {
  if (gActiveInterpretation != nullptr) {
    showFaultReport(*gActiveInterpretation);
    if (gActiveInterpretation->console.log != nullptr) std::fflush(gActiveInterpretation->console.log);
  }
  endProgram(0);
}

// Installs the handler for the duration of a pass.
class FaultHandlerScope {
 public:
  explicit FaultHandlerScope(Interpretation& run) {
    gActiveInterpretation = &run;
    struct sigaction action {};
    action.sa_handler = onArithmeticFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previous_);
  }
  ~FaultHandlerScope() {
    sigaction(SIGFPE, &previous_, nullptr);
    gActiveInterpretation = nullptr;
  }

 private:
  struct sigaction previous_ {};
};

int runPass(Interpretation& run, int pass) {
  FaultHandlerScope scope(run);
  return interpret(run, pass);
}

void showArithmeticReport(Interpretation& run, const char* first) {
  showMessage(run.console, "%s", first);
  showMessage(run.console, "\nLast Symbol Interpreted: %c\n", run.lastSymbol);
  showStateReport(run.console, run.turtle.state);
}

}  // namespace

void showStateReport(Console& console, const TurtleState& s) {
  showMessage(console,
              "Last Turtle State:\nangle=%f,\nx=%f, y=%f, z=%f,\nfdirection.x=%f, fdirection.y=%f, "
              "fdirection.z=%f,\nudirection.x=%f, udirection.y=%f, udirection.z=%f,\nldirection.x=%f, "
              "ldirection.y=%f, ldirection.z=%f,\nlength=%f, thickness=%f\n",
              static_cast<double>(s.angle), static_cast<double>(s.x), static_cast<double>(s.y),
              static_cast<double>(s.z), static_cast<double>(s.fdirection.x),
              static_cast<double>(s.fdirection.y), static_cast<double>(s.fdirection.z),
              static_cast<double>(s.udirection.x), static_cast<double>(s.udirection.y),
              static_cast<double>(s.udirection.z), static_cast<double>(s.ldirection.x),
              static_cast<double>(s.ldirection.y), static_cast<double>(s.ldirection.z),
              static_cast<double>(s.length), static_cast<double>(s.thickness));
}

int runInterpretation(Interpretation& run, float basicAngleDegrees, int32_t seed) {
  // Measuring pass.
  run.angleRadians = degreesToRadians(basicAngleDegrees);
  run.turtle.resetRanges();
  run.objects = 0;
  run.lists.lastNoteEnd.fill(0);
  run.random.seed(seed);
  showMessage(run.console, "\nInterpreting production\n");
  int code = runPass(run, 0);
  switch (code) {
    case kInterpretDone:
      break;
    case kInterpretEscaped:
      showMessage(run.console, "\nInterpretation aborted\n");
      return kInterpretationEndRun;
    case kInterpretStackFull:
      showMessage(run.console, "\nInterpret failed. Stack full!\n");
      return kInterpretationEndRun;
    case kInterpretStackEmpty:
      showMessage(run.console, "\nInterpret failed. Pop from empty stack\n");
      return kInterpretationEndRun;
    case kInterpretFault:
      showFaultReport(run);
      return kInterpretationEndRun;
    default:  // infinite values
      showArithmeticReport(run, "Arithmetic error while interpreting. Have to quit");
      return kInterpretationEndRun;
  }
  if (run.objects == 0) {
    showMessage(run.console, "\nNo objects. Done.\n");
    return kInterpretationGoOn;
  }

  // Emitting pass.
  clearMidiNoteLists(run.lists);
  run.angleRadians = degreesToRadians(basicAngleDegrees);
  run.random.seed(seed);
  code = runPass(run, 1);
  if (code == kInterpretFault) {
    showFaultReport(run);
    return kInterpretationEndRun;
  }
  if (code < 0) {
    showArithmeticReport(run, "\nArithmetic error while interpreting. Have to quit\n");
    return kInterpretationEndRun;
  }
  return kInterpretationGoOn;
}

}  // namespace tovra
