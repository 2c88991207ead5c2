// The interpretation passes and their reports.
#include "interpret/passes.h"

#include "base/allocation.h"

#include <new>
#include <stdexcept>

namespace tovra {
namespace {

InterpretResult measuringResult(PassResult pass) {
  switch (pass) {
    case PassResult::kDone: return InterpretResult::kDone;
    case PassResult::kEscaped: return InterpretResult::kEscaped;
    case PassResult::kStackFull: return InterpretResult::kStackFull;
    case PassResult::kStackEmpty: return InterpretResult::kStackEmpty;
    case PassResult::kFault: return InterpretResult::kFault;
    case PassResult::kNoMemory: return InterpretResult::kNoMemory;
    case PassResult::kInfinite: break;
  }
  return InterpretResult::kInfinite;
}

// The emitting pass retraces the measuring one, which ended well; an Escape or a stack failure
// there still leaves lists worth saving.
InterpretResult emittingResult(PassResult pass) {
  switch (pass) {
    case PassResult::kFault: return InterpretResult::kFault;
    case PassResult::kInfinite: return InterpretResult::kInfiniteEmitting;
    case PassResult::kNoMemory: return InterpretResult::kNoMemory;
    default: return InterpretResult::kDone;
  }
}

// The trace starts empty at the emitting pass, with room for the sounding moves the measuring
// pass counted. Without the room it is lost at once and the pass goes on without it.
void beginTrace(RunTrace& trace, int64_t soundingMoves) {
  trace.notes.clear();
  trace.moves.clear();
  trace.lost = false;
  try {
    if (allocationRefused("trace")) throw std::bad_alloc();
    const size_t expected = soundingMoves > 0 ? static_cast<size_t>(soundingMoves) : 0;
    trace.notes.reserve(expected);
    trace.moves.reserve(expected);
  } catch (const std::bad_alloc&) {
    dropTrace(trace);
  } catch (const std::length_error&) {
    dropTrace(trace);
  }
}

// The lists' relief while the trace is kept: the trace gives its memory up, once.
bool relieveByTrace(void* context) {
  RunTrace& trace = *static_cast<RunTrace*>(context);
  if (trace.lost) return false;
  dropTrace(trace);
  return true;
}

}  // namespace

PassResult runPass(Interpretation& run, int pass, float basicAngleDegrees, int32_t seed) {
  if (pass == 0) {
    run.turtle.resetRanges();
    run.objects = 0;
  } else {
    clearMidiNoteLists(run.lists);
    run.checks = PlayChecks{};
    run.checks.production = run.production;
    if (run.trace != nullptr) beginTrace(*run.trace, run.objects);
  }
  run.angleRadians = degreesToRadians(basicAngleDegrees);
  run.random.seed(seed);
  const bool relieved = pass == 1 && run.trace != nullptr && !run.trace->lost;
  if (relieved) {
    run.lists.relieve = relieveByTrace;
    run.lists.relieveContext = run.trace;
  }
  // The relief stays set after the pass: the MIDI file's save may need it too.
  return interpret(run, pass);
}

InterpretResult runInterpretation(Interpretation& run, float basicAngleDegrees, int32_t seed) {
  showMessage(run.console, "\nInterpreting production\n");
  const InterpretResult measured = measuringResult(runPass(run, 0, basicAngleDegrees, seed));
  if (measured != InterpretResult::kDone) return measured;
  if (run.objects == 0) return InterpretResult::kNoObjects;
  return emittingResult(runPass(run, 1, basicAngleDegrees, seed));
}

void showInterpretReport(Console& console, InterpretResult result, const Interpretation& run) {
  const InterpretReport& report = kInterpretReports[static_cast<size_t>(result)];
  if (report.headline[0] != '\0') showMessage(console, "%s", report.headline);
  if (report.symbolLine == nullptr) return;
  showMessage(console, report.symbolLine, run.lastSymbol);
  showStateReport(console, run.turtle.state);
}

void showStateReport(Console& console, const TurtleState& s) {
  showMessage(console,
              "Last Turtle State:\nangle=%f,\nx=%f, y=%f, z=%f,\nfdirection.x=%f, fdirection.y=%f, "
              "fdirection.z=%f,\nudirection.x=%f, udirection.y=%f, udirection.z=%f,\nldirection.x=%f, "
              "ldirection.y=%f, ldirection.z=%f,\nlength=%f, thickness=%f\n",
              static_cast<double>(s.angle), static_cast<double>(s.x), static_cast<double>(s.y),
              static_cast<double>(s.z), static_cast<double>(s.forwardDirection.x),
              static_cast<double>(s.forwardDirection.y), static_cast<double>(s.forwardDirection.z),
              static_cast<double>(s.upDirection.x), static_cast<double>(s.upDirection.y),
              static_cast<double>(s.upDirection.z), static_cast<double>(s.leftDirection.x),
              static_cast<double>(s.leftDirection.y), static_cast<double>(s.leftDirection.z),
              static_cast<double>(s.length), static_cast<double>(s.thickness));
}

}  // namespace tovra
