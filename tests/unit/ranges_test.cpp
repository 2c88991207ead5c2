// The ranges the measuring pass records (of the quantities some map reads) are the bounds of every
// state the turtle passed through, whichever symbols changed which quantities, states pushed before
// the first move and popped after it included.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "interpret/passes.h"

namespace tovra {
namespace {

struct Pass0 {
  std::FILE* sink = std::fopen("/dev/null", "w");
  Console console;
  std::unique_ptr<Turtle> turtle = std::make_unique<Turtle>();
  Maps maps;
  MidiNoteList lists;
  Random random;
  Interpretation run{console, *turtle, maps, lists, random};

  Pass0() {
    console.screen = sink;
    initMapRecords(maps);
    // Only the ranges of the quantities some map reads are recorded: here the maps read all
    // fifteen between them (map 0 keeps its default x, drawlength and forwardx).
    for (int id = 0; id < kVariableCount; ++id) {
      MapRecord& record = maps.records[static_cast<size_t>(1 + id / 3)];
      (id % 3 == 0 ? record.pitch : id % 3 == 1 ? record.duration : record.velocity) = id;
    }
  }
  ~Pass0() { std::fclose(sink); }
  PassResult measure(const std::string& text) {
    run.production = text.c_str();
    return runPass(run, 0, 37, 11);
  }
};

// Random strings of one-character symbols with balanced brackets.
std::string randomString(std::mt19937& gen, size_t length) {
  const std::string symbols = "FfgZz+-&^<>|%$~'\"!?:;cdvm*";
  std::string text;
  int open = 0;
  std::vector<char> closers;
  for (size_t i = 0; i < length; ++i) {
    unsigned pick = gen() % 10;
    if (pick == 0) {
      char c = gen() % 2 ? '[' : '{';
      text += c;
      closers.push_back(c == '[' ? ']' : '}');
      ++open;
    } else if (pick == 1 && open > 0) {
      text += closers.back();
      closers.pop_back();
      --open;
    } else {
      text += symbols[gen() % symbols.size()];
    }
  }
  while (!closers.empty()) {
    text += closers.back();
    closers.pop_back();
  }
  return text;
}

TEST(MeasuredRanges, AreTheBoundsOfEveryStatePassedThrough) {
  std::mt19937 gen(2026);
  // Some strings push states and change quantities before their first move: a pop that brings
  // such a state back after the first move must widen the ranges again.
  const std::pair<const char*, const char*> before[] = {{"", ""}, {"[+&'", "]"}, {"{!?[-~", "]}"}, {"[[<\"", "]]"}};
  for (int round = 0; round < 80; ++round) {
    const auto& [open, close] = before[round % 4];
    const std::string text = open + randomString(gen, 60) + close;
    Pass0 whole;
    ASSERT_EQ(whole.measure(text), PassResult::kDone) << text;

    // Reference: the state after each symbol, from running each prefix on its own.
    Range expected[kVariableCount];
    size_t firstMove = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
      if (firstMove == std::string::npos && std::string("FfgZz").find(text[i]) != std::string::npos) firstMove = i;
    }
    for (size_t end = 1; end <= text.size(); ++end) {
      Pass0 prefix;
      std::string head = text.substr(0, end);
      const PassResult code = prefix.measure(head);
      if (code != PassResult::kDone) continue;  // an unbalanced prefix ends early; its states are counted elsewhere
      for (int id = 0; id < kVariableCount; ++id) {
        const bool counts = id <= kVarZ || firstMove == std::string::npos || end - 1 >= firstMove;
        if (!counts) continue;
        const float v = prefix.turtle->value(id);
        const bool seeded = id > kVarZ && firstMove != std::string::npos && end - 1 == firstMove;
        if (seeded) {
          expected[id].minimum = expected[id].maximum = v;
        } else {
          if (v > expected[id].maximum) expected[id].maximum = v;
          if (v < expected[id].minimum) expected[id].minimum = v;
        }
      }
    }
    for (int id = 0; id < kVariableCount; ++id) {
      EXPECT_EQ(whole.turtle->ranges[id].minimum, expected[id].minimum) << text << " variable " << id;
      EXPECT_EQ(whole.turtle->ranges[id].maximum, expected[id].maximum) << text << " variable " << id;
    }
  }
}

}  // namespace
}  // namespace tovra
